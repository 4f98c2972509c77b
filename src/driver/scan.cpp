// The scan loop: searches the window for the magic wherever a whole header follows, hands each
// container it recognises to the transform, and passes everything else through as other data.
#include "driver/scan.h"

#include "driver/report.h"
#include "io/window.h"
#include "ktsr/ktsr.h"

uint64_t scan_run(window *w, blowfish_direction direction, scan_options options)
{
    uint64_t other_data_count = 0;
    for (;;) {
        const uint64_t available = window_ensure(w, KTSR_HEADER_SIZE);
        const uint8_t *p = window_data(w);
        if (available < KTSR_HEADER_SIZE) {
            // The last bytes of the input: too few to hold a header, never searched.
            window_consume(w, available);
            return other_data_count + available;
        }
        // Positions from which a whole header is available; the last 63 bytes wait for the
        // next pass, so a header that straddles two reads is still seen whole.
        const uint64_t limit = available - (KTSR_HEADER_SIZE - 1);
        uint64_t candidate = ktsr_find_magic(p, limit);
        while (candidate < limit && !ktsr_is_container(p + candidate, options.any_type))
            candidate += 1 + ktsr_find_magic(p + candidate + 1, limit - candidate - 1);
        // Other data up to the container, rejected candidates included, in one step.
        window_consume(w, candidate);
        other_data_count += candidate;
        if (candidate < limit) {
            if (options.verbose)
                report_other_data(w, other_data_count);
            other_data_count = 0;
            const ktsr_report report = ktsr_transform_container(w, direction);
            if (options.verbose)
                report_container(w, report, direction);
        }
    }
}
