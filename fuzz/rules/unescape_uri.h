// The rules of unescape_uri: those of percent-encoding, in fuzz/percent_rules.h.
#ifndef KORVANE_FUZZ_RULES_UNESCAPE_URI_H
#define KORVANE_FUZZ_RULES_UNESCAPE_URI_H

#include "fuzz/percent_rules.h"

#endif
