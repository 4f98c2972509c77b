// The ring that input is read into and output leaves from: its bytes, its two descriptors, and
// the one read into it and the one stretch written out of it that every thread of a run goes
// through. Offsets are input offsets: the byte of offset x lies in slot x % RING_SIZE.
#pragma once

#include <cstdint>

// The unit of output: pieces leave whole. Builds that want every edge on small inputs (the
// fuzzers, the small-window suite) set a smaller one.
#ifdef KTSR_PIECE_SIZE
inline constexpr uint64_t RING_PIECE_SIZE = KTSR_PIECE_SIZE;
#else
inline constexpr uint64_t RING_PIECE_SIZE = 1048576;
#endif
inline constexpr uint64_t RING_PIECES = 4;
inline constexpr uint64_t RING_SIZE = RING_PIECES * RING_PIECE_SIZE;
// The most bytes one request at the read position may ask to see together.
inline constexpr uint64_t RING_MAX_REQUEST = 64;
// Room before the ring's start for the few bytes before its end that a request needs together
// with the bytes that follow them.
inline constexpr uint64_t RING_PREFIX_SIZE = RING_MAX_REQUEST;
// Set in a read word once the input has ended.
inline constexpr uint64_t RING_LAST = uint64_t{1} << 63;

// Reads of a quarter MiB stay in the core's cache while they are searched; a small ring reads an
// odd size, so that reads end anywhere in a piece.
inline constexpr uint64_t RING_READ_SIZE =
    RING_PIECE_SIZE >= 1048576 ? 262144 : RING_PIECE_SIZE / 4 + 13;

static_assert(RING_PIECE_SIZE >= RING_MAX_REQUEST, "a piece must hold the largest request");
// A piece leaves once the byte behind it is consumed, and a request reads up to
// RING_MAX_REQUEST bytes past the read position: the ring holds a piece and those bytes beside
// the space being read into, or the reader would wait on output that waits on it.
static_assert(RING_PIECES >= 2, "the ring must hold more than one piece");

struct ring {
    alignas(64) uint8_t bytes[RING_PREFIX_SIZE + RING_SIZE];
    int input;
    int output;
    bool read_failed; // set by the read that ends the input, before anyone sees that end
};

// Where the byte of input offset `offset` lies.
inline uint8_t *ring_slot(ring *r, uint64_t offset)
{
    return r->bytes + RING_PREFIX_SIZE + offset % RING_SIZE;
}

// One read at read_end, as far as the ring's end, the space below written_end + the ring's size
// and RING_READ_SIZE allow; read_end must lie below written_end + the ring's size, so that the
// read is never of 0 bytes. Returns the new read word: the offset behind the bytes read, or
// read_end with RING_LAST at the end of the input or after a failed read (read_failed set).
uint64_t ring_read(ring *r, uint64_t read_end, uint64_t written_end);

// Writes the bytes of offsets [from, to). Returns false when a write failed.
bool ring_write(ring *r, uint64_t from, uint64_t to);

// "write error" on standard error: the one place that says it.
void ring_say_write_error();

// A piece that could not be written ends the run at once, from whichever thread wrote it:
// says "write error" and ends the process with status 2.
[[noreturn]] void ring_end_after_write_error();
