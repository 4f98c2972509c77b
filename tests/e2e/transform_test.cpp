// Containers with keys: exactly the valid stream-chunk payloads change, to the bytes the
// cipher gives, and -v reports each container. Every case is also checked against the
// in-memory model, and decrypted back by the twin.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/cases.h"
#include "support/expect.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

using fixture::chunk;
using fixture::container;
using fixture::filler;
using fixture::stream_chunk;

const std::string KEY = "sixteen-byte-key";

std::string keyed_with(std::string key, int key_length, std::initializer_list<std::string> chunks,
                       std::string type = fixture::STREAM_TYPE)
{
    fixture::header_fields f;
    f.key = std::move(key);
    f.key_length = key_length;
    f.type_hash = std::move(type);
    return container(f, chunks);
}

// The worked example: 10 bytes, a 128-byte container with one 64-byte stream chunk, 3 bytes.
const std::string WORKED = filler(10) + container(KEY, {stream_chunk(64, 24, 40)}) + filler(3, 7);

const std::string THIRTY = "abcdefghijklmnopqrstuvwxyz0123";

struct transform_case {
    const char *name;
    std::string input;
    std::vector<cipher_range> cipher; // (begin, length, key) in the input
    std::string report;
    bool any_type = false; // run with -a
};
using cases::PrintTo;

