/*
 * Turns environment text and a few support files into one filled-in switch structure. Small
 * helpers give each kind of text a fixed meaning for unset, malformed and out-of-range values, and
 * the reader applies them in sequence. The sequence matters because later switches are derived
 * from earlier ones: paced flips decide latest, latest decides two queues, and those decide
 * dejitter, the pacer and the snapshot count.
 */
#include "receiver/present/tile_switches.h"

#include "receiver/intake/fs_switches.h"
#include "receiver/present/flip_park.h"
#include "shared/support_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

struct Env {
    mw_env_lookup lookup;
    void *ctx;
    const char *operator()(const char *name) const {
        return lookup ? lookup(ctx, name) : std::getenv(name);
    }
};

bool exactly(const char *v, const char *text) {
    return v && std::strcmp(v, text) == 0;
}

// Unset, empty or any other text counts as on; only exactly "0" turns the switch off.
bool on_unless_zero(const char *v) {
    return !exactly(v, "0");
}

// A missing home or a path that cannot be built in the buffer counts as no file, so the switch
// stays off.
bool support_file_exists(const char *home, const char *name) {
    char path[4096];
    if (!home || !*home || mw_cfg_support_path(home, name, path, sizeof path) != 0) return false;
    return access(path, F_OK) == 0;
}

// The C library's plain conversion: a text that does not start with a number gives 0.
double decimal(const char *v) {
    return v ? std::strtod(v, nullptr) : 0;
}

// A whole decimal integer, or `fallback`.
long integer(const char *v, long fallback) {
    if (!v || !*v) return fallback;
    char *end = nullptr;
    // strtol reports overflow only through errno, so it is cleared first to keep an older error
    // from rejecting a good number.
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    // The whole text must be a number: "3" gives 3, while "3x" or an overflowing value gives the
    // fallback.
    if (errno || end == v || *end) return fallback;
    return n;
}

// Works in seconds but logs milliseconds. A flip lead of "20" arrives as 0.020, exceeds 0.014 and
// becomes 14 ms.
double clamp_logged(double value, double lo, double hi, const char *name, FILE *log) {
    if (value >= lo && value <= hi) return value;
    // value != value is true only for NaN, which strtod can return for the text "nan"; it takes
    // the lower bound.
    const double kept = value < lo || value != value ? lo : hi;
    std::fprintf(log, "[tile] %s %.3f ms out of range: %.3f ms used\n", name, value * 1000,
                 kept * 1000);
    return kept;
}

} // namespace

mw_tile_switches mw_tile_switches_read(const char *home, bool pool, mw_env_lookup lookup,
                                       void *lookup_ctx, FILE *log) {
    const Env env{lookup, lookup_ctx};
    if (!log) log = stderr;
    mw_tile_switches s;
    // Here the variable beats the support file both ways: "0" keeps the probe off even when the
    // file exists.
    const char *probe = env("MW_RECEIVER_LATENCY_PROBE");
    if (exactly(probe, "1"))
        s.latency_probe = true;
    else if (exactly(probe, "0"))
        s.latency_probe = false;
    else
        s.latency_probe = support_file_exists(home, "latency-probe");
    if (s.latency_probe) std::fprintf(log, "[tile] latency probe on (top and bottom codes)\n");
    s.hw_cursor = on_unless_zero(env("MW_RECEIVER_HW_CURSOR"));
    s.paced_flips = exactly(env("MW_RECEIVER_TILE_PACED"), "1");
    if (const char *v = env("MW_RECEIVER_FLIP_LEAD_MS"))
        s.flip_lead = clamp_logged(decimal(v) / 1000, 0.002, 0.014, "flip lead", log);
    // With MW_RECEIVER_TILE_PACED=1 this is false whatever its own variable says, and two_queues,
    // dejitter, pacer and scheduled all end up false with it.
    s.latest = on_unless_zero(env("MW_RECEIVER_TILE_LATEST")) && !s.paced_flips;
    s.interval_lock = on_unless_zero(env("MW_RECEIVER_INTERVAL_LOCK"));
    const long depth = integer(env("MW_RECEIVER_TILE_PENDING"), 2);
    s.pending_depth_default = depth >= 1 && depth <= 3 ? int(depth) : 2;
    s.two_queues = s.latest && !exactly(env("MW_RECEIVER_TILE_QUEUES"), "1");
    s.dejitter = s.two_queues && exactly(env("MW_RECEIVER_TILE_DEJITTER"), "1");
    // A pool kind takes 7, matching MW_TILE_SLOTS, even in one-queue operation.
    s.snapshot_count = pool ? 7 : s.two_queues ? 5 : 3;
    s.snapshot_dirty = on_unless_zero(env("MW_RECEIVER_SNAP_DIRTY"));
    // Either source is enough, so "0" in the variable does not override the file.
    s.snapshot_verify = exactly(env("MW_RECEIVER_SNAP_VERIFY"), "1") ||
                        support_file_exists(home, "snap-verify");
    if (s.snapshot_verify) std::fprintf(log, "[tile] snapshot verify requested\n");
    s.pacer = s.two_queues && !s.dejitter;
    const char *pace = env("MW_RECEIVER_TILE_PACE");
    s.pace_kind = exactly(pace, "1") ? 1 : exactly(pace, "2") ? 2 : 0;
    const double slack = decimal(env("MW_RECEIVER_TILE_SMOOTH_MS"));
    // Given in milliseconds, kept in seconds: "8" gives 0.008, while unset, zero, negative or
    // non-numeric text gives 0.016.
    s.smooth_slack = slack > 0 ? slack / 1000 : 0.016;
    const double phase = decimal(env("MW_RECEIVER_TILE_PACE_PHASE"));
    s.pace_phase = phase > 0 && phase < 1 ? phase : 0.95;
    s.queue_lead = 0.010;
    char buffer[MW_FS_TEXT_SIZE];
    const char *rule = mw_fs_switch_text(home, "replace-rule", env("MW_RECEIVER_REPLACE_RULE"),
                                         buffer);
    s.replace_rule = rule && mw_replace_rule_is_later_vblank(rule) ? 1 : 0;
    s.scheduled = s.latest && exactly(env("MW_RECEIVER_TILE_SCHEDULE"), "1");
    const double pct = decimal(env("MW_RECEIVER_TILE_SCHEDULE_PCT"));
    // Out-of-range percentages fall back to 95 and are not clamped: "40" gives 95, not 50.
    s.schedule_pct = pct >= 50 && pct <= 100 ? pct : 95;
    if (const char *v = env("MW_RECEIVER_TILE_SCHEDULE_MARGIN_MS"))
        s.schedule_margin = clamp_logged(decimal(v) / 1000, 0, 0.020, "schedule margin", log);
    s.open_frame_guard = on_unless_zero(env("MW_RECEIVER_OPEN_FRAME_GUARD"));
    s.vsync = on_unless_zero(env("MW_RECEIVER_TILE_VSYNC")) && !s.paced_flips;
    const long drawables = integer(env("MW_RECEIVER_TILE_DRAWABLES"), 0);
    s.drawables = drawables == 2 || drawables == 3 ? int(drawables) : 0;
    s.direct = exactly(env("MW_RECEIVER_TILE_DIRECT"), "1");
    return s;
}
