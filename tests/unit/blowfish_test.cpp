// The cipher: published known-answer vectors, the key schedule's cycling rules, schedules made
// side by side against those made alone, the buffer operation's tail handling, and the
// multi-block paths against the one-block path.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "blowfish/blowfish.h"
#include "blowfish/ecb_lanes.h"
#include "blowfish/ecb_variants.h"

namespace {

using bytes = std::vector<uint8_t>;

// Takes two digits at a time. The bound is written as i + 1 so that an empty string gives an empty
// result, where size() - 1 would wrap round; an odd last digit is dropped. std::stoul throws where
// a pair does not start with a hex digit.
bytes from_hex(const std::string &hex)
{
    bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The context starts uninitialised, so same_context can compare two of these only because
// blowfish_init sets each byte of it.
blowfish_ctx keyed_context(const bytes &key)
{
    blowfish_ctx ctx;
    blowfish_init(&ctx, key.data(), key.size());
    return ctx;
}

// Compares the raw bytes of the whole object, so a field or padding byte that keying left unset
// would make equal schedules look different.
bool same_context(const blowfish_ctx &a, const blowfish_ctx &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct vector_line {
    bytes key, plaintext, ciphertext;
};

// Each line that is neither blank nor a # comment holds key, plaintext and ciphertext in hex,
// parted by white space. A file that cannot be opened gives an empty list and no error, so callers
// check the count before they loop.
std::vector<vector_line> published_vectors()
{
    std::ifstream file(KTSR_TEST_DATA_DIR "/blowfish-vectors.txt");
    std::vector<vector_line> out;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string k, p, c;
        words >> k >> p >> c;
        out.push_back({from_hex(k), from_hex(p), from_hex(c)});
    }
    return out;
}

TEST(Blowfish, PublishedVectorsInBothDirections)
{
    const std::vector<vector_line> vectors = published_vectors();
    // Without this, a missing or shortened data file would let the loop below pass with few
    // vectors tried, or none.
    ASSERT_EQ(vectors.size(), 58u);
    for (size_t i = 0; i < vectors.size(); ++i) {
        const vector_line &v = vectors[i];
        const blowfish_ctx ctx = keyed_context(v.key);
        bytes block = v.plaintext;
        blowfish_ecb(&ctx, block.data(), block.size(), blowfish_direction::encrypt);
        EXPECT_EQ(block, v.ciphertext) << "vector " << i + 1 << " encrypting";
        // Decrypts in place what the call above produced, so this checks the round trip as well as
        // the published plaintext.
        blowfish_ecb(&ctx, block.data(), block.size(), blowfish_direction::decrypt);
        EXPECT_EQ(block, v.plaintext) << "vector " << i + 1 << " decrypting";
    }
}

// The published vectors under schedules made side by side, all in one call.
TEST(Blowfish, PublishedVectorsUnderSchedulesSideBySide)
{
    const std::vector<vector_line> vectors = published_vectors();
    ASSERT_EQ(vectors.size(), 58u);
    // Sized in full before any address is taken: places points into this vector, and growing it
    // later would leave those pointers dangling.
    std::vector<blowfish_ctx> contexts(vectors.size());
    std::vector<blowfish_ctx *> places;
    std::vector<const uint8_t *> keys;
    std::vector<uint64_t> lengths;
    for (size_t i = 0; i < vectors.size(); ++i) {
        places.push_back(&contexts[i]);
        keys.push_back(vectors[i].key.data());
        lengths.push_back(vectors[i].key.size());
    }
    // The three arrays run in parallel: entry i of each gives the context, the key bytes and the
    // key length of one schedule.
    blowfish_init_many(places.data(), keys.data(), lengths.data(),
                       static_cast<uint32_t>(vectors.size()));
    for (size_t i = 0; i < vectors.size(); ++i) {
        bytes block = vectors[i].plaintext;
        blowfish_ecb(&contexts[i], block.data(), block.size(), blowfish_direction::encrypt);
        EXPECT_EQ(block, vectors[i].ciphertext) << "vector " << i + 1;
    }
}

TEST(Blowfish, SelfTestPasses)
{
    EXPECT_TRUE(blowfish_self_test());
}

TEST(Blowfish, KeyIsReadAsACyclicStream)
{
    // A fixed seed makes the same keys on each run, so a failure can be repeated.
    std::mt19937 rng(1);
    // Stops at 30 so that the doubled key, 60 bytes at most, stays within the 72 bytes that the
    // schedule reads, and the comparison covers the whole of it.
    for (size_t length = 1; length <= 30; ++length) {
        bytes key(length);
        for (uint8_t &b : key)
            b = static_cast<uint8_t>(rng());
        bytes twice = key;
        twice.insert(twice.end(), key.begin(), key.end());
        EXPECT_TRUE(same_context(keyed_context(key), keyed_context(twice))) << "key of " << length;
    }
    EXPECT_TRUE(same_context(keyed_context(bytes{0xA5}), keyed_context(bytes(8, 0xA5))));
    // Repeating part of a key is not the same as cycling it: the first stream runs 1 2 3 1 2 3,
    // the second 1 2 3 1 2 1, and they part at the sixth byte.
    EXPECT_FALSE(same_context(keyed_context(bytes{1, 2, 3}), keyed_context(bytes{1, 2, 3, 1, 2})));
}

// Blowfish mixes the key into 18 subkeys of 4 bytes, 72 bytes in all, so a longer key has a tail
// that never enters the schedule.
TEST(Blowfish, KeyBytesPastThe72ndAreIgnored)
{
    bytes key(80);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 11 + 200);
    const bytes first72(key.begin(), key.begin() + 72);
    EXPECT_TRUE(same_context(keyed_context(key), keyed_context(first72)));
    bytes changed = key;
    changed[75] ^= 0xFF;
    EXPECT_TRUE(same_context(keyed_context(changed), keyed_context(first72)));
    // Index 71 is the last byte that counts. The change at index 75 is still in place but was just
    // shown to have no effect, so the difference expected here comes from this byte alone.
    changed[71] ^= 0xFF;
    EXPECT_FALSE(same_context(keyed_context(changed), keyed_context(first72)));
}

// Keying has to start afresh and not from what an earlier key left in the context, or the same key
// would give different schedules depending on the context's past.
TEST(Blowfish, RekeyingEqualsKeyingAFreshContext)
{
    blowfish_ctx used = keyed_context(bytes{9, 8, 7, 6, 5});
    const bytes key{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    blowfish_init(&used, key.data(), key.size());
    EXPECT_TRUE(same_context(used, keyed_context(key)));
}

bytes random_key(std::mt19937 &rng, size_t length)
{
    bytes key(length);
    for (uint8_t &b : key)
        b = static_cast<uint8_t>(rng());
    return key;
}

// blowfish_init_many over keys into places (contexts[place[i]] for key i) whose bytes were junk
// before; each context's bytes against blowfish_init's for the last key given to it.
void expect_as_made_alone(const std::vector<bytes> &keys, const std::vector<size_t> &place,
                          const std::string &what)
{
    // One context for each key, so every entry of place must be below keys.size().
    std::vector<blowfish_ctx> contexts(keys.size());
    // Junk rather than zeros, so that a byte which blowfish_init_many fails to write shows up as a
    // difference.
    std::memset(contexts.data(), 0xC3, contexts.size() * sizeof contexts[0]);
    std::vector<blowfish_ctx *> places;
    std::vector<const uint8_t *> key_bytes;
    std::vector<uint64_t> lengths;
    std::vector<const bytes *> last(keys.size(), nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
        places.push_back(&contexts[place[i]]);
        key_bytes.push_back(keys[i].data());
        lengths.push_back(keys[i].size());
        // Where two keys name one context, the later one overwrites the entry, which sets the rule
        // under test: the result is that of the last key in call order.
        last[place[i]] = &keys[i];
    }
    blowfish_init_many(places.data(), key_bytes.data(), lengths.data(),
                       static_cast<uint32_t>(keys.size()));
    for (size_t c = 0; c < contexts.size(); ++c) {
        // No key was placed here, so the context still holds junk and there is nothing to compare
        // it with.
        if (last[c] == nullptr)
            continue;
        EXPECT_TRUE(same_context(contexts[c], keyed_context(*last[c])))
            << what << ": context " << c << " of " << keys.size() << ", key of " << last[c]->size()
            << " bytes";
    }
}

std::vector<size_t> each_its_own(size_t count)
{
    std::vector<size_t> place(count);
    for (size_t i = 0; i < count; ++i)
        place[i] = i;
    return place;
}

// Every count from one to a few past two full groups, so that each way of splitting a call into
// groups occurs, with keys of 1 to 32 bytes mixed in each call.
TEST(Blowfish, SchedulesSideBySideAreThoseMadeAlone)
{
    std::mt19937 rng(11);
    for (size_t count = 1; count <= 2 * BLOWFISH_INIT_LANES + 3; ++count) {
        for (int call = 0; call < 4; ++call) {
            std::vector<bytes> keys;
            for (size_t i = 0; i < count; ++i)
                keys.push_back(random_key(rng, 1 + rng() % 32));
            expect_as_made_alone(keys, each_its_own(count),
                                 "count " + std::to_string(count) + " call " +
                                     std::to_string(call));
        }
    }
}

// The shortest and longest keys in one group, one key in several lanes, one context in several.
TEST(Blowfish, SchedulesSideBySideOfKeysThatMeet)
{
    std::mt19937 rng(12);
    const size_t full = BLOWFISH_INIT_LANES;
    std::vector<bytes> keys;
    for (size_t i = 0; i < full + 1; ++i)
        keys.push_back(random_key(rng, 1 + i % 32));
    keys[0] = bytes{0x5A};
    // Together with the one-byte key at index 0, this puts the extremes of the tested lengths at
    // the two ends of the first group.
    keys[full - 1] = bytes(32, 0xFF);

    std::vector<bytes> same = keys; // in two lanes of a group, and in the next group
    same[2] = same[1];
    same[full] = same[1];
    expect_as_made_alone(same, each_its_own(same.size()), "the same key in three lanes");

    // Contexts named twice, within the first group and across the two.
    std::vector<size_t> place = each_its_own(keys.size());
    // Key 3 now lands in context 1 after key 1, and key `full` in context 5 after key 5, so the
    // later key of each pair must win; contexts 3 and `full` get no key. The second pair is a
    // duplicate only while BLOWFISH_INIT_LANES is above 5.
    place[3] = 1;
    place[full] = 5;
    expect_as_made_alone(keys, place, "a context named twice");
}

TEST(Blowfish, BuffersOfAnyLengthKeepTheirTail)
{
    const blowfish_ctx ctx = keyed_context(from_hex("0123456789ABCDEF"));
    // These cover no data, a tail with no block before it (7), whole blocks (8 and 16), and blocks
    // with a tail: 13 is one block and 5 bytes over, 4101 is 512 blocks and 5 bytes over.
    for (size_t length : {0u, 7u, 8u, 13u, 16u, 4101u}) {
        const bytes data(length, 0x11); // equal blocks
        bytes out = data;
        blowfish_ecb(&ctx, out.data(), out.size(), blowfish_direction::encrypt);
        const size_t whole = length / 8 * 8;
        EXPECT_TRUE(std::equal(out.begin() + static_cast<long>(whole), out.end(),
                               data.begin() + static_cast<long>(whole)))
            << "tail of " << length;
        for (size_t o = 0; o < whole; o += 8) // ECB: equal blocks, equal ciphertext
            EXPECT_EQ(
                bytes(out.begin() + static_cast<long>(o), out.begin() + static_cast<long>(o) + 8),
                from_hex("61F9C3802281B096"));
        blowfish_ecb(&ctx, out.data(), out.size(), blowfish_direction::decrypt);
        EXPECT_EQ(out, data);
    }
}

using ecb_function = void (*)(const blowfish_ctx *, uint8_t *, uint64_t, blowfish_direction);

const char *name_of(blowfish_direction direction)
{
    return direction == blowfish_direction::encrypt ? "encrypting" : "decrypting";
}

constexpr blowfish_direction BOTH_DIRECTIONS[] = {blowfish_direction::encrypt,
                                                  blowfish_direction::decrypt};

// Every length to 100 bytes, then those around one to three passes of each width that a path
// runs (4 to 10 blocks a pass), each at offsets into a word.
std::vector<size_t> lengths_around_passes()
{
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 100; ++length)
        lengths.push_back(length);
    for (size_t width = 4; width <= 10; ++width)
        for (size_t passes = 1; passes <= 3; ++passes)
            for (size_t delta : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u})
                lengths.push_back(passes * width * 8 - 8 + delta);
    return lengths;
}

