#include "receiver/intake/copy_runs.h"

namespace {

constexpr uint32_t kRowList = 256; // output runs remembered per row for vertical joining

bool same_move(const mw_copy_run &a, const mw_copy_run &b) {
    return a.dx == b.dx && a.dy == b.dy;
}

} // namespace

uint32_t mw_copy_runs_build(const mw_tile_copy *copies, uint32_t count, mw_copy_run *runs) {
    if (!copies || !runs || count == 0) return 0;

    // Along rows: a copy continues the previous run when it starts where that run ends.
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const mw_tile_copy &c = copies[i];
        if (n > 0) {
            mw_copy_run &r = runs[n - 1];
            if (r.y == c.y && r.h == c.h && r.dx == c.dx && r.dy == c.dy &&
                uint64_t(r.x) + r.w == c.x) {
                r.w += c.w;
                continue;
            }
        }
        runs[n++] = mw_copy_run{c.x, c.y, c.w, c.h, c.dx, c.dy};
    }

    // Down columns, in place: an output run is never written after its own position.
    uint32_t previous[kRowList], current[kRowList];
    uint32_t previous_n = 0, current_n = 0;
    uint32_t row_y = 0;
    uint32_t out = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const mw_copy_run r = runs[i];
        if (i == 0 || r.y != row_y) {
            for (uint32_t k = 0; k < current_n; ++k)
                previous[k] = current[k];
            previous_n = current_n;
            current_n = 0;
            row_y = r.y;
        }
        uint32_t joined = out;
        for (uint32_t k = 0; k < previous_n; ++k) {
            mw_copy_run &o = runs[previous[k]];
            if (uint64_t(o.y) + o.h == r.y && o.x == r.x && o.w == r.w && same_move(o, r)) {
                o.h += r.h;
                joined = previous[k];
                break;
            }
        }
        if (joined == out) runs[out++] = r;
        if (current_n < kRowList) current[current_n++] = joined;
    }
    return out;
}
