// An in-memory model of the filter, written straight from the format rules with the whole
// input in hand and no ring: the oracle for the streaming filter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The -v lines, as the filter prints them.
std::string other_line(uint64_t count);
std::string keyed_line(uint64_t at, uint32_t size, uint32_t key_length, uint32_t stream_chunks,
                       bool encrypt = true);
std::string unkeyed_line(uint64_t at, uint32_t size, uint32_t key_length);

// A stretch of the input that the filter passes through the cipher.
struct cipher_range {
    uint64_t begin;  // input offset of its first byte
    uint64_t length; // whole blocks only
    std::string key;
};

// The input with each range passed through the cipher under its key.
std::string with_cipher(std::string input, const std::vector<cipher_range> &ranges, bool encrypt);

// For a line said only once the input has ended, the input it needs; for the last line, which
// comes behind all of the output, its place too (reference_line).
inline constexpr uint64_t REFERENCE_AT_END = UINT64_MAX;

// A -v line and where in the run the filter says it: once `needed` bytes of input have come, the
// input below `at` consumed, so that it comes behind the output that has left by then. The line
// before a container needs the container's header, a container's own line its last byte.
struct reference_line {
    std::string text;
    uint64_t at;
    uint64_t needed;
};

struct reference_result {
    std::string out;                   // standard output
    std::string report;                // standard error under -v
    std::vector<reference_line> lines; // the report's lines, in order
};

// What the filter gives for the input: its output, and its report under -v.
reference_result reference_filter(std::string_view input, bool any_type, bool encrypt);

// How far the filter has consumed its input once `fed` bytes of it, fewer than all, have come and
// it waits for more; for each count in fed. The bytes that have come decide it, whatever the
// filter has read ahead: every container wholly come, and in the one that the input has come into
// past its header (which is tested whole, then consumed at once), every byte that has come but
// for a chunk's fields not all come (32 bytes, or the rest of the container, are read before any
// of the chunk passes) and a payload's last partial block (a payload passes in whole blocks);
// of other data, all but the last 63 bytes that have come, which the scan keeps for a later pass,
// as a header may start in them.
std::vector<uint64_t> reference_consumed(std::string_view input, bool any_type,
                                         const std::vector<uint64_t> &fed);

// The ends of the pieces (of `piece` bytes) that leave at once when their last byte is consumed,
// rather than when the byte behind it is: where one run of a whole piece consumes it, starting at
// a piece boundary where a plain filter's input buffer of one piece has just filled afresh, as
// one write of a whole piece onto a full output buffer goes at once. That buffer fills afresh
// from the read position where a request finds fewer bytes in it than it asks for: the scan's
// 64 for a header (it asks at each position it has searched up to, and at a container's start),
// a chunk's fields, one byte for bytes passed unchanged and 8 for a payload's blocks; and each run
// goes as far as the buffer holds.
std::vector<uint64_t> reference_direct_ends(std::string_view input, bool any_type, uint64_t piece);
