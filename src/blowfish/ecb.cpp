// The buffer operation every payload byte goes through.
#include "blowfish/ecb_lanes.h"

void blowfish_ecb(const blowfish_ctx *ctx, uint8_t *data, uint64_t length, int32_t encrypt)
{
    blowfish_ecb_lanes<BLOWFISH_ECB_LANES>(ctx, data, length, encrypt);
}
