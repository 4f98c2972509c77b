// The one static input buffer and the output writer. Nothing here allocates.
#include "io/window.h"

#include <cstdlib>
#include <cstring>

namespace {

struct window_state {
    uint8_t buffer[WINDOW_SIZE];
    uint64_t read_pos;    // next byte to consume
    uint64_t fill_length; // valid bytes at the start of buffer
    int32_t end_of_input; // set by the refill that comes back short; never cleared
};

window_state input_window;
uint64_t stream_offset; // input bytes consumed so far
FILE *window_input;
FILE *window_output;

} // namespace

void window_attach(FILE *input, FILE *output)
{
    window_input = input;
    window_output = output;
    input_window.read_pos = 0;
    input_window.fill_length = 0;
    input_window.end_of_input = 0;
    stream_offset = 0;
}

uint64_t window_ensure(uint64_t want)
{
    window_state &w = input_window;
    const uint64_t available = w.fill_length - w.read_pos;
    if (available >= want || w.end_of_input)
        return available;
    // Compaction moves only the fewer than want bytes still unconsumed.
    if (w.read_pos != 0) {
        std::memmove(w.buffer, w.buffer + w.read_pos, available);
        w.fill_length = available;
        w.read_pos = 0;
    }
    // fread reads on over partial deliveries until it has the full count, so a short count
    // marks the end of the input or a read error.
    const size_t count =
        std::fread(w.buffer + w.fill_length, 1, WINDOW_SIZE - w.fill_length, window_input);
    w.fill_length += count;
    if (count == 0 || w.fill_length < WINDOW_SIZE)
        w.end_of_input = 1;
    return w.fill_length;
}

void window_consume(uint64_t n)
{
    input_window.read_pos += n;
    stream_offset += n;
}

uint8_t *window_data()
{
    return input_window.buffer + input_window.read_pos;
}

uint64_t window_stream_offset()
{
    return stream_offset;
}

void output_write(const uint8_t *data, uint64_t n)
{
    if (n == 0)
        return;
    if (std::fwrite(data, 1, n, window_output) == n)
        return;
    std::fprintf(stderr, "write error\n");
    std::exit(2);
}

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
