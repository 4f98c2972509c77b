// Drives the real scan loop and container transform in-process on arbitrary bytes. The first
// byte picks -a; the rest is the input. Checks, for every input: the output has the input's
// length and equals what the in-memory model gives (so only the cipher ranges change), and
// the other direction restores the input exactly. FUZZ_DIRECTION picks the first direction.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "blowfish/blowfish.h"
#include "driver/scan.h"
#include "stream/stream.h"
#include "support/memory_file.h"
#include "support/reference.h"

namespace {

std::string run_filter(const std::string &input, bool any_type, blowfish_direction direction)
{
    if (input.empty())
        return input;
    const int in = memory_file(input);
    const int out = memory_file("");
    stream *s = stream_open(in, out, 1); // alone: each input is one run on the fuzzer's thread
    scan_run(s, direction, {any_type, false});
    if (stream_close(s) != stream_status::ok)
        std::abort();
    std::string result = memory_file_bytes(out);
    close(in);
    close(out);
    return result;
}

void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool any_type = (data[0] & 1) != 0;
    const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);

    constexpr bool encrypt = FUZZ_DIRECTION == blowfish_direction::encrypt;
    const std::string first = run_filter(input, any_type, FUZZ_DIRECTION);
    check(first.size() == input.size(), "output keeps the input's length");
    check(first == reference_filter(input, any_type, encrypt).out, "output equals the model's");
    const blowfish_direction back =
        encrypt ? blowfish_direction::decrypt : blowfish_direction::encrypt;
    check(run_filter(first, any_type, back) == input, "the other direction restores it");
    return 0;
}
