// Builds test inputs byte by byte: container headers, chunks and filler. Bytes are held in
// std::string, which carries any byte value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fixture {

// A mebibyte: the tools' default piece, and a size that inputs are counted in.
inline constexpr size_t MIB = 1048576;

// The format, written out here rather than taken from the filter's headers: the fixtures and the
// model share these values, so a wrong constant on either side shows as a difference.
inline const std::string MAGIC("KTSR", 4);
inline const std::string STREAM_TYPE("\x02\x94\xDD\xFC", 4);
inline const std::string STREAM_TAG("\x09\xD4\xF4\x15", 4);
inline const std::string OTHER_TAG("CHNK", 4);

// Header fields, from the first byte of the magic.
inline constexpr size_t HEADER_SIZE = 64;
inline constexpr size_t TYPE_HASH_AT = 4;
inline constexpr size_t SIZE_AT = 24;
inline constexpr size_t SIZE_COPY_AT = 28;
inline constexpr size_t KEY_LENGTH_AT = 32;
inline constexpr size_t KEY_AT = 33;
inline constexpr size_t MAX_KEY_LENGTH = 30;

// Chunk fields, from the first byte of the tag; data_offset and data_length in stream chunks only.
inline constexpr size_t CHUNK_HEADER_SIZE = 8;
inline constexpr size_t CHUNK_SIZE_AT = 4;
inline constexpr size_t DATA_OFFSET_AT = 12;
inline constexpr size_t DATA_LENGTH_AT = 16;
inline constexpr size_t STREAM_CHUNK_HEADER_SIZE = 20;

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

// A stream container of `size` bytes (64 or more) with key length 0, so passed through whole:
// the header, then filler of the seed.
std::string unkeyed_container(uint32_t size, uint8_t seed = 12);

} // namespace fixture
