// The stream: the ring with its reader, its writer and its cipher workers, and the caller's
// walk through it. The caller (the scan loop and the container transform) asks for bytes at
// the read position, looks at them in place, and says what to do with the next bytes: consume
// what it has looked at, pass n unchanged, or pass n through the cipher under a key. Bytes it
// has passed are never looked at again: a payload handed to the cipher is enciphered in the
// ring beside the caller, which walks on, and each piece of output leaves once its time has come
// (stream/leave.h) and every byte of it that needs the cipher is enciphered.
//
// The stream is one object that its owner holds and passes to every operation; nothing of it
// is a file-level static. It runs alone, the caller doing everything in turn, or with threads:
// a reader, a writer and cipher workers. Either way the bytes, their order and the moments at
// which pieces leave are the same. Whether threads run is decided in one place (stream.cpp):
// once work on every byte of two pieces or more has come, where the stream may use more than
// one processor.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "blowfish/blowfish.h"
#include "io/ring.h"
#include "stream/cipher.h"
#include "stream/leave.h"
#include "sync/sync.h"

// What the threads share. Each counter is written by one side only:
//
//   counter        written by                        read by              hands over
//   read_word      the reader (alone: the caller)    the caller           bytes read, below it
//   published      the caller                        the workers          jobs to encipher, below
//   it claimed        each worker, by exchange          the workers          jobs taken, below it
//   frontier       each worker, by exchange          the writer, caller   jobs done, below it
//   handed_word    the caller                        the writer           pieces whose time has
//                                                                         come, below it
//   written_word   the writer (alone: the caller)    the reader, caller   space written, below it
//
// read_word, written_word and handed_word are input offsets; handed_word takes RING_LAST once
// the run has ended, read_word once the input has, published when the workers are to stop. A
// piece may be written once frontier reaches the jobs that start in it or before it
// (piece_jobs, set with the piece before handed_word passes it). Jobs lie in bytes already
// read, so every one can be done without waiting for anything else.
struct stream_shared {
    sync_word read_word;
    sync_word handed_word;
    sync_word written_word;
    uint64_t piece_jobs[RING_PIECES]; // the caller's, for the writer
    cipher_stage cipher;
};

// The caller's own state.
struct stream_cursor {
    uint64_t position; // bytes consumed: the input offset of the read position
    uint64_t read_end; // read_word, as far as the caller has seen it
    bool ended;        // it has seen the input end
    uint8_t *base;     // where offset base_offset lies; later ones follow it to the ring's end
    uint64_t base_offset;
    uint64_t handed_end; // pieces below it have left the caller's hands
    leave_plan plan;
    uint64_t cipher_bytes; // handed to the cipher so far, for the choice of threads
    uint32_t processors;   // threads may start for long work when above 1
    bool threads_tried;
    bool threaded; // the reader, the writer and the workers run
};

struct stream {
    ring bytes;
    stream_shared shared;
    stream_cursor cursor;
    std::thread reader;
    std::thread writer;
};

// Empties the stream and binds it to two descriptors (0 and 1 for the tools). With more than
// one processor, threads start when long work comes; a thread that cannot start leaves the
// run alone.
void stream_attach(stream *s, int input, int output, uint32_t processors);

// Bytes available together at the read position. Waits for input first when fewer than want
// are there and the input has not ended; want is at most RING_MAX_REQUEST. Below want only once
// input has ended; 0 only when no byte is left.
uint64_t stream_ensure(stream *s, uint64_t want);

// The read position; valid until the next stream_ensure, stream_pass or stream_cipher.
const uint8_t *stream_data(const stream *s);

// Input bytes consumed so far: the input offset of the byte at the read position.
uint64_t stream_offset(const stream *s);

// Marks n of the available bytes as done, unchanged: they are output.
void stream_consume(stream *s, uint64_t n);

// Passes the next n input bytes, or what the input still holds, through unchanged.
void stream_pass(stream *s, uint64_t n);

// Passes the next n input bytes (n a multiple of 8) through the cipher, under the key of
// key_length bytes (1 to 30), in the direction given; a last 1 to 7 bytes of input pass
// unchanged. The key is read before this returns.
void stream_cipher(stream *s, const uint8_t *key, uint32_t key_length, uint64_t n,
                   blowfish_direction direction);

// Waits until every piece that has left the caller's hands is written, so that a message on
// another stream comes behind them, as a full output buffer would have them.
void stream_settle(stream *s);

// At the end of the input: writes the rest and ends the threads. Returns true when every byte
// went out; otherwise it has said "write error". A write that fails before the end says so and
// ends the process with status 2.
bool stream_finish(stream *s);

// True when the input ended in a read error rather than at its end.
bool stream_read_failed(const stream *s);

// Keys scheduled since attach: a key that comes again right behind itself is not scheduled
// again. And jobs that cipher workers did, rather than the caller alone. The tests read these
// to see the stream's choices.
uint64_t stream_key_schedules(const stream *s);
uint64_t stream_worker_jobs(const stream *s);
