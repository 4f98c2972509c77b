// Every field that the scan and the chunk walk read, placed across the pieces' edges: a
// container header, a stream chunk's fields, a payload block and the input's last 63 bytes,
// each one starting k bytes before the end of the first output piece (input offset
// tool_piece_size()) and before the ring's end (tool_ring_size()), where the input wraps
// round to the ring's start. Every placement must give what the in-memory model gives, the
// model must encrypt the payload that the fixture holds, and the twin must restore the input.
// Each k from 0 to the field's length is tried, except where an edge lies so far in that
// the inputs would be slow: there the ends, the middle and a few splits of a field.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/cases.h"
#include "support/expect.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

using fixture::filler;

const std::string KEY = "refill-key";

// A keyed container: the header, then one stream chunk at offset 64 with a payload of 40 bytes
// data_offset bytes into it; 7 bytes of other data behind it.
std::string container_with_data_offset(uint32_t data_offset)
{
    return fixture::container(KEY, {fixture::stream_chunk(data_offset + 40, data_offset, 40)}) +
           filler(7, 16);
}

struct field_case {
    const char *name;
    std::string block;                // placed so that the field lies `at` bytes into it
    size_t at;                        // the field's offset in the block
    size_t length;                    // the field's length: k runs from 0 to it
    std::vector<cipher_range> cipher; // what the model must encrypt, begin counted in the block
};
using cases::PrintTo;

// How far before the edge the field starts: every k up to length, or a few where the edge is
// megabytes in.
std::vector<size_t> placements(uint64_t edge, size_t length)
{
    std::vector<size_t> ks;
    for (size_t k = 0; k <= length; ++k)
        if (edge <= 65536 || k <= 2 || k == length / 2 || k + 2 >= length || k % 8 == 5)
            ks.push_back(k);
    return ks;
}

// The end of the first output piece, and the ring's end, where the input wraps round: a case
// each, so that each case's many runs of the tools stay few enough for its timeout.
enum class edge_kind { piece, ring };

class AcrossTheEdges : public testing::TestWithParam<std::tuple<field_case, edge_kind>> {};

TEST_P(AcrossTheEdges, MatchesTheModelAndComesBack)
{
    const field_case &c = std::get<0>(GetParam());
    const uint64_t edge =
        std::get<1>(GetParam()) == edge_kind::piece ? tool_piece_size() : tool_ring_size();
    ASSERT_LE(c.at + c.length, edge) << "the first piece cannot hold this field's placements";
    for (const size_t k : placements(edge, c.length)) {
        SCOPED_TRACE("the field starts " + std::to_string(k) + " byte(s) before offset " +
                     std::to_string(edge));
        const size_t start = edge - k - c.at;
        const std::string input = filler(start, 15) + c.block;
        std::vector<cipher_range> cipher = c.cipher;
        for (cipher_range &r : cipher)
            r.begin += start;
        const reference_result model = reference_filter(input, false, true);
        ASSERT_TRUE(same_bytes(model.out, with_cipher(input, cipher, true))) << "model";
        expect_result(run_tool(tool::encrypt, input, {"-v"}), model.out, model.report, 0);
        expect_result(run_tool(tool::decrypt, model.out, {"-v"}), input,
                      reference_filter(input, false, false).report, 0);
        if (testing::Test::HasFailure())
            return; // one placement's failures say enough
    }
}

std::string edge_case_name(const testing::TestParamInfo<std::tuple<field_case, edge_kind>> &info)
{
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == edge_kind::piece ? "AtThePiecesEnd" : "AtTheRingsEnd");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AcrossTheEdges,
    testing::Combine(
        testing::Values(
            // Magic, type hash, both sizes, key length and key: the scan's request of 64 bytes.
            field_case{"header", container_with_data_offset(24), 0, 64, {{88, 40, KEY}}},
            // Tag, chunk_size (k 5 to 7 split it), data_offset (13 to 15), data_length (17 to 19),
            // up to the 32 bytes that the walk asks for at a chunk start.
            field_case{"chunkFields", container_with_data_offset(24), 64, 32, {{88, 40, KEY}}},
            // The payload's first two blocks, the second one split for k 9 to 15.
            field_case{"payloadBlocks", container_with_data_offset(24), 88, 16, {{88, 40, KEY}}},
            // The first block split, the payload lying behind the walk's 32 bytes at the chunk's
            // start, so that the cipher's own request meets the edge.
            field_case{"payloadFirstBlock", container_with_data_offset(32), 96, 8, {{96, 40, KEY}}},
            // The last 63 bytes, never searched: a header short by one byte ends the input.
            field_case{"lastBytes", fixture::header(64, KEY).substr(0, 63), 0, 63, {}}),
        testing::Values(edge_kind::piece, edge_kind::ring)),
    edge_case_name);

} // namespace