// Runs ecb and blowfish_ecb_one_block on copies of the same random bytes and wants identical
// results. A mismatch ends this function at its ASSERT, but the calling test goes on to its next
// path.
void expect_matches_one_block(ecb_function ecb, const char *name)
{
    std::mt19937 rng(5);
    bytes key(1 + rng() % 30);
    for (uint8_t &b : key)
        b = static_cast<uint8_t>(rng());
    const blowfish_ctx ctx = keyed_context(key);
    // The largest length, 249, at the largest shift, 7, ends at byte 256 of these 272, so at least
    // 16 bytes always follow the range. Longer lengths or wider passes need more room here.
    bytes storage(3 * 10 * 8 + 16 + 16);
    for (size_t length : lengths_around_passes()) {
        for (size_t shift : {0u, 1u, 3u, 7u}) {
            for (uint8_t &b : storage)
                b = static_cast<uint8_t>(rng());
            for (blowfish_direction direction : BOTH_DIRECTIONS) {
                bytes expected = storage;
                blowfish_ecb_one_block(&ctx, expected.data() + shift, length, direction);
                // The whole storage is compared, not just the range, so a write before the shifted
                // start or past the end is caught too.
                bytes got = storage;
                ecb(&ctx, got.data() + shift, length, direction);
                ASSERT_EQ(got, expected) << name << " length " << length << " shift " << shift
                                         << " " << name_of(direction);
            }
        }
    }
}

