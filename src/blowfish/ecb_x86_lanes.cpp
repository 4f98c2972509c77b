// The width of the rounds in assembly that the dispatch runs: ten blocks side by side (their
// tails of eight and six blocks come with them). The benchmark instantiates the other widths for
// itself.
#include "blowfish/ecb_x86_lanes.h"

#ifdef BLOWFISH_ECB_X86

template void blowfish_ecb_x86_lanes<10>(const blowfish_ctx *, uint8_t *, uint64_t,
                                         blowfish_direction);

#endif
