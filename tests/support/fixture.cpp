/*
 * Builds containers field by field, each builder returning a finished string that the next level
 * joins. The fields are laid down by put, which fills the gap before an offset, so they have to be
 * written in ascending order. What no field covers becomes filler, and its seed makes the bytes
 * repeatable.
 */
#include "support/fixture.h"

namespace fixture {

namespace {

// Puts bytes at offset `at` of s, with filler of the seed up to there when s is shorter.
void put(std::string &s, size_t at, std::string_view bytes, uint8_t seed = 0)
{
    if (s.size() < at)
        s += filler(at - s.size(), seed);
    // The replacement runs to the end of s: anything already at or past `at` is dropped, so a
    // field written out of order would erase the later ones.
    s.replace(at, std::string::npos, bytes);
}

} // namespace

std::string le32(uint32_t value)
{
    // 0x12345678 comes out as 78 56 34 12.
    std::string out(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

std::string filler(size_t n, uint8_t seed)
{
    // A constant step of 37 never gives the steps of "KTSR"; 'K' itself is skipped.
    std::string out(n, '\0');
    uint8_t b = seed;
    for (size_t i = 0; i < n; ++i) {
        // Only the written byte is swapped, not b, so the step goes on unchanged: with seed 38, b
        // is 75 ('K'), 'k' is written and the next byte is 112.
        b = static_cast<uint8_t>(b + 37);
        out[i] = static_cast<char>(b == 'K' ? 'k' : b);
    }
    return out;
}

std::string header(const header_fields &fields)
{
    const int key_length =
        fields.key_length < 0 ? static_cast<int>(fields.key.size()) : fields.key_length;
    std::string h;
    put(h, 0, fields.magic);
    put(h, TYPE_HASH_AT, fields.type_hash);
    put(h, SIZE_AT, le32(fields.size), 3);
    put(h, SIZE_COPY_AT, le32(fields.size_copy));
    put(h, KEY_LENGTH_AT, std::string(1, static_cast<char>(key_length)));
    put(h, KEY_AT, fields.key);
    // A 5-byte key ends at offset 38, which leaves 26 bytes of filler.
    if (h.size() < HEADER_SIZE)
        h += filler(HEADER_SIZE - h.size(), 4);
    return h.substr(0, HEADER_SIZE); // a key too long for the header is cut at its end
}

std::string header(uint32_t size, std::string_view key)
{
    header_fields fields;
    fields.size = size;
    fields.size_copy = size;
    fields.key = key;
    return header(fields);
}

std::string chunk(std::string_view tag, uint32_t chunk_size, uint8_t seed)
{
    std::string c;
    put(c, 0, tag);
    put(c, CHUNK_SIZE_AT, le32(chunk_size));
    if (chunk_size > c.size())
        c += filler(chunk_size - c.size(), seed);
    return c;
}

std::string stream_chunk(uint32_t chunk_size, uint32_t data_offset, uint32_t data_length,
                         uint8_t seed)
{
    std::string c;
    put(c, 0, STREAM_TAG);
    put(c, CHUNK_SIZE_AT, le32(chunk_size));
    put(c, DATA_OFFSET_AT, le32(data_offset), 5);
    put(c, DATA_LENGTH_AT, le32(data_length));
    // A chunk_size below 20 still gives all 20 bytes of fields, so a chunk can claim less than it
    // holds.
    if (chunk_size > c.size())
        c += filler(chunk_size - c.size(), seed);
    return c;
}

std::string container(header_fields fields, std::initializer_list<std::string> chunks)
{
    std::string body;
    for (const std::string &c : chunks)
        body += c;
    // Two chunks of 100 bytes give 264; sizes that the caller set are overwritten.
    fields.size = static_cast<uint32_t>(HEADER_SIZE + body.size());
    fields.size_copy = fields.size;
    return header(fields) + body;
}

std::string unkeyed_container(uint32_t size, uint8_t seed)
{
    header_fields fields;
    fields.size = size;
    fields.size_copy = size;
    fields.key_length = 0;
    // The subtraction is unsigned, so a size below 64 would wrap to a huge length.
    return header(fields) + filler(size - HEADER_SIZE, seed);
}

std::string container(std::string_view key, std::initializer_list<std::string> chunks)
{
    header_fields fields;
    fields.key = key;
    return container(fields, chunks);
}

} // namespace fixture
