// The input window over the input stream and the output behind it. Every user asks
// window_ensure for bytes, reads (or rewrites) them in place at window_data(), and then
// consumes exactly those bytes with window_consume: consumed bytes are output.
//
// Input is read straight into one ring and leaves from the same place, in whole pieces of
// WINDOW_PIECE_SIZE bytes, each starting at a multiple of the piece size of output, as a full
// output buffer of that size would let them go: a piece leaves when the first byte behind it is
// consumed, and at once when a single run of a whole piece onto a full buffer consumes it; the
// rest leaves at window_finish. No byte is copied on its way through.
//
// The ring is the caller's object, passed to every operation. It runs alone (the caller reads
// and writes) or with two threads beside the caller, a reader ahead of the read position and a
// writer behind it; either way the bytes, their order and the moments at which pieces leave
// are the same.
#pragma once

#include <cstdint>
#include <thread>

#include "sync/sync.h"

// The unit of output. Builds that want every edge on small inputs (the fuzzers, the
// small-window suite) set a smaller one.
#ifdef KTSR_PIECE_SIZE
inline constexpr uint64_t WINDOW_PIECE_SIZE = KTSR_PIECE_SIZE;
#else
inline constexpr uint64_t WINDOW_PIECE_SIZE = 1048576;
#endif
inline constexpr uint64_t WINDOW_RING_PIECES = 4;
inline constexpr uint64_t WINDOW_RING_SIZE = WINDOW_RING_PIECES * WINDOW_PIECE_SIZE;
// The most bytes one window_ensure may ask for.
inline constexpr uint64_t WINDOW_MAX_REQUEST = 64;

static_assert(WINDOW_PIECE_SIZE >= WINDOW_MAX_REQUEST, "a piece must hold the largest request");
// A piece leaves once the byte behind it is consumed, and a request reads up to
// WINDOW_MAX_REQUEST bytes past the read position: the ring holds a piece and those bytes
// beside the space being read into, or the reader would wait on output that waits on it.
static_assert(WINDOW_RING_PIECES >= 2, "the ring must hold more than one piece");

// The ring and what its threads share. Each counter is an input offset, written by one side:
//
//   counter       written by                      read by                hands over
//   read_word     the reader (alone: the caller)  the caller             bytes read, up to it
//   handed_word   the caller                      the writer             pieces consumed, up to it
//   written_word  the writer (alone: the caller)  the reader, the caller space written, below it
//
// read_word takes WINDOW_LAST once the input has ended, handed_word once the run has; offset x
// lies at bytes + WINDOW_PREFIX_SIZE + x % WINDOW_RING_SIZE. The descriptors are set at attach
// and only read after it.
inline constexpr uint64_t WINDOW_LAST = uint64_t{1} << 63;
inline constexpr uint64_t WINDOW_PREFIX_SIZE = WINDOW_MAX_REQUEST;

struct window_ring {
    alignas(64) uint8_t bytes[WINDOW_PREFIX_SIZE + WINDOW_RING_SIZE];
    int input;
    int output;
    sync_word read_word;
    sync_word handed_word;
    sync_word written_word;
    bool read_failed; // set before read_word takes WINDOW_LAST
    std::thread reader;
    std::thread writer;
};

// The caller's own state: where it reads, what it has seen of the counters, and the input
// window a plain one-thread filter would have, whose ends decide which runs are single writes.
struct window_cursor {
    uint64_t stream_offset; // bytes consumed
    uint64_t read_end;      // read_word, as far as the caller has seen it
    bool ended;             // it has seen the input end
    uint8_t *base;          // where offset base_offset lies; later ones follow it to the ring's end
    uint64_t base_offset;
    uint64_t prefix_tail; // bytes [prefix_wrap - prefix_tail, prefix_wrap) are in the prefix
    uint64_t prefix_wrap;
    uint64_t handed_end;  // pieces below it have left the caller's hands
    uint64_t fill_start;  // the plain window: [fill_start, fill_start + WINDOW_PIECE_SIZE)
    uint64_t direct_end;  // a piece ending here or before leaves at its own last byte
    bool threads_allowed; // threads may start for long work
    bool threaded;        // the reader and the writer run
};

struct window {
    window_ring ring;
    window_cursor cursor;
};

// Empties the window and binds it to two descriptors (0 and 1 for the tools). With
// threads_allowed, a reader and a writer start when long work comes (window_expect_work); a
// thread that cannot start leaves the run alone.
void window_attach(window *w, int input, int output, bool threads_allowed);

// Bytes available together at the read position. Waits for input first when fewer than want
// are there and the input has not ended; want is at most WINDOW_MAX_REQUEST. Below want only
// once input has ended; 0 only when no byte is left.
uint64_t window_ensure(window *w, uint64_t want);

// Marks n of the available bytes as done: they are output, and a piece whose time has come
// leaves. On a failed write says "write error" and ends the process with status 2.
void window_consume(window *w, uint64_t n);

// The read position; valid until the next window_ensure or copy_through.
uint8_t *window_data(const window *w);

// Input bytes consumed so far: the input offset of the byte at the read position.
uint64_t window_stream_offset(const window *w);

// The caller is about to work on each of the next n bytes (a payload through the cipher): where
// that is long, the reader and the writer start, so that reading and writing overlap the work.
void window_expect_work(window *w, uint64_t n);

// Called before each run of a transfer that has n bytes still to go from the read position. A
// plain filter writes a run of a whole piece that starts its input window in one call, and onto
// a full buffer such a write leaves at once; this marks where that happens.
void window_begin_run(window *w, uint64_t n);

// Passes the next n input bytes, or what the input still holds, through unchanged.
void copy_through(window *w, uint64_t n);

// Waits until every piece that has left the caller's hands is written, so that a message on
// another stream comes behind them, as a full output buffer would have them.
void window_settle(window *w);

// At the end of the input: writes the rest and ends the threads. Returns true when every byte
// went out; otherwise it has said "write error".
bool window_finish(window *w);

// True when the input ended in a read error rather than at its end.
bool window_read_failed(const window *w);
