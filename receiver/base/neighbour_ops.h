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

#include "receiver/base/disp_info.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct mw_camera_encoder_ops;
struct mw_camera_source_ops;
struct mw_clock_offset;
struct mw_receiver;
struct mw_video_picture;
struct mw_local_key_event;

// An interval accumulator in microseconds: reported as average/maximum in ms.
struct mw_stats_acc {
    uint32_t count;
    double total_us;
    double max_us;
};

// The presenter's counters for one "[stats]" interval, in the order of the tile line. A field
// named name_N is the N-th number of that key.
struct mw_tile_timing_report {
    uint32_t frames;
    uint32_t tiles;
    uint32_t bgra;
    uint32_t nv12;
    uint32_t rej;
    double in_MB;
    double raw_MB;
    mw_stats_acc decompress;
    mw_stats_acc submit;
    mw_stats_acc lat_arrive;
    mw_stats_acc lat_glass;
    uint32_t n;
    mw_stats_acc lat_e2e;
    uint32_t e2e_n;
    mw_stats_acc gpu;
    mw_stats_acc gq;
    mw_stats_acc gx;
    mw_stats_acc flip;
    uint32_t tear_top10_0;
    uint32_t tear_top10_1;
    double phase;
    double pk_0;
    double pk_1;
    double lead;
    uint32_t pacer_0;
    uint32_t pacer_1;
    uint32_t pacer_2;
    uint32_t pacer_3;
    uint32_t presents;
    uint32_t kw;
    uint32_t direct;
    uint32_t coalesced;
    uint32_t catchups;
    uint32_t stalls;
    uint32_t bands;
    uint32_t cadence_0;
    uint32_t cadence_1;
    uint32_t cadence_2;
    double jitter;
    double sched_0;
    uint32_t sched_1;
    uint32_t lane_0;
    uint32_t lane_1;
    uint32_t lane_2;
    uint32_t lane_3;
    uint32_t lane_4;
    uint32_t po_0;
    uint32_t po_1;
    uint32_t unshown;
    uint32_t unshown_jump;
    uint32_t kept_queued;
    uint32_t open_presents;
    uint32_t split_0;
    uint32_t split_1;
    uint32_t motion_0;
    uint32_t motion_1;
    uint32_t motion_2;
    uint32_t motion_3;
    uint32_t motion_4;
    mw_stats_acc mdec;
    uint64_t pres_flip;
    uint64_t pres_skip;
    uint64_t pres_late;
    uint64_t pres_jump;
    uint64_t pres_missv;
    mw_stats_acc nd;
    mw_stats_acc pgx;
    mw_stats_acc infl;
    mw_stats_acc tw;
    uint32_t sk;
    uint32_t deep;
    uint32_t ap;
    uint32_t sc_0;
    uint32_t sc_1;
    double sc_2;
    uint32_t sv;
    uint32_t qa_0;
    uint32_t qa_1;
    uint32_t qa_2;
    uint32_t qa_3;
    uint32_t cs_0;
    uint32_t cs_1;
    uint32_t cs_2;
    uint32_t pc_0;
    uint32_t pc_1;
    double pc_2;
    uint32_t pc_3;
    uint32_t ah_0;
    uint32_t ah_1;
    double ah_2;
    double ah_3;
    double ah_4;
    uint32_t ah_fill;
    uint32_t ah_skip_size;
    uint32_t ah_skip_unknown;
    uint32_t lk_0;
    uint32_t lk_1;
    uint32_t lk_2;
    uint32_t lk_3;
    uint32_t cp_0;
    double cp_1;
    uint32_t cv_0;
    uint64_t cv_1;
    double pres_lat_total_ms, pres_lat_max_ms; // over pres_flip
    uint32_t pool_compatibility, pool_reentries, pool_throttled;
    bool motion_counted; // motion frames were counted (or the motion decoder has counts)
};

