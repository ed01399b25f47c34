/*
 * Tracks which parts of a frame changed, as one horizontal span per band of rows, and turns the
 * changes between two frame identities into rectangles. Rectangles added for the frame in progress
 * widen its spans; a commit files them in a ring under that frame's identity and starts clean. A
 * query unites the spans of each identity after the first up to the last, and answers -1 when it
 * cannot give a usable list. The table takes no lock, so callers must keep adds, commits and
 * queries from overlapping.
 */
#include "receiver/intake/dirty_bands.h"

#include <algorithm>

namespace {

// A clean band has min above max, so the first min/max update replaces both ends and no separate
// dirty flag is needed.
constexpr uint16_t kCleanMin = 65535;
constexpr uint16_t kCleanMax = 0;

// Edges are 64-bit so that x + w near the 32-bit limit does not wrap and upset the comparisons.
uint64_t right(const mw_dirty_rect &r) {
    return uint64_t(r.x) + r.w;
}
uint64_t bottom(const mw_dirty_rect &r) {
    return uint64_t(r.y) + r.h;
}

bool contains(const mw_dirty_rect &outer, const mw_dirty_rect &inner) {
    return inner.x >= outer.x && inner.y >= outer.y && right(inner) <= right(outer) &&
           bottom(inner) <= bottom(outer);
}

void remove_at(mw_dirty_rect *rects, uint32_t &count, uint32_t i) {
    for (uint32_t k = i + 1; k < count; ++k)
        rects[k - 1] = rects[k];
    --count;
}

// Merges b into a by the first rule that applies; false when none does.
bool merge(mw_dirty_rect &a, const mw_dirty_rect &b) {
    if (contains(b, a)) {
        a = b;
        return true;
    }
    if (contains(a, b)) return true;
    // Same rows, overlapping or just touching: x 0 w 10 and x 10 w 5 become x 0 w 15, which covers
    // no extra pixel.
    if (a.y == b.y && a.h == b.h && a.x <= right(b) && b.x <= right(a)) {
        const uint64_t r = std::max(right(a), right(b));
        a.x = std::min(a.x, b.x);
        a.w = uint32_t(r - a.x);
        return true;
    }
    if (a.x == b.x && a.w == b.w && a.y <= bottom(b) && b.y <= bottom(a)) {
        const uint64_t btm = std::max(bottom(a), bottom(b));
        a.y = std::min(a.y, b.y);
        a.h = uint32_t(btm - a.y);
        return true;
    }
    const bool overlap = std::max(a.x, b.x) < std::min(right(a), right(b)) &&
                         std::max(a.y, b.y) < std::min(bottom(a), bottom(b));
    if (overlap) {
        // The bounding box may take in pixels neither rectangle had. That only copies more than
        // needed; changed pixels are never lost.
        const uint64_t r = std::max(right(a), right(b)), btm = std::max(bottom(a), bottom(b));
        a.x = std::min(a.x, b.x);
        a.y = std::min(a.y, b.y);
        a.w = uint32_t(r - a.x);
        a.h = uint32_t(btm - a.y);
        return true;
    }
    return false;
}

} // namespace

int mw_dirty_bands_init(mw_dirty_bands *t, uint32_t width, uint32_t height, uint32_t band_height) {
    if (!t) return -1;
    *t = mw_dirty_bands{};
    // Spans are stored in 16 bits, so a right edge equal to the width must fit in 65535.
    if (width == 0 || width > 65535 || height == 0 || band_height == 0) return -1;
    // Rounded up, so a last partial band counts: height 100 with bands of 16 gives 7.
    const uint64_t bands = (uint64_t(height) + band_height - 1) / band_height;
    if (bands > MW_DIRTY_MAX_BANDS) return -1;
    t->width = width;
    t->height = height;
    t->band_height = band_height;
    t->band_count = uint32_t(bands);
    mw_dirty_bands_clear_current(t);
    return 0;
}

void mw_dirty_bands_clear_current(mw_dirty_bands *t) {
    if (!t) return;
    for (uint32_t b = 0; b < MW_DIRTY_MAX_BANDS; ++b) {
        t->current_min[b] = kCleanMin;
        t->current_max[b] = kCleanMax;
    }
}

void mw_dirty_bands_add_rect(mw_dirty_bands *t, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!t || w == 0 || h == 0 || t->band_count == 0 || x >= t->width || y >= t->height) return;
    const uint32_t r = uint32_t(std::min<uint64_t>(uint64_t(x) + w, t->width));
    const uint32_t btm = uint32_t(std::min<uint64_t>(uint64_t(y) + h, t->height));
    // The last row is btm - 1, so an edge on a band boundary does not dirty the next band: y 10, h
    // 10 with bands of 8 ends at row 19 and marks bands 1 and 2.
    for (uint32_t b = y / t->band_height; b <= (btm - 1) / t->band_height; ++b) {
        t->current_min[b] = std::min<uint16_t>(t->current_min[b], uint16_t(x));
        t->current_max[b] = std::max<uint16_t>(t->current_max[b], uint16_t(r));
    }
}

void mw_dirty_bands_add_all(mw_dirty_bands *t) {
    if (!t || t->band_count == 0) return;
    for (uint32_t b = 0; b < t->band_count; ++b) {
        t->current_min[b] = 0;
        t->current_max[b] = std::max<uint16_t>(t->current_max[b], uint16_t(t->width));
    }
}

