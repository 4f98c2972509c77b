#include "support/fixture.h"

namespace fixture {

std::string le32(uint32_t value)
{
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
        b = static_cast<uint8_t>(b + 37);
        out[i] = static_cast<char>(b == 'K' ? 'k' : b);
    }
    return out;
}

std::string header(const header_fields &fields)
{
    std::string h = fields.magic + fields.type_hash + filler(16, 3) + le32(fields.size) +
                    le32(fields.size_copy);
    const int key_length =
        fields.key_length < 0 ? static_cast<int>(fields.key.size()) : fields.key_length;
    h += static_cast<char>(key_length);
    h += fields.key;
    if (h.size() < 64)
        h += filler(64 - h.size(), 4);
    return h.substr(0, 64); // a key too long for the header is cut at its end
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
    std::string c = std::string(tag) + le32(chunk_size);
    if (chunk_size > c.size())
        c += filler(chunk_size - c.size(), seed);
    return c;
}

std::string stream_chunk(uint32_t chunk_size, uint32_t data_offset, uint32_t data_length,
                         uint8_t seed)
{
    std::string c =
        STREAM_TAG + le32(chunk_size) + filler(4, 5) + le32(data_offset) + le32(data_length);
    if (chunk_size > c.size())
        c += filler(chunk_size - c.size(), seed);
    return c;
}

std::string container(header_fields fields, std::initializer_list<std::string> chunks)
{
    std::string body;
    for (const std::string &c : chunks)
        body += c;
    fields.size = static_cast<uint32_t>(64 + body.size());
    fields.size_copy = fields.size;
    return header(fields) + body;
}

std::string container(std::string_view key, std::initializer_list<std::string> chunks)
{
    header_fields fields;
    fields.key = key;
    return container(fields, chunks);
}

} // namespace fixture