// The presenter's statistics for the frame statistics packet (0x39) since the last take.
struct mw_tile_present_stats {
    uint32_t frames, missed;
    double p2g;     // present to glass, ms
    double refresh; // the panel's refresh period, ms
    uint32_t cadence1, cadence2, cadence34;
    uint32_t content_steps, content_late;
    uint32_t queue_depth;
    double capture_to_glass_ms; // NaN when unknown
};

// The pair probe's offscreen measurement: the split of the median pass, in ms.
struct mw_pair_probe_split {
    double decode_ms, upload_ms, gpu_ms, gpu_wait_ms, completion_ms, present_ms;
};
struct mw_tile_probe_result {
    double median_ms, p90_ms; // the median 0 or less: the worker failed or missed the deadline
    int32_t warmup_passes;
    mw_pair_probe_split split;
    uint32_t resource_allocations, first_pass_allocations;
};
// Called once, on the presenter's worker, with the job the measurement was started for.
using mw_tile_probe_done_fn = void (*)(void *job, const mw_tile_probe_result *result);

// Presenter and frame store. `p` is the presenter the table came with (mw_receiver.presenter).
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
    void (*warmth_prepare)(void *p);               // the frame store's warmth pipelines
    void (*set_wisp_stage)(void *p, double stage); // the Mac's tree, 0..7 (-1 none)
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
    void (*log_frame_store)(void);
    void (*diagnostic_switches_reload)(void);
    void (*present_switches_reload)(void);
    void (*pool_counters_clear)(void *p);
    bool (*window_counts_as_full_screen)(void *p);
    void (*window_left_full_screen)(void *p);
    void (*schedule_plan)(void *p);
    // 1 with the statistics (then reset), 0 when there are none.
    int (*take_present_stats)(void *p, mw_tile_present_stats *out);
    // The presenter's status JSON; its length, negative when it cannot be written.
    int (*status_json)(void *p, char *buf, size_t size);
    // Starts the pair probe's measurement (tile format 1 to 4, copy mode 0 to 2) on a worker;
    // done runs once with job unless nothing was started. The deadline is on the media clock, s.
    void (*probe_run)(void *p, int tile_format, int copy_mode, mw_tile_probe_done_fn done,
                      void *job, double deadline_s);
    // The frame store's warmth: whether its warmth pipelines are ready, and the strength (0..1,
    // 0 no tint) it should show from the next whole frame.
    bool (*warmth_ready)(void *p);
    void (*warmth_request)(void *p, double strength);
    // The brightness HUD over the picture at level (0..1), dark or light.
    void (*show_brightness_hud)(void *p, int dark, double level);
    // The watched system prompt on every loop pass: its window level + 1 (0 none), its owner
    // (nullptr none) and now in ms; the picture's window goes under it while it is up.
    void (*system_prompt_changed)(void *p, int level_plus_1, const char *owner, uint64_t now_ms);
    // The Mac's cursor: its image (0x25; 0 or -1) and its states, in Mac pixels of a
    // width × height screen. The placing members may be called from the cursor lane's thread.
    int (*take_cursor_image)(void *p, const uint8_t *payload, size_t len);
    void (*show_mac_cursor)(void *p, int x, int y, int width, int height, bool visible);
    // Kind 3 carries the event time (µs) and buttons, else 2. True when the predictor drives.
    bool (*cursor_predictor_take)(void *p, int kind, uint64_t event_us, uint8_t buttons, double x,
                                  double y, int width, int height);
    bool (*cursor_smoothing_active)(void *p);
    bool (*cursor_smoother_take)(void *p, double x, double y, int width, int height);
    bool (*warp_system_cursor)(void *p, int x, int y, int width, int height);
    // The local pointer: switch, this machine's mouse deltas and activity, the Mac's position
    // (true: apply it), and the report of every loop pass.
    void (*local_pointer_set)(void *p, bool on);
    void (*local_pointer_move)(void *p, double dx, double dy);
    void (*local_pointer_touch)(void *p);
    bool (*local_pointer_take_mac_position)(void *p, int x, int y, int width, int height);
    void (*local_pointer_report)(void *p);
    // Motion video into the frame store: the GPU device its decoded planes are lent to, and one
    // decoded picture (0 applied, -1 refused); arrival_us on the monotonic clock.
    void *(*motion_device)(void *p);
    int (*take_motion_frame)(void *p, const mw_video_picture *picture, uint32_t sequence,
                             uint64_t capture_ns, uint8_t flags, size_t payload_bytes,
                             int64_t arrival_us);
    // Keep-warm: while the picture rests, the presenter shows it again now and then so the
    // next frame finds the pipeline awake.
    void (*set_keep_warm)(void *p, bool on);
    // The night hours by this machine's clock (1 night, 0 day), for the hand-over's light.
    void (*set_night_hours)(void *p, int night);
    // Once a loop pass: the way in's steps (keep-warm, the cover and the rise, a view left up).
    void (*way_in_poll)(void *p);
    // The trace file's line C for one cursor report of the Mac (its place and screen, the lane
    // letter 't' TCP, 'u' applied from the UDP lane, 'h' held back; the sender's wall-clock ms
    // and its sample time in ms) and line M for one motion picture the frame store took
    // (monotonic µs stamps). Any thread; nothing is written while tracing is off.
    void (*trace_cursor)(int x, int y, int width, int height, char lane, double sender_ms,
                         double sample_ms);
    void (*trace_motion_frame)(uint32_t sequence, uint64_t arrival_us, uint64_t submitted_us,
                               double decoder_us, uint64_t decoded_us, uint64_t handover_start_us,
                               uint64_t handover_end_us);
    // The first picture of a session came: the way in hands the display over to it.
    void (*hand_over_first_picture)(void *p);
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
    void (*pink_profile_reload)(void);
    // Under the sound device's lock: the sum and count of the milliseconds still buffered at
    // each callback, and the four steering counters (underruns, frames added, frames removed,
    // waits), cleared.
    void (*audio_take_level)(mw_receiver *r, double *sum, uint64_t *count, uint32_t counters[4]);
    // The video decoder's and presenter's counters for the interval, cleared.
    void (*take_video_stats)(mw_receiver *r, struct mw_video_stats *out);
    // The pink-edge correction: whether it is on, and its profile's name.
    bool (*pink_enabled)(void);
    void (*pink_profile_name)(char *buf, size_t size);
    // The default output device changed since the last ask (the watcher installed on first use).
    bool (*default_output_changed)(void);
    // The system output: volume 0..1, mute, a cut by decibels; the pink-edge switch (true when
    // it changed).
    void (*audio_set_volume)(double level);
    void (*audio_set_mute)(int on);
    void (*audio_lower_volume_db)(double decibels);
    bool (*pink_set_enabled)(bool on);
};