void mw_dirty_bands_commit(mw_dirty_bands *t, uint64_t identity) {
    // Identity 0 marks an empty history slot. The early return also keeps the current spans, so
    // they go into the next accepted commit.
    if (!t || identity == 0 || t->band_count == 0) return;
    const int32_t e = t->next;
    t->history_identity[e] = identity;
    for (uint32_t b = 0; b < MW_DIRTY_MAX_BANDS; ++b) {
        t->history_min[e][b] = t->current_min[b];
        t->history_max[e][b] = t->current_max[b];
    }
    // The ring overwrites its oldest entry once full.
    t->next = (e + 1) % int32_t(MW_DIRTY_HISTORY);
    mw_dirty_bands_clear_current(t);
}

int mw_dirty_bands_rects(const mw_dirty_bands *t, uint64_t from, uint64_t to, mw_dirty_rect *rects,
                         uint32_t capacity, double *fraction) {
    if (fraction) *fraction = -1;
    if (!t || from == 0 || to == 0 || t->band_count == 0) return -1;
    if (from == to) {
        if (fraction) *fraction = 0;
        return 0;
    }
    // Asked backwards the history cannot tell what changed; "nothing" would leave stale
    // pixels, so the answer is the whole frame.
    if (from > to) return -1;
    // A longer range cannot be wholly in the ring, so the search is skipped.
    if (to - from > MW_DIRTY_HISTORY) return -1;

    uint16_t lo[MW_DIRTY_MAX_BANDS], hi[MW_DIRTY_MAX_BANDS];
    std::fill(lo, lo + MW_DIRTY_MAX_BANDS, kCleanMin);
    std::fill(hi, hi + MW_DIRTY_MAX_BANDS, kCleanMax);
    for (uint64_t id = from + 1; id <= to; ++id) {
        int found = -1;
        for (uint32_t e = 0; e < MW_DIRTY_HISTORY && found < 0; ++e)
            if (t->history_identity[e] == id) found = int(e);
        // One missing identity means unknown changes, so the whole range is given up; identities
        // must therefore be committed without gaps to be usable here.
        if (found < 0) return -1;
        for (uint32_t b = 0; b < t->band_count; ++b) {
            lo[b] = std::min(lo[b], t->history_min[found][b]);
            hi[b] = std::max(hi[b], t->history_max[found][b]);
        }
    }

    uint64_t area = 0;
    uint32_t n = 0;
    for (uint32_t b = 0; b < t->band_count; ++b) {
        if (lo[b] >= hi[b]) continue;
        const uint32_t y = b * t->band_height;
        // The last band may be cut short by the frame: height 100 with bands of 16 leaves 4 rows
        // from y 96.
        const uint32_t h = std::min(t->band_height, t->height - y);
        const mw_dirty_rect r{lo[b], y, uint32_t(hi[b] - lo[b]), h};
        area += uint64_t(r.w) * r.h;
        // Bands directly below with the same span extend the previous rectangle, so n counts
        // rectangles, not bands.
        if (n > 0 && rects[n - 1].x == r.x && rects[n - 1].w == r.w && bottom(rects[n - 1]) == y) {
            rects[n - 1].h += h;
            continue;
        }
        if (!rects || n >= capacity) return -1;
        rects[n++] = r;
    }
    const uint64_t frame = uint64_t(t->width) * t->height;
    // Set before the size test below, so a caller still learns the fraction when the list is
    // refused for covering too much.
    if (fraction) *fraction = double(area) / double(frame);
    // Above 60 percent of the frame the answer is -1; exactly 60 percent still gives rectangles.
    if (area * 10 > frame * 6) return -1;
    return int(n);
}

int mw_dirty_bands_rects_between(const mw_dirty_bands *t, uint64_t from, uint64_t to,
                                 mw_dirty_rect *rects, uint32_t capacity) {
    int n = mw_dirty_bands_rects(t, from, to, rects, capacity, nullptr);
    // A result of -1, 0 or 1 has nothing to join and passes through unchanged.
    if (n >= 2) n = int(mw_dirty_rects_coalesce(rects, uint32_t(n)));
    return n;
}

double mw_dirty_bands_fraction(const mw_dirty_bands *t, uint64_t from, uint64_t to) {
    // One slot per possible band, so the query cannot run out of room here.
    mw_dirty_rect scratch[MW_DIRTY_MAX_BANDS];
    double fraction = -1;
    mw_dirty_bands_rects(t, from, to, scratch, MW_DIRTY_MAX_BANDS, &fraction);
    return fraction;
}

uint32_t mw_dirty_rects_drop_contained(mw_dirty_rect *rects, uint32_t count) {
    if (!rects) return 0;
    uint32_t i = 0;
    while (i < count) {
        bool inside = false;
        // Of identical rectangles the earlier ones go and the last stays, since each test sees
        // only those still in the list.
        for (uint32_t k = 0; k < count && !inside; ++k)
            inside = k != i && contains(rects[k], rects[i]);
        if (inside)
            remove_at(rects, count, i); // the same position is examined again
        else
            ++i;
    }
    return count;
}

uint32_t mw_dirty_rects_coalesce(mw_dirty_rect *rects, uint32_t count) {
    count = mw_dirty_rects_drop_contained(rects, count);
    bool merged = true;
    // Each merge restarts the scan, because the grown rectangle may now meet one already passed
    // over. Every merge removes an entry, so the loop ends.
    while (merged) {
        merged = false;
        for (uint32_t a = 0; a < count && !merged; ++a) {
            for (uint32_t b = a + 1; b < count && !merged; ++b) {
                if (merge(rects[a], rects[b])) {
                    // b is always after a, so closing the gap leaves the merged rectangle in
                    // place.
                    remove_at(rects, count, b);
                    merged = true;
                }
            }
        }
    }
    return count;
}
