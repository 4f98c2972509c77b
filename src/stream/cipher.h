// The cipher stage: payload ranges in the ring, handed over as jobs that workers (or, alone,
// the caller in turn) encipher in place, each under a key schedule kept beside it.
//
// The caller makes every job, whole, before anyone else sees it: ranges of whole blocks from one
// payload or from several consecutive payloads under one key, all in one piece of the ring (a
// block that straddles the piece's end goes with the piece it starts in), at most CIPHER_SLICE
// bytes. Published jobs never change. A worker takes the next one on offer with one
// compare-and-swap, does it, and counts it done in its piece and in its schedule: a piece may be
// written once every job counted in it is done, a schedule's place taken for another key once
// every job under it is done. The first thread to need a key's schedule makes it; the others
// wait for that. Each place of a job and of a range is written by the caller only, and only
// once the job last there is done: a piece is written only once its jobs are done, and read into
// again only once it is written, so jobs not done lie in the RING_PIECES pieces of the ring at
// most; a piece holds at most CIPHER_PIECE_JOBS jobs and CIPHER_PIECE_RANGES ranges (the rest of
// its payloads the caller enciphers itself), so they never fill the places.
#pragma once

#include <atomic>
#include <cstdint>

#include "blowfish/blowfish.h"
#include "io/ring.h"
#include "sync/sync.h"

// A job holds at most this many bytes; a small ring's slice is its piece, so that a job never
// holds more than a piece. (bench/NOTES.md: the slice.)
inline constexpr uint64_t CIPHER_SLICE =
    RING_PIECE_SIZE >= 16384 ? 16384 : RING_PIECE_SIZE & ~uint64_t{7};
// Jobs are offered to the workers when this many bytes of them wait, or sooner when the caller
// would wait or hands a piece.
inline constexpr uint64_t CIPHER_BATCH = 4 * CIPHER_SLICE;
inline constexpr uint32_t CIPHER_JOB_RANGES = 32; // payloads gathered into one job, at most
inline constexpr uint32_t CIPHER_JOBS = 2048;
inline constexpr uint32_t CIPHER_RANGES = 16384;
inline constexpr uint32_t CIPHER_PIECE_JOBS = CIPHER_JOBS / RING_PIECES;
inline constexpr uint32_t CIPHER_PIECE_RANGES = CIPHER_RANGES / RING_PIECES;
inline constexpr uint32_t CIPHER_SCHEDULES = 256;
inline constexpr uint32_t CIPHER_MAX_KEY = 32;
// The most workers a run starts, set by the build (bench/NOTES.md: the workers).
inline constexpr uint32_t CIPHER_MAX_WORKERS = KTSR_CIPHER_MAX_WORKERS;
// Set in published when the workers are to stop.
inline constexpr uint64_t CIPHER_STOP = uint64_t{1} << 63;

static_assert(CIPHER_SLICE >= BLOWFISH_BLOCK_SIZE && CIPHER_SLICE % BLOWFISH_BLOCK_SIZE == 0,
              "a job holds whole blocks");
static_assert(RING_PIECE_SIZE <= UINT32_MAX, "an offset in a piece has 32 bits");
static_assert(CIPHER_PIECE_JOBS * RING_PIECES == CIPHER_JOBS &&
                  CIPHER_PIECE_RANGES * RING_PIECES == CIPHER_RANGES,
              "the pieces of the ring share the places evenly");
static_assert(CIPHER_MAX_WORKERS >= 1, "a run that starts threads starts a worker");

// Whole blocks in the piece of their job: the first of them at = offset - the piece's start.
struct cipher_blocks {
    uint32_t at;
    uint32_t length;
};

// Written by the caller before it is published, read by its worker; but finished. A line each:
// the caller writes the next ones while workers count theirs done.
struct alignas(64) cipher_job {
    uint64_t piece;      // the piece it is counted in: start / RING_PIECE_SIZE of its first range
    uint64_t generation; // the keying of its schedule it needs
    uint64_t first;      // the number of its first range; the others follow it
    uint32_t ranges;
    uint32_t schedule;
    blowfish_direction direction;
    std::atomic<uint64_t> finished; // its worker: the job's number + 1, once done with it
};

// A schedule's key, which the thread that keys it reads, and what the caller knows of it. A line
// each: the caller, taking the next place for a key, does not touch the line of a key being keyed.
struct alignas(64) cipher_schedule {
    uint8_t key[CIPHER_MAX_KEY];
    uint32_t key_length;
    uint64_t generation;      // its latest key
    uint64_t jobs;            // jobs made under it
    uint64_t jobs_when_taken; // jobs, when its latest key took it
};

