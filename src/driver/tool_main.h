// The filter's main routine. encrypt selects the direction: BLOWFISH_ENCRYPT for ktsr-encrypt,
// BLOWFISH_DECRYPT for ktsr-decrypt; nothing else differs between the two tools.
#pragma once

#include <cstdint>

// Returns the exit status: 0 success, 1 usage or failed self-test, 2 input or output error.
int32_t tool_main(int32_t argc, char **argv, int32_t encrypt);
