// The small records that decide the iMac's screen states between and during sessions: the
// standby blank timer, the ready window ("aside"), the hand-over while a Mac on the cable
// connects, the panel refresher that cycles colours while the panel is blanked, the full-screen
// retries and the watching predicates. Times are monotonic ms. Pure; main thread only.
#pragma once

#include <cstdint>

struct mw_blank_timer {
    uint64_t interval, mark;
    bool fired;
};
void mw_blank_timer_init(mw_blank_timer *t, uint64_t now, uint64_t interval);
// 0 nothing, 1 fire (blank now), 2 the fired timer was reset by a live session or a touch.
int mw_blank_timer_step(mw_blank_timer *t, uint64_t now, bool live, bool touched);
bool mw_blank_timer_carry(mw_blank_timer *t, uint64_t now, bool mac_asleep, bool imac_blanked);
// The saved level when it lies in (0.01, 1] and the panel is known to be dark, else -1.
double mw_blank_restore_level(double saved, double panel_now);

#define MW_ASIDE_HOLD_OFF_MS 3000
struct mw_aside {
    uint64_t back; // aside-back time, 0 never
    uint64_t hold_off;
    uint64_t not_before;
    uint64_t mark;
    bool shown, held_watching, held_mac_left;
};
void mw_aside_init(mw_aside *a, uint64_t now, uint64_t back, uint64_t hold_off);
// 0 nothing, 1 show the ready window, 2 hide it.
int mw_aside_step(mw_aside *a, uint64_t now, bool live, bool touched, bool moved);
bool mw_aside_show(mw_aside *a, uint64_t now);
bool mw_aside_hold(mw_aside *a, uint64_t now);
int mw_aside_release(mw_aside *a, uint64_t now, bool live);
void mw_aside_hold_switch(mw_aside *a);
bool mw_aside_may_show(const mw_aside *a, uint64_t now);
void mw_aside_hold_off(mw_aside *a, uint64_t now);
bool mw_aside_auto_due(uint64_t now, uint64_t idle_since, bool live, bool busy, bool handover,
                       bool switching);

#define MW_HANDOVER_MS 20000
struct mw_handover_timer {
    uint64_t since;
    int last; // -1 at start
};
void mw_handover_timer_init(mw_handover_timer *t);
int mw_handover_timer_step(mw_handover_timer *t, uint64_t now, bool mac_on_cable);
void mw_handover_timer_clear(mw_handover_timer *t);
int mw_standby_scene_state(bool live, bool handover, bool ready_shown, bool pairing_on,
                           int paired_macs, bool paircard_up);

enum { MW_REFRESHER_IDLE = 0, MW_REFRESHER_REFRESHING = 1, MW_REFRESHER_DARK = 2 };
#define MW_REFRESHER_AFTER_DEFAULT 1800000
struct mw_refresher {
    int64_t refresh, after; // ms
    int64_t on_screen;      // ms
    int64_t last;           // -1 before the first accounting
    int state;
    int64_t since;
};
struct mw_rgb {
    double r, g, b;
};
void mw_refresher_init(mw_refresher *f, int64_t refresh, int64_t after);
// "refresh_min[,after_min]": refresh 0 to 120 min, after 0 to 1,440 min (default 30). 0 or -1.
int mw_refresher_parse(const char *text, int64_t *refresh, int64_t *after);
void mw_refresher_account(mw_refresher *f, int64_t now, bool on_screen);
int mw_refresher_start(mw_refresher *f, int64_t now);
int mw_refresher_step(mw_refresher *f, int64_t now);
void mw_refresher_stop(mw_refresher *f, int64_t now);
mw_rgb mw_refresher_colour(const mw_refresher *f, int64_t now);

#define MW_FULLSCREEN_TRIES 5
struct mw_fullscreen_retry {
    uint64_t start, last_try;
    int tries;
};
void mw_fullscreen_retry_reset(mw_fullscreen_retry *f, uint64_t now);
bool mw_fullscreen_retry_due(mw_fullscreen_retry *f, uint64_t now, bool streaming,
                             bool counts_as_full_screen);
void mw_stream_start_mark(mw_fullscreen_retry *f, uint64_t now);

// Watching protected video on the iMac: the receiver's record. The operations belong to the
// watching side; the record keeps what it saved and whether watching runs.
struct mw_watch_saved {
    double brightness; // -1 unknown
    double volume;     // -1 unknown
    bool holds_warmth; // the receiver had taken the warmth over from Night Shift
    int night_shift;   // the Night Shift state to give back, -1 unknown
    double night_strength = -1; // the Mac's Night Shift strength, shown again as warmth
    int auto_brightness = -1;   // whether auto-brightness should be on, -1 unknown
    bool full_screen = false;   // the picture window ran full screen
    double own_volume = -1;     // this machine's output volume when watching began
};
struct mw_watch_ops {
    void (*prepare)(void *ctx);
    void (*keep_levels)(void *ctx, const mw_watch_saved *saved);
    void (*night_shift_restore)(void *ctx); // gives the warmth back to Night Shift
    void (*enter)(void *ctx);
    void (*leave)(void *ctx, const mw_watch_saved *saved);
};
struct mw_watch_record {
    void *ctx;
    bool watch_mode; // MW_WATCH_ON_IMAC is exactly "1"
    bool active;
    bool start_pending; // start-up's watch-local hold asked for it
    mw_watch_saved saved;
    char state[16];
};
void mw_watch_record_init(mw_watch_record *w, bool watch_mode, void *ctx);
bool mw_watch_try_start(mw_watch_record *w, bool watch_local_hold);
void mw_watch_begin(mw_watch_record *w, bool watch_mode, const mw_watch_ops *ops, void *ctx,
                    const mw_watch_saved *saved);
void mw_watch_finish(mw_watch_record *w, bool watch_mode, const mw_watch_ops *ops, void *ctx);

bool mw_watching(bool watch_mode, bool active);
bool mw_not_watching(bool watch_mode, bool active);
bool mw_count_passed(uint64_t count, uint64_t awaited);
