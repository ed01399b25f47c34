// Present modes: a short line of text that chooses how the presenter paces frames to the screen
// (fast, paced, smooth, dj, playout) and which optional present features are on; the "auto"
// rule that follows the cable; the playout tests of the two-queue thread; and the names of the
// output route. The applied mode lives in the presenter as mw_present_settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

struct mw_tm_ring;
struct mw_tm_ring_deleter {
    void operator()(mw_tm_ring *ring) const;
};

// Pacing kinds (the presenter's pace_kind).
inline constexpr int MW_PACE_FAST = 0;
inline constexpr int MW_PACE_PACED = 1;
inline constexpr int MW_PACE_SMOOTH = 2;
inline constexpr int MW_PACE_DJ = 3;
inline constexpr int MW_PACE_PLAYOUT = 4;

// "fast", "paced", "smooth", "dj", "playout"; "fast" for anything outside 1 to 4.
const char *mw_pace_kind_name(int kind);

// One parse of one present-mode text (the defaults are those of an empty text).
struct mw_present_mode_config {
    uint32_t pace_kind = 0;
    uint32_t fast_depth = 0; // 0: the presenter's default depth
    uint32_t catchup_on = 0;
    double catchup_ms = 9.0;
    double smooth_ms = 0; // 0: keep the presenter's slack
    double dj_pct = 99.0;
    double dj_margin_ms = 0.5;
    uint32_t round_robin = 0;
    uint32_t composite = 0;
    uint32_t ten_bit = 0;
    double flip_gap_ms = 0;
    uint32_t fast_auto = 0;
    uint32_t schedule_on = 0;
    double schedule_pct = 95.0;
    double schedule_margin_ms = 3.0;
    uint32_t full_copies = 1;
    uint32_t copy_verify = 0;
    uint32_t copy_render = 0;
    uint32_t gpu_gate = 0;
    uint32_t ahead_mode = 0; // 1 "ahead", 2 "aheadcheck"
    double ahead_pct = 100.0;
    uint32_t ahead_pct_given = 0;
    uint32_t ahead_invalid = 0;
    uint32_t lock_on = 0;
    double lock_hysteresis_ms = 3.0;
    uint32_t lock_burst = 0;
    uint32_t playout_depth = 0;
    uint32_t playout_auto = 0;
    uint32_t playout_timed = 0;
};

// Fills *out from text (nullptr or empty: the defaults). Reads at most 63 bytes; never fails.
void mw_present_mode_parse(const char *text, mw_present_mode_config *out);

// The "auto" rule: no text gives "playout:1 pfull" over USB, else nullptr; "auto" (after
// leading blanks, then the end or a blank) gives "playout:1 pfull" over USB and
// "fast:1+lock pfull" otherwise; any other text is returned as it is.
const char *mw_present_mode_resolve_auto(const char *text, bool usb);

// Playout: a frame is due when the estimate is unknown (NaN) or frame time + estimate is at
// most the target. The oldest queued frame is dropped early after n > 0 over-depth refreshes
// when n > 5 or it had fewer than 73 entries (tiles written plus copies).
bool mw_present_playout_due(double frame_time, double estimate, double target);
bool mw_present_playout_drop_early(uint32_t frame_entries, uint32_t over_depth_refreshes);

// The output route named from the bit depths: 0 both the same, 1 a 10-bit frame into an 8-bit
// drawable, 2 an 8-bit frame into a 10-bit drawable, 3 when nothing was copied.
int mw_present_copy_path(bool source_10bit, bool drawable_10bit, bool copy_used);
// "blit", "copy_fs 10→8", "copy_fs 8→10", else "none".
const char *mw_present_copy_path_name(int path);

// What the applied present mode and the present switches hold in the presenter. Written on the
// main thread by the switch reload; values the present threads read singly are atomics. The
// dj / timed-playout pair goes to the presenter's schedule_pct / schedule_margin under
// stats_lock.
struct mw_present_settings {
    // Mode features.
    std::atomic<int> adaptive_depth{0}; // "fast:a"
    double adaptive_hold = 4.0;         // s; with the two below, the planner's adaptive state
    double adaptive_hold_until = 0;
    double adaptive_change_at = 0;
    std::atomic<int> scheduled{0};  // scheduled presents in force
    std::atomic<int> lock_on{0};    // phase lock
    std::atomic<double> lock_hysteresis_ms{3.0};
    std::atomic<int> lock_burst{0}; // phase lock only inside full-screen bursts
    std::atomic<int> catchup_on{0};
    std::atomic<double> catchup_lead{0.009}; // s
    std::atomic<int> composite{0};
    std::atomic<double> flip_gap{0}; // s, 0 off
    std::atomic<int> ahead_mode{0};  // 0 off, 1 ahead, 2 checked
    std::atomic<double> ahead_pct{100.0};
    std::atomic<int> ahead_pct_given{0};
    int ahead_invalid_seen = 0; // the last reload found a malformed ahead token
    std::atomic<int> ten_bit_drawables{0};
    std::atomic<int> round_robin{0}; // snapshot slots: round-robin, else skip stuck presents
    std::atomic<int> playout_depth{0};
    std::atomic<int> playout_auto{0};
    std::atomic<int> playout_timed{0};
    std::atomic<int> playout_primed{0};
    std::atomic<uint64_t> pacer_generation{0}; // advanced whenever the pacer's drawable goes
    double schedule_delay = 0; // the scheduling delay D (s), cleared by mode changes
    double pending_since = 0;  // when the waiting frame became pending (a return to fast)
    bool pending_frame = false; // a waiting frame is to be presented
    // Switches of the reload.
    std::atomic<double> flip_park_phase{0}; // fraction of a refresh, 0 off
    std::atomic<double> held_at{0};         // s, 0 off
    std::atomic<int> plan_real{0};
    std::atomic<double> lock_hold_ms{0};
    std::atomic<int> no_straddle{0};
    std::atomic<uint32_t> no_straddle_held{0};
    std::atomic<int> timing_model{0};
    // The timing ring: made the first time the model is turned on, kept until the presenter
    // goes (turning the model off keeps it).
    std::unique_ptr<mw_tm_ring, mw_tm_ring_deleter> timing_box;
    std::atomic<mw_tm_ring *> timing_ring{nullptr};
    std::atomic<uint64_t> ahead_generation{0}; // advanced when the copy-ahead state is dropped
    std::atomic<uint64_t> unrecorded_presents{0}; // presents on paths the timing ring skips
    // Configuration changes: a reader compares the generation before and after, and the
    // count tells that one is under way.
    std::atomic<uint64_t> config_generation{0};
    std::atomic<int32_t> config_changing{0};
};

// A present on a path the timing ring does not record (the pacer's commit, the ready path's
// inline present): counted while the timing model is on, for the report's line.
inline void mw_present_note_unrecorded(mw_present_settings *s) {
    if (s->timing_model.load()) s->unrecorded_presents.fetch_add(1);
}

// Brackets one configuration change.
inline void mw_present_config_open(mw_present_settings *s) {
    s->config_changing.fetch_add(1);
    s->config_generation.fetch_add(1);
}
inline void mw_present_config_close(mw_present_settings *s) {
    s->config_generation.fetch_add(1);
    s->config_changing.fetch_sub(1);
}
