// The rules of escape_uri: those of percent-encoding, in fuzz/percent_rules.h.
#ifndef KORVANE_FUZZ_RULES_ESCAPE_URI_H
#define KORVANE_FUZZ_RULES_ESCAPE_URI_H

#include "fuzz/percent_rules.h"

#endif
