/*
 * Turns the support files, the environment and the kind of cable into the settings that the
 * present code reads. A reload goes through the switches step by step; a step compares what it
 * read with the value in force, and stores and logs only a change. The present mode comes last:
 * its text is parsed once and spread over the apply functions, with the pace kind as the final
 * one. Settings are written between mw_present_config_open and mw_present_config_close. The
 * process-wide record behind g() also serves the window level under system prompts and the timing
 * report, which reads the counters and clears them.
 */
#include "receiver/present/present_switches.h"

#include "platform/dispatch/dispatch.h"
#include "receiver/base/clocks.h"
#include "receiver/base/neighbour_ops.h"
#include "receiver/base/switches.h"
#include "receiver/intake/present_glue.h"
#include "receiver/link/clock_sync.h"
#include "receiver/present/diag_switches.h"
#include "receiver/present/edr_strip.h"
#include "receiver/present/present_handlers.h"
#include "receiver/present/present_plan.h"
#include "receiver/present/ready_path.h"
#include "receiver/present/tile_present.h"
#include "receiver/present/timing_report.h"
#include "receiver/present/timing_ring.h"
#include "receiver/present/two_queue_present.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Two steps, because the ring is set up by mw_timing_ring_init and not by a constructor. It also
// runs on a ring whose init failed, when timing_model_step lets go of its box.
void mw_tm_ring_deleter::operator()(mw_tm_ring *ring) const {
    if (!ring) return;
    mw_timing_ring_destroy(ring);
    delete ring;
}

namespace {

constexpr double kNoStraddleEvery = 10.0; // s between no-straddle counts
constexpr double kEdrSeconds = 10.0;
constexpr uint64_t kPromptLingerMs = 1000; // the picture stays under a prompt that just went

// The composite overlay: a 1 x 1 point window kept over the picture. This platform's compositor
// has no use for it, so it is a record of the window that would be up.
struct Overlay {
    bool up = false;
    double x = 0, y = 0, width = 1, height = 1;
    bool opaque = false, shadow = false, ignores_mouse = true;
    double white = 0, alpha = 0.02;
    int level = 1002;
    bool all_spaces = true, stationary = true, full_screen_auxiliary = true, in_cycle = false;
};

// has_time says whether level and at_ms were ever filled, since 0 is a possible value of both. on
// means that the log has announced the prompt and not yet its end.
struct Prompt {
    bool on = false;
    char owner[65] = {};
    int level = 0;
    bool has_time = false;
    uint64_t at_ms = 0;
};

// Indexes Globals::knob_state. A new knob goes before kKnobs and needs its own -1 in that array,
// where a missing initialiser would give 0.
enum Knob { kFlipPark, kHeldAt, kPlanReal, kLockHold, kNoStraddle, kPresentMode, kKnobs };

struct Globals {
    std::mutex mu; // the hooks (the rest belongs to the main thread)
    char last_text[64] = {};
    bool have_last = false;
    // The mode in force came from the kind of cable and not from the file; present_mode_step needs
    // this to know when to go back to fast.
    bool from_cable = false;
    Overlay overlay;
    std::atomic<bool> usb{false};
    // Negative while no counting period is running.
    double no_straddle_report_at = -1;
    bool edr_up = false;
    double edr_end = 0;
    Prompt prompt;
    mw_prompt_window_hooks hooks;
    // Stand in for the window when the matching hook is not set; guarded by mu like the hooks.
    int stored_level = 0, stored_shield = 0;
    int knob_state[kKnobs] = {-1, -1, -1, -1, -1, -1};
    std::atomic<bool> frame_store_logged{false};
    mw_clock_offset clock_offset{}; // main thread
    const mw_tile_presenter *drain_for = nullptr; // the presenter the timing drain belongs to
    const mw_tm_ring *drain_ring = nullptr;
    mw_timing_drain drain;
};

// Allocated once and never destroyed, so that code still running on other threads while the
// process exits finds the record intact.
Globals &g() {
    static Globals *globals = new Globals;
    return *globals;
}

// A switch file's text: opened (else absent), the bytes read within the cap (NUL-ended),
// whether the file ended within the cap, and whether a zero byte was among them.
struct Text {
    bool opened = false;
    char buf[64] = {};
    size_t length = 0;
    bool whole = false;
    bool zero = false;
};

// Reads at most cap bytes, and cap must stay below the 64 bytes of the buffer to leave room for
// the closing NUL; a larger cap reads as an absent file. With a cap of 15, a file of 15 bytes is
// whole and one of 16 is not, though its first 15 bytes are returned.
Text read_text(const char *path, size_t cap) {
    Text t;
    if (!path || !*path || cap >= sizeof t.buf) return t;
    // Any size: the cap below reads only the start and tells whether that was the whole.
    const int fd = mw_support_open(path, static_cast<size_t>(-1));
    if (fd < 0) return t;
    size_t n = 0;
    bool failed = false;
    while (n < cap) {
        const ssize_t r = read(fd, t.buf + n, cap - n);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            failed = true;
            break;
        }
        if (r == 0) break;
        n += size_t(r);
    }
    char extra;
    // When the cap was reached, one more byte is asked for: only a clean end of file makes the
    // text whole. An error in this extra read counts as not whole.
    t.whole = !failed && (n < cap || read(fd, &extra, 1) == 0);
    close(fd);
    // A read that failed halfway is reported as an absent file, so half a value is never parsed.
    if (failed) return t;
    t.opened = true;
    t.length = n;
    t.buf[n] = '\0';
    t.zero = std::memchr(t.buf, '\0', n) != nullptr;
    return t;
}

// A knob's file (through the registry hook), logging when it starts or stops overriding.
Text read_knob(mw_tile_presenter *p, Knob knob, const char *key, const char *name, size_t cap) {
    char path[1024] = {};
    // A path that cannot be built counts as an absent file. The log call is still made, so that a
    // knob which had been overriding is noted as having stopped.
    const bool have = mw_cfg_switch_file_path(p->home.c_str(), key, name, path, sizeof path) == 0;
    Text t = have ? read_text(path, cap) : Text{};
    mw_cfg_log_switch_change(p->log, &g().knob_state[knob], key, path, t.opened);
    return t;
}

Text read_plain(mw_tile_presenter *p, const char *name, size_t cap) {
    char path[1024];
    if (mw_cfg_support_path(p->home.c_str(), name, path, sizeof path) != 0) return {};
    return read_text(path, cap);
}

