// The ring behind the input window and the output writer. Nothing here allocates.
//
// Stream offsets name every byte: offset x lies at ring + PREFIX_SIZE + x % RING_SIZE, and the
// piece of output it belongs to is x / WINDOW_SIZE. Three counters of offsets split the ring
// between its users, each counter written by one of them:
//   read_end     bytes below it have been read: those not yet consumed are the main thread's
//   handed_end   whole pieces below it are consumed: they are the writer's until written
//   written_end  pieces below it are written: their space is the reader's again
// With threads, a reader and a writer own their parts and hand them on through these counters
// (sync words: a release and an acquire, a brief spin before a sleep); alone, the main thread reads
// when it needs bytes and writes each piece as it is consumed, at the same points of the stream.
//
// The ring's end: a request that would run past it has the fewer than 64 bytes still before
// the end copied into the prefix, where they lie right before the ring's start; they go back
// before their piece is written, so the piece leaves with whatever was done to them.
#include "io/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "io/descriptor.h"
#include "sync/sync.h"

namespace {

constexpr uint64_t RING_SIZE = WINDOW_RING_PIECES * WINDOW_SIZE;
constexpr uint64_t PREFIX_SIZE = 64; // holds the largest request less one byte
// Reads of a quarter MiB stay in the core's cache while they are searched; a small window
// reads an odd size, so that reads end anywhere in a piece.
constexpr uint64_t READ_SIZE = WINDOW_SIZE >= 1048576 ? 262144 : WINDOW_SIZE / 4 + 13;

// The top bit of a counter word: no more is coming.
constexpr uint64_t LAST = uint64_t{1} << 63;

struct window_state {
    alignas(64) uint8_t ring[PREFIX_SIZE + RING_SIZE];

    // The main thread's.
    uint64_t stream_offset; // bytes consumed
    uint64_t read_end;      // its copy of read_end, as far as it has seen
    int32_t ended;          // it has seen the input end
    uint8_t *base;          // where offset base_offset lies; later ones follow it to the ring's end
    uint64_t base_offset;
    uint64_t prefix_tail; // bytes [prefix_wrap - prefix_tail, prefix_wrap) are in the prefix
    uint64_t prefix_wrap;
    uint64_t handed_end;
    int input;
    int output;
    int32_t threaded; // 0 alone, 1 with a reader, 2 with a reader and a writer

    // Between the threads.
    sync_word read_word;    // read_end, LAST once the input has ended
    int32_t read_failed;    // set before read_word takes LAST
    sync_word handed_word;  // handed_end, LAST at the end of the run
    sync_word written_word; // written_end
    std::thread reader;
    std::thread writer;
};

window_state window;

uint8_t *slot(uint64_t offset)
{
    return window.ring + PREFIX_SIZE + offset % RING_SIZE;
}

[[noreturn]] void write_error()
{
    std::fprintf(stderr, "write error\n");
    std::fflush(stderr);
    // No destructor runs: the reader may be waiting on input that never comes.
#ifdef _WIN32
    // The runtime's _Exit is ExitProcess, which stops the other threads and then runs the
    // libraries' detach code behind them; under wine, a thread that ends meanwhile can have the
    // process killed instead of given its status. Nothing is left to run, so end it here.
    TerminateProcess(GetCurrentProcess(), 2);
#endif
    std::_Exit(2);
}

// One read into the ring at read_end, as far as the ring's end, the space that the writer has
// given back and READ_SIZE allow. Returns the new read word.
uint64_t read_once(uint64_t read_end, uint64_t written_end)
{
    uint64_t n = RING_SIZE - read_end % RING_SIZE;
    if (n > written_end + RING_SIZE - read_end)
        n = written_end + RING_SIZE - read_end;
    if (n > READ_SIZE)
        n = READ_SIZE;
    const int64_t count = descriptor_read(window.input, slot(read_end), n);
    if (count > 0)
        return read_end + static_cast<uint64_t>(count);
    window.read_failed = count < 0;
    return read_end | LAST;
}

void reader_main()
{
    uint64_t read_end = 0;
    for (;;) {
        const uint64_t written_end = sync_load(window.written_word);
        if (read_end >= written_end + RING_SIZE) {
            sync_wait_change(window.written_word, written_end, SYNC_SPIN_SHORT);
            continue;
        }
        const uint64_t word = read_once(read_end, written_end);
        sync_store(window.read_word, word);
        if (word & LAST)
            return;
        read_end = word;
    }
}

void write_piece(uint64_t from, uint64_t to)
{
    if (!descriptor_write(window.output, slot(from), to - from))
        write_error();
}

void writer_main()
{
    uint64_t written_end = 0;
    uint64_t word = 0;
    for (;;) {
        if (written_end < (word & ~LAST)) {
            write_piece(written_end, written_end + WINDOW_SIZE);
            written_end += WINDOW_SIZE;
            sync_store(window.written_word, written_end);
            continue;
        }
        if (word & LAST)
            return;
        word = sync_wait_change(window.handed_word, word, SYNC_SPIN_SHORT);
    }
}

// Makes the input up to target readable (or sees it end first). Alone, reads until then;
// with threads, waits for the reader.
void fill_to(uint64_t target)
{
    window_state &w = window;
    while (w.read_end < target && !w.ended) {
        uint64_t word;
        if (w.threaded)
            word = sync_wait_change(w.read_word, w.read_end, SYNC_SPIN_LONG);
        else
            word = read_once(w.read_end, w.handed_end);
        w.read_end = word & ~LAST;
        w.ended = (word & LAST) != 0;
    }
}

// The offset that the ring's end holds, as the read position reaches it from base.
uint64_t map_end()
{
    const window_state &w = window;
    return w.base_offset + static_cast<uint64_t>(w.ring + PREFIX_SIZE + RING_SIZE - w.base);
}

uint64_t contiguous()
{
    const window_state &w = window;
    const uint64_t end = map_end();
    return (w.read_end < end ? w.read_end : end) - w.stream_offset;
}

// A request that runs past the ring's end: the bytes before the end go to the prefix, right
// before the ring's start, so that the request finds them together with what follows.
void move_tail_to_prefix()
{
    window_state &w = window;
    const uint64_t end = map_end();
    const uint64_t tail = end - w.stream_offset;
    uint8_t *to = w.ring + PREFIX_SIZE - tail;
    std::memcpy(to, w.base + (w.stream_offset - w.base_offset), tail);
    w.prefix_tail = tail;
    w.prefix_wrap = end;
    w.base = to;
    w.base_offset = w.stream_offset;
}

// The bytes in the prefix go back to their piece, with what was done to them.
void return_prefix_tail()
{
    window_state &w = window;
    std::memcpy(slot(w.prefix_wrap - w.prefix_tail), w.ring + PREFIX_SIZE - w.prefix_tail,
                w.prefix_tail);
    w.prefix_tail = 0;
}

} // namespace

