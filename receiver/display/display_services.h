// Display services: the panel's brightness, ambient-light compensation and auto-brightness,
// Night Shift and True Tone, Reduce Motion, the EDR headroom and PQ support, the video-memory
// check, and a few small shared helpers. Main thread.
//
// What the system offers for light and colour is a table of calls (mw_light_services); a null
// member is a call the system does not have, and every operation then answers unknown (-1) or
// not supported (0). The system table of this machine has the panel's backlight
// (platform/screen) and a Night Shift that is never supported (platform/nightshift); it has no
// ambient-light compensation, auto-brightness or True Tone.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_light_services {
    // The panel's brightness: get gives 0 and the level, or a non-zero status; set gives 0 or
    // a non-zero status.
    int (*brightness_get)(void *ctx, float *level);
    int (*brightness_set)(void *ctx, float level);
    // Ambient-light compensation: whether the panel has it and whether it is on (status 0
    // when answered), and the two ways of switching it (the first preferred).
    int (*als_has)(void *ctx, bool *has);
    int (*als_is_enabled)(void *ctx, bool *on);
    int (*als_set_enabled)(void *ctx, bool on);
    int (*als_enable)(void *ctx, bool on);
    // Auto-brightness: the property read gives 1 or 0, -1 when it has no truth value; both
    // read and write are needed for the client to count. core_set is the display driver's own
    // switch, called first when it exists.
    int (*auto_get)(void *ctx);
    void (*auto_set)(void *ctx, bool on);
    void (*auto_core_set)(void *ctx, bool on);
    // Night Shift: each null member is a question the client does not answer.
    bool (*ns_supported)(void *ctx);
    bool (*ns_status)(void *ctx, bool *enabled); // false: no status
    bool (*ns_set_enabled)(void *ctx, bool on);
    bool (*ns_get_strength)(void *ctx, float *strength);
    bool (*ns_set_strength)(void *ctx, float strength, bool commit);
    // True Tone: the same.
    bool (*tt_supported)(void *ctx);
    bool (*tt_available)(void *ctx);
    bool (*tt_enabled)(void *ctx);
    bool (*tt_set_enabled)(void *ctx, bool on);
    void (*tt_activate)(void *ctx);
    void (*tt_deactivate)(void *ctx);
    void *ctx;
};

// This machine's table (see above).
const mw_light_services *mw_light_services_system(void);
// Installs a table (copied); null puts the system table back.
void mw_light_services_use(const mw_light_services *services);

// Brightness of the panel 0..1, or -1 when it cannot be read.
double mw_display_services_get_brightness(void);
// Sets the panel's brightness (clamped to 0..1; not finite sets nothing). Only the panel under
// the receiver changes, never other screens. The first failure of each kind is logged once.
void mw_display_services_set_brightness(double level);
// Ambient-light compensation: 1 or 0, -1 unknown; supported (may be null) gets 1 or 0.
int mw_display_services_als_enabled(int *supported);
int mw_display_services_als_settable(void);
// Switches compensation and auto-brightness with it; -1 when it cannot be switched.
int mw_display_services_als_set(bool on);

int mw_auto_brightness_get(void);    // 1 or 0, -1 unknown
int mw_auto_brightness_set(bool on); // 0 only when the read-back shows the change

int mw_night_shift_supported(void);
int mw_night_shift_enabled(void);
int mw_night_shift_set_enabled(bool on); // 0 only when the read-back shows the change
// 0 when set; -1 for a strength outside 0..1, no client, a refusal or a read-back that differs.
int mw_night_shift_set_strength(bool commit, double strength);
int mw_night_shift_strength_settable(void);
int mw_night_shift_get_strength(double *strength); // 0, or -1

int mw_true_tone_available(void);
int mw_true_tone_enabled(void);
int mw_true_tone_set_enabled(bool on); // 0 only when the read-back shows the change

// The system's Reduce Motion, 1 or 0 (nothing on this system asks for less motion: 0).
int mw_reduce_motion_system(void);

// How far above SDR white the screen shows, at least 1.0: MW_RECEIVER_HEADROOM, else
// MW_EDR_HEADROOM (a value that is not a finite number of at least 1 gives 1.0; the first
// variable, once set, hides the second), else the screen's.
double mw_edr_headroom(void);
// 1 or 0: the override when set, else MW_PQ_MODE_SUPPORTED, else headroom above 1.0001.
int mw_pq_mode_supported(void);
// Overrides the PQ answer (0 or 1); -1 removes the override.
void mw_pq_mode_override(int value);

// Video memory left: the working set less what is allocated, 0 when allocated exceeds it.
uint64_t mw_vram_free(uint64_t working_set, uint64_t allocated);
// 1 when at least 200 MiB are free.
int mw_vram_ok(uint64_t free_bytes);
// "[disp] vram: <free> MB free of <working set> MB — <what> ok" (verdict 0) or "… warned
// (below 200 MB free)" (verdict 1). Its length, or -1 when it does not fit in buf.
int mw_vram_report_line(uint64_t free_bytes, uint64_t working_set, const char *what, int verdict,
                        char *buf, size_t size);

// Night by the clock: 1 before 6 and from 20 on.
int mw_night_by_hour(int hour);
// The override when it is 0 or more, else by the hour.
int mw_night_hours(int override_value, int hour);
// Sets the flag to 1 when the condition holds.
void mw_flag_mark(int *flag, int condition);
void mw_flag_clear(int *flag);