void remove_plain(mw_tile_presenter *p, const char *name) {
    char path[1024];
    if (mw_cfg_support_path(p->home.c_str(), name, path, sizeof path) == 0) unlink(path);
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Values that are not numbers count as changed.
bool differs(double a, double b) {
    return !(a == b);
}

// Brackets a change of settings for as long as the object lives, which closes it on every return
// path. The steps create it after their comparison, so a reload that finds nothing new opens
// nothing. A copy would close the same settings twice, hence no copying.
struct ConfigChange {
    mw_present_settings *s;
    explicit ConfigChange(mw_tile_presenter *p) : s(&p->modes) { mw_present_config_open(s); }
    ~ConfigChange() { mw_present_config_close(s); }
    ConfigChange(const ConfigChange &) = delete;
    ConfigChange &operator=(const ConfigChange &) = delete;
};

// A lookup given in the config replaces the process environment entirely: when it answers null,
// getenv is not asked.
const char *env_text(mw_tile_presenter *p, const char *name) {
    return p->config.env ? p->config.env(p->config.env_ctx, name) : std::getenv(name);
}

// The de-jitter and playout kinds depend on this thread; mw_present_mode_apply falls back to fast
// when it is absent.
bool two_queue_thread_running(const mw_tile_presenter *p) {
    return p->sw.two_queues && !p->sw.paced_flips;
}

// ---- the reload's steps ---------------------------------------------------------------------

void flip_park_step(mw_tile_presenter *p) {
    const Text t = read_knob(p, kFlipPark, "flipPark", "flip-park", 63);
    // An absent file and one longer than 63 bytes both give 0, which is off.
    const double phase = t.opened && t.whole ? mw_flip_park_parse(t.buf) : 0.0;
    if (!differs(phase, p->modes.flip_park_phase.load())) return;
    ConfigChange change(p);
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        // The sequence goes up once before and once after the rewrite, so a reader that compares
        // it around its own read can notice that the park changed meanwhile. The phase is stored
        // under the same lock as the park it belongs to.
        p->park.sequence.fetch_add(1, std::memory_order_acq_rel);
        mw_flip_park_init(&p->park, phase);
        p->park.sequence.fetch_add(1, std::memory_order_acq_rel);
        p->modes.flip_park_phase.store(phase);
    }
    if (phase > 0)
        std::fprintf(p->log,
                     "[tile] flip park on: the present planners' refresh grid follows the real "
                     "flips, each flip %.2f of a refresh after its vblank\n",
                     phase);
    else
        std::fprintf(p->log, "[tile] flip park off: the present planners use the display link's "
                             "refresh grid\n");
}

void lock_hold_step(mw_tile_presenter *p) {
    // The cap of 15 bytes is also the longest text mw_lock_hold_parse accepts. Anything it refuses
    // gives 0, the same as no file.
    const Text t = read_knob(p, kLockHold, "lockHold", "lock-hold", 15);
    const double ms = t.opened ? mw_lock_hold_parse(t.buf, t.length, t.whole) : 0.0;
    if (!differs(ms, p->modes.lock_hold_ms.load())) return;
    ConfigChange change(p);
    p->modes.lock_hold_ms.store(ms);
    if (ms > 0)
        std::fprintf(p->log,
                     "[tile] phase lock: holds a later base %.0f ms after a forced late step "
                     "(support file lock-hold)\n",
                     ms);
    else
        std::fprintf(p->log, "[tile] phase lock: no hold after a forced late step (as before)\n");
}

void no_straddle_step(mw_tile_presenter *p, double now) {
    const Text t = read_knob(p, kNoStraddle, "noStraddle", "no-straddle", 15);
    const bool on = t.opened && mw_switch_on_text(t.buf, t.length, t.whole);
    Globals &gl = g();
    // While the switch is on, the count is reported at most once in ten seconds. The first pass
    // only empties the counter and starts the period without a line, so the first report does not
    // include commits held before it.
    if (on && (gl.no_straddle_report_at < 0 || now - gl.no_straddle_report_at >= kNoStraddleEvery)) {
        const uint32_t held = p->modes.no_straddle_held.exchange(0);
        if (gl.no_straddle_report_at >= 0)
            std::fprintf(p->log, "[tile] no-straddle: %u commits held past a flip in %.0f s\n",
                         held, now - gl.no_straddle_report_at);
        gl.no_straddle_report_at = now;
    }
    if (on == (p->modes.no_straddle.load() != 0)) return;
    ConfigChange change(p);
    p->modes.no_straddle.store(on ? 1 : 0);
    // The next time the switch goes on, counting starts a new period instead of reporting across
    // the time it was off.
    if (!on) gl.no_straddle_report_at = -1;
    std::fprintf(p->log, "[tile] no-straddle %s\n",
                 on ? "on: a scheduled present whose copy would straddle the next flip is "
                      "committed after it (support file no-straddle)"
                    : "off (as before)");
}

void timing_model_step(mw_tile_presenter *p) {
    const Text t = read_plain(p, "timing-model", 15);
    const bool on = t.opened && mw_switch_on_text(t.buf, t.length, t.whole);
    mw_present_settings &m = p->modes;
    // The ring is made when the model is first switched on and kept when it goes off again, so a
    // reader that already loaded the pointer does not lose the ring under it.
    if (on && !m.timing_box) {
        std::unique_ptr<mw_tm_ring, mw_tm_ring_deleter> box(new (std::nothrow) mw_tm_ring);
        // The pointer is published only after init succeeded. If the allocation or init fails, the
        // model stays off and the next reload tries again.
        if (box && mw_timing_ring_init(box.get()) == 0) {
            m.timing_ring.store(box.get());
            m.timing_box = std::move(box);
        }
    }
    const int model = on && m.timing_box ? 1 : 0;
    if (model == m.timing_model.load()) return;
    ConfigChange change(p);
    m.timing_model.store(model);
    std::fprintf(p->log, "[tile] timing model %s\n",
                 model ? "on: present attempts recorded (the pacer threads and direct submission "
                         "only counted), observe only (support file timing-model)"
                       : "off (nothing recorded)");
}

void plan_real_step(mw_tile_presenter *p, bool on) {
    if (on == (p->modes.plan_real.load() != 0)) return;
    ConfigChange change(p);
    p->modes.plan_real.store(on ? 1 : 0);
    std::fprintf(p->log, "[tile] phase lock: earliest refresh %s\n",
                 on ? "by the real flip (the copy + 0.7 ms latch + the park's lead; support file "
                      "plan-real)"
                    : "by the present GPU time + 0.9 ms (as before)");
}

void held_at_step(mw_tile_presenter *p, double held) {
    if (!differs(held, p->modes.held_at.load())) return;
    ConfigChange change(p);
    p->modes.held_at.store(held);
    if (held > 0)
        std::fprintf(p->log,
                     "[tile] held presents: scheduled %.1f ms after the real flip before their "
                     "refresh (with the flip park on)\n",
                     held * 1000);
    else
        std::fprintf(p->log,
                     "[tile] held presents: scheduled at the middle of the refresh before\n");
}

void replace_rule_step(mw_tile_presenter *p) {
    const int rule = mw_tile_replace_rule_read(p->home.empty() ? nullptr : p->home.c_str(),
                                               env_text(p, "MW_RECEIVER_REPLACE_RULE"));
    // The change itself is made later on the present queue. A reload that comes before that still
    // sees the old rule and queues the block a second time; the block's own comparison makes the
    // repeat harmless.
    if (rule != p->replace_rule.load()) mw_tile_set_replace_rule(p, rule);
}