// The VideoToolbox and NV12 paths' counters for one interval.
struct mw_video_stats {
    uint32_t decoded, presented, errors, cursor;
    mw_stats_acc decode, submit, present, lock, upload;
    // The latency probe ("MW_RECEIVER_LATENCY_PROBE" is "1"): latencies from the picture's
    // stamp (the Mac's clock, corrected by the core) to its decode and to its present, the
    // stamp reads' own time, stamps read and missed. Nothing of it is written while off.
    bool probe_on;
    mw_stats_acc lat_dec, lat_pres, probe_lock;
    uint32_t probe_read, probe_missed;
    // Micro-hitches of the NV12 path in the interval (0: the piece is left out).
    uint32_t micro_hitch;
    mw_stats_acc dec_hitch, jit_hitch;
};

// What the core tells the way in of its session each pass: the display, the connection (socket
// negative: none), whether a Mac is connected (its session accepted), the sender's name (null or
// empty: none), whether a first picture waits (received and held back), whether the stream is
// active (its first picture shown), and the tile presenter (null: none).
struct mw_way_session_facts {
    void *display;
    int socket;
    bool connected;
    const char *sender_name;
    bool picture_waiting;
    bool stream_active;
    void *presenter;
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
    bool (*display_asleep)(void); // the main display sleeps (DPMS); any thread
    bool (*fullscreen_wait_pending)(void *d);
    void (*fullscreen_wait_clear)(void *d);
    bool (*wants_picture)(void *d); // streaming or returning
    void (*apply_mode)(void *d);
    void (*set_ready_window)(void *d, bool on);
    void (*set_session)(void *d, bool live, bool handover_holds);
    // Draws the standby when due; the ms the loop may wait.
    int (*draw_standby)(void *d, int scene, bool tb_link, bool handover, bool ready_may_show);
    bool (*busy)(void *d);
    bool (*switching)(void *d);
    // The way in holds the stream's first picture back: the core starts it only when false.
    bool (*way_in_holds)(const mw_way_session_facts *session);
    // Night Shift and True Tone as they are now: 1 on, 0 off, -1 unknown.
    int (*night_shift_enabled)(void);
    int (*true_tone_enabled)(void);
    double (*night_shift_strength)(void); // 0..1
    // The Mac's state for the ready screen: 0 awake and unlocked, 1 asleep, 2 locked.
    void (*ready_note_mac_state)(int state);
    // Input: the window's capture and key forwarding, and its queued keys (1 while one came).
    void (*set_input_capture)(void *d, bool on);
    void (*set_window_forwarding)(void *d, bool on);
    int (*take_input)(void *d, mw_local_key_event *out);
    // The Mac's cursor state: position and screen size in the Mac's points (sides at least 1).
    void (*set_mac_cursor)(void *d, int x, int y, int width, int height, bool visible, int type,
                           bool large);
    // Night Shift and True Tone switched by the receiver: 0 when the read-back shows the change.
    int (*night_shift_set_enabled)(bool on);
    int (*night_shift_set_strength)(bool commit, double strength);
    int (*true_tone_set_enabled)(bool on);
    // The Mac's night (0 day, 1 night) and whether the light arrival is on, for the scenes.
    void (*set_night)(void *d, int night, bool light_arrival);
    // The system asks for reduced motion (never on this platform's desktops).
    bool (*reduce_motion)(void);
    // Watching on this machine: the window's watch mode on or off.
    void (*watch_mode)(void *d, bool on);
    // The iMac's cursor size while the presenter drives the hardware cursor: armed at a tile
    // session's start (the "cursor-scale" setting), then large or normal after the Mac's cursor.
    void (*cursor_scale_begin)(void);
    void (*cursor_set_large)(bool large);
    // One NV12 picture uploaded into the picture texture and presented.
    void (*upload_nv12)(void *d, const uint8_t *y, int y_pitch, const uint8_t *uv, int uv_pitch,
                        int width, int height);
    // The aside-auto switch: the display may step aside by itself when the iMac is used.
    void (*set_aside_auto)(void *d, bool on);
    // The way in's own session upkeep, once a pass (now on the core's clock, ms).
    void (*way_in_session_tick)(const mw_way_session_facts *session, uint64_t now_ms);
    // Whether the standby shows the hint that asks the user to pair this Mac (once a second).
    void (*set_pair_hint)(void *d, bool on);
    // For the loop's wait: milliseconds since the last key or mouse event in the window (its
    // own ticks; -1 none yet), whether the standby animates and whether a redraw is pending.
    int64_t (*ms_since_input)(void *d);
    bool (*animating)(void *d);
    bool (*needs_redraw)(void *d);
    // The window's refresh period in whole ms (at least 1), 0 unknown: while something animates
    // the loop wakes at least this often, whatever the standby asked for.
    int (*frame_ms)(void *d);
    // The forward gate: the cache of whether the picture window is on the active desktop,
    // switched on or off and polled once a pass (the window's changes taken first), and read by
    // the input path from any thread (a stale cache reads false until the next poll).
    void (*active_space_cache_enable)(bool on);
    void (*active_space_poll)(void);
    bool (*active_space_cached)(void);
    // The picture window's frame in points, y from the bottom of its display; 0 or -1.
    int (*window_frame)(void *d, int *x, int *y, int *width, int *height);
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
    // Trackpad-follows calls hook with the receiver when moving a device needs Bluetooth and
    // the system has not asked for it yet.
    void (*step_aside_set_bluetooth_hook)(void (*hook)(mw_receiver *r));
    // The camera lent to the Mac: its source and its encoder (null: no camera here).
    const mw_camera_source_ops *(*camera_source)(void);
    const mw_camera_encoder_ops *(*camera_encoder)(void);
    // The disks census and the camera status: a generation that moves on each change, and the
    // current text (the disks JSON, the camera state) with its generation; the text's length.
    uint64_t (*disks_generation)(void);
    size_t (*disks_census_read)(char *buf, size_t size, uint64_t *generation);
    uint64_t (*camera_generation)(void);
    size_t (*camera_state_text)(char *buf, size_t size, uint64_t *generation);
    // Both input permissions from one look, so the two answers agree with each other.
    void (*access_both)(bool *accessibility, bool *listen);
    // The ready window's trackpad line (a trackpad or mouse still with the Mac), or null for
    // none; generation (may be null) gets its change counter.
    const char *(*trackpad_ready_line)(uint32_t *generation);
    // Trackpad follows' resume step, on every tick of the picture's step aside.
    void (*trackpad_follows_resume)(void);
    // The Bluetooth permission: 0 go ahead, 1 not asked yet, 2 refused.
    int (*bluetooth_authorization)(void);
    // The camera's permission: still undecided, and how many times it was decided so far.
    bool (*camera_undetermined)(void);
    uint32_t (*camera_answers)(void);
    // The devices' threads: start-up starts them once the workers run; shutdown stops (joins)
    // them before the record they serve goes. Each stop is safe on what never started.
    void (*disks_census_start)(void);
    void (*disks_census_stop)(void);
    void (*camera_status_start)(void);
    void (*camera_status_stop)(void);
    void (*trackpad_worker_start)(void);
    void (*trackpad_worker_stop)(void);
};

