// Warmth: the receiver tints the picture itself when the Mac asks for a warmer one. A strength
// 0..1 becomes a colour temperature between 6500 K and 3000 K and that red, green and blue
// gains (multiplied in linear light by the writers); a change takes effect at the start of the
// next full frame. Also the warmth-shader switch and the Night Shift restore file.
#pragma once

#include <cstdint>
#include <cstdio>

struct mw_warmth_refresh {
    int32_t enabled;
    int32_t active;
    int32_t requested;
    int32_t partial;
    uint32_t sequence;
    double strength;
    double applied;
};

struct mw_warmth_gains_rgb {
    double r, g, b;
};

double mw_warmth_cct(double strength);
mw_warmth_gains_rgb mw_warmth_gains(double strength);
// env: the environment value (wins when set at all); file: the support file's text.
bool mw_warmth_switch_on(const char *env, const char *file);
void mw_warmth_refresh_set(mw_warmth_refresh *state, int on, double strength);
// For every batch before its tiles: whether the warmth in force changed. full: flag bit 0,
// more_bands: flag bit 2 of the tile stream.
bool mw_warmth_refresh_begin(mw_warmth_refresh *state, uint32_t sequence, bool full,
                             bool more_bands);
// The presenter's side: requests count only while warmth is enabled.
void mw_warmth_request(mw_warmth_refresh *state, double strength);
void mw_warmth_cancel(mw_warmth_refresh *state);
bool mw_warmth_refresh_wanted(const mw_warmth_refresh *state);
void mw_warmth_refresh_asked(mw_warmth_refresh *state);
// The log line of a change that took effect.
void mw_warmth_log_applied(FILE *log, double applied);

// Night Shift, as the take-over and the restore see it (the caller's client).
struct mw_night_shift_ops {
    int (*get)(void *ctx, int *on, double *strength); // 0 on success
    int (*set_enabled)(void *ctx, int on);            // 0 on success
    int (*set_strength)(void *ctx, double strength);  // 0 on success
    void *ctx;
};

// Saves Night Shift's state in the restore file (created exclusively, mode 0600, synced)
// and switches it off: 0, or -1 (nothing touched when the file could not be written).
int mw_night_shift_take_over(const char *path, const mw_night_shift_ops *ops);
// 0 restored (the file is removed), 1 nothing to restore, -1 failure (the file stays).
int mw_night_shift_restore(const char *path, const mw_night_shift_ops *ops);
