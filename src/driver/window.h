// The input window over the input stream and the writer to the output stream. Every user asks
// window_ensure for bytes, reads (or rewrites) them in place at window_data(), writes them
// with output_write and then consumes exactly those bytes.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr uint64_t WINDOW_SIZE = 1048576;

struct window_state {
    uint8_t buffer[WINDOW_SIZE];
    uint64_t read_pos;    // next byte to consume
    uint64_t fill_length; // valid bytes at the start of buffer
    int32_t end_of_input; // set by the refill that comes back short; never cleared
};

extern window_state input_window;
extern uint64_t stream_offset; // input bytes consumed so far: the offset of the read position

// Empties the window and binds it to its streams (stdin and stdout for the tools).
void window_attach(FILE *input, FILE *output);

// Bytes available at the read position after refilling, when fewer than want (at most
// WINDOW_SIZE) are there and the input has not ended. Below want only once input has ended.
uint64_t window_ensure(uint64_t want);

// Marks n of the available bytes as done.
void window_consume(uint64_t n);

// The read position; valid until the next window_ensure or copy_through.
inline uint8_t *window_data()
{
    return input_window.buffer + input_window.read_pos;
}

// Writes n bytes or, on a short write, says "write error" and ends the process with status 2.
void output_write(const uint8_t *data, uint64_t n);

// Passes the next n input bytes, or what the input still holds, through unchanged.
void copy_through(uint64_t n);
