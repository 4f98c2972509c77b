// The worker pool behind blowfish_ecb_parallel. All state is one static object; the workers
// are started on first need and ended, joined, when the process exits.
#include "blowfish/pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr uint32_t MAX_WORKERS = BLOWFISH_PARALLEL_MAX_THREADS - 1;

// One buffer's worth of work, set by the caller under the lock before the workers wake.
struct pool_job {
    const blowfish_ctx *ctx;
    uint8_t *data;
    uint64_t length;
    uint64_t slice;
    int32_t encrypt;
    uint32_t workers; // how many of the workers take part
};

// Takes the job's slices in turn until none is left.
void run_slices(const pool_job &job, std::atomic<uint64_t> &next_slice)
{
    for (;;) {
        const uint64_t offset = next_slice.fetch_add(1, std::memory_order_relaxed) * job.slice;
        if (offset >= job.length)
            return;
        const uint64_t n = job.length - offset < job.slice ? job.length - offset : job.slice;
        blowfish_ecb(job.ctx, job.data + offset, n, job.encrypt);
    }
}

struct pool_state {
    std::mutex lock;
    std::condition_variable wake;     // a new job, or the end
    std::condition_variable finished; // the last worker of a job is done
    std::thread workers[MAX_WORKERS];
    uint32_t started = 0;
    uint32_t allowed = 1;
    pool_job job{};
    uint64_t generation = 0;  // counts the jobs
    uint64_t shared_jobs = 0; // jobs handed to workers, read by the tests
    uint32_t busy = 0;        // workers of the current job not yet done
    bool quit = false;
    std::atomic<uint64_t> next_slice{0};

    void work(uint32_t index)
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [&] { return quit || generation != seen; });
            if (quit)
                return;
            seen = generation;
            if (index >= job.workers)
                continue;
            const pool_job mine = job;
            held.unlock();
            run_slices(mine, next_slice);
            held.lock();
            if (--busy == 0)
                finished.notify_one();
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
        {
            std::lock_guard<std::mutex> held(lock);
            quit = true;
        }
        wake.notify_all();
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
    std::lock_guard<std::mutex> held(pool.lock);
    return pool.shared_jobs;
}

void blowfish_ecb_parallel(const blowfish_ctx *ctx, uint8_t *data, uint64_t length, int32_t encrypt)
{
    if (pool.allowed <= 1 || length < BLOWFISH_PARALLEL_MIN_LENGTH) {
        blowfish_ecb(ctx, data, length, encrypt);
        return;
    }
    blowfish_ecb_sliced(ctx, data, length, encrypt, pool.allowed, BLOWFISH_PARALLEL_SLICE);
}

void blowfish_ecb_sliced(const blowfish_ctx *ctx, uint8_t *data, uint64_t length, int32_t encrypt,
                         uint32_t threads, uint64_t slice)
{
    // Workers beside the caller: none for a count of 0 or 1.
    const uint32_t wanted = threads <= 1                ? 0
                            : threads - 1 < MAX_WORKERS ? threads - 1
                                                        : MAX_WORKERS;
    const uint32_t workers = wanted != 0 ? pool.grow(wanted) : 0;
    if (workers == 0) {
        blowfish_ecb(ctx, data, length, encrypt);
        return;
    }
    // Slices of whole blocks, so that every block lies in one slice.
    slice = slice < BLOWFISH_BLOCK_SIZE ? BLOWFISH_BLOCK_SIZE : slice & ~(BLOWFISH_BLOCK_SIZE - 1);
    const pool_job job{ctx, data, length, slice, encrypt, workers};
    {
        std::lock_guard<std::mutex> held(pool.lock);
        pool.job = job;
        pool.next_slice.store(0, std::memory_order_relaxed);
        pool.busy = workers;
        ++pool.generation;
        pool.shared_jobs += 1;
    }
    pool.wake.notify_all();
    run_slices(job, pool.next_slice);
    std::unique_lock<std::mutex> held(pool.lock);
    pool.finished.wait(held, [] { return pool.busy == 0; });
}
