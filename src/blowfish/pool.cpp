// The worker pool behind blowfish_ecb_parallel. All state is one static object; the workers
// are started on first need and ended, joined, when the process exits.
//
// A job changes hands through two words: the caller publishes it by bumping job_word, and each
// worker that took part counts itself off busy. Both sides spin briefly before they sleep
// (sync_wait_change), since the window's next run usually follows within microseconds.
#include "blowfish/pool.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "sync/sync.h"

namespace {

constexpr uint32_t MAX_WORKERS = BLOWFISH_PARALLEL_MAX_THREADS - 1;

// One buffer's worth of work, set by the caller before it publishes the job.
struct pool_job {
    const blowfish_ctx *ctx;
    uint8_t *data;
    uint64_t length;
    uint64_t slice;
    blowfish_direction direction;
};

// job_word: the job's number above, how many workers take part in its low byte; QUIT ends them.
constexpr uint64_t WORKERS_MASK = 0xFF;
constexpr uint64_t JOB_STEP = 0x100;
constexpr uint64_t QUIT = ~uint64_t{0};

struct pool_state {
    std::thread workers[MAX_WORKERS];
    uint32_t started = 0;
    uint32_t allowed = 1;
    pool_job job{};
    uint64_t shared_jobs = 0; // jobs handed to workers, read by the tests
    sync_word job_word;
    std::atomic<uint64_t> next_slice{0};
    sync_word busy; // workers of the current job not yet done

    // Takes the job's slices in turn until none is left.
    void run_slices()
    {
        for (;;) {
            const uint64_t offset = next_slice.fetch_add(1, std::memory_order_relaxed) * job.slice;
            if (offset >= job.length)
                return;
            const uint64_t n = job.length - offset < job.slice ? job.length - offset : job.slice;
            blowfish_ecb(job.ctx, job.data + offset, n, job.direction);
        }
    }

    void work(uint32_t index)
    {
        uint64_t seen = 0;
        for (;;) {
            seen = sync_wait_change(job_word, seen, SYNC_SPIN_LONG);
            if (seen == QUIT)
                return;
            if (index >= (seen & WORKERS_MASK))
                continue;
            run_slices();
            sync_add(busy, ~uint64_t{0}); // less one
        }
    }

    // Starts workers up to count, as far as the system lets it; returns how many of count
    // there are.
    uint32_t grow(uint32_t count)
    {
        for (; started < count; ++started) {
            try {
                workers[started] = std::thread([this, index = started] { work(index); });
            } catch (const std::system_error &) {
                break;
            }
        }
        return started < count ? started : count;
    }

    ~pool_state()
    {
        sync_store(job_word, QUIT);
        for (uint32_t i = 0; i < started; ++i)
            workers[i].join();
    }
};

pool_state pool;

} // namespace

// blowfish_ecb_sliced holds the count to BLOWFISH_PARALLEL_MAX_THREADS.
void blowfish_pool_allow(uint32_t threads)
{
    pool.allowed = threads;
}

uint64_t blowfish_pool_shared_jobs()
{
    return pool.shared_jobs;
}

void blowfish_ecb_parallel(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                           blowfish_direction direction)
{
    if (pool.allowed <= 1 || length < BLOWFISH_PARALLEL_MIN_LENGTH) {
        blowfish_ecb(ctx, data, length, direction);
        return;
    }
    blowfish_ecb_sliced(ctx, data, length, direction, pool.allowed, BLOWFISH_PARALLEL_SLICE);
}

void blowfish_ecb_sliced(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                         blowfish_direction direction, uint32_t threads, uint64_t slice)
{
    // Workers beside the caller: none for a count of 0 or 1.
    const uint32_t wanted = threads <= 1                ? 0
                            : threads - 1 < MAX_WORKERS ? threads - 1
                                                        : MAX_WORKERS;
    const uint32_t workers = wanted != 0 ? pool.grow(wanted) : 0;
    if (workers == 0) {
        blowfish_ecb(ctx, data, length, direction);
        return;
    }
    // Slices of whole blocks, so that every block lies in one slice.
    slice = slice < BLOWFISH_BLOCK_SIZE ? BLOWFISH_BLOCK_SIZE : slice & ~(BLOWFISH_BLOCK_SIZE - 1);
    // The workers of the last job are all done (busy is 0), so none reads these now.
    pool.job = {ctx, data, length, slice, direction};
    pool.next_slice.store(0, std::memory_order_relaxed);
    sync_store(pool.busy, workers);
    ++pool.shared_jobs;
    sync_store(pool.job_word, ((sync_load(pool.job_word) & ~WORKERS_MASK) + JOB_STEP) | workers);
    pool.run_slices();
    for (uint64_t left = sync_load(pool.busy); left != 0;)
        left = sync_wait_change(pool.busy, left, SYNC_SPIN_LONG);
}
