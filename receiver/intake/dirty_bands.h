// The dirty-band tracker: per horizontal band of a frame, the span of columns that changed,
// kept for the last 32 frames under their identities, so that a reader can ask which
// rectangles changed between two frames. An answer of -1 means "take the whole frame".
#pragma once

#include <cstdint>

inline constexpr uint32_t MW_DIRTY_MAX_BANDS = 256;
inline constexpr uint32_t MW_DIRTY_HISTORY = 32;

struct mw_dirty_rect {
    uint32_t x, y, w, h;
};

struct mw_dirty_bands {
    uint32_t width;                              // 1-65535
    uint32_t height;                             // >= 1
    uint32_t band_height;                        // >= 1
    uint32_t band_count;                         // ceil(height / band_height), at most 256
    int32_t next;                                // history entry written next
    uint64_t history_identity[MW_DIRTY_HISTORY]; // 0 = empty
    uint16_t history_min[MW_DIRTY_HISTORY][MW_DIRTY_MAX_BANDS];
    uint16_t history_max[MW_DIRTY_HISTORY][MW_DIRTY_MAX_BANDS];
    // Spans of the frame being built; a band is clean when min >= max (65535 and 0).
    uint16_t current_min[MW_DIRTY_MAX_BANDS];
    uint16_t current_max[MW_DIRTY_MAX_BANDS];
};

int mw_dirty_bands_init(mw_dirty_bands *t, uint32_t width, uint32_t height, uint32_t band_height);
void mw_dirty_bands_add_rect(mw_dirty_bands *t, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void mw_dirty_bands_add_all(mw_dirty_bands *t);
// Makes every current band clean without touching the history.
void mw_dirty_bands_clear_current(mw_dirty_bands *t);
void mw_dirty_bands_commit(mw_dirty_bands *t, uint64_t identity);

// Rectangles changed after frame `from` up to and including frame `to`: their count, or -1
// when unknown, too far apart, more than 60% of the frame, more than `capacity`, or asked
// backwards. `fraction` (optional) receives the dirty share, -1 when unknown.
int mw_dirty_bands_rects(const mw_dirty_bands *t, uint64_t from, uint64_t to, mw_dirty_rect *rects,
                         uint32_t capacity, double *fraction);
// As mw_dirty_bands_rects, coalesced when two or more.
int mw_dirty_bands_rects_between(const mw_dirty_bands *t, uint64_t from, uint64_t to,
                                 mw_dirty_rect *rects, uint32_t capacity);
// The dirty share between two frames, -1 when unknown.
double mw_dirty_bands_fraction(const mw_dirty_bands *t, uint64_t from, uint64_t to);

uint32_t mw_dirty_rects_drop_contained(mw_dirty_rect *rects, uint32_t count);
uint32_t mw_dirty_rects_coalesce(mw_dirty_rect *rects, uint32_t count);
