// The container transform: the header unchanged, then the chunk walk, which sends the valid
// stream-chunk payloads through the cipher and every other byte through unchanged.
#include <cstring>

#include "blowfish/blowfish.h"
#include "blowfish/pool.h"
#include "io/window.h"
#include "ktsr/ktsr.h"

namespace {

// How the walk passes one whole chunk: copy_length bytes unchanged, then cipher_length bytes
// through the cipher, then rest_length bytes unchanged.
struct chunk_split {
    uint32_t copy_length;
    uint32_t cipher_length;
    uint32_t rest_length;
};

// The four payload tests. The payload must start on a multiple of 8 counted from the
// container's first byte, header included.
bool payload_is_valid(uint32_t chunk_offset, uint32_t chunk_size, uint32_t data_offset,
                      uint32_t data_length)
{
    return data_offset >= KTSR_STREAM_CHUNK_HEADER_SIZE && data_offset <= chunk_size &&
           data_length <= chunk_size - data_offset && ((chunk_offset + data_offset) & 7) == 0;
}

// The payload rounded up to whole blocks; without room in the chunk for the last one, rounded
// down instead, which leaves the payload's last data_length % 8 bytes unchanged.
uint32_t payload_cipher_length(uint32_t chunk_size, uint32_t data_offset, uint32_t data_length)
{
    const uint32_t rounded = data_length + ((8 - (data_length & 7)) & 7);
    const uint32_t room = chunk_size - data_offset;
    return rounded > room ? room & ~uint32_t{7} : rounded;
}

// Splits the chunk that starts at chunk, chunk_offset bytes into its container, with
// available bytes of it in the window. Returns true for a stream chunk whose payload passes
// every test, which alone gets a cipher part; any other chunk passes whole.
bool split_chunk(const uint8_t *chunk, uint64_t available, uint32_t chunk_offset,
                 uint32_t chunk_size, chunk_split *split)
{
    *split = {chunk_size, 0, 0};
    if (std::memcmp(chunk, KTSR_STREAM_CHUNK_TAG, sizeof KTSR_STREAM_CHUNK_TAG) != 0 ||
        available < KTSR_STREAM_CHUNK_HEADER_SIZE || chunk_size < KTSR_STREAM_CHUNK_HEADER_SIZE)
        return false;
    const uint32_t data_offset = read_le32(chunk + KTSR_CHUNK_DATA_OFFSET_OFFSET);
    const uint32_t data_length = read_le32(chunk + KTSR_CHUNK_DATA_LENGTH_OFFSET);
    if (!payload_is_valid(chunk_offset, chunk_size, data_offset, data_length))
        return false;
    const uint32_t cipher_length = payload_cipher_length(chunk_size, data_offset, data_length);
    *split = {data_offset, cipher_length, chunk_size - data_offset - cipher_length};
    return true;
}

// The schedule of the last key, for the containers behind it that carry the same key: a
// stream's containers mostly share one, and keying costs far more than a small payload.
struct kept_key {
    bool valid; // false until the first keying; the bytes below mean nothing before it
    uint32_t key_length;
    uint8_t key[KTSR_MAX_KEY_LENGTH];
    blowfish_ctx ctx;
};
kept_key last_key;
uint64_t key_schedule_count;

// The context keyed with key_length (1 to 30) bytes of key: the kept one when length and bytes
// are the same, else a new keying that replaces it.
const blowfish_ctx *keyed_context(const uint8_t *key, uint32_t key_length)
{
    if (last_key.valid && key_length == last_key.key_length &&
        std::memcmp(key, last_key.key, key_length) == 0)
        return &last_key.ctx;
    blowfish_init(&last_key.ctx, key, key_length);
    std::memcpy(last_key.key, key, key_length);
    last_key.key_length = key_length;
    last_key.valid = true;
    ++key_schedule_count;
    return &last_key.ctx;
}

// Passes the next n input bytes (n a multiple of 8) out through the cipher, in place in the
// window, in the direction given; a last 1 to 7 bytes of input pass unchanged.
void cipher_through(window *w, const blowfish_ctx *ctx, uint64_t n, blowfish_direction direction)
{
    window_expect_work(w, n);
    while (n != 0) {
        const uint64_t available = window_ensure(w, BLOWFISH_BLOCK_SIZE);
        if (available == 0)
            return;
        if (available < BLOWFISH_BLOCK_SIZE) {
            copy_through(w, available); // the input's last 1 to 7 bytes
            return;
        }
        window_begin_run(w, n);
        // Whole blocks only, so the blocks of the range do not depend on how the window fills.
        const uint64_t run = (n < available ? n : available) & ~(BLOWFISH_BLOCK_SIZE - 1);
        blowfish_ecb_parallel(ctx, window_data(w), run, direction);
        window_consume(w, run);
        n -= run;
    }
}

// Walks the chunks behind the header; returns the count of stream chunks passed through the
// cipher. Every field of a chunk is read before its first transfer, which may move the window.
// None of the bytes read here is ever enciphered (payloads start 20 or more bytes into their
// chunk), so both directions take the same decisions and choose the same ranges.
uint32_t walk_chunks(window *w, const blowfish_ctx *ctx, uint32_t size,
                     blowfish_direction direction)
{
    uint32_t stream_chunk_count = 0;
    for (uint32_t chunk_offset = KTSR_HEADER_SIZE; chunk_offset < size;) {
        const uint32_t remaining = size - chunk_offset;
        const uint64_t available =
            window_ensure(w, remaining < KTSR_CHUNK_PEEK_SIZE ? remaining : KTSR_CHUNK_PEEK_SIZE);
        const uint8_t *chunk = window_data(w);
        // A chunk_size that cannot be read counts as 0, which no chunk has.
        const uint32_t chunk_size =
            available >= KTSR_CHUNK_HEADER_SIZE && remaining >= KTSR_CHUNK_HEADER_SIZE
                ? read_le32(chunk + KTSR_CHUNK_SIZE_OFFSET)
                : 0;
        if (chunk_size < KTSR_CHUNK_HEADER_SIZE || chunk_size > remaining) {
            copy_through(w, remaining); // no chunk here: the rest of the container passes
            break;
        }
        chunk_split split;
        if (split_chunk(chunk, available, chunk_offset, chunk_size, &split))
            ++stream_chunk_count;
        copy_through(w, split.copy_length);
        cipher_through(w, ctx, split.cipher_length, direction);
        copy_through(w, split.rest_length);
        chunk_offset += chunk_size;
    }
    return stream_chunk_count;
}

} // namespace

uint64_t ktsr_key_schedule_count()
{
    return key_schedule_count;
}

ktsr_report ktsr_transform_container(window *w, blowfish_direction direction)
{
    ktsr_report report{};
    report.container_start = window_stream_offset(w);
    uint8_t header_copy[KTSR_HEADER_SIZE];
    std::memcpy(header_copy, window_data(w), sizeof header_copy);
    report.size = read_le32(header_copy + KTSR_SIZE_OFFSET);
    report.key_length = header_copy[KTSR_KEY_LENGTH_OFFSET];
    window_consume(w, sizeof header_copy); // unchanged, from where it lies

    report.keyed = report.key_length != 0 && report.key_length <= KTSR_MAX_KEY_LENGTH;
    if (!report.keyed) {
        copy_through(w, uint64_t{report.size} - KTSR_HEADER_SIZE);
        return report;
    }
    const blowfish_ctx *ctx = keyed_context(header_copy + KTSR_KEY_OFFSET, report.key_length);
    report.stream_chunk_count = walk_chunks(w, ctx, report.size, direction);
    return report;
}