// What the threads know of a schedule.
struct alignas(64) cipher_keying {
    sync_word done;                // each job's worker: jobs under it done
    std::atomic<uint64_t> claimed; // the first thread to need a keying: the generation it makes
    sync_word ready;               // that thread: the latest generation keyed
};

// What the threads know of a piece's place in the ring: the jobs counted in it, final once the
// piece is handed, and those of them done, on a line of its own.
struct alignas(64) cipher_place {
    uint64_t jobs;              // the caller, before it hands the piece
    alignas(64) sync_word done; // each job's worker
};

// What the threads share, each field with its one writer; every word that all the workers hit
// on a line of its own.
struct cipher_shared {
    alignas(64) sync_word published;         // the caller: jobs on offer, or with CIPHER_STOP
    alignas(64) std::atomic<uint64_t> taken; // the workers, one step a job: jobs taken
    alignas(64) std::atomic<uint32_t> awake; // the workers: how many do not wait for jobs
    // The workers: the latest offer for which a worker not just woken has woken another.
    alignas(64) std::atomic<uint64_t> wake_started;
    std::atomic<uint64_t> by_workers; // each worker as it stops: jobs it did, for the tests
    cipher_place places[RING_PIECES];
    cipher_keying keyings[CIPHER_SCHEDULES];
};

// What the caller alone touches.
struct cipher_caller {
    bool threaded;    // jobs go to workers; alone the caller does them where it would offer them
    uint64_t created; // jobs made
    uint64_t done;    // alone: jobs done
    uint64_t ranges_made;
    bool open; // the job created is still gathering ranges
    uint64_t open_bytes;
    uint64_t batch_bytes; // in jobs made since the last publication
    uint64_t piece;       // the piece of the latest range, and its jobs and ranges so far
    uint32_t piece_jobs;
    uint32_t piece_ranges;
    uint32_t current; // the schedule of the latest key
    bool has_current;
    uint64_t key_schedules; // keys scheduled, for the tests
};

struct cipher_stage {
    ring *bytes; // read by the worker of every job
    // Not on the line of bytes: where the workers read the line that the caller writes, the
    // caller's next look at it waited for the line to come back.
    alignas(64) cipher_caller caller;
    cipher_schedule schedules[CIPHER_SCHEDULES];
    cipher_job jobs[CIPHER_JOBS];
    cipher_blocks ranges[CIPHER_RANGES];
    // Each written only by the thread that makes its keying, and read only by jobs of that
    // generation once it is ready; the caller takes a place for another key only once every job
    // under it is done.
    blowfish_ctx contexts[CIPHER_SCHEDULES];
    cipher_shared shared;
};

// Empties the stage over the ring, alone.
void cipher_reset(cipher_stage *c, ring *bytes);

// The schedule for the key (key_length 1 to CIPHER_MAX_KEY): the latest one when the key is the
// same, else a new one, once its place is free (with workers: waits for the jobs under it;
// alone they are done).
uint32_t cipher_take_schedule(cipher_stage *c, const uint8_t *key, uint32_t key_length);

// The whole blocks [start, start + length) under the schedule, all of them read already and
// lying in one piece but for a block that straddles its end. They join the open job where it
// can take them, else a new one; alone, the caller does them where it would offer them.
void cipher_add(cipher_stage *c, uint64_t start, uint64_t length, uint32_t schedule,
                blowfish_direction direction);

// Closes the open job and offers every job made to the workers (alone, does them). Before the
// caller waits on anything, and before it hands a piece that holds jobs.
void cipher_publish(cipher_stage *c);

// From here on jobs go to workers, none of which runs yet; every job so far is done.
void cipher_go_threaded(cipher_stage *c);

// Back to the caller alone: offers every job, tells the workers to stop once they are all
// taken, and, once the caller has joined them, is alone again (cipher_stopped).
void cipher_stop(cipher_stage *c);
void cipher_stopped(cipher_stage *c);

// A worker's life: takes the jobs on offer and does them until told to stop.
void cipher_work(cipher_stage *c);

// Whether every job counted in the piece is done, and the wait until it is. For a piece that has
// been handed: its jobs published, none to come.
bool cipher_piece_done(cipher_stage *c, uint64_t piece);
void cipher_wait_piece(cipher_stage *c, uint64_t piece);