// The strip is made and checked here, but no layer on this platform shows extended range: the
// screen values read 1.00 and the texture is not put on the screen.
void edr_step(mw_tile_presenter *p, double now) {
    Globals &gl = g();
    constexpr double kScreenNow = 1.0, kScreenPotential = 1.0;
    // While the test is up, each reload logs the screen values. After ten seconds the request file
    // is removed as well, or the next reload would start the test again.
    if (gl.edr_up) {
        std::fprintf(p->log, "[tile] EDR test: showing; screen EDR now %.2f (potential %.2f)\n",
                     kScreenNow, kScreenPotential);
        if (now >= gl.edr_end) {
            gl.edr_up = false;
            remove_plain(p, "edr-test");
            std::fprintf(p->log, "[tile] EDR test: done\n");
        }
        return;
    }
    if (!p->showing.load()) return;
    char path[1024];
    struct stat st;
    if (mw_cfg_support_path(p->home.c_str(), "edr-test", path, sizeof path) != 0 ||
        stat(path, &st) != 0)
        return;
    // Direct mode draws the picture into the view's own layer: there is nothing to put it on.
    mw_gpu_texture *texture =
        p->sw.direct || !p->device ? nullptr
                                   : mw_gpu_texture_new(p->device, MW_GPU_BGR10A2_UNORM,
                                                        MW_EDR_STRIP_WIDTH, MW_EDR_STRIP_HEIGHT,
                                                        MW_GPU_STORAGE_SHARED);
    std::vector<uint32_t> pixels;
    if (texture) pixels.resize(size_t(MW_EDR_STRIP_WIDTH) * MW_EDR_STRIP_HEIGHT);
    // The comma runs the fill first and then tests only the result of the write; both are reached
    // only with a texture and pixels in hand. The row length is the width times 4, as a BGR10A2
    // pixel takes four bytes.
    if (!texture || pixels.empty() ||
        (mw_edr_strip_fill(pixels.data()),
         mw_gpu_texture_write(texture, 0, 0, MW_EDR_STRIP_WIDTH, MW_EDR_STRIP_HEIGHT,
                              pixels.data(), MW_EDR_STRIP_WIDTH * 4) != 0)) {
        if (texture) mw_gpu_texture_release(texture);
        // The request is removed after a failure too, so that it is not tried again on every
        // reload.
        unlink(path);
        return;
    }
    mw_gpu_texture_release(texture);
    gl.edr_up = true;
    gl.edr_end = now + kEdrSeconds;
    std::fprintf(p->log,
                 "[tile] EDR test: strip on (PQ ramp 0-1000 nits; blocks "
                 "100/150/188/250/400/1000 nits); screen EDR now %.2f (potential %.2f)\n",
                 kScreenNow, kScreenPotential);
}

// A present-mode file wins over the cable. Without one the mode follows the cable, if
// mw_present_mode_resolve_auto has a text for it, and without a home directory the file is not
// looked for at all.
void present_mode_step(mw_tile_presenter *p) {
    Globals &gl = g();
    const Text t = p->home.empty() ? Text{}
                                   : read_knob(p, kPresentMode, "presentMode", "present-mode", 63);
    const char *file = t.opened ? t.buf : nullptr;
    const char *text = mw_present_mode_resolve_auto(file, gl.usb.load());
    bool cable = false;
    if (!text) {
        // Neither file nor cable asks for a mode. One that the cable had set is replaced by fast,
        // once, since from_cable is cleared here; one that came from elsewhere stays in force.
        if (!gl.from_cable) return;
        gl.from_cable = false;
        text = "fast";
    } else {
        cable = !file;
    }
    mw_present_mode_apply(p, text, cable);
}

// ---- applying a mode ------------------------------------------------------------------------

void output_switch(mw_tile_presenter *p, bool mw_output_switches::*field, bool on) {
    // ahead_lock guards the whole output_switches record. The function takes it by itself, so a
    // caller must not hold it.
    std::lock_guard<std::mutex> lock(p->ahead_lock);
    p->output_switches.*field = on;
}

// Touches only the settings of the chosen kind; those of the other kinds keep their last values
// until their kind is applied. The mode text gives milliseconds, while margin and slack are kept
// in seconds.
void apply_kind_settings(mw_tile_presenter *p, const mw_present_mode_config &c, int kind) {
    mw_present_settings &m = p->modes;
    if (kind == MW_PACE_PLAYOUT) {
        const int depth = int(c.playout_depth), automatic = int(c.playout_auto),
                  timed = int(c.playout_timed);
        if (depth != m.playout_depth.load() || automatic != m.playout_auto.load() ||
            timed != m.playout_timed.load()) {
            m.playout_depth.store(depth);
            m.playout_auto.store(automatic);
            m.playout_timed.store(timed);
            m.playout_primed.store(0);
            // A timed playout shares the percentile and margin with de-jitter and with scheduled
            // presents. There is one pair for all three, and the kind applied last has set it.
            if (timed) {
                std::lock_guard<std::mutex> lock(p->stats_lock);
                p->sw.schedule_pct = c.dj_pct;
                p->schedule_margin = c.dj_margin_ms / 1000;
            }
            std::fprintf(p->log, "[tile] playout depth %d%s%s\n", depth,
                         automatic ? ", catching up early (auto)" : "",
                         timed ? ", timed (each frame at its capture + D)" : "");
        }
    } else if (kind == MW_PACE_DJ) {
        std::unique_lock<std::mutex> lock(p->stats_lock);
        if (differs(c.dj_pct, p->sw.schedule_pct) ||
            differs(c.dj_margin_ms / 1000, p->schedule_margin)) {
            p->sw.schedule_pct = c.dj_pct;
            p->schedule_margin = c.dj_margin_ms / 1000;
            // Unlocked before the log is written, so that a slow log file does not hold up the
            // threads that need the statistics.
            lock.unlock();
            std::fprintf(p->log, "[tile] de-jitter: D = p%.1f of capture->ready + %.1f ms\n",
                         c.dj_pct, c.dj_margin_ms);
        }
    } else if (kind == MW_PACE_SMOOTH && c.smooth_ms > 0) {
        // A smooth_ms of 0 does not get here and leaves the slack as it is.
        std::lock_guard<std::mutex> lock(p->stats_lock); // the present queue reads it
        p->sw.smooth_slack = c.smooth_ms / 1000;
    }
}