std::vector<transform_case> transform_cases()
{
    const std::string aligned = stream_chunk(40, 24, 16); // payload at container offset 88
    return {
        {"workedExample",
         WORKED,
         {{98, 40, KEY}},
         other_line(10) + keyed_line(10, 128, 16, 1) + other_line(3)},
        {"payloadAligned", container(KEY, {aligned}), {{88, 16, KEY}}, keyed_line(0, 104, 16, 1)},
        {"payloadMisaligned",
         container(KEY, {stream_chunk(40, 20, 16)}),
         {},
         keyed_line(0, 104, 16, 0)},
        {"length13WithRoomForTheBlock",
         container(KEY, {stream_chunk(40, 24, 13)}),
         {{88, 16, KEY}},
         keyed_line(0, 104, 16, 1)},
        {"length13Room13",
         container(KEY, {stream_chunk(37, 24, 13)}),
         {{88, 8, KEY}},
         keyed_line(0, 101, 16, 1)},
        {"length13Room15",
         container(KEY, {stream_chunk(39, 24, 13)}),
         {{88, 8, KEY}},
         keyed_line(0, 103, 16, 1)},
        {"length0Counts", container(KEY, {stream_chunk(24, 24, 0)}), {}, keyed_line(0, 88, 16, 1)},
        // The smallest data_offset: the payload right behind the stream chunk's fields.
        {"dataOffset20",
         container(KEY, {chunk(fixture::OTHER_TAG, 12), stream_chunk(36, 20, 16)}),
         {{96, 16, KEY}},
         keyed_line(0, 112, 16, 1)},
        // A payload that fails a test passes whole, and the walk goes on behind it.
        {"dataOffset19",
         container(KEY, {stream_chunk(40, 19, 8), aligned}),
         {{128, 16, KEY}},
         keyed_line(0, 144, 16, 1)},
        {"dataOffsetPastChunk",
         container(KEY, {stream_chunk(40, 41, 0), aligned}),
         {{128, 16, KEY}},
         keyed_line(0, 144, 16, 1)},
        {"dataLengthPastRoom",
         container(KEY, {stream_chunk(40, 24, 17), aligned}),
         {{128, 16, KEY}},
         keyed_line(0, 144, 16, 1)},
        {"streamTagOnChunkOf8",
         container(KEY, {chunk(fixture::STREAM_TAG, 8), aligned}),
         {{96, 16, KEY}},
         keyed_line(0, 112, 16, 1)},
        {"streamTagOnChunkOf19",
         container(KEY, {chunk(fixture::STREAM_TAG, 19), stream_chunk(40, 21, 16)}),
         {{104, 16, KEY}},
         keyed_line(0, 123, 16, 1)},
        {"ordinaryChunkThenStream",
         container(KEY, {chunk(fixture::OTHER_TAG, 24), aligned}),
         {{112, 16, KEY}},
         keyed_line(0, 128, 16, 1)},
        // A bad chunk start passes the rest; the chunks before it stay encrypted.
        {"chunkSize0",
         container(KEY, {aligned, chunk(fixture::OTHER_TAG, 0) + aligned}),
         {{88, 16, KEY}},
         keyed_line(0, 152, 16, 1)},
        {"chunkSize7",
         container(KEY, {aligned, chunk(fixture::STREAM_TAG, 7) + aligned}),
         {{88, 16, KEY}},
         keyed_line(0, 152, 16, 1)},
        {"chunkSizeBeyondContainer",
         container(KEY, {aligned, stream_chunk(1000, 24, 16).substr(0, 48)}),
         {{88, 16, KEY}},
         keyed_line(0, 152, 16, 1)},
        {"lastChunkFillsTheContainer",
         container(KEY, {aligned, stream_chunk(56, 24, 32)}),
         {{88, 16, KEY}, {128, 32, KEY}},
         keyed_line(0, 160, 16, 2)},
        {"twoStreamChunks",
         container(KEY, {aligned, stream_chunk(48, 24, 24)}),
         {{88, 16, KEY}, {128, 24, KEY}},
         keyed_line(0, 152, 16, 2)},
        {"atInputOffset3",
         filler(3) + container(KEY, {aligned}),
         {{91, 16, KEY}},
         other_line(3) + keyed_line(3, 104, 16, 1)},
        {"keyLength1", keyed_with("Z", 1, {aligned}), {{88, 16, "Z"}}, keyed_line(0, 104, 1, 1)},
        {"keyLength30",
         keyed_with(THIRTY, 30, {aligned}),
         {{88, 16, THIRTY}},
         keyed_line(0, 104, 30, 1)},
        {"keyLength0", keyed_with("", 0, {aligned}), {}, unkeyed_line(0, 104, 0)},
        {"keyLength31", keyed_with(THIRTY + "!", 31, {aligned}), {}, unkeyed_line(0, 104, 31)},
        {"keyLength255", keyed_with("", 255, {aligned}), {}, unkeyed_line(0, 104, 255)},
        {"size64", container(KEY, {}), {}, keyed_line(0, 64, 16, 0)},
        {"size65", container(KEY, {filler(1)}), {}, keyed_line(0, 65, 16, 0)},
        {"size71",
         container(KEY, {stream_chunk(40, 24, 16).substr(0, 7)}),
         {},
         keyed_line(0, 71, 16, 0)},
        {"otherTypeIgnored", keyed_with(KEY, -1, {aligned}, "ABCD"), {}, other_line(104)},
        {"otherTypeWithA",
         keyed_with(KEY, -1, {aligned}, "ABCD"),
         {{88, 16, KEY}},
         keyed_line(0, 104, 16, 1),
         true},
        // A key schedule kept for a key that comes again must not serve a key that is one byte
        // away, or the same bytes at another length.
        {"keysAgainAndNearlyAgain",
         container("key-a", {aligned}) + container("key-a", {aligned}) +
             container("key-b", {aligned}) + container("key-", {aligned}) +
             container("key-a", {aligned}),
         {{88, 16, "key-a"},
          {192, 16, "key-a"},
          {296, 16, "key-b"},
          {400, 16, "key-"},
          {504, 16, "key-a"}},
         keyed_line(0, 104, 5, 1) + keyed_line(104, 104, 5, 1) + keyed_line(208, 104, 5, 1) +
             keyed_line(312, 104, 4, 1) + keyed_line(416, 104, 5, 1)},
        // Whatever the kept key's storage held before: a zero key behind a key of its length,
        // the kept key's prefix, the kept key with one byte more, and a key back after another.
        {"keptKeyNeverStandsInForAnother",
         container("abc", {aligned}) + container(std::string(3, '\0'), {aligned}) +
             container("ab", {aligned}) + container("abcd", {aligned}) +
             container("abc", {aligned}),
         {{88, 16, "abc"},
          {192, 16, std::string(3, '\0')},
          {296, 16, "ab"},
          {400, 16, "abcd"},
          {504, 16, "abc"}},
         keyed_line(0, 104, 3, 1) + keyed_line(104, 104, 3, 1) + keyed_line(208, 104, 2, 1) +
             keyed_line(312, 104, 4, 1) + keyed_line(416, 104, 3, 1)},
        // Input that ends inside the container: whole blocks only, the rest unchanged.
        {"ends13IntoTheRange",
         container(KEY, {aligned}).substr(0, 101),
         {{88, 8, KEY}},
         keyed_line(0, 104, 16, 1)},
        {"ends15IntoAStreamChunk",
         container(KEY, {aligned}).substr(0, 79),
         {},
         keyed_line(0, 104, 16, 0)},
        {"ends5IntoAChunk",
         container(KEY, {aligned, aligned}).substr(0, 109),
         {{88, 16, KEY}},
         keyed_line(0, 144, 16, 1)},
        {"endsInsideUnkeyed",
         keyed_with("", 0, {aligned}).substr(0, 70),
         {},
         unkeyed_line(0, 104, 0)},
        {"claimsSizeMax",
         [] {
             fixture::header_fields f;
             f.key = KEY;
             f.size = f.size_copy = 0xFFFFFFFF;
             return fixture::header(f) + stream_chunk(40, 24, 16) + filler(5);
         }(),
         {{88, 16, KEY}},
         keyed_line(0, 0xFFFFFFFF, 16, 1)},
    };
}

