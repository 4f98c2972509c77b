#include "support/reference.h"

#include <algorithm>
#include <cstdio>

#include "blowfish/blowfish.h"
#include "support/fixture.h"

namespace {

using namespace fixture; // the format's values, as the tests write them

uint32_t le32_at(std::string_view in, uint64_t at)
{
    uint32_t v = 0;
    for (uint64_t i = 4; i-- > 0;)
        v = v << 8 | static_cast<uint8_t>(in[at + i]);
    return v;
}

bool container_at(std::string_view in, uint64_t at, bool any_type)
{
    if (in.substr(at, 4) != MAGIC)
        return false;
    if (!any_type && in.substr(at + TYPE_HASH_AT, 4) != STREAM_TYPE)
        return false;
    const uint32_t size = le32_at(in, at + SIZE_AT);
    return size == le32_at(in, at + SIZE_COPY_AT) && size >= HEADER_SIZE;
}

// What the chunk walk reads of a chunk, or of the rest of the container where less is left,
// before any of it passes.
constexpr uint64_t CHUNK_PEEK_SIZE = 32;

// Where a stretch of input must have come whole before the filter consumes any of it.
struct peek {
    uint64_t begin;
    uint64_t length;
};

// What the filter does with the bytes of a container behind its header, in order: asks for a
// chunk's fields together, or passes `length` bytes from `begin` unchanged or through the cipher
// (where the input ends first, those that it holds).
struct container_step {
    enum { fields, pass, cipher } kind;
    uint64_t begin;
    uint64_t length;
};

// A container as the filter passes it: where it lies, the chunk fields it reads, its payloads'
// cipher ranges, and its steps.
struct container_layout {
    uint64_t at;
    uint64_t end; // past the input's end where the input ends inside it
    std::vector<peek> peeks;
    std::vector<cipher_range> ranges;
    std::vector<container_step> steps;
};

// Appends the cipher ranges of the keyed container at `at`, and the chunk fields read; returns
// its count of valid stream chunks.
uint32_t walk(std::string_view in, uint64_t at, uint32_t size, const std::string &key,
              container_layout &out)
{
    const uint64_t n = in.size();
    uint32_t count = 0;
    for (uint64_t offset = HEADER_SIZE; offset < size;) {
        const uint64_t rem = size - offset;
        const uint64_t chunk = at + offset;
        const uint64_t left = chunk < n ? n - chunk : 0;
        out.peeks.push_back({chunk, std::min(rem, CHUNK_PEEK_SIZE)});
        out.steps.push_back({container_step::fields, chunk, std::min(rem, CHUNK_PEEK_SIZE)});
        // No chunk here: the rest of the container passes.
        if (rem < CHUNK_HEADER_SIZE || left < CHUNK_HEADER_SIZE) {
            out.steps.push_back({container_step::pass, chunk, rem});
            break;
        }
        const uint64_t chunk_size = le32_at(in, chunk + CHUNK_SIZE_AT);
        if (chunk_size < CHUNK_HEADER_SIZE || chunk_size > rem) {
            out.steps.push_back({container_step::pass, chunk, rem});
            break;
        }
        bool payload = false;
        if (in.substr(chunk, 4) == STREAM_TAG && left >= STREAM_CHUNK_HEADER_SIZE &&
            chunk_size >= STREAM_CHUNK_HEADER_SIZE) {
            const uint64_t data_offset = le32_at(in, chunk + DATA_OFFSET_AT);
            const uint64_t data_length = le32_at(in, chunk + DATA_LENGTH_AT);
            if (data_offset >= STREAM_CHUNK_HEADER_SIZE && data_offset <= chunk_size &&
                data_length <= chunk_size - data_offset && (offset + data_offset) % 8 == 0) {
                ++count;
                payload = true;
                uint64_t length = (data_length + 7) / 8 * 8;
                if (length > chunk_size - data_offset)
                    length = data_length / 8 * 8;
                const uint64_t begin = chunk + data_offset;
                out.steps.push_back({container_step::pass, chunk, data_offset});
                out.steps.push_back({container_step::cipher, begin, length});
                out.steps.push_back(
                    {container_step::pass, begin + length, chunk_size - data_offset - length});
                // Input that ends inside the range: its whole blocks only.
                length = std::min(length, begin < n ? n - begin : 0) / 8 * 8;
                if (length > 0)
                    out.ranges.push_back({begin, length, key});
            }
        }
        if (!payload)
            out.steps.push_back({container_step::pass, chunk, chunk_size});
        offset += chunk_size;
    }
    return count;
}

// What a scan of the input finds: the containers and the -v lines.
struct scan_result {
    std::vector<container_layout> containers;
    std::vector<reference_line> lines;
};

// Scans the input as the filter does, one position at a time.
scan_result scan(std::string_view in, bool any_type, bool encrypt)
{
    scan_result out;
    uint64_t other = 0;
    uint64_t at = 0;
    while (at < in.size()) {
        // No container starts but at a "K": the bytes up to the next one are other data.
        const uint64_t k = std::min<uint64_t>(in.find('K', at), in.size());
        other += k - at;
        at = k;
        if (at == in.size())
            break;
        if (at + HEADER_SIZE > in.size() || !container_at(in, at, any_type)) {
            ++at;
            ++other;
            continue;
        }
        if (other != 0)
            out.lines.push_back({other_line(other), at, at + HEADER_SIZE});
        other = 0;
        const uint32_t size = le32_at(in, at + SIZE_AT);
        const auto key_length = static_cast<uint8_t>(in[at + KEY_LENGTH_AT]);
        container_layout c{at, at + size, {}, {}, {}};
        std::string line;
        if (key_length >= 1 && key_length <= MAX_KEY_LENGTH) {
            const uint32_t count =
                walk(in, at, size, std::string(in.substr(at + KEY_AT, key_length)), c);
            line = keyed_line(at, size, key_length, count, encrypt);
        } else {
            c.steps.push_back({container_step::pass, at + HEADER_SIZE, size - HEADER_SIZE});
            line = unkeyed_line(at, size, key_length);
        }
        // A container that the input ends in is done, and said, once the input has ended.
        const bool whole = c.end <= in.size();
        out.lines.push_back({line, whole ? c.end : in.size(), whole ? c.end : REFERENCE_AT_END});
        out.containers.push_back(std::move(c));
        at += size;
    }
    if (other != 0)
        out.lines.push_back({other_line(other), REFERENCE_AT_END, REFERENCE_AT_END});
    return out;
}

// reference_consumed for one count of bytes fed.
uint64_t consumed_at(const std::vector<container_layout> &containers, uint64_t fed)
{
    uint64_t done = 0; // the end of the last container wholly come
    for (const container_layout &c : containers) {
        if (fed < c.at + HEADER_SIZE)
            break; // its header has not come whole: other data up to it
        if (fed >= c.end) {
            done = c.end;
            continue;
        }
        // Inside the container, past its header: every byte that has come passes, but for
        // chunk fields not all come and a payload's last partial block.
        for (const peek &p : c.peeks)
            if (fed >= p.begin && fed < p.begin + p.length)
                return p.begin;
        for (const cipher_range &r : c.ranges)
            if (fed >= r.begin && fed < r.begin + r.length)
                return r.begin + (fed - r.begin) / 8 * 8;
        return fed;
    }
    // Other data: the scan keeps the last 63 bytes that have come, where a header may start.
    return std::max(done, fed - std::min<uint64_t>(fed, HEADER_SIZE - 1));
}

// A plain filter's input buffer of one piece, which fills afresh from the read position where a
// request finds fewer bytes in it than it asks for, and the piece ends at which a run of a whole
// piece that starts at a piece boundary where it has just filled lets a piece go at once.
struct plain_buffer {
    uint64_t piece;
    uint64_t start = 0;
    std::vector<uint64_t> direct_ends;

