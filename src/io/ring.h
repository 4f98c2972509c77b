// The ring that input is read into and output leaves from: its bytes, its two descriptors, and
// the one read into it and the one stretch written out of it that every thread of a run goes
// through. Offsets are input offsets: the byte of offset x lies in slot x % RING_SIZE. Failures
// come back as results; what is said about them, and whether the process ends, is the caller's.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The unit of output: pieces leave whole. Builds that want every edge on small inputs (the
// fuzzers, the small-piece suite) set a smaller one.
#ifdef KTSR_PIECE_SIZE
inline constexpr uint64_t RING_PIECE_SIZE = KTSR_PIECE_SIZE;
#else
inline constexpr uint64_t RING_PIECE_SIZE = 1048576;
#endif
inline constexpr uint64_t RING_PIECES = 4;
inline constexpr uint64_t RING_SIZE = RING_PIECES * RING_PIECE_SIZE;
// Room before the ring's start for the few bytes before its end that a request needs together
// with the bytes that follow them: the most a request may ask for.
inline constexpr uint64_t RING_PREFIX_SIZE = 64;

// The reader thread's reads, a quarter MiB; a small ring reads an odd size, so that reads end
// anywhere in a piece.
inline constexpr uint64_t RING_READ_SIZE =
    RING_PIECE_SIZE >= 1048576 ? 262144 : RING_PIECE_SIZE / 4 + 13;
// The caller's reads where it runs alone: a piece. What a read costs beyond the kernel's copy
// falls with the count of reads, and no size or layout keeps the bytes in the core's cache until
// they are searched, as a piece must be held whole until it leaves and is as large as that
// cache; reads of two pieces sent pieces out two at a time, which kept a pipe's reader waiting
// (bench/NOTES.md, other data). A small ring reads an odd size, a little more than a piece, so
// that reads cross piece ends and stop at the ring's end.
inline constexpr uint64_t RING_ALONE_READ_SIZE =
    RING_PIECE_SIZE >= 1048576 ? RING_PIECE_SIZE : RING_PIECE_SIZE + 13;

static_assert(RING_PIECE_SIZE >= RING_PREFIX_SIZE, "a piece must hold the largest request");
// A piece leaves once the byte behind it is consumed, and a request reads up to
// RING_PREFIX_SIZE bytes past the read position: the ring holds a piece and those bytes beside
// the space being read into, or the reader would wait on output that waits on it.
static_assert(RING_PIECES >= 2, "the ring must hold more than one piece");

struct ring {
    // On large pages where the system offers them: a run's first pass through the ring then
    // costs a few faults instead of one every 4 KiB, a millisecond in all (bench/NOTES.md).
    alignas(PLATFORM_LARGE_PAGE_SIZE) uint8_t memory[RING_PREFIX_SIZE + RING_SIZE];
    int input;
    int output;
};

// Where the byte of input offset `offset` lies.
inline uint8_t *ring_slot(ring *r, uint64_t offset)
{
    return r->memory + RING_PREFIX_SIZE + offset % RING_SIZE;
}

enum class ring_read_status { more, ended, failed };

struct ring_read_result {
    uint64_t end; // the offset behind the bytes read: read_end at the input's end or a failure
    ring_read_status status;
    bool full; // it brought all it asked for
};

// Binds the ring to its descriptors and asks for large pages under it, before anything is read
// into it.
void ring_open(ring *r, int input, int output);

// One read at read_end, as far as the ring's end, the space below written_end + the ring's size
// and most allow. read_end must lie below written_end + the ring's size, so that the read is
// never of 0 bytes (which would look like the input's end).
ring_read_result ring_read(ring *r, uint64_t read_end, uint64_t written_end,
                           uint64_t most = RING_READ_SIZE);

// Writes the bytes of offsets [from, to), at most the ring's size. Returns false when a write
// failed; then an unknown part of them went out.
bool ring_write(ring *r, uint64_t from, uint64_t to);
