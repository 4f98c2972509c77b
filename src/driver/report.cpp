#include "driver/report.h"

#include <cstdio>

#include "stream/stream.h"

void report_container(stream *s, const ktsr_report &report, blowfish_direction direction)
{
    if (!stream_settle(s))
        return;
    const auto start = static_cast<unsigned long long>(report.container_start);
    if (!report.key_usable) {
        std::fprintf(stderr, "KTSR @0x%llX size 0x%X: key length %u -> copied unchanged\n", start,
                     report.size, report.key_length);
        return;
    }
    std::fprintf(stderr, "KTSR @0x%llX size 0x%X: key %u bytes, %u stream chunk(s) %s\n", start,
                 report.size, report.key_length, report.stream_chunk_count,
                 direction == blowfish_direction::encrypt ? "encrypted" : "decrypted");
}

void report_other_data(stream *s, uint64_t other_data_count)
{
    if (other_data_count != 0 && stream_settle(s))
        report_other_data_at_end(other_data_count);
}

void report_other_data_at_end(uint64_t other_data_count)
{
    if (other_data_count != 0)
        std::fprintf(stderr, "(%llu byte(s) of other data copied unchanged)\n",
                     static_cast<unsigned long long>(other_data_count));
}