    void request(uint64_t at, uint64_t want)
    {
        if (at + want > start + piece)
            start = at;
    }
    // A run at `at`, with n bytes to go in its transfer.
    void run(uint64_t at, uint64_t n)
    {
        if (n >= piece && at == start && at % piece == 0)
            direct_ends.push_back(at + piece);
    }
    // n bytes from `at`, in units of 1 byte (passed) or 8 (a payload's blocks), of which the input
    // holds those below input_end: each run goes as far as the buffer holds whole units.
    void transfer(uint64_t at, uint64_t n, uint64_t unit, uint64_t input_end)
    {
        for (uint64_t left = n; left != 0 && at + unit <= input_end;) {
            request(at, unit);
            run(at, left);
            const uint64_t take = std::min(left, start + piece - at) / unit * unit;
            at += take;
            left -= take;
        }
    }
    // Other data from `from` up to `to`, where a container or the input's end comes: the scan
    // asks for a header's 64 bytes, searches each position from which the buffer holds them all,
    // and asks again at the first from which it does not, 63 bytes before the buffer's end.
    void scan(uint64_t from, uint64_t to)
    {
        request(from, HEADER_SIZE);
        while (start + piece - (HEADER_SIZE - 1) <= to)
            start += piece - (HEADER_SIZE - 1);
    }
};

} // namespace

