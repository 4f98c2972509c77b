// The reader and the writer. Each owns the part of the ring its counter gives it: the reader
// the space from read_end up to written_end + the ring's size, the writer the pieces from
// written_end up to handed_end. Their waits sleep at once: neither holds anyone up while it
// waits, since each waits on the caller or on the other, who is busy meanwhile.
#include "io/ring.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "io/descriptor.h"

namespace {

void reader_main(window_ring *ring, uint64_t read_end)
{
    for (;;) {
        uint64_t written_end = sync_load(ring->written_word);
        if (read_end >= written_end + WINDOW_RING_SIZE) // full: wait for a piece to be written
            written_end = sync_wait_for(ring->written_word, read_end - WINDOW_RING_SIZE + 1);
        const uint64_t word = ring_read(ring, read_end, written_end);
        sync_store(ring->read_word, word);
        if (word & WINDOW_LAST)
            return;
        read_end = word;
    }
}

// Writes what it is handed, several pieces in one call when it has fallen behind.
void writer_main(window_ring *ring, uint64_t written_end)
{
    for (;;) {
        const uint64_t word = sync_wait_for(ring->handed_word, written_end + WINDOW_PIECE_SIZE);
        const uint64_t handed_end = word & ~WINDOW_LAST;
        if (written_end < handed_end) {
            if (!ring_write(ring, written_end, handed_end))
                ring_end_after_write_error();
            written_end = handed_end;
            sync_store(ring->written_word, written_end);
        }
        if (word & WINDOW_LAST)
            return;
    }
}

} // namespace

void ring_end_after_write_error()
{
    ring_say_write_error();
    // No destructor runs: the reader may be waiting on input that never comes.
#ifdef _WIN32
    // The runtime's _Exit is ExitProcess, which stops the other threads and then runs the
    // libraries' detach code behind them; under wine, a thread that ends meanwhile can have the
    // process killed instead of given its status. Nothing is left to run, so end it here.
    TerminateProcess(GetCurrentProcess(), 2);
#endif
    std::_Exit(2);
}

uint64_t ring_read(window_ring *ring, uint64_t read_end, uint64_t written_end)
{
    uint64_t n = WINDOW_RING_SIZE - read_end % WINDOW_RING_SIZE;
    if (n > written_end + WINDOW_RING_SIZE - read_end)
        n = written_end + WINDOW_RING_SIZE - read_end;
    if (n > RING_READ_SIZE)
        n = RING_READ_SIZE;
    const int64_t count = descriptor_read(ring->input, ring_slot(ring, read_end), n);
    if (count > 0)
        return read_end + static_cast<uint64_t>(count);
    ring->read_failed = count < 0;
    return read_end | WINDOW_LAST;
}

bool ring_write(window_ring *ring, uint64_t from, uint64_t to)
{
    while (from < to) {
        // As far as the ring's end at a time.
        const uint64_t end = from - from % WINDOW_RING_SIZE + WINDOW_RING_SIZE;
        const uint64_t upto = to < end ? to : end;
        if (!descriptor_write(ring->output, ring_slot(ring, from), upto - from))
            return false;
        from = upto;
    }
    return true;
}

void ring_say_write_error()
{
    std::fprintf(stderr, "write error\n");
    std::fflush(stderr);
}

bool ring_start(window_ring *ring, uint64_t read_end, uint64_t written_end)
{
    sync_store(ring->read_word, read_end);
    sync_store(ring->handed_word, written_end);
    sync_store(ring->written_word, written_end);
    // The writer first: unlike a reader, which may be waiting in a read, it can be stopped.
    try {
        ring->writer = std::thread(writer_main, ring, written_end);
    } catch (const std::system_error &) {
        return false;
    }
    try {
        ring->reader = std::thread(reader_main, ring, read_end);
    } catch (const std::system_error &) {
        sync_store(ring->handed_word, written_end | WINDOW_LAST);
        ring->writer.join();
        return false;
    }
    return true;
}

void ring_stop(window_ring *ring, uint64_t handed_end)
{
    sync_store(ring->handed_word, handed_end | WINDOW_LAST);
    ring->writer.join();
    ring->reader.join();
}
