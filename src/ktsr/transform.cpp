// The container transform: the header unchanged, then the chunk walk, which sends the valid
// stream-chunk payloads through the cipher and every other byte through unchanged.
#include <cstring>

#include "blowfish/blowfish.h"
#include "ktsr/format.h"
#include "ktsr/transform.h"
#include "stream/stream.h"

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
// available bytes of it at the read position. Returns true for a stream chunk whose payload passes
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

// Walks the chunks behind the header; returns the count of stream chunks passed through the
// cipher under the key. Every field of a chunk is read before its first transfer, which may
// move the read position's bytes.
// None of the bytes read here is ever enciphered (payloads start 20 or more bytes into their
// chunk), so both directions take the same decisions and choose the same ranges.
uint32_t walk_chunks(stream *s, const uint8_t *key, uint32_t key_length, uint32_t size,
                     blowfish_direction direction)
{
    uint32_t stream_chunk_count = 0;
    for (uint32_t chunk_offset = KTSR_HEADER_SIZE; chunk_offset < size;) {
        const uint32_t remaining = size - chunk_offset;
        const uint64_t available =
            stream_ensure(s, remaining < KTSR_CHUNK_PEEK_SIZE ? remaining : KTSR_CHUNK_PEEK_SIZE);
        const uint8_t *chunk = stream_data(s);
        // A chunk_size that cannot be read counts as 0, which no chunk has.
        const uint32_t chunk_size =
            available >= KTSR_CHUNK_HEADER_SIZE && remaining >= KTSR_CHUNK_HEADER_SIZE
                ? read_le32(chunk + KTSR_CHUNK_SIZE_OFFSET)
                : 0;
        if (chunk_size < KTSR_CHUNK_HEADER_SIZE || chunk_size > remaining) {
            stream_pass(s, remaining); // no chunk here: the rest of the container passes
            break;
        }
        chunk_split split;
        if (split_chunk(chunk, available, chunk_offset, chunk_size, &split))
            ++stream_chunk_count;
        stream_pass(s, split.copy_length);
        if (split.cipher_length != 0)
            stream_cipher(s, key, key_length, split.cipher_length, direction);
        stream_pass(s, split.rest_length);
        chunk_offset += chunk_size;
    }
    return stream_chunk_count;
}

} // namespace

ktsr_report ktsr_transform_container(stream *s, blowfish_direction direction)
{
    ktsr_report report{};
    report.container_start = stream_offset(s);
    uint8_t header_copy[KTSR_HEADER_SIZE];
    std::memcpy(header_copy, stream_data(s), sizeof header_copy);
    report.size = read_le32(header_copy + KTSR_SIZE_OFFSET);
    report.key_length = header_copy[KTSR_KEY_LENGTH_OFFSET];
    stream_consume(s, sizeof header_copy); // unchanged, from where it lies

    report.key_usable = report.key_length != 0 && report.key_length <= KTSR_MAX_KEY_LENGTH;
    if (!report.key_usable) {
        stream_pass(s, uint64_t{report.size} - KTSR_HEADER_SIZE);
        return report;
    }
    report.stream_chunk_count =
        walk_chunks(s, header_copy + KTSR_KEY_OFFSET, report.key_length, report.size, direction);
    return report;
}
