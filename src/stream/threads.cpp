// The threads beside the caller: the reader, the writer and the cipher workers, their start and
// their stop. The reader and the writer each own the part of the ring their word gives them:
// the reader the space from read_end up to written_end + the ring's size, the writer the pieces
// from written_end up to handed_end. Their waits sleep at once: neither holds anyone up while
// it waits, since each waits on the caller, on the workers or on the other, who are busy
// meanwhile.
#include "stream/threads.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/contract.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t PIECE = RING_PIECE_SIZE;

struct stream_threads {
    std::thread reader;
    std::thread writer;
    // The first worker is the caller's to start; it starts the others once the writer and the
    // reader run, so that the caller goes back to its walk after three starts.
    std::thread workers[CIPHER_MAX_WORKERS];
    uint32_t workers_wanted;
    uint32_t workers_started; // the first worker's, once it has started the others
    sync_word go;             // the caller's: 1 once the writer and the reader run, 2 if not
    // read_word's stores, the reader's and the one by which a writer whose write failed ends the
    // input in its place (the reader may be waiting in a read that never returns): once that one
    // is made, the reader stores nothing more.
    std::mutex read_word_lock;
    bool input_cut;
};

stream_threads &the_threads()
{
    static stream_threads threads;
    return threads;
}

// The reader's store of read_word; false, storing nothing, once the writer has ended the input.
bool reader_store(stream *s, uint64_t value, bool quietly)
{
    stream_threads &t = the_threads();
    const std::lock_guard<std::mutex> hold(t.read_word_lock);
    if (t.input_cut)
        return false;
    sync_store(s->read_word, value, quietly ? sync_wakes::nobody : sync_wakes::reached);
    return true;
}

// After a failed write nothing read would go anywhere: the input ends where the reader stands,
// at once, rather than once a read that may never return has returned.
void cut_input(stream *s)
{
    stream_threads &t = the_threads();
    const std::lock_guard<std::mutex> hold(t.read_word_lock);
    t.input_cut = true;
    const uint64_t word = sync_load(s->read_word);
    if ((word & STREAM_ENDED) == 0)
        sync_store(s->read_word, word | STREAM_ENDED, sync_wakes::reached);
}

// Reads until the input ends, or until a write has failed, after which nothing read would go
// anywhere: the writer has then ended the input where the reader stands. A read that brought all it
// asked for while more is waiting wakes nobody: the caller is woken when the source has no more for
// now, when a piece has come, before the reader waits for space and at the end, so that it wakes
// about once a piece on a fast source and never sleeps while bytes it needs wait for no one.
void reader_main(stream *s, uint64_t read_end)
{
    platform_name_thread("ktsr reader");
    uint64_t announced = read_end; // what the last store that wakes said
    for (;;) {
        uint64_t written = sync_load(s->written_word);
        if ((written & STREAM_FAILED) == 0 && read_end >= written + RING_SIZE) { // full
            if (announced < read_end) {
                if (!reader_store(s, read_end, false))
                    return;
                announced = read_end;
            }
            written = sync_wait_for(s->written_word, read_end - RING_SIZE + 1);
        }
        if (written & STREAM_FAILED) {
            reader_store(s, read_end | STREAM_ENDED, false);
            return;
        }
        const ring_read_result read = ring_read(&s->bytes, read_end, written);
        if (read.status == ring_read_status::more) {
            read_end = read.end;
            const bool quietly = read.full && read_end - announced < PIECE &&
                                 !platform_read_may_wait(s->bytes.input);
            if (!reader_store(s, read_end, quietly))
                return;
            if (!quietly)
                announced = read_end;
            continue;
        }
        const uint64_t failed = read.status == ring_read_status::failed ? STREAM_FAILED : 0;
        reader_store(s, read_end | STREAM_ENDED | failed, false);
        return;
    }
}

