// The cipher stage: payload ranges in the ring, handed over as jobs that workers (or, alone,
// the caller in turn) encipher in place, each under a key schedule of its own kept beside it.
//
// A job is at most CIPHER_SLICE bytes of one payload, whole blocks from the payload's start.
// The caller makes jobs in input order, only over bytes already read, and publishes them in
// batches; workers claim them in order, consecutive small ones under one schedule together up
// to CIPHER_SLICE bytes (many small containers under one key cost a claim a slice, as a long
// payload does, while new keys, each a keying, go to as many workers); frontier counts the jobs
// below which every one is done.
// A key schedule is made by the first thread that needs it, and kept: consecutive payloads under
// one key share it, however many containers they span.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "blowfish/blowfish.h"
#include "io/ring.h"
#include "sync/sync.h"

// Measured on a 15-processor Zen 3 machine: slices of 8 to 32 KiB did alike on long payloads;
// a small ring slices by its piece, so that a job never holds more than the ring can.
inline constexpr uint64_t CIPHER_SLICE =
    RING_PIECE_SIZE >= 16384 ? 16384 : RING_PIECE_SIZE & ~uint64_t{7};
// Jobs are published when this many bytes of them wait, or sooner when the caller would wait:
// a sleeping worker is then woken at most once a batch.
inline constexpr uint64_t CIPHER_BATCH = 4 * CIPHER_SLICE;
inline constexpr uint32_t CIPHER_JOBS = 1024;
inline constexpr uint32_t CIPHER_SCHEDULES = 32;
// A whole 128 MiB payload gained nothing past 12 threads enciphering.
inline constexpr uint32_t CIPHER_MAX_WORKERS = 12;
// Set in published when the workers are to stop.
inline constexpr uint64_t CIPHER_STOP = uint64_t{1} << 63;

static_assert(CIPHER_SLICE >= BLOWFISH_BLOCK_SIZE && CIPHER_SLICE % BLOWFISH_BLOCK_SIZE == 0,
              "a job holds whole blocks");

struct cipher_job {
    uint64_t start; // input offset of its first byte
    // Read by a worker that gathers it with the jobs before it, before it has claimed it.
    std::atomic<uint32_t> length;
    std::atomic<uint32_t> schedule;
    uint64_t generation; // the keying of its schedule it needs
    blowfish_direction direction;
    std::atomic<uint64_t> finished; // the job's number + 1 once it is done
};

// A schedule's key and its state; its context lies apart (cipher_stage::contexts), so that an
// empty stage touches only these few bytes of each.
struct cipher_schedule {
    uint8_t key[32];
    uint32_t key_length;
    uint64_t generation; // the caller's: its latest key
    uint64_t last_job;   // the caller's: the number + 1 of the last job under it, 0 for none
    std::atomic<uint64_t> keying; // the latest generation some thread has taken to key
    sync_word keyed;              // the latest generation keyed
};

struct cipher_stage {
    ring *bytes;
    cipher_job jobs[CIPHER_JOBS];
    cipher_schedule schedules[CIPHER_SCHEDULES];
    // The stage owns the contexts: each is written only by the thread that takes its keying
    // (keying), and read only by jobs of that generation once keyed says so; the caller reuses
    // a place only when every job under it is done.
    blowfish_ctx contexts[CIPHER_SCHEDULES];
    sync_word published; // jobs on offer, or with CIPHER_STOP
    std::atomic<uint64_t> claimed;
    sync_word frontier;
    std::atomic<uint64_t> worker_jobs; // jobs that workers did, for the tests
    // The caller's.
    uint64_t created;
    uint64_t batch_bytes; // in jobs made since the last publication
    uint32_t current;     // the schedule of the latest key
    bool has_current;
    uint64_t key_schedules; // keys scheduled since attach, for the tests
    std::thread workers[CIPHER_MAX_WORKERS];
    uint32_t started;
};

// Empties the stage over the ring; no worker may run.
void cipher_reset(cipher_stage *c, ring *bytes);

// The schedule for the key: the latest one when the key is the same, else a new one, once a
// schedule's place is free (threaded: waits for it; alone: runs the jobs in the way).
uint32_t cipher_take_schedule(cipher_stage *c, const uint8_t *key, uint32_t key_length,
                              bool threaded);

// A job of length bytes (whole blocks, at most CIPHER_SLICE) from input offset start, all of
// them read already, under the schedule. Alone it is done at once.
void cipher_add_job(cipher_stage *c, uint64_t start, uint32_t length, uint32_t schedule,
                    blowfish_direction direction, bool threaded);

// Offers every job made so far to the workers. Before the caller waits on anything.
void cipher_publish(cipher_stage *c);

// Publishes once a batch of bytes waits.
inline void cipher_publish_batch(cipher_stage *c)
{
    if (c->batch_bytes >= CIPHER_BATCH)
        cipher_publish(c);
}

// Starts workers up to count, as far as the system lets it; returns how many run.
uint32_t cipher_start_workers(cipher_stage *c, uint32_t count);

// Publishes every job, lets the workers finish them and ends them.
void cipher_stop_workers(cipher_stage *c);

// Waits until the first `jobs` jobs are done; they must have been published.
void cipher_wait_done(cipher_stage *c, uint64_t jobs);