void apply_depth(mw_tile_presenter *p, const mw_present_mode_config &c, int kind) {
    mw_present_settings &m = p->modes;
    // The adaptive depth exists in the fast kind only; a change to another kind switches it off
    // here and restores a fixed depth below.
    const int adaptive = kind == MW_PACE_FAST && c.fast_auto ? 1 : 0;
    if (adaptive != m.adaptive_depth.load()) {
        if (adaptive) {
            {
                std::lock_guard<std::mutex> lock(p->stats_lock);
                // Each switching on starts afresh: depth 1, a hold of 4 s and no hold running,
                // whatever an earlier adaptive period had learnt.
                m.adaptive_hold = 4.0;
                m.adaptive_hold_until = 0;
                m.adaptive_change_at = 0;
            }
            p->pending_depth.store(1);
        }
        m.adaptive_depth.store(adaptive);
        std::fprintf(p->log, "[tile] adaptive depth %s\n",
                     adaptive ? "on (1, 2 while frames miss the refresh)" : "off");
    }
    if (!adaptive) {
        // A depth of 0 in the mode means that none was given, and the default applies. When
        // adaptive depth ends while at 2 and the default is 1, this brings the depth back to 1.
        const int depth = c.fast_depth ? int(c.fast_depth) : p->sw.pending_depth_default;
        if (depth != p->pending_depth.load()) {
            p->pending_depth.store(depth);
            std::fprintf(p->log, "[tile] present pending -> %d\n", depth);
        }
    }
}

// Zero is the mark for no estimate yet: mw_schedule_delay_step then takes its next candidate whole
// instead of creeping down from the old value at 0.05 ms a step. It takes pending_lock, so the
// caller must not hold that lock.
void clear_schedule_delay(mw_tile_presenter *p) {
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    p->modes.schedule_delay = 0;
    p->last_schedule_delay = 0;
}

void apply_schedule(mw_tile_presenter *p, const mw_present_mode_config &c, int kind) {
    mw_present_settings &m = p->modes;
    const bool was = m.scheduled.load() != 0;
    // Scheduled presents need the fast kind and the latest switch, besides being asked for by the
    // mode or by the presenter's own switch. In the latter case the percentile and margin in force
    // are kept, as the mode gives none.
    const bool on = kind == MW_PACE_FAST && p->sw.latest && (c.schedule_on || p->sw.scheduled);
    if (c.schedule_on) {
        std::unique_lock<std::mutex> lock(p->stats_lock);
        if (differs(c.schedule_pct, p->sw.schedule_pct) ||
            differs(c.schedule_margin_ms / 1000, p->schedule_margin)) {
            p->sw.schedule_pct = c.schedule_pct;
            p->schedule_margin = c.schedule_margin_ms / 1000;
            // stats_lock is given up before clear_schedule_delay takes pending_lock, so the two
            // are not nested here. An estimate made with the old percentile and margin would be
            // misleading, hence the clearing.
            lock.unlock();
            clear_schedule_delay(p);
            // Logged only when schedules were on already; when they are just going on, the line at
            // the end carries the same numbers.
            if (was)
                std::fprintf(p->log,
                             "[tile] scheduled presents: D = p%.1f of capture->ready + %.1f ms\n",
                             c.schedule_pct, c.schedule_margin_ms);
        }
    }
    if (on == was) return;
    m.scheduled.store(on ? 1 : 0);
    clear_schedule_delay(p);
    double pct, margin;
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        pct = p->sw.schedule_pct;
        margin = p->schedule_margin;
    }
    std::fprintf(p->log, "[tile] scheduled presents %s (p%.1f + %.1f ms)\n", on ? "on" : "off",
                 pct, margin * 1000);
}

void apply_lock_and_catchup(mw_tile_presenter *p, const mw_present_mode_config &c, int kind) {
    mw_present_settings &m = p->modes;
    const int lock_on = kind == MW_PACE_FAST && c.lock_on ? 1 : 0;
    if (lock_on != m.lock_on.load() ||
        (lock_on && differs(c.lock_hysteresis_ms, m.lock_hysteresis_ms.load()))) {
        // The hysteresis is stored before the switch, so a pass that sees the lock go on also
        // finds its new value. The catch-up lead below is stored before its switch for the same
        // reason.
        m.lock_hysteresis_ms.store(c.lock_hysteresis_ms);
        m.lock_on.store(lock_on);
        std::fprintf(p->log, "[tile] phase lock %s (hysteresis %.1f ms)\n", lock_on ? "on" : "off",
                     c.lock_hysteresis_ms);
    }
    // Bursts only narrow where the lock applies, so without the lock the flag is 0 even if the
    // mode names it.
    const int burst = lock_on && c.lock_burst ? 1 : 0;
    if (burst != m.lock_burst.load()) {
        m.lock_burst.store(burst);
        std::fprintf(p->log, "[tile] phase lock %s\n",
                     burst ? "only inside full-screen bursts (+burst)" : "everywhere");
    }
    const int catchup = kind == MW_PACE_FAST && c.catchup_on ? 1 : 0;
    const double lead = c.catchup_ms / 1000;
    if (catchup != m.catchup_on.load() || (catchup && differs(lead, m.catchup_lead.load()))) {
        m.catchup_lead.store(lead);
        m.catchup_on.store(catchup);
        std::fprintf(p->log, "[tile] catch-up %s (lead %.1f ms)\n", catchup ? "on" : "off",
                     c.catchup_ms);
    }
}

void apply_composite(mw_tile_presenter *p, bool on) {
    Globals &gl = g();
    if (on == gl.overlay.up) return;
    p->modes.composite.store(on ? 1 : 0);
    if (on) {
        gl.overlay = Overlay{};
        gl.overlay.up = true;
        std::fprintf(p->log, "[tile] composite overlay on\n");
    } else {
        gl.overlay.up = false;
        std::fprintf(p->log, "[tile] composite overlay off\n");
    }
}

void apply_copies(mw_tile_presenter *p, const mw_present_mode_config &c) {
    bool full, verify, render;
    {
        // Copied out and compared without the lock, because output_switch takes ahead_lock itself
        // and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        full = p->output_switches.full_copies;
        verify = p->output_switches.copy_verify;
        render = p->output_switches.copy_render;
    }
    if (full != (c.full_copies != 0)) {
        output_switch(p, &mw_output_switches::full_copies, c.full_copies != 0);
        // Partial copies rely on what each drawable is known to hold. Resetting that record makes
        // the change of copy style start from nothing known.
        mw_output_pass_reset_content(p->output.get());
        std::fprintf(p->log, "[tile] drawable copies: %s\n",
                     c.full_copies ? "whole frame"
                                   : "rows changed since the drawable's frame (pdirty)");
    }
    if (verify != (c.copy_verify != 0)) {
        output_switch(p, &mw_output_switches::copy_verify, c.copy_verify != 0);
        std::fprintf(p->log, "[tile] drawable copy verify %s\n", c.copy_verify ? "on" : "off");
    }
    if (render != (c.copy_render != 0)) {
        output_switch(p, &mw_output_switches::copy_render, c.copy_render != 0);
        std::fprintf(p->log, "[tile] drawable copies %s\n",
                     c.copy_render ? "drawn (prender)" : "blitted where formats match");
    }
}

