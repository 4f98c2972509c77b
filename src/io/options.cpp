#include "io/options.h"

int32_t opt_any_type = 0;
int32_t opt_verbose = 0;
