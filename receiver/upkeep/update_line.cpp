/*
 * Keeps one status line and its change counter. The step, download and read functions pass their
 * changes through mw_update_line_set, which ignores identical values, so callers may report as
 * often as they like and serial moves just when the line differs. Reading can itself change the
 * line, because an old failure is dropped at that moment.
 */
#include "receiver/upkeep/update_line.h"

#include <cstring>

namespace {
constexpr int64_t kFailureShown = 600;
} // namespace

void mw_update_line_set(mw_update_line_keeper *k, int state, int step, float progress,
                        const char *version, int64_t now) {
    if (!k) return;
    char v[32] = {};
    if (version) {
        size_t n = strnlen(version, sizeof v - 1);
        memcpy(v, version, n);
    }
    mw_update_line &l = k->line;
    // A repeated identical failure returns here too, so failed_at keeps the time of the first one.
    if (l.state == state && l.step == step && l.progress == progress && strcmp(l.version, v) == 0)
        return;
    l.state = state;
    l.step = step;
    l.progress = progress;
    memcpy(l.version, v, sizeof v);
    l.serial++;
    if (state == MW_UPDATE_LINE_FAILED) k->failed_at = now;
}

void mw_update_line_step(mw_update_line_keeper *k, int step, int64_t now) {
    // Installing starts above the 0.85 a full download reaches, so the bar moves on from there.
    float progress = step == 1 ? 0.9f : step == 2 ? 1.0f : 0.0f;
    mw_update_line_set(k, MW_UPDATE_LINE_UPDATING, step, progress, "", now);
}

void mw_update_line_fetched(mw_update_line_keeper *k, uint64_t received, uint64_t expected,
                            int64_t now) {
    if (!k || k->line.state != MW_UPDATE_LINE_UPDATING || k->line.step != 0) return;
    unsigned percent = 0;
    if (expected) {
        // Widened because received * 85 could overflow 64 bits. Example: 50 of 100 bytes gives
        // 42.5, cut to 42, so progress is 0.42.
        unsigned __int128 got = received < expected ? received : expected;
        percent = (unsigned)(got * 85 / expected);
    }
    mw_update_line_set(k, MW_UPDATE_LINE_UPDATING, 0, (float)percent / 100.0f, "", now);
}

mw_update_line mw_update_line_read(mw_update_line_keeper *k, int64_t now) {
    if (!k) return {};
    if (k->line.state == MW_UPDATE_LINE_FAILED && now - k->failed_at >= kFailureShown)
        mw_update_line_set(k, MW_UPDATE_LINE_NONE, 0, 0, "", now);
    return k->line;
}