// What the core saved when local watching began, as the windows' watch-local hold keeps it
// across a restart of the receiver.
struct mw_watch_local_requests {
    double brightness;   // 0 … 1
    double volume;       // −1 … 1, negative: not known
    double warmth;       // 0 … 1
    int32_t auto_bright; // 0 or 1
    int32_t warmth_on;   // 0 or 1
    int32_t windowed;    // picture out of full screen, 0 or 1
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
    // Whether a valid watch-local hold is stored; `out` (may be null) gets its record.
    bool (*watch_local_hold)(mw_watch_local_requests *out);
    void (*step_aside_on_packet)(mw_receiver *r, const uint8_t *payload, size_t len);
    int (*step_aside_take_device_move)(mw_receiver *r, const uint8_t *payload, size_t len);
    void (*step_aside_clear_device_move)(mw_receiver *r);
    void (*show_on_imac_on_packet)(mw_receiver *r, const uint8_t *payload, size_t len);
    void (*step_aside_end)(mw_receiver *r);
    void (*show_on_imac_reset)(void);
    void (*over_picture_dismiss_alert)(void);
    // The session's first picture came (a card waiting for it closes). Main thread.
    void (*pairing_card_picture_came)(void);
    // The permission banner over the picture window's frame: kind 1 Accessibility missing, 2
    // Input Monitoring missing; shown again every 250 ms while wanted (it follows the window).
    void (*banner_show)(int x, int y, int width, int height, int kind);
    void (*banner_hide)(void);
    // The picture steps aside so the system's Bluetooth question can be seen (trackpad-follows).
    void (*step_aside_for_bluetooth)(mw_receiver *r);
    // The menu bar (built again once pairing is set up) and the receiver's graphite accent.
    void (*menus_install)(void);
    void (*force_graphite_accent)(void);
    // Records (on, with what the core saved) or clears the watch-local hold that
    // `watch_local_hold` reads at start-up, so watching on the iMac survives a restart of the
    // receiver.
    void (*watch_local_hold_set)(bool on, const mw_watch_local_requests *record);
    // The windows' per-pass ticks: the system prompt (up or not, now in ms), the step aside and
    // show-on-iMac flows.
    void (*prompt_tick)(mw_receiver *r, bool prompt_up, uint64_t now_ms);
    void (*step_aside_tick)(mw_receiver *r);
    void (*show_on_imac_tick)(mw_receiver *r);
    // Whether the standby shows and whether a session or the hand-over runs (the first-run
    // window hides meanwhile). Every pass; the windows act on changes.
    void (*set_session_state)(bool standby_shown, bool session_or_handover);
    // The ribbon alone (System Settings open for a permission the Mac asked for, the picture
    // not aside), at most every 250 ms.
    void (*ribbon_update)(mw_receiver *r, bool up);
    // Once, after the settings, with the record and the display and its window layer (null when
    // there is none).
    void (*windows_attach)(mw_receiver *r, void *window_layer);
    // Once at start-up, right after the display: the windows' own values and hooks.
    void (*windows_start)(void);
    // Once a second, after the pairing time-out check: the code's and the wait's two minutes.
    void (*paircard_tick)(void);
    // Whether the user lets the Mac use this machine's keyboard and mouse (absent: yes).
    bool (*share_input_enabled)(void);
    // The two input permissions as the core's permission watch last read them (1 granted,
    // 0 not, -1 not read yet).
    void (*set_permission_state)(int accessibility, int input_monitoring);
    // The preferences window: shown (the menus' Settings item), and a language chosen from the
    // menus handed to it (it stores the choice and calls the language hook). Absent: none yet.
    void (*prefs_show)(void);
    void (*prefs_take_language)(const char *code);
};

