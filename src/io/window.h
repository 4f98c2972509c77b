// The input window over the input stream and the writer to the output stream. Every user asks
// window_ensure for bytes, reads (or rewrites) them in place at window_data(), writes them
// with output_write and then consumes exactly those bytes.
#pragma once

#include <cstdint>
#include <cstdio>

// The window's capacity. Builds that want refills on small inputs (the fuzzers) set a smaller
// one; it must hold the largest request, a container header of 64 bytes.
#ifdef KTSR_WINDOW_SIZE
inline constexpr uint64_t WINDOW_SIZE = KTSR_WINDOW_SIZE;
#else
inline constexpr uint64_t WINDOW_SIZE = 1048576;
#endif

// Empties the window and binds it to its streams (stdin and stdout for the tools).
void window_attach(FILE *input, FILE *output);

// Bytes available at the read position. Refills first when fewer than want are there and the
// input has not ended; want must not exceed WINDOW_SIZE. Below want only once input has ended.
uint64_t window_ensure(uint64_t want);

// Marks n of the available bytes as done.
void window_consume(uint64_t n);

// The read position; valid until the next window_ensure or copy_through.
uint8_t *window_data();

// Input bytes consumed so far: the input offset of the byte at the read position.
uint64_t window_stream_offset();

// Writes n bytes or, on a short write, says "write error" and ends the process with status 2.
void output_write(const uint8_t *data, uint64_t n);

// Passes the next n input bytes, or what the input still holds, through unchanged.
void copy_through(uint64_t n);