class Transform : public testing::TestWithParam<transform_case> {};

TEST_P(Transform, ChangesExactlyTheCipherRanges)
{
    const transform_case &c = GetParam();
    const std::string expected = with_cipher(c.input, c.cipher, true);
    const std::vector<std::string> args =
        c.any_type ? std::vector<std::string>{"-a"} : std::vector<std::string>{};
    std::vector<std::string> verbose = args;
    verbose.push_back("-v");
    expect_result(run_tool(tool::encrypt, c.input, verbose), expected, c.report, 0);
    expect_result(run_tool(tool::encrypt, c.input, args), expected, "", 0);

    const reference_result model = reference_filter(c.input, c.any_type, true);
    EXPECT_TRUE(same_bytes(model.out, expected)) << "model";
    EXPECT_EQ(model.report, c.report) << "model";

    // The twin finds the same ranges in the encrypted bytes and restores the input.
    expect_result(run_tool(tool::decrypt, expected, verbose), c.input,
                  reference_filter(c.input, c.any_type, false).report, 0);
}

INSTANTIATE_TEST_SUITE_P(Containers, Transform, testing::ValuesIn(transform_cases()),
                         cases::case_name());

TEST(TransformLarge, PayloadAcrossManyPiecesEqualsOnePiece)
{
    const auto payload = static_cast<uint32_t>(5 * tool_piece_size() + 3);
    const std::string big = container(KEY, {stream_chunk(24 + payload + 5, 24, payload)});
    const std::string input = filler(12345) + big + filler(99);
    // The range is the payload rounded up to whole blocks, encrypted in one call here.
    const std::string expected = with_cipher(input, {{12345 + 88, payload + 5, KEY}}, true);
    expect_result(run_tool(tool::encrypt, input, {"-v"}), expected,
                  other_line(12345) + keyed_line(12345, static_cast<uint32_t>(big.size()), 16, 1) +
                      other_line(99),
                  0);
    expect_result(run_tool(tool::decrypt, expected), input, "", 0);
}

TEST(TransformLarge, ContainerStraddlingThePieceEdge)
{
    const uint64_t at = tool_piece_size() - 30;
    const std::string input = filler(at) + container(KEY, {stream_chunk(64, 24, 40)}) + filler(10);
    const std::string expected = with_cipher(input, {{at + 88, 40, KEY}}, true);
    expect_result(run_tool(tool::encrypt, input), expected, "", 0);
}

} // namespace
