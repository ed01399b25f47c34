// What the receiver core asks of its neighbours: the presenter and frame store, the decoders and
// sound, the display, input, the receiver's windows and upkeep. Each neighbour fills one table
// when it starts; the core reaches it only through that table. A null table or a null member
// means the service is absent, and the core then does what it does without a presenter: it
// answers "no", sends nothing, or skips the step.
//
// Only the operations the core calls are here, named after the neighbour's own operation
// (`mw_tile_take_clock_offset` is `take_clock_offset`). Main thread only, unless a member says
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_clock_offset;
struct mw_receiver;

// Presenter and frame store. `p` is the presenter the table came with (mw_receiver.presenter).
struct mw_tile_timing_report {
    uint64_t frames;       // frames presented in the interval
    uint64_t missed;       // presents that missed their refresh
    uint64_t tiles;        // tiles applied
    uint64_t rejected;     // batches refused
    double present_ms_avg; // present-to-glass, NaN when unknown
    double present_ms_max;
};

struct mw_presenter_ops {
    void (*take_clock_offset)(void *p, const mw_clock_offset *offset);
    void (*set_cable_usb)(void *p, bool on_usb);
    bool (*hardware_cursor_on)(void *p);
    bool (*supports_deep)(void *p);
    bool (*supports_near_copies)(void *p);
    int (*supports_kept_screens)(void *p, uint32_t width, uint32_t height);
    void (*clear_presented)(void *p);
    bool (*has_presented)(void *p);
    int (*residual_pipeline)(void *p, int on);
    int (*scroll_copy_pipeline)(void *p, int mode); // 0 off, 1 on, 2 verify
    bool (*warmth_refresh_wanted)(void *p);
    void (*warmth_refresh_asked)(void *p);
    void (*warmth_prepare)(void *p); // the frame store's warmth pipelines
    void (*set_wisp_stage)(void *p, int stage);
    void (*set_system_cursor)(void *p, bool on);
    int (*take_packet)(void *p, const uint8_t *payload, size_t len); // one tile packet
    void (*log_timing_report)(void *p, mw_tile_timing_report *out);
    bool (*picture_ready)(void *p);
    void (*warmth_cancel)(void *p);
    void (*cursor_set_smoothing)(void *p, int ms);
    void (*set_arrival)(void *p, bool light, int night);
    void (*window_update)(void *p, bool way_back);
    void (*hide_picture)(void *p, bool hidden);
    void (*mac_screens_woke)(void *p);
};

// Decoders and sound.
struct mw_media_ops {
    bool (*dec_hevc_hardware)(void);
    bool (*audio_volume_control_ok)(void);
    bool (*pink_available)(void);
    int (*audio_get_mute)(void); // 1 muted, 0 not, -1 unknown
    double (*audio_get_volume)(void);
    void (*vtd_reset)(mw_receiver *r); // drop the video decoder's session
    void (*vtp_set_visible)(mw_receiver *r, bool on);
    void (*motion_reset)(mw_receiver *r); // motion session, pending frame, gate
    void (*audio_close_idle)(mw_receiver *r);
};

// The facts of the display the picture window is on. Sizes are 0 when unknown.
struct mw_disp_info {
    uint32_t mode_width, mode_height;     // the desktop mode, in points
    uint32_t pixel_width, pixel_height;   // the current display mode, in pixels
    uint32_t output_width, output_height; // the renderer's output
    char name[256];                       // empty: the display service has none
    char colour_space[64];                // empty: it cannot be read
};

// Display window, scenes and light. `d` is mw_receiver.display.
struct mw_display_ops {
    int (*get_info)(void *d, mw_disp_info *out); // 0 or -1
    void (*computer_name)(char *buf, size_t size);
    double (*edr_headroom)(void *d);
    bool (*pq_mode_supported)(void *d);
    bool (*night_shift_supported)(void);
    bool (*night_shift_strength_settable)(void);
    bool (*true_tone_available)(void);
    bool (*als_settable)(void);
    bool (*corvex_app_present)(void);
    void (*ready_note_sender_name)(const char *name);
    void (*status_mode_requested)(char *buf, size_t size, uint32_t width, uint32_t height,
                                  const char *source, const char *preset, const char *codec);
    void (*mark_paired)(void *d);
    bool (*standby_may_go_dark)(void *d);
    void (*set_tree)(void *d, int value);
    bool (*on_active_space)(void *d);
    void (*keep_awake)(void *d);  // screen saver off for a session
    void (*allow_sleep)(void *d); // screen saver allowed again
    void (*cursor_scale_restore_at_exit)(void);
    void (*set_show_on_imac)(void *d, bool on);
    void (*set_streaming)(void *d, bool on);
    void (*clear_mac_cursor)(void *d); // 0,0, 1x1, hidden, type 0, normal size
    void (*hardware_cursor_used)(void *d, bool on);
    double (*get_brightness)(void); // 0..1, -1 unknown
    void (*set_brightness)(double level);
    int (*als_enabled)(int *supported); // 1 on, 0 off, <0 unknown
    int (*als_set)(bool on);
    void (*fill)(void *d, int red, int green, int blue); // -1s: clear the fill
    void (*ramp_set)(void *d, double level, uint64_t now_ms);
};