std::string other_line(uint64_t count)
{
    char line[80];
    std::snprintf(line, sizeof line, "(%llu byte(s) of other data copied unchanged)\n",
                  static_cast<unsigned long long>(count));
    return line;
}

std::string keyed_line(uint64_t at, uint32_t size, uint32_t key_length, uint32_t stream_chunks,
                       bool encrypt)
{
    char line[120];
    std::snprintf(line, sizeof line,
                  "KTSR @0x%llX size 0x%X: key %u bytes, %u stream chunk(s) %s\n",
                  static_cast<unsigned long long>(at), size, key_length, stream_chunks,
                  encrypt ? "encrypted" : "decrypted");
    return line;
}

std::string unkeyed_line(uint64_t at, uint32_t size, uint32_t key_length)
{
    char line[100];
    std::snprintf(line, sizeof line, "KTSR @0x%llX size 0x%X: key length %u -> copied unchanged\n",
                  static_cast<unsigned long long>(at), size, key_length);
    return line;
}

std::string with_cipher(std::string input, const std::vector<cipher_range> &ranges, bool encrypt)
{
    for (const cipher_range &r : ranges) {
        blowfish_ctx ctx;
        blowfish_init(&ctx, reinterpret_cast<const uint8_t *>(r.key.data()), r.key.size());
        blowfish_ecb(&ctx, reinterpret_cast<uint8_t *>(input.data()) + r.begin, r.length,
                     encrypt ? blowfish_direction::encrypt : blowfish_direction::decrypt);
    }
    return input;
}

reference_result reference_filter(std::string_view input, bool any_type, bool encrypt)
{
    scan_result found = scan(input, any_type, encrypt);
    std::vector<cipher_range> ranges;
    for (const container_layout &c : found.containers)
        ranges.insert(ranges.end(), c.ranges.begin(), c.ranges.end());
    reference_result result;
    result.out = with_cipher(std::string(input), ranges, encrypt);
    for (const reference_line &line : found.lines)
        result.report += line.text;
    result.lines = std::move(found.lines);
    return result;
}

std::vector<uint64_t> reference_consumed(std::string_view input, bool any_type,
                                         const std::vector<uint64_t> &fed)
{
    const std::vector<container_layout> containers = scan(input, any_type, true).containers;
    std::vector<uint64_t> consumed;
    for (const uint64_t f : fed)
        consumed.push_back(consumed_at(containers, f));
    return consumed;
}

std::vector<uint64_t> reference_direct_ends(std::string_view input, bool any_type, uint64_t piece)
{
    plain_buffer buffer{piece, 0, {}};
    uint64_t at = 0;
    for (const container_layout &c : scan(input, any_type, true).containers) {
        buffer.scan(at, c.at);
        buffer.request(c.at, HEADER_SIZE);
        for (const container_step &step : c.steps) {
            if (step.kind == container_step::fields)
                buffer.request(step.begin, step.length);
            else
                buffer.transfer(step.begin, step.length,
                                step.kind == container_step::cipher ? 8 : 1, input.size());
        }
        at = c.end;
    }
    return buffer.direct_ends;
}
