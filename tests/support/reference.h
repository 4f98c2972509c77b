// An in-memory model of the filter, written straight from the format rules with the whole
// input in hand and no window: the oracle for the streaming filter.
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

struct reference_result {
    std::string out;    // standard output
    std::string report; // standard error under -v
};

// What the filter gives for the input: its output, and its report under -v.
reference_result reference_filter(std::string_view input, bool any_type, bool encrypt);