// blowfish_ecb as it runs here, every variant it could have chosen on this processor, and
// widths beyond those.
TEST(Blowfish, MultiBlockPathsMatchTheOneBlockPath)
{
    expect_matches_one_block(blowfish_ecb, "blowfish_ecb");
    uint32_t count = 0;
    const blowfish_ecb_variant *variants = blowfish_ecb_variants(&count);
    // An empty list would make the loop below check nothing and still pass.
    ASSERT_GE(count, 1u);
    for (uint32_t v = 0; v < count; ++v)
        expect_matches_one_block(variants[v].ecb, variants[v].name);
    expect_matches_one_block(blowfish_ecb_lanes<2>, "2 lanes");
    expect_matches_one_block(blowfish_ecb_lanes<4>, "4 lanes");
    expect_matches_one_block(blowfish_ecb_lanes<6>, "6 lanes");
    expect_matches_one_block(blowfish_ecb_lanes<8>, "8 lanes");
#ifdef BLOWFISH_ECB_BEXTR
    // The macro tells only that this path was built in; the processor is asked as well, since a
    // bextr instruction on one without BMI would end the test with an illegal instruction.
    if (__builtin_cpu_supports("bmi"))
        expect_matches_one_block(blowfish_ecb_lanes<3, blowfish_round_bextr_second>,
                                 "3 lanes, bextr for the second byte");
#endif
}

} // namespace
