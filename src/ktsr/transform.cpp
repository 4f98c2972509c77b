// The container transform: the header unchanged, then the chunk walk, which sends the valid
// stream-chunk payloads through the cipher and every other byte through unchanged.
#include <cstdio>
#include <cstring>

#include "driver/options.h"
#include "driver/window.h"
#include "ktsr/ktsr.h"

namespace {

// The four payload tests. bytes_done is the chunk's offset in the container: the payload must
// start on a multiple of 8 counted from the container's first byte, header included.
int32_t payload_is_valid(uint32_t bytes_done, uint32_t chunk_size, uint32_t data_offset,
                         uint32_t data_length)
{
    return data_offset >= STREAM_CHUNK_HEADER_SIZE && data_offset <= chunk_size &&
           data_length <= chunk_size - data_offset && ((bytes_done + data_offset) & 7) == 0;
}

// The payload rounded up to whole blocks; without room in the chunk for the last one, rounded
// down instead, which leaves the payload's last data_length % 8 bytes unchanged.
uint32_t payload_cipher_length(uint32_t chunk_size, uint32_t data_offset, uint32_t data_length)
{
    const uint32_t rounded = data_length + ((8 - (data_length & 7)) & 7);
    const uint32_t room = chunk_size - data_offset;
    return rounded > room ? room & ~uint32_t{7} : rounded;
}

// Walks the chunks behind the header; returns the count of stream chunks passed through the
// cipher. Every field a chunk needs is read before its first transfer, which may move the window.
// None of the bytes read here is ever enciphered (payloads start 20 or more bytes into their
// chunk), so both directions take the same decisions and choose the same ranges.
uint32_t walk_chunks(const blowfish_ctx *ctx, uint32_t size, int32_t encrypt)
{
    uint32_t stream_chunk_count = 0;
    uint32_t bytes_done = KTSR_HEADER_SIZE;
    while (bytes_done < size) {
        const uint32_t remaining = size - bytes_done;
        const uint64_t available =
            window_ensure(remaining < CHUNK_PEEK_SIZE ? remaining : CHUNK_PEEK_SIZE);
        const uint8_t *chunk = window_data();
        if (available < CHUNK_HEADER_SIZE || remaining < CHUNK_HEADER_SIZE) {
            copy_through(remaining);
            break;
        }
        const uint32_t chunk_size = read_le32(chunk + CHUNK_SIZE_OFFSET);
        if (chunk_size < CHUNK_HEADER_SIZE || chunk_size > remaining) {
            copy_through(remaining);
            break;
        }
        if (std::memcmp(chunk, STREAM_CHUNK_TAG, sizeof STREAM_CHUNK_TAG) == 0 &&
            available >= STREAM_CHUNK_HEADER_SIZE && chunk_size >= STREAM_CHUNK_HEADER_SIZE) {
            const uint32_t data_offset = read_le32(chunk + CHUNK_DATA_OFFSET_OFFSET);
            const uint32_t data_length = read_le32(chunk + CHUNK_DATA_LENGTH_OFFSET);
            if (payload_is_valid(bytes_done, chunk_size, data_offset, data_length)) {
                const uint32_t cipher_length =
                    payload_cipher_length(chunk_size, data_offset, data_length);
                copy_through(data_offset);
                encrypt_through(ctx, cipher_length, encrypt);
                copy_through(chunk_size - data_offset - cipher_length);
                ++stream_chunk_count;
                bytes_done += chunk_size;
                continue;
            }
        }
        copy_through(chunk_size);
        bytes_done += chunk_size;
    }
    return stream_chunk_count;
}

} // namespace

void ktsr_transform_container(int32_t encrypt)
{
    const uint64_t container_start = stream_offset;
    uint8_t header_copy[KTSR_HEADER_SIZE];
    std::memcpy(header_copy, window_data(), sizeof header_copy);
    const uint32_t size = read_le32(header_copy + KTSR_SIZE_OFFSET);
    const uint32_t key_length = header_copy[KTSR_KEY_LENGTH_OFFSET];
    output_write(header_copy, sizeof header_copy);
    window_consume(sizeof header_copy);

    if (key_length == 0 || key_length > KTSR_MAX_KEY_LENGTH) {
        copy_through(uint64_t{size} - KTSR_HEADER_SIZE);
        if (opt_verbose)
            std::fprintf(stderr, "KTSR @0x%llX size 0x%X: key length %u -> copied unchanged\n",
                         static_cast<unsigned long long>(container_start), size, key_length);
        return;
    }

    blowfish_ctx ctx;
    blowfish_init(&ctx, header_copy + KTSR_KEY_OFFSET, key_length);
    const uint32_t stream_chunk_count = walk_chunks(&ctx, size, encrypt);
    if (opt_verbose)
        std::fprintf(stderr, "KTSR @0x%llX size 0x%X: key %u bytes, %u stream chunk(s) %s\n",
                     static_cast<unsigned long long>(container_start), size, key_length,
                     stream_chunk_count, encrypt ? "encrypted" : "decrypted");
}

void encrypt_through(const blowfish_ctx *ctx, uint64_t n, int32_t encrypt)
{
    while (n != 0) {
        const uint64_t available = window_ensure(BLOWFISH_BLOCK_SIZE);
        if (available == 0)
            return;
        if (available < BLOWFISH_BLOCK_SIZE) {
            copy_through(available); // the input's last 1 to 7 bytes
            return;
        }
        // Whole blocks only, so the blocks of the range do not depend on how the window fills.
        const uint64_t run = (n < available ? n : available) & ~(BLOWFISH_BLOCK_SIZE - 1);
        uint8_t *data = window_data();
        blowfish_ecb(ctx, data, run, encrypt);
        output_write(data, run);
        window_consume(run);
        n -= run;
    }
}
