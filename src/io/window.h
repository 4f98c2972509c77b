// The input window over the input stream and the writer to the output stream. Every user asks
// window_ensure for bytes, reads (or rewrites) them in place at window_data(), writes them
// with output_write and then consumes exactly those bytes.
//
// Input is read straight into one static ring and leaves from the same place: output goes out
// in whole pieces of WINDOW_SIZE bytes, each starting at a multiple of WINDOW_SIZE of output,
// as soon as every byte of the piece has been consumed, and the rest at output_finish. So the
// ring is the output's full buffer too, and no byte is copied on its way through.
#pragma once

#include <cstdint>

// The size of an output piece, a quarter of the ring. Builds that want every edge on small
// inputs (the fuzzers, the small-window suite) set a smaller one; it must hold a header.
#ifdef KTSR_WINDOW_SIZE
inline constexpr uint64_t WINDOW_SIZE = KTSR_WINDOW_SIZE;
#else
inline constexpr uint64_t WINDOW_SIZE = 1048576;
#endif
static_assert(WINDOW_SIZE >= 64, "a piece must hold a whole container header");
inline constexpr uint64_t WINDOW_RING_PIECES = 4;

// Empties the window and binds it to two descriptors (0 and 1 for the tools). With threaded
// nonzero, a reading and a writing thread work beside the caller, the reader ahead of the read
// position and the writer behind it; otherwise the caller reads and writes itself. Either way
// the bytes, their order and the moments at which pieces leave are the same.
void window_attach(int input, int output, int32_t threaded);

// Bytes available together at the read position. Waits for input first when fewer than want
// are there and the input has not ended; want must not exceed 64. Below want only once input
// has ended; 0 only when no byte is left.
uint64_t window_ensure(uint64_t want);

// Marks n of the available bytes as done; a piece whose every byte is done leaves then. On a
// failed write says "write error" and ends the process with status 2.
void window_consume(uint64_t n);

// The read position; valid until the next window_ensure or copy_through.
uint8_t *window_data();

// Input bytes consumed so far: the input offset of the byte at the read position.
uint64_t window_stream_offset();

// Passes n bytes out: the next n at the read position (data is window_data()), where they
// already lie. They leave when they are consumed; nothing is copied.
void output_write(const uint8_t *data, uint64_t n);

// Passes the next n input bytes, or what the input still holds, through unchanged.
void copy_through(uint64_t n);

// Waits until every piece that has left the caller's hands is written, so that a message on
// another stream comes behind them, as a full output buffer would have them.
void output_settle();

// At the end of the input: writes the rest and ends the threads. Returns 1 when every byte
// went out, 0 when a write failed.
int32_t output_finish();

// 1 when the input ended in a read error rather than at its end.
int32_t window_read_failed();