// The updater's status for the ready window: state 0 idle, 1 working (step 0 downloading,
// 1 installing, 2 restarting; progress 0..1), 2 failed, 3 ready (version set); serial grows with
// every change.
struct mw_update_line {
    int state;
    int step;
    double progress;
    char version[32];
    uint32_t serial;
};

// Receiver upkeep.
struct mw_upkeep_ops {
    void (*corvex_app_version)(char *buf, size_t size);
    bool (*corvex_app_has_scheme)(void);
    bool (*updater_available)(void);
    // 1 the updater's feed is being checked, 2 it waits for the screen to be free, else none.
    int (*updater_state)(void);
    // The wake helper: 0 absent, 1 old, 2 current.
    int (*helper_install_state)(void);
    // The correction app: opened, or opened on its calibration.
    void (*corvex_app_open)(void);
    void (*corvex_open_calibrate)(void);
    // The updater's work at process exit (registered at start-up when the updater exists).
    void (*updater_exit_hook)(void);
    // As the windows' set_session_state: the updater waits while a session or hand-over runs.
    void (*updater_set_session_state)(bool standby_shown, bool session_or_handover);
    // The updater's line for the ready window (absent: idle), and its "Install and Relaunch".
    void (*updater_status_line)(mw_update_line *out);
    void (*updater_install_now)(void);
    // The menus' "Check for Updates…": enabled when it can run now, and running it.
    bool (*updater_can_check)(void);
    void (*updater_check_now)(void);
    // The support report onto the clipboard (0, else -1), or, after consent, to the maker.
    int (*report_copy)(void);
    void (*report_send)(void);
    // The wake helper installer's argument vector for the bundle at `app` (pkexec not included);
    // false when the path cannot be a bundle's. Any thread.
    bool (*helper_install_argv)(const char *app, std::vector<std::string> *argv);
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
