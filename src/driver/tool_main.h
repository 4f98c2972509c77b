// The filter's main routine. direction is blowfish_direction::encrypt for ktsr-encrypt and
// blowfish_direction::decrypt for ktsr-decrypt; nothing else differs between the two tools.
#pragma once

#include <cstdint>

#include "blowfish/blowfish.h"

// Returns the exit status: 0 success, 1 usage or failed self-test, 2 input or output error.
int32_t tool_main(int32_t argc, char **argv, blowfish_direction direction);
