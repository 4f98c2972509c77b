// Many key schedules at once, their chains interleaved (schedule_lanes.h).
#include "blowfish/schedule_lanes.h"

// Eight lanes: on zen5, 4.2 µs a key from seven lanes to nine against 19.8 alone, ten and twelve
// slower again; eight keep the lanes' tables (32 KiB) and the initial S-boxes in the 48 KiB
// first-level cache (bench/NOTES.md, cipher_bench's blowfish_init rows).
static_assert(BLOWFISH_INIT_LANES == 8);

void blowfish_init_many(blowfish_ctx *const contexts[], const uint8_t *const keys[],
                        const uint64_t key_lengths[], uint32_t count)
{
    blowfish_init_groups<BLOWFISH_INIT_LANES>(contexts, keys, key_lengths, count);
}