// Writes the pieces it is handed, each once its own jobs are done, several in one call when it
// has fallen behind. A write that fails ends it, its word saying so, and ends the input.
void writer_main(stream *s, uint64_t written_end)
{
    platform_name_thread("ktsr writer");
    for (;;) {
        const uint64_t word = sync_wait_for(s->handed_word, written_end + PIECE);
        const uint64_t handed_end = word & ~STREAM_ENDED;
        CONTRACT(handed_end % PIECE == 0, "pieces are handed whole");
        uint64_t to = written_end;
        for (; to < handed_end; to += PIECE) {
            if (!cipher_piece_done(&s->stage, to / PIECE)) {
                if (to > written_end)
                    break; // out with what is done first
                cipher_wait_piece(&s->stage, to / PIECE);
            }
        }
        if (to > written_end) {
            if (!ring_write(&s->bytes, written_end, to)) {
                sync_store(s->written_word, written_end | STREAM_FAILED, sync_wakes::reached);
                cut_input(s);
                return;
            }
            written_end = to;
            sync_store(s->written_word, written_end, sync_wakes::reached);
        } else if (word & STREAM_ENDED) {
            return;
        }
    }
}

// Every worker but the first.
void worker_main(stream *s)
{
    platform_name_thread("ktsr worker");
    cipher_work(&s->stage);
}

// The first worker: starts the others (as far as the system lets it) where the run goes on
// threaded, then works.
void first_worker_main(stream *s, stream_threads *t)
{
    platform_name_thread("ktsr worker");
    if (sync_wait_for(t->go, 1) == 1) {
        uint32_t n = 1;
        for (; n < t->workers_wanted; ++n) {
            try {
                t->workers[n] = std::thread(worker_main, s);
            } catch (const std::system_error &) {
                break;
            }
        }
        t->workers_started = n;
    }
    cipher_work(&s->stage);
}

// Tells the workers to stop once every job is taken, and joins them: the first one first, so
// that the others it started are known.
void stop_workers(stream *s, stream_threads &t)
{
    cipher_stop(&s->stage);
    t.workers[0].join();
    for (uint32_t i = 1; i < t.workers_started; ++i)
        t.workers[i].join();
    t.workers_started = 0;
    cipher_stopped(&s->stage);
}

} // namespace

bool threads_start(stream *s, uint32_t processors)
{
    stream_threads &t = the_threads();
    const stream_cursor &c = s->cursor;
    CONTRACT(t.workers_started == 0 && !t.writer.joinable() && !t.reader.joinable(),
             "one stream runs threads at a time");
    CONTRACT(!c.ended, "threads start before the input ends");
    // Nobody waits on these yet.
    sync_reset(s->read_word, c.read_end);
    sync_reset(s->handed_word, c.handed_end);
    sync_reset(s->written_word, c.handed_end);
    sync_reset(t.go, 0);
    t.input_cut = false;
    cipher_go_threaded(&s->stage);
    t.workers_wanted = std::min(processors, CIPHER_MAX_WORKERS);
    t.workers_started = 1;
    try {
        t.workers[0] = std::thread(first_worker_main, s, &t);
    } catch (const std::system_error &) {
        t.workers_started = 0;
        cipher_stopped(&s->stage);
        return false;
    }
    // The writer before the reader: unlike a reader, which may be waiting in a read, it can be
    // stopped.
    try {
        t.writer = std::thread(writer_main, s, c.handed_end);
    } catch (const std::system_error &) {
        sync_store(t.go, 2, sync_wakes::reached);
        stop_workers(s, t);
        return false;
    }
    try {
        t.reader = std::thread(reader_main, s, c.read_end);
    } catch (const std::system_error &) {
        sync_store(t.go, 2, sync_wakes::reached);
        sync_store(s->handed_word, c.handed_end | STREAM_ENDED, sync_wakes::reached);
        t.writer.join();
        stop_workers(s, t);
        return false;
    }
    sync_store(t.go, 1, sync_wakes::reached);
    return true;
}

bool threads_stop(stream *s)
{
    stream_threads &t = the_threads();
    const stream_cursor &c = s->cursor;
    CONTRACT(c.ended, "the input has ended before the threads stop");
    // The workers learn of the end with the last jobs, so that each leaves once it runs out of
    // them rather than going to sleep and being woken for it.
    stop_workers(s, t);
    sync_store(s->handed_word, c.handed_end | STREAM_ENDED, sync_wakes::reached);
    t.writer.join();
    if ((sync_load(s->written_word) & STREAM_FAILED) != 0) {
        // The reader may wait in a read that never returns; the process ends now (stream.h).
        t.reader.detach();
        return false;
    }
    t.reader.join(); // it announced the input's end as its last act
    return true;
}
