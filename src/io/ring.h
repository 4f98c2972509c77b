// The ring's two ends: one read into it, one stretch of it written out, and the reading and
// writing threads that do them beside the caller once the run has them.
#pragma once

#include <cstdint>

#include "io/window.h"

// Reads of a quarter MiB stay in the core's cache while they are searched; a small window
// reads an odd size, so that reads end anywhere in a piece.
inline constexpr uint64_t RING_READ_SIZE =
    WINDOW_PIECE_SIZE >= 1048576 ? 262144 : WINDOW_PIECE_SIZE / 4 + 13;

// Where the byte of input offset `offset` lies in the ring.
inline uint8_t *ring_slot(window_ring *ring, uint64_t offset)
{
    return ring->bytes + WINDOW_PREFIX_SIZE + offset % WINDOW_RING_SIZE;
}

// One read at read_end, as far as the ring's end, the space below written_end + the ring's size
// and RING_READ_SIZE allow; read_end must lie below written_end + the ring's size, so that the
// read is never of 0 bytes. Returns the new read word: the offset behind the bytes read, or
// read_end with WINDOW_LAST at the end of the input or after a failed read (read_failed set).
uint64_t ring_read(window_ring *ring, uint64_t read_end, uint64_t written_end);

// Writes the ring's bytes of offsets [from, to). Returns false when a write failed.
bool ring_write(window_ring *ring, uint64_t from, uint64_t to);

// "write error" on standard error: the one place that says it.
void ring_say_write_error();

// A piece that could not be written ends the run at once, from whichever thread wrote it:
// says "write error" and ends the process with status 2.
[[noreturn]] void ring_end_after_write_error();

// Starts the writer at written_end and the reader at read_end, the counters set to them and
// handed_word to written_end. Returns false, with neither running, if either cannot start.
bool ring_start(window_ring *ring, uint64_t read_end, uint64_t written_end);

// Hands the writer the pieces below handed_end with the run's end, and waits for both threads
// to end; the input must have ended.
void ring_stop(window_ring *ring, uint64_t handed_end);
