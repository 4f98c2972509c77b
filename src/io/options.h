// The run's option flags, set to 1 by the option loop and never cleared; nonzero reads as on.
#pragma once

#include <cstdint>

extern int32_t opt_any_type; // -a: accept any KTSR type hash
extern int32_t opt_verbose;  // -v: report on stderr
