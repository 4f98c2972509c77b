// The stream's cipher stage by processor count, on a payload in memory: one container that is
// all payload, taken through the stage from an in-memory file to another.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <unistd.h>

#include "blowfish/blowfish.h"
#include "ktsr/format.h"
#include "ktsr/transform.h"
#include "stream/stream.h"
#include "support/fixture.h"
#include "support/memory_file.h"

namespace {

constexpr blowfish_direction ENCRYPT = blowfish_direction::encrypt;

// range(0) processors the stream may use; range(1) the payload: one container that is all
// payload, taken through the stream's cipher stage from an in-memory file to another.
void stage(benchmark::State &state)
{
    const auto payload = static_cast<uint32_t>(state.range(1));
    const std::string input =
        fixture::container("sixteen-byte-key", {fixture::stream_chunk(24 + payload, 24, payload)});
    for (auto _ : state) {
        state.PauseTiming();
        const int in = memory_file(input);
        const int out = memory_file("");
        state.ResumeTiming();
        stream *s = stream_open(in, out, static_cast<uint32_t>(state.range(0)));
        stream_ensure(s, KTSR_HEADER_SIZE); // the header, as the scan loop finds it
        ktsr_transform_container(s, ENCRYPT);
        stream_close(s);
        state.PauseTiming();
        close(in);
        close(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

// The stage by processor count, on a payload of a few pieces and a longer one.
BENCHMARK(stage)
    ->Name("stage/encrypt")
    ->ArgNames({"processors", "length"})
    ->ArgsProduct({{1, 2, 4, 8, 12, 15}, {4 << 20, 32 << 20}})
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
