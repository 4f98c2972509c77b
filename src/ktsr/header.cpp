// Recognition of a container start.
#include <cstring>

#include "ktsr/format.h"

bool ktsr_is_container(const uint8_t *p, bool any_type)
{
    if (std::memcmp(p, KTSR_MAGIC, sizeof KTSR_MAGIC) != 0)
        return false;
    if (!any_type && std::memcmp(p + KTSR_TYPE_HASH_OFFSET, KTSR_STREAM_TYPE_HASH,
                                 sizeof KTSR_STREAM_TYPE_HASH) != 0)
        return false;
    const uint32_t size = read_le32(p + KTSR_SIZE_OFFSET);
    const uint32_t size_copy = read_le32(p + KTSR_SIZE_COPY_OFFSET);
    if (size != size_copy)
        return false;
    if (size < KTSR_HEADER_SIZE)
        return false;
    return true;
}