void window_attach(int input, int output, int32_t threaded)
{
    window_state &w = window;
    w.stream_offset = 0;
    w.read_end = 0;
    w.ended = 0;
    w.base = w.ring + PREFIX_SIZE;
    w.base_offset = 0;
    w.prefix_tail = 0;
    w.prefix_wrap = 0;
    w.handed_end = 0;
    w.input = input;
    w.output = output;
    w.read_failed = 0;
    sync_store(w.read_word, 0);
    sync_store(w.handed_word, 0);
    sync_store(w.written_word, 0);
    w.threaded = 0;
    if (!threaded)
        return;
    // Threads that cannot be started are no error: the caller then does their part itself.
    try {
        w.reader = std::thread(reader_main);
        w.threaded = 1;
        w.writer = std::thread(writer_main);
        w.threaded = 2;
    } catch (const std::system_error &) {
    }
}

uint64_t window_ensure(uint64_t want)
{
    window_state &w = window;
    if (w.stream_offset == map_end()) { // the read position has come round to the ring's start
        w.base = w.ring + PREFIX_SIZE;
        w.base_offset = w.stream_offset;
    }
    if (const uint64_t now = contiguous(); now >= want)
        return now;
    if (const uint64_t end = map_end(); w.stream_offset + want > end) {
        fill_to(end);
        if (w.read_end < end)
            return contiguous(); // the input ends before the ring's end
        move_tail_to_prefix();
    }
    fill_to(w.stream_offset + want);
    return contiguous();
}

void window_consume(uint64_t n)
{
    window_state &w = window;
    w.stream_offset += n;
    while (w.stream_offset >= w.handed_end + WINDOW_SIZE) {
        const uint64_t piece_end = w.handed_end + WINDOW_SIZE;
        if (w.prefix_tail != 0 && w.prefix_wrap == piece_end)
            return_prefix_tail();
        if (w.threaded == 2) {
            sync_store(w.handed_word, piece_end);
        } else {
            write_piece(w.handed_end, piece_end);
            if (w.threaded == 1) { // the reader waits for the space
                sync_store(w.written_word, piece_end);
            }
        }
        w.handed_end = piece_end;
    }
}

uint8_t *window_data()
{
    return window.base + (window.stream_offset - window.base_offset);
}

uint64_t window_stream_offset()
{
    return window.stream_offset;
}

// The bytes already lie where they leave from, with their piece, once consumed.
void output_write(const uint8_t *, uint64_t) {}

void copy_through(uint64_t n)
{
    while (n != 0) {
        const uint64_t available = window_ensure(1);
        if (available == 0)
            return; // the input has ended; the rest of n is not there
        const uint64_t run_length = n < available ? n : available;
        output_write(window_data(), run_length);
        window_consume(run_length);
        n -= run_length;
    }
}

void output_settle()
{
    window_state &w = window;
    if (w.threaded != 2)
        return;
    for (uint64_t written = sync_load(w.written_word); written < w.handed_end;)
        written = sync_wait_change(w.written_word, written, SYNC_SPIN_LONG);
}

int32_t output_finish()
{
    window_state &w = window;
    if (w.threaded == 2) {
        sync_store(w.handed_word, w.handed_end | LAST);
        w.writer.join();
    }
    if (w.threaded)
        w.reader.join();
    w.threaded = 0;
    if (w.prefix_tail != 0 && w.prefix_wrap > w.handed_end)
        return_prefix_tail();
    return descriptor_write(w.output, slot(w.handed_end), w.stream_offset - w.handed_end);
}

int32_t window_read_failed()
{
    return window.read_failed;
}
