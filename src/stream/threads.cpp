// The reader and the writer. Each owns the part of the ring its counter gives it: the reader
// the space from read_end up to written_end + the ring's size, the writer the pieces from
// written_end up to handed_end. Their waits sleep at once: neither holds anyone up while it
// waits, since each waits on the caller, on the workers or on the other, who are busy meanwhile.
#include "stream/threads.h"

#include <system_error>

namespace {

constexpr uint64_t PIECE = RING_PIECE_SIZE;

void reader_main(stream *s, uint64_t read_end)
{
    stream_shared &sh = s->shared;
    for (;;) {
        uint64_t written_end = sync_load(sh.written_word);
        if (read_end >= written_end + RING_SIZE) // full: wait for a piece to be written
            written_end = sync_wait_for(sh.written_word, read_end - RING_SIZE + 1);
        const uint64_t word = ring_read(&s->bytes, read_end, written_end);
        sync_store(sh.read_word, word);
        if (word & RING_LAST)
            return;
        read_end = word;
    }
}

// Writes what it is handed once its jobs are done, several pieces in one call when it has
// fallen behind.
void writer_main(stream *s, uint64_t written_end)
{
    stream_shared &sh = s->shared;
    for (;;) {
        const uint64_t word = sync_wait_for(sh.handed_word, written_end + PIECE);
        const uint64_t handed_end = word & ~RING_LAST;
        uint64_t to = written_end;
        while (to < handed_end) {
            const uint64_t jobs = sh.piece_jobs[to / PIECE % RING_PIECES];
            if (sync_load(sh.cipher.frontier) < jobs) {
                if (to > written_end)
                    break; // out with what is done first
                cipher_wait_done(&sh.cipher, jobs);
            }
            to = to - to % PIECE + PIECE;
        }
        if (to > written_end) {
            if (!ring_write(&s->bytes, written_end, to))
                ring_end_after_write_error();
            written_end = to;
            sync_store(sh.written_word, written_end);
        } else if (word & RING_LAST) {
            return;
        }
    }
}

} // namespace

bool threads_start(stream *s, uint32_t processors)
{
    stream_shared &sh = s->shared;
    const stream_cursor &c = s->cursor;
    // Nobody waits on these yet.
    sync_reset(sh.read_word, c.read_end);
    sync_reset(sh.handed_word, c.handed_end);
    sync_reset(sh.written_word, c.handed_end);
    if (cipher_start_workers(&sh.cipher, processors) == 0)
        return false;
    // The writer before the reader: unlike a reader, which may be waiting in a read, it can be
    // stopped.
    try {
        s->writer = std::thread(writer_main, s, c.handed_end);
    } catch (const std::system_error &) {
        cipher_stop_workers(&sh.cipher);
        return false;
    }
    try {
        s->reader = std::thread(reader_main, s, c.read_end);
    } catch (const std::system_error &) {
        sync_store(sh.handed_word, c.handed_end | RING_LAST);
        s->writer.join();
        cipher_stop_workers(&sh.cipher);
        return false;
    }
    return true;
}

void threads_stop(stream *s, uint64_t handed_end)
{
    stream_shared &sh = s->shared;
    cipher_publish(&sh.cipher);
    sync_store(sh.handed_word, handed_end | RING_LAST);
    s->writer.join();
    cipher_stop_workers(&sh.cipher);
    s->reader.join();
}
