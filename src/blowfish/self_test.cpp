// Known-answer self-test: four published ECB vectors, each encrypted and decrypted again, their
// schedules made alone and side by side; then the interleaved path that long payloads take,
// held against the plain one-block path. All of it on locals: the test starts no thread and
// touches no global state.
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "blowfish/blowfish.h"

namespace {

struct blowfish_test_vector {
    uint8_t key[8];
    uint8_t plaintext[8];
    uint8_t ciphertext[8];
};

// Entries 1, 2, 3 and 5 of the published set; the last has key bytes of 0x80 and above.
const blowfish_test_vector BLOWFISH_TEST_VECTORS[4] = {
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0x4E, 0xF9, 0x97, 0x45, 0x61, 0x98, 0xDD, 0x78}},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0x51, 0x86, 0x6F, 0xD5, 0xB8, 0x5E, 0xCB, 0x8A}},
    {{0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
     {0x7D, 0x85, 0x6F, 0x9A, 0x61, 0x30, 0x63, 0xF2}},
    {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
     {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
     {0x61, 0xF9, 0xC3, 0x80, 0x22, 0x81, 0xB0, 0x96}},
};

// Long enough for many passes of every interleaved width (5, 8 or 10 blocks), with a tail of
// odd blocks behind them for each (1003 is a multiple of none) and of bytes.
constexpr uint64_t LANES_LENGTH = 1003 * BLOWFISH_BLOCK_SIZE + 5;

// True when the multi-block path gives what one block at a time gives, in both directions.
bool long_path_matches(const blowfish_ctx *ctx)
{
    uint8_t original[LANES_LENGTH];
    uint8_t expected[LANES_LENGTH];
    uint8_t work[LANES_LENGTH];
    for (uint64_t i = 0; i < LANES_LENGTH; ++i)
        original[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    bool result = true;
    for (blowfish_direction direction :
         {blowfish_direction::encrypt, blowfish_direction::decrypt}) {
        std::memcpy(expected, original, LANES_LENGTH);
        blowfish_ecb_one_block(ctx, expected, LANES_LENGTH, direction);
        std::memcpy(work, original, LANES_LENGTH);
        blowfish_ecb(ctx, work, LANES_LENGTH, direction);
        if (std::memcmp(work, expected, LANES_LENGTH) != 0)
            result = false;
    }
    return result;
}

} // namespace

bool blowfish_self_test()
{
    constexpr uint32_t COUNT = std::size(BLOWFISH_TEST_VECTORS);
    blowfish_ctx together[COUNT];
    blowfish_ctx *places[COUNT];
    const uint8_t *keys[COUNT];
    uint64_t lengths[COUNT];
    for (uint32_t i = 0; i < COUNT; ++i) {
        places[i] = &together[i];
        keys[i] = BLOWFISH_TEST_VECTORS[i].key;
        lengths[i] = sizeof BLOWFISH_TEST_VECTORS[i].key;
    }
    blowfish_init_many(places, keys, lengths, COUNT);

    bool result = true;
    for (uint32_t i = 0; i < COUNT; ++i) {
        const blowfish_test_vector &v = BLOWFISH_TEST_VECTORS[i];
        blowfish_ctx ctx;
        uint8_t block[8];
        blowfish_init(&ctx, v.key, sizeof v.key);
        if (std::memcmp(&ctx, &together[i], sizeof ctx) != 0)
            result = false;
        std::memcpy(block, v.plaintext, sizeof block);
        blowfish_ecb(&ctx, block, sizeof block, blowfish_direction::encrypt);
        if (std::memcmp(block, v.ciphertext, sizeof block) != 0)
            result = false;
        // Decrypts what the encryption gave, not the stored ciphertext.
        blowfish_ecb(&ctx, block, sizeof block, blowfish_direction::decrypt);
        if (std::memcmp(block, v.plaintext, sizeof block) != 0)
            result = false;
    }

    blowfish_ctx ctx;
    blowfish_init(&ctx, BLOWFISH_TEST_VECTORS[3].key, sizeof BLOWFISH_TEST_VECTORS[3].key);
    if (!long_path_matches(&ctx))
        result = false;
    return result;
}
