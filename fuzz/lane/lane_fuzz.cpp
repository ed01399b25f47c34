// The lane's readers on any bytes: cursor datagrams, clock probes, the sender's clock-offset
// report, and sealed lane datagrams against a keyed lane with its replay window.
#include "receiver/link/clock_sync.h"
#include "receiver/link/cursor_lane.h"
#include "receiver/link/sealed_lane.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mw_lane_cursor cursor;
    if (mw_lane_decode_cursor(data, size, &cursor) == 0 &&
        (cursor.width == 0 || cursor.x > cursor.width || cursor.y > cursor.height))
        abort();
    uint8_t reply[MW_CLOCK_REPLY_BYTES];
    mw_clock_probe_reply(data, size, 1000, size, reply);
    mw_clock_offset rec;
    if (mw_clock_parse_offset(&rec, reinterpret_cast<const char *>(data), size, 1000000) &&
        (rec.samples < 5 || rec.samples > 300 || !std::isfinite(rec.offsetMs)))
        abort();
    static mw_lane_state lane;
    static bool keyed = [] {
        mw_lane_init(&lane);
        uint8_t k[32] = {7};
        mw_lane_set_keys(&lane, k, k, false);
        return true;
    }();
    (void)keyed;
    uint8_t out[MW_LANE_DATAGRAM_MAX];
    size_t n = 0;
    mw_lane_unseal(&lane, data, size, out, sizeof out, &n);
    return 0;
}
