// The rules of unescape_url: those of percent-encoding, in fuzz/percent_rules.h.
#ifndef KORVANE_FUZZ_RULES_UNESCAPE_URL_H
#define KORVANE_FUZZ_RULES_UNESCAPE_URL_H

#include "fuzz/percent_rules.h"

#endif
