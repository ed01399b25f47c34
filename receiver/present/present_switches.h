// The present switches the periodic poller re-reads while the receiver runs (flip park, held
// presents, plan-real, lock hold, no-straddle, the timing model, the EDR test strip, the
// replacement rule and the present mode), the applied present mode and its log lines, the cable
// note that "auto" follows, the picture's window level under a system prompt, the one-time
// frame-store line and the status text the sender sees. All of it runs on the main thread;
// what the present threads read is stored atomically in the presenter.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_tile_presenter;
struct mw_tile_timing_report;
struct mw_tile_latency;
struct mw_clock_offset;

// One pass of the poller: every switch in order, the present mode last. Nothing without a
// current presenter (or a home folder for the file switches).
void mw_present_switches_reload(void);
void mw_present_switches_reload_for(mw_tile_presenter *presenter);

// Applies one present-mode text (nullptr: no text) as the reload's last step does.
// `from_cable`: the text came from the cable's default, not from a file.
void mw_present_mode_apply(mw_tile_presenter *presenter, const char *text, bool from_cable);

// The replacement rule: 1 for "later-vblank" (trimmed), from the support file "replace-rule"
// when it can be opened (at most 63 bytes, no zero byte), else from the environment text.
int mw_tile_replace_rule_read(const char *home, const char *env_text);
// Changes the rule on the present queue, under pending_lock (asynchronous).
void mw_tile_set_replace_rule(mw_tile_presenter *presenter, int rule);
// Drops the copy-ahead drawable and its state (under ahead_lock).
void mw_tile_copy_ahead_reset(mw_tile_presenter *presenter);

// The session's cable; "auto" follows it at the next reload.
void mw_tile_set_cable_usb(bool usb);
bool mw_tile_cable_usb(void);

// The picture window's level while a system prompt is up. The window side fills these; until it
// does the level is a stored number (shield level 0 = the shield is off: nothing to do).
struct mw_prompt_window_hooks {
    void *ctx = nullptr;
    bool (*in_window)(void *ctx) = nullptr; // the picture is in a window (default: yes)
    int (*shield_level)(void *ctx) = nullptr;
    int (*window_level)(void *ctx) = nullptr;
    void (*set_window_level)(void *ctx, int level) = nullptr;
};
void mw_tile_set_prompt_window_hooks(const mw_prompt_window_hooks *hooks);
// level_plus_1: the prompt's window level + 1, 0 when none is up; owner may be nullptr.
void mw_tile_system_prompt_changed(int level_plus_1, const char *owner, uint64_t now_ms);
// The stored level and shield level of the default hooks (tests; the window until it sets its
// own hooks).
int mw_tile_prompt_stored_level(void);
void mw_tile_prompt_set_stored_shield(int level);

// Once per run: "[tile] frame-store: %s reason=%s presenter=%p device=%s".
void mw_tile_log_frame_store(void);

// {"presentMode":…,"keepWarm":…,"partialPresents":…,"copyAhead":…}; the length, or -1 when
// there is no presenter or buffer or it does not fit.
int mw_tile_status_json(mw_tile_presenter *presenter, char *buf, size_t size);

// The periodic timing report: drains the timing ring (a "[timing]" line about every 10 s while
// the model is on), then moves the presenter's interval counters into *out (nullptr: only the
// drain) and zeroes them.
void mw_tile_log_timing_report(mw_tile_presenter *presenter, mw_tile_timing_report *out);

// The sender's clock offset (the session keeps it fresh); capture-to-glass mixes its clock with
// ours, so the mean is given only while the offset is valid (NaN otherwise, or without samples).
void mw_tile_take_clock_offset(const mw_clock_offset *offset);
const mw_clock_offset *mw_tile_clock_offset(void);
double mw_tile_capture_to_glass_ms(const mw_tile_latency &sums, const mw_clock_offset *offset,
                                   uint64_t now_us);

// Switch-file texts.
// The "on" form: at most 15 bytes, no zero byte, "on" in either case between blanks.
bool mw_switch_on_text(const char *text, size_t length, bool whole);
// The lock-hold text: a whole number 1..5000 (at most six digits) between blanks; else 0.
double mw_lock_hold_parse(const char *text, size_t length, bool whole);
// Cuts an owner text to at most 64 bytes with control characters as '?' (out holds 65).
void mw_prompt_owner_clean(const char *owner, char out[65]);

// Forgets the process-wide values (tests only).
void mw_present_switches_reset_for_test(void);