void apply_ahead(mw_tile_presenter *p, const mw_present_mode_config &c) {
    mw_present_settings &m = p->modes;
    if (c.ahead_invalid && !m.ahead_invalid_seen)
        std::fprintf(p->log, "[tile] invalid ahead token: expected ahead or ahead:<pct> (finite "
                             "0-100); ahead off\n");
    // Remembers the refusal, so the line above appears once and not on every reload; a valid text
    // arms it again.
    m.ahead_invalid_seen = c.ahead_invalid ? 1 : 0;
    const int mode = int(c.ahead_mode), given = int(c.ahead_pct_given);
    // The percentage counts as a change only when the mode gives one: without it, a different
    // default value alone is not announced.
    const bool changed = mode != m.ahead_mode.load() ||
                         (given && differs(c.ahead_pct, m.ahead_pct.load())) ||
                         given != m.ahead_pct_given.load();
    // The limit and its flag are stored before the mode, so that a reader which sees copying ahead
    // switched on finds the limit that goes with it.
    m.ahead_pct_given.store(given);
    m.ahead_pct.store(c.ahead_pct);
    m.ahead_mode.store(mode);
    output_switch(p, &mw_output_switches::copy_ahead, mode != 0);
    if (!changed) return;
    if (mode == 0) mw_tile_copy_ahead_reset(p);
    if (mode == 1 && given)
        std::fprintf(p->log,
                     "[tile] frames copied ahead (C12): on below %.6g%% dirty rows (ahead:%.6g; "
                     "unknown skips)\n",
                     c.ahead_pct, c.ahead_pct);
    else
        std::fprintf(p->log, "[tile] frames copied into the next drawable ahead of time (C12): %s\n",
                     mode == 2   ? "on, checked (aheadcheck: compared on the GPU, then a whole copy)"
                     : mode == 1 ? "on (ahead)"
                                 : "off");
}

void apply_format(mw_tile_presenter *p, const mw_present_mode_config &c) {
    if (!p->layer) return;
    // Ten-bit drawables need the deep copy pipeline. Asked for without it, the layer stays at, or
    // goes back to, eight bits.
    const bool deep_pipeline = p->intake && p->intake->config.deep_copy_pipeline;
    // 10-bit frames keep 10-bit drawables without the "10b" word: the intake switched the
    // layer to them with the frame, and an 8-bit drawable would cut the frame's codes.
    const bool ten = (c.ten_bit || (p->intake && p->intake->frame_deep.load())) && deep_pipeline;
    const mw_gpu_format want = ten ? MW_GPU_BGR10A2_UNORM : MW_GPU_BGRA8_UNORM;
    p->modes.ten_bit_drawables.store(ten ? 1 : 0);
    if (mw_display_layer_pixel_format(p->layer) == want) return;
    // A refused format leaves the layer and the copies as they were. The next application of the
    // mode compares again with the layer itself and so tries once more.
    if (mw_display_layer_set_pixel_format(p->layer, want) != 0) return;
    // Earlier copies were made in the old pixel format, so both the record of the drawables'
    // contents and the frames copied ahead are dropped.
    mw_output_pass_reset_content(p->output.get());
    mw_tile_copy_ahead_reset(p);
    std::fprintf(p->log, "[tile] drawable format -> %s\n", ten ? "BGR10A2 (10-bit)" : "BGRA8");
}

void apply_kind_change(mw_tile_presenter *p, int kind) {
    if (kind == p->pace_kind.load()) return;
    p->pace_kind.store(kind);
    mw_present_settings &m = p->modes;
    std::fprintf(p->log, "[tile] present mode -> %s\n", mw_pace_kind_name(kind));
    bool replan = false;
    {
        // The jitter record, the delay, the pending frame and the plan are changed in one hold of
        // pending_lock, so other holders of the lock see them either all before or all after the
        // change.
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        mw_arrival_jitter_reset(&p->jitter);
        if (kind == MW_PACE_PLAYOUT) m.playout_primed.store(0);
        if (kind == MW_PACE_DJ || kind == MW_PACE_PLAYOUT) {
            // The two-queue thread starts from what arrives next: nothing ready now is shown.
            mw_tile_mark_snapshots_shown(p);
            m.pacer_generation.fetch_add(1);
            // Cleared in place: clear_schedule_delay would lock pending_lock again, and this
            // thread already holds it.
            m.schedule_delay = 0;
            p->last_schedule_delay = 0;
        } else if (kind == MW_PACE_FAST) {
            m.pacer_generation.fetch_add(1);
            m.pending_frame = true;
            m.pending_since = mw_tile_now(p);
            // Only noted here; the new planning pass is asked for after the lock is released.
            replan = p->planned.planned != 0;
        }
    }
    if (replan) mw_tile_replan(p);
}

} // namespace

// ---- public ---------------------------------------------------------------------------------

bool mw_switch_on_text(const char *text, size_t length, bool whole) {
    // Accepts the word on in either case with blanks around it, and nothing else: " On" with a
    // newline is on, while "one", "on 1", an empty file and a text of more than 15 bytes are not.
    if (!text || !whole || length > 15 || std::memchr(text, '\0', length)) return false;
    size_t i = 0;
    while (i < length && blank(text[i]))
        ++i;
    // The length is tested before the two letters are read, so an empty or one-letter text is
    // refused without reading past its end.
    if (i + 2 > length || (text[i] != 'o' && text[i] != 'O') || (text[i + 1] != 'n' && text[i + 1] != 'N'))
        return false;
    for (i += 2; i < length; ++i)
        if (!blank(text[i])) return false;
    return true;
}

