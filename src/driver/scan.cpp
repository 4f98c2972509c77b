// The scan loop: searches the input for the magic wherever a whole header follows, hands each
// container it recognises to the transform, and passes everything else through as other data.
#include "driver/scan.h"

#include "driver/report.h"
#include "ktsr/format.h"
#include "ktsr/transform.h"
#include "stream/stream.h"

uint64_t scan_run(stream *s, blowfish_direction direction, scan_options options)
{
    uint64_t other_data_count = 0;
    for (;;) {
        const uint64_t available = stream_ensure(s, KTSR_HEADER_SIZE);
        const uint8_t *p = stream_data(s);
        if (available < KTSR_HEADER_SIZE) {
            // The last bytes of the input: too few to hold a header, never searched.
            stream_consume(s, available);
            return other_data_count + available;
        }
        // Positions from which a whole header is available; the last 63 bytes wait for the
        // next pass, so a header that straddles two reads is still seen whole.
        const uint64_t limit = available - (KTSR_HEADER_SIZE - 1);
        // The read position is the first candidate, looked at before any search: a container
        // most often follows a container, and the search's first step reads the lines past its
        // header too, lines of a payload that another core has just brought in.
        uint64_t candidate = 0;
        while (candidate < limit && !ktsr_is_container(p + candidate, options.any_type))
            candidate += 1 + ktsr_find_magic(p + candidate + 1, limit - candidate - 1);
        // Other data up to the container, rejected candidates included, in one step.
        stream_consume(s, candidate);
        other_data_count += candidate;
        if (candidate < limit) {
            if (options.verbose)
                report_other_data(s, other_data_count);
            other_data_count = 0;
            const ktsr_report report = ktsr_transform_container(s, direction);
            if (options.verbose)
                report_container(s, report, direction);
        }
    }
}
