// The stream's insides, for its own files and its tests: the ring, the words the threads hand
// it over with, the cipher stage and the caller's walk.
//
// Each piece of the ring has one owner at a time, and the words below say which. Piece k is the
// reader's while it reads into it, the caller's from the read that brings its bytes until the
// caller hands it (its time has come and every job in it is published), then its jobs' (each
// enciphered by the worker that took it, counted done in its place, cipher_shared::places) and
// the writer's, who waits for the piece's own count alone and writes it, and then the reader's
// again. Each word has one writer:
//
//   word             written by                         read by             hands over
//   read_word        the reader (alone: the caller;     the caller          bytes read, below it
//                      its end: the writer, after a
//                      failed write)
//   handed_word      the caller                         the writer          pieces to write
//   written_word     the writer (alone: the caller)     the reader, caller  space written out
//   published        the caller                         the workers         jobs on offer
//   taken            each worker, one step a take       the workers         the next jobs' owner
//   awake            each worker, of itself             the caller, workers whether to wake one
//   a piece's done   the worker of each job in it       the writer          the piece enciphered
//   a schedule's     the worker of each job under it    the caller          its place free again
//     done
//   its claimed      the first thread to need it        the others          who makes the keying
//   its ready        the thread that claimed it         its jobs' workers   the context keyed
//
// read_word, handed_word and written_word are input offsets: read_word takes STREAM_ENDED once
// the input has ended (and STREAM_FAILED if a read failed), handed_word once the run has,
// written_word STREAM_FAILED once a write failed. Jobs lie in bytes already read, so every one
// can be done without waiting for anything else.
#pragma once

#include <cstdint>

#include "io/ring.h"
#include "stream/cipher.h"
#include "stream/leave.h"
#include "sync/sync.h"

inline constexpr uint64_t STREAM_ENDED = uint64_t{1} << 63;
inline constexpr uint64_t STREAM_FAILED = uint64_t{1} << 62;

// The caller's own state.
struct stream_cursor {
    uint64_t position; // bytes consumed: the input offset of the read position
    uint64_t read_end; // read_word, as far as the caller has seen it
    bool ended;        // it has seen the input end
    bool read_failed;  // and the end was a failed read
    bool write_failed; // a write failed: nothing more is written or said
    uint8_t *base;     // where offset base_offset lies; later ones follow it to the ring's end
    uint64_t base_offset;
    uint64_t handed_end; // pieces below it have left the caller's hands
    leave_plan plan;
    uint64_t cipher_bytes; // handed to the cipher so far, for the choice of threads
    uint32_t processors;   // threads may start for long work when above 1
    bool threads_tried;
    bool threaded; // the reader, the writer and the workers run
};

// The stream that stream.h declares.
struct stream {
    ring bytes;
    sync_word read_word;
    sync_word handed_word;
    sync_word written_word;
    cipher_stage stage;
    stream_cursor cursor;
    bool opened;
};