double mw_lock_hold_parse(const char *text, size_t length, bool whole) {
    // Takes one whole number from 1 to 5000 with white space around it. "250" with a newline gives
    // 250; "0", "6000", "2.5" and "-3" give 0, which means no hold. A value out of range is
    // refused, not clamped.
    if (!text || !whole || length > 15 || std::memchr(text, '\0', length)) return 0;
    size_t i = 0;
    while (i < length && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    long value = 0;
    size_t digits = 0;
    while (i < length && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Counts leading zeros as well, so "0000250" is refused. Six digits keep the value below a
        // million, and the sum cannot overflow.
        if (++digits > 6) return 0;
        value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (!digits) return 0;
    for (; i < length; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) return 0;
    return value >= 1 && value <= 5000 ? double(value) : 0;
}

// Makes an owner name fit for one log line: control bytes become question marks, so "a", newline,
// "b" turns into "a?b". At most 64 bytes are kept, and a null owner gives an empty text. Bytes
// from 0x80 up pass unchanged, which leaves UTF-8 letters intact.
void mw_prompt_owner_clean(const char *owner, char out[65]) {
    size_t n = 0;
    for (; owner && owner[n] && n < 64; ++n) {
        const unsigned char c = static_cast<unsigned char>(owner[n]);
        out[n] = c < 0x20 || c == 0x7f ? '?' : char(c);
    }
    out[n] = '\0';
}

// A file that can be opened decides alone, even against the environment: with later-vblank in the
// environment, a file with any other text, with a zero byte or with more than 63 bytes switches
// the rule off. The environment counts only when there is no home, no usable path or no file.
int mw_tile_replace_rule_read(const char *home, const char *env_text_value) {
    const int env = env_text_value && mw_replace_rule_is_later_vblank(env_text_value) ? 1 : 0;
    if (!home || !*home) return env;
    char path[1024];
    if (mw_cfg_support_path(home, "replace-rule", path, sizeof path) != 0) return env;
    const Text t = read_text(path, 63);
    if (!t.opened) return env;
    if (!t.whole || t.zero) return 0;
    return mw_replace_rule_is_later_vblank(t.buf) ? 1 : 0;
}

void mw_tile_set_replace_rule(mw_tile_presenter *p, int rule) {
    if (!p || !p->present_dispatch || p->closed.load()) return;
    mw_queue_async(p->present_dispatch, mw_tile_guarded_block(p->intake, [p, rule] {
                       // Asked again, since the presenter may have been closed between the
                       // queueing and the run of the block.
                       if (p->closed.load()) return;
                       const int old = p->replace_rule.load();
                       if (old == rule) return;
                       // Turning off starts planning afresh. Turning on keeps the plan in
                       // force: the ready path aims the next frames from the lock as the
                       // planner holds it now, not from a copy left by an older present.
                       if (!rule) mw_tile_reset_planning(p);
                       {
                           ConfigChange change(p);
                           // The copies for the ready path and the rule that makes it use them
                           // change in one hold of pending_lock. With the rule stored first, the
                           // ready path could aim a frame from outdated copies.
                           std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
                           if (rule) mw_tile_plan_publish(p);
                           p->replace_rule.store(rule);
                       }
                       std::fprintf(p->log, "[tile] replacement rule %s\n",
                                    rule ? "later-vblank" : "off (latest frame wins)");
                       // Asked for after the inner scope, when pending_lock is free and the
                       // settings are closed again.
                       mw_tile_replan(p);
                   }));
}

void mw_tile_copy_ahead_reset(mw_tile_presenter *p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        // Raised under ahead_lock and before the clearing, so the new generation is already in
        // force when the copies made ahead are dropped.
        p->modes.ahead_generation.fetch_add(1);
    }
    mw_tile_ahead_clear(p);
}

void mw_present_mode_apply(mw_tile_presenter *p, const char *text, bool from_cable) {
    if (!p || !text) return;
    Globals &gl = g();
    gl.from_cable = from_cable;
    // last_text keeps 63 characters and the NUL, so no more than 63 are compared; otherwise a
    // longer text would look new on every reload. The result only decides whether the settings are
    // opened and closed around the work. The apply functions run each time and put back a value
    // that has drifted, such as the pending depth or the drawable format.
    const bool changed = !gl.have_last || std::strncmp(gl.last_text, text, 63) != 0;
    if (changed) {
        std::snprintf(gl.last_text, sizeof gl.last_text, "%s", text);
        gl.have_last = true;
        mw_present_config_open(&p->modes);
    }
    mw_present_mode_config c;
    mw_present_mode_parse(text, &c);
    int kind = int(c.pace_kind);
    // These two kinds are served by the two-queue thread. Where it does not run, nothing would
    // present their frames, so the mode is applied as fast, and the steps below get the corrected
    // kind.
    if ((kind == MW_PACE_DJ || kind == MW_PACE_PLAYOUT) && !two_queue_thread_running(p))
        kind = MW_PACE_FAST;
    apply_kind_settings(p, c, kind);
    apply_depth(p, c, kind);
    apply_schedule(p, c, kind);
    apply_lock_and_catchup(p, c, kind);
    apply_composite(p, c.composite != 0);
    if (p->gpu_gate.load() != (c.gpu_gate != 0)) {
        p->gpu_gate.store(c.gpu_gate != 0);
        std::fprintf(p->log, "[tile] present gate opens at %s\n",
                     c.gpu_gate ? "GPU completion (gpugate)" : "the presented callback");
    }
    apply_copies(p, c);
    apply_ahead(p, c);
    const double gap = c.flip_gap_ms / 1000;
    if (differs(gap, p->modes.flip_gap.load())) {
        p->modes.flip_gap.store(gap);
        std::fprintf(p->log, "[tile] flip gap %s (%.1f ms)\n", gap > 0 ? "on" : "off",
                     c.flip_gap_ms);
    }
    apply_format(p, c);
    if (int(c.round_robin) != p->modes.round_robin.load()) {
        p->modes.round_robin.store(int(c.round_robin));
        std::fprintf(p->log, "[tile] snapshot slots: %s\n",
                     c.round_robin ? "round-robin" : "skip stuck presents");
    }
    // The kind changes last, when the depth, schedule, lock and format that belong to it are
    // already stored. Threads that act on the new kind then find its settings in place.
    apply_kind_change(p, kind);
    if (changed) mw_present_config_close(&p->modes);
}

void mw_present_switches_reload_for(mw_tile_presenter *p) {
    if (!p) return;
    const double now = mw_tile_now(p);
    // Without a home directory there are no files to read. Only the replacement rule from the
    // environment and the mode that follows the cable remain.
    if (!p->home.empty()) {
        flip_park_step(p);
        const Text held_text = read_knob(p, kHeldAt, "heldAt", "held-at", 63);
        const double held = held_text.opened && held_text.whole && !held_text.zero
                                ? mw_held_at_parse(held_text.buf)
                                : 0.0;
        const Text plan_text = read_knob(p, kPlanReal, "planReal", "plan-real", 15);
        const bool plan_real =
            plan_text.opened && mw_switch_on_text(plan_text.buf, plan_text.length, plan_text.whole);
        lock_hold_step(p);
        no_straddle_step(p, now);
        timing_model_step(p);
        plan_real_step(p, plan_real);
        held_at_step(p, held);
    }
    replace_rule_step(p);
    if (!p->home.empty() && p->sw.pacer) edr_step(p, now);
    present_mode_step(p);
}

void mw_present_switches_reload(void) {
    mw_present_switches_reload_for(mw_tile_presenter_current());
}

void mw_tile_set_cable_usb(bool usb) {
    mw_tile_presenter *p = mw_tile_presenter_current();
    if (!p) return;
    // The exchange stores and compares in one step, so repeated calls with the same cable log
    // nothing. The mode itself changes at the next reload, when present_mode_step reads the flag.
    // Without a presenter the call returns earlier and the flag keeps its value.
    if (g().usb.exchange(usb) == usb) return;
    std::fprintf(p->log, "[tile] session on %s: present mode follows the cable (lead-fix 50)\n",
                 usb ? "USB" : "Thunderbolt");
}

bool mw_tile_cable_usb(void) {
    return g().usb.load();
}

void mw_tile_set_prompt_window_hooks(const mw_prompt_window_hooks *hooks) {
    std::lock_guard<std::mutex> lock(g().mu);
    g().hooks = hooks ? *hooks : mw_prompt_window_hooks{};
}

int mw_tile_prompt_stored_level(void) {
    std::lock_guard<std::mutex> lock(g().mu);
    return g().stored_level;
}

void mw_tile_prompt_set_stored_shield(int level) {
    std::lock_guard<std::mutex> lock(g().mu);
    g().stored_shield = level;
}

// A level_plus_1 of 0 or less means that no prompt is up; 1 and above carry the prompt's window
// level plus one, so that level 0 can be told apart from none. The picture's window goes one level
// below the prompt, and returns to the shield level once the prompt has been gone for a second.
void mw_tile_system_prompt_changed(int level_plus_1, const char *owner, uint64_t now_ms) {
    mw_tile_presenter *p = mw_tile_presenter_current();
    if (!p) return;
    Globals &gl = g();
    mw_prompt_window_hooks hooks;
    {
        // The hooks are copied so that they run without mu. A hook that called one of the
        // functions here that take mu would otherwise lock up.
        std::lock_guard<std::mutex> lock(gl.mu);
        hooks = gl.hooks;
    }
    if (hooks.in_window && !hooks.in_window(hooks.ctx)) return;
    const int shield = hooks.shield_level ? hooks.shield_level(hooks.ctx) : gl.stored_shield;
    Prompt &pr = gl.prompt;
    // Without a shield level there is nothing to go back to, so the prompt is forgotten, its time
    // included.
    if (shield <= 0) {
        if (pr.on) pr = Prompt{};
        return;
    }
    bool lingering;
    if (level_plus_1 >= 1) {
        pr.level = level_plus_1 - 1;
        pr.has_time = true;
        pr.at_ms = now_ms;
        lingering = true;
    } else if (pr.has_time) {
        // Measured from the last call that reported the prompt. With that at 5000 ms, 5400 still
        // lingers and 6000 no longer does. A clock that went backwards counts as no time passed.
        lingering = (now_ms > pr.at_ms ? now_ms - pr.at_ms : 0) < kPromptLingerMs;
    } else if (pr.on) {
        lingering = false; // how long ago it went is not known
    } else {
        return;
    }
    // With a shield of 100, a prompt at 9 puts the picture at 8, and a prompt at 0 puts it at 1,
    // the lowest level used. A prompt at 2000 leaves it at 100, which is already below the prompt,
    // so no change is announced.
    const int level = lingering ? std::max(1, std::min(pr.level - 1, shield)) : shield;
    const int current = hooks.window_level ? hooks.window_level(hooks.ctx) : gl.stored_level;
    if (level != current) {
        if (hooks.set_window_level) hooks.set_window_level(hooks.ctx, level);
        else {
            std::lock_guard<std::mutex> lock(gl.mu);
            gl.stored_level = level;
        }
    }
    if (level < shield) {
        char clean[65];
        mw_prompt_owner_clean(owner, clean);
        // Says it once for each owner. A call without an owner, such as one while the prompt
        // lingers, does not count as a new prompt when one is already noted.
        if (pr.on && (!owner || std::strcmp(clean, pr.owner) == 0)) return;
        std::fprintf(p->log, "[disp] a system prompt is up (%s): the picture goes under it\n",
                     owner ? clean : "system");
        pr.on = true;
        std::memcpy(pr.owner, clean, sizeof clean);
    } else if (pr.on) {
        std::fprintf(p->log, "[disp] the picture is back over the desktop\n");
        pr.on = false;
    }
}

void mw_tile_log_frame_store(void) {
    mw_tile_presenter *p = mw_tile_presenter_current();
    // The presenter is tested first, so a call that comes before there is one does not use up the
    // single line.
    if (!p || g().frame_store_logged.exchange(true)) return;
    // The first flag that is set names the store, so the order matters: pool-motion has to be
    // asked before plain pool.
    const char *kind = p->fs_pool_motion   ? "pool-motion"
                       : p->fs_pool        ? "pool"
                       : p->fs_colour      ? "colour"
                       : p->fs_colour_check ? "colour-check"
                       : p->stage_trace    ? "profile-legacy"
                                           : "legacy";
    const std::string device = p->device ? mw_gpu_device_name(p->device) : std::string();
    std::fprintf(p->log, "[tile] frame-store: %s reason=%s presenter=%p device=%s\n", kind,
                 p->fs_reason && *p->fs_reason ? p->fs_reason : "uninitialized",
                 static_cast<void *>(p), device.empty() ? "unknown" : device.c_str());
}

int mw_tile_status_json(mw_tile_presenter *p, char *buf, size_t size) {
    if (!p || !buf || !size) return -1;
    const mw_present_settings &m = p->modes;
    mw_output_switches sw;
    {
        // One copy under the lock, so that both fields made from these switches describe the same
        // moment.
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        sw = p->output_switches;
    }
    const char *copies = sw.full_copies ? "pfull" : sw.copy_verify ? "pverify" : "pdirty";
    const bool others = g().overlay.up || m.scheduled.load() || p->sw.dejitter ||
                        m.adaptive_depth.load() || m.catchup_on.load() || m.lock_on.load() ||
                        p->gpu_gate.load() || m.flip_gap.load() > 0 || sw.copy_render ||
                        m.round_robin.load() || sw.copy_verify || m.ahead_mode.load() != 0;
    const int n = std::snprintf(
        buf, size,
        "{\"presentMode\":\"%s:%d %s%s\",\"keepWarm\":%s,\"partialPresents\":\"%s\","
        "\"copyAhead\":%s}",
        mw_pace_kind_name(p->pace_kind.load()), p->pending_depth.load(), copies,
        others ? " (other overrides)" : "", p->way.keep_warm ? "true" : "false", copies,
        sw.copy_ahead ? "true" : "false");
    // snprintf returns the length the text needs without its NUL. A text of 100 characters
    // therefore needs a buffer of 101, and with 100 the cut-off JSON is refused instead of
    // returned.
    if (n < 0 || size_t(n) >= size) return -1;
    return n;
}

void mw_tile_log_timing_report(mw_tile_presenter *p, mw_tile_timing_report *out) {
    if (!p) return;
    Globals &gl = g();
    // A new presenter (even at a freed one's address) brings a new ring: the drain starts over.
    mw_tm_ring *ring = p->modes.timing_ring.load();
    if (gl.drain_for != p || gl.drain_ring != ring) {
        gl.drain_for = p;
        gl.drain_ring = ring;
        gl.drain = mw_timing_drain{};
    }
    mw_timing_report(ring, &gl.drain, p->modes.timing_model.load() != 0,
                     mw_tile_now(p), p->modes.unrecorded_presents.load(), p->log);
    // Without out the counters are neither read nor cleared and go into the next report that asks
    // for them.
    if (!out) return;
    // Times measured against the Mac's capture or reference stamps go onto our clock while its
    // offset is valid; without one they stay as measured.
    const uint64_t now_us = uint64_t(mw_perf_now_us());
    const mw_clock_offset *offset = &gl.clock_offset;
    // Takes sums in microseconds that span the two machines' clocks. A negative count is treated
    // as 0 before the cast, where it would become a huge unsigned number.
    auto sender = [&](int32_t count, int64_t sum, int64_t max) {
        mw_latency_acc a{uint32_t(std::max(count, 0)), sum, max};
        mw_clock_correct_latency(offset, now_us, &a);
        return mw_stats_acc{a.count, double(a.total), double(a.largest)};
    };
    auto acc = [](const mw_tile_latency &l) {
        return mw_stats_acc{uint32_t(std::max(l.count, 0)), double(l.sum), double(l.max)};
    };
    if (p->intake) {
        // Reading and clearing happen in one hold of the lock, so what arrives meanwhile falls
        // into the next report and nothing is counted twice or lost.
        std::lock_guard<std::mutex> lock(p->intake->stats_lock);
        mw_tile_intake_stats &in = p->intake->stats;
        out->frames = uint32_t(in.batches);
        out->tiles = uint32_t(in.tiles);
        out->bgra = uint32_t(in.bgra);
        out->nv12 = uint32_t(in.nv12);
        out->deep = uint32_t(in.deep);
        out->rej = uint32_t(std::max(in.rejected_packets, 0));
        out->in_MB = double(in.payload_bytes) / 1e6;
        out->raw_MB = double(in.decoded_bytes) / 1e6;
        const mw_latency_stat &arrive = in.arrival_latency;
        out->lat_arrive = sender(arrive.count, arrive.sum_us, arrive.max_us);
        in.arrival_latency = mw_latency_stat{};
        in.batches = in.tiles = in.bgra = in.nv12 = in.deep = 0;
        in.payload_bytes = in.decoded_bytes = 0;
        in.rejected_packets = 0;
    }
    std::unique_lock<std::mutex> lock(p->stats_lock);
    mw_tile_present_counters &s = p->stats;
    out->gpu = acc(s.gpu_time);
    out->lat_glass = sender(s.capture_to_glass.count, s.capture_to_glass.sum,
                            s.capture_to_glass.max);
    out->n = out->lat_glass.count;
    out->lat_e2e = sender(s.reference_to_glass.count, s.reference_to_glass.sum,
                          s.reference_to_glass.max);
    out->e2e_n = out->lat_e2e.count;
    out->presents = s.issues + s.inline_presents;
    out->kw = s.keep_warm_issues;
    out->coalesced = s.superseded;
    out->lead = p->flip_lead * 1000;
    // The frames settled unshown (with a capture gap before them apart), and the frames the
    // ready path kept queued behind a planned one.
    const uint64_t settled = p->settled.exchange(0);
    // One word carries two counts, and a single exchange takes both together. 0x0000000200000005
    // means 5 frames unshown, and 2 in the upper half for those with a capture gap.
    out->unshown = uint32_t(settled);
    out->unshown_jump = uint32_t(settled >> 32);
    out->kept_queued = uint32_t(std::max(p->holds.exchange(0), 0));
    // The present statistics: flips, flips more than one refresh after the last, frames never
    // shown, refresh steps, the refreshes missed between flips, and capture-to-glass.
    const mw_present_stats &ps = s.present_stats;
    out->pres_flip = ps.presented;
    out->pres_skip = ps.skipped;
    out->pres_late = ps.superseded;
    out->pres_jump = ps.steps;
    // Steps explained neither by a flip's own step nor by a frame never shown. With 10 steps, 7
    // stepped and 2 superseded, 1 is left. With 8 and 4 the min makes it 0, where the plain
    // difference would go below zero.
    out->pres_missv = ps.steps - std::min(ps.steps, ps.stepped + ps.superseded);
    out->pres_lat_total_ms = ps.latency_sum * 1000;
    out->pres_lat_max_ms = ps.latency_max * 1000;
    mw_present_stats_init(&s.present_stats);
    s.gpu_time = s.capture_to_glass = s.reference_to_glass = mw_tile_latency{};
    s.issues = s.inline_presents = s.keep_warm_issues = s.superseded = 0;
    // Given up before cursor_lock is taken, so that the two are not nested.
    lock.unlock();
    if (!mw_diag_drag_sync()) return;
    mw_cursor_predictor_stats d;
    {
        std::lock_guard<std::mutex> cursor(p->cursor_lock);
        mw_cursor_predictor_take_stats(&p->cursor.predictor, &d);
    }
    if (d.with_target || d.without_target || d.releases)
        std::fprintf(p->log,
                     "[tile] drag sync: glued=%llu easing=%llu distance_px=%.2f/%.2f "
                     "glue_lag_ms=%.2f/%.2f releases_eased=%llu\n",
                     static_cast<unsigned long long>(d.with_target),
                     static_cast<unsigned long long>(d.without_target), d.error_mean_px,
                     d.error_max_px,
                     d.lead_mean_ms, d.lead_max_ms, static_cast<unsigned long long>(d.releases));
}

void mw_tile_take_clock_offset(const mw_clock_offset *offset) {
    g().clock_offset = offset ? *offset : mw_clock_offset{};
}

const mw_clock_offset *mw_tile_clock_offset(void) {
    return &g().clock_offset;
}

// The sums are in microseconds: 4 samples with a corrected total of 48000 give 12.0 ms. Without
// samples, or without a valid clock offset, the answer is NAN and not 0, since an uncorrected mean
// would contain the difference between the clocks.
double mw_tile_capture_to_glass_ms(const mw_tile_latency &sums, const mw_clock_offset *offset,
                                   uint64_t now_us) {
    if (sums.count <= 0 || !mw_clock_offset_valid(offset, now_us)) return NAN;
    mw_latency_acc acc{uint32_t(sums.count), sums.sum, sums.max};
    mw_clock_correct_latency(offset, now_us, &acc);
    return double(acc.total) / acc.count / 1000.0;
}

// Resets the process-wide record only; the settings inside a presenter stay as they are. edr_end
// can be left alone because it is read only while edr_up is set.
void mw_present_switches_reset_for_test(void) {
    Globals &gl = g();
    gl.edr_up = false;
    std::memset(gl.last_text, 0, sizeof gl.last_text);
    gl.have_last = false;
    gl.from_cable = false;
    gl.overlay = Overlay{};
    gl.usb.store(false);
    gl.no_straddle_report_at = -1;
    gl.prompt = Prompt{};
    {
        std::lock_guard<std::mutex> lock(gl.mu);
        gl.hooks = mw_prompt_window_hooks{};
        gl.stored_level = gl.stored_shield = 0;
    }
    for (int &s : gl.knob_state)
        s = -1;
    gl.frame_store_logged.store(false);
    gl.clock_offset = mw_clock_offset{};
    gl.drain_for = nullptr;
    gl.drain_ring = nullptr;
    gl.drain = mw_timing_drain{};
}
