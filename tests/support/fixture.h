// Builds test inputs byte by byte: container headers, chunks and filler. Bytes are held in
// std::string, which carries any byte value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ktsr/ktsr.h"

namespace fixture {

// The format's byte strings come from the filter's own constants.
inline const std::string MAGIC(reinterpret_cast<const char *>(KTSR_MAGIC), 4);
inline const std::string STREAM_TYPE(reinterpret_cast<const char *>(KTSR_STREAM_TYPE_HASH), 4);
inline const std::string STREAM_TAG(reinterpret_cast<const char *>(KTSR_STREAM_CHUNK_TAG), 4);
inline const std::string OTHER_TAG("CHNK", 4);

std::string le32(uint32_t value);

// n bytes of filler that never hold "KTSR" nor the letter "K".
std::string filler(size_t n, uint8_t seed = 0);

struct header_fields {
    uint32_t size = 64;
    uint32_t size_copy = 64;
    std::string key;     // written from offset 33
    int key_length = -1; // the key_length byte; -1 takes key.size()
    std::string type_hash = STREAM_TYPE;
    std::string magic = MAGIC;
};

// A 64-byte header; bytes not named are filler.
std::string header(const header_fields &fields);

// A stream-type header of the given size and key.
std::string header(uint32_t size, std::string_view key);

// A chunk: tag, chunk_size, then filler up to chunk_size (nothing more when it is below 8).
std::string chunk(std::string_view tag, uint32_t chunk_size, uint8_t seed = 1);

// A stream chunk: its five fields, then filler up to chunk_size.
std::string stream_chunk(uint32_t chunk_size, uint32_t data_offset, uint32_t data_length,
                         uint8_t seed = 2);

// A stream container holding the chunks, its size counted from them.
std::string container(std::string_view key, std::initializer_list<std::string> chunks);

// The same with any header fields; size and size_copy are counted from the chunks.
std::string container(header_fields fields, std::initializer_list<std::string> chunks);

} // namespace fixture
