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

// How far the filter may have consumed its input once `fed` bytes of it, fewer than all, have
// come and it waits for more; for each count in fed. At most: no further than a letter "K" whose 64
// bytes have not all come (a header is tested whole and then consumed at once), than the start of a
// chunk whose fields have not all come (32 bytes, or the rest of the container, are read before any
// of it passes), than the last whole block of a payload; as far as it has come otherwise. At least:
// every container wholly come, the header of the one it is in, every chunk before the one the
// input ends in; and everything but what it may hold back: 63 bytes of other data, to look
// for a header in, and 7 of a payload.
struct reference_span {
    uint64_t least;
    uint64_t most;
};
std::vector<reference_span> reference_consumed(std::string_view input, bool any_type,
                                               const std::vector<uint64_t> &fed);