// Input and shared devices. `in` is mw_receiver.input (its watch, visit and mode records).
using mw_answer_fn = int (*)(void *ctx, const uint8_t *packet, size_t size);
struct mw_input_ops {
    void (*from_sender)(void *in, const uint8_t *payload, size_t len);
    void (*from_sender_gated)(void *in, const uint8_t *payload, size_t len);
    bool (*mode_admits)(void *in, bool watch_variable_set);
    void (*control_mode)(void *in, const uint8_t *payload, size_t len);
    void (*watch_sync_mode)(void *in);
    void (*watch_on_packet)(void *in, uint8_t type, const uint8_t *payload, size_t len, bool live,
                            uint64_t now_ms);
    void (*watch_reset)(void *in);
    void (*watch_set_allowed)(void *in, bool allowed);
    bool (*watch_hello_field)(void *in); // "watchOnIMac" offered
    bool (*watch_holds_screen)(void *in);
    bool (*watch_lease_active)(void *in);
    void (*end_watch_lease)(void *in);
    bool (*visit_is_visiting)(void *in);
    bool (*visit_read_packet)(const uint8_t *payload, size_t len, uint8_t control[12]);
    int (*visit_on_packet)(void *in, const uint8_t control[12], uint64_t now_ms, int reason);
    void (*visit_init)(void *in);
    bool (*accessibility_ok)(void);
    bool (*may_listen)(void);
    void (*release_held)(void *in);
    void (*set_relay_active)(void *in, bool on);
    int (*trackpad_follows_request)(void *in, const uint8_t *payload, size_t len, bool live,
                                    const char *sender_name, mw_answer_fn answer, void *ctx);
    bool (*trackpad_follows_hello)(void *in); // "pointerHome" offered this session
    void (*disks_census_enable)(bool on);
    void (*camera_status_enable)(bool on);
    void (*trackpad_follows_picture_stopped)(void);
    void (*watch_end)(void *in);
    void (*set_visit_active)(void *in, bool on);
};

// Receiver windows and flows, the pairing card included.
struct mw_windows_ops {
    void (*paircard_show_code)(const char *mac_name, const char *code);
    void (*paircard_step)(int step);
    void (*paircard_end)(int outcome);
    void (*paircard_mac_confirmed)(void);
    void (*paircard_window_opened)(void);
    bool (*pairing_card_shown)(void);
    bool (*keep_ready_enabled)(void);
    void (*display_uuid)(char *buf, size_t size);
    bool (*watch_local_hold)(void);
    void (*step_aside_on_packet)(mw_receiver *r, const uint8_t *payload, size_t len);
    int (*step_aside_take_device_move)(mw_receiver *r, const uint8_t *payload, size_t len);
    void (*step_aside_clear_device_move)(mw_receiver *r);
    void (*show_on_imac_on_packet)(mw_receiver *r, const uint8_t *payload, size_t len);
    void (*step_aside_end)(mw_receiver *r);
    void (*show_on_imac_reset)(void);
    void (*over_picture_dismiss_alert)(void);
};

// Receiver upkeep.
struct mw_upkeep_ops {
    void (*corvex_app_version)(char *buf, size_t size);
    bool (*corvex_app_has_scheme)(void);
    bool (*updater_available)(void);
};

// All neighbours of one receiver.
struct mw_neighbours {
    const mw_presenter_ops *presenter;
    const mw_media_ops *media;
    const mw_display_ops *display;
    const mw_input_ops *input;
    const mw_windows_ops *windows;
    const mw_upkeep_ops *upkeep;
};

// Calls member `fn` of table `t` when both exist, else gives `dflt`.
#define MW_OP(t, fn, dflt, ...) (((t) && (t)->fn) ? (t)->fn(__VA_ARGS__) : (dflt))
// The same for members without a result.
#define MW_OPV(t, fn, ...)                                                                         \
    do {                                                                                           \
        if ((t) && (t)->fn) (t)->fn(__VA_ARGS__);                                                  \
    } while (0)
