/*
 * Fills the operation tables through which the receiver core reaches its neighbours with functions
 * that note the call as text and answer from fields of a CoreFakes object. The functions ignore
 * the context pointer they are given and find the object through g_current, which the constructor
 * sets and the destructor clears. A test builds a CoreFakes, hands neighbours() to the code under
 * test, sets the answers it wants and then checks the trace with find, count or trace. Some
 * setters write back to the same fields, so a later query sees the change. The lock guards the
 * trace, not the answer fields.
 */
#include "tests/support/corefakes/corefakes.h"

#include "receiver/link/clock_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace corefakes {
namespace {

// Fixes a number at two decimals so that trace lines can be compared as exact text: 0.5 becomes
// "0.50" and 12 becomes "12.00".
std::string num(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// The one object that the table functions work on. The object built last wins; when that one goes,
// the pointer becomes null and does not fall back to an older object that is still alive.
CoreFakes *g_current = nullptr;
// Hands out the pointer without a null check, so a table function may be called only while a
// CoreFakes is alive.
CoreFakes *f() {
    return g_current;
}

// presenter
void presenter_take_clock_offset(void *p, const mw_clock_offset *offset) {
    f()->record(std::string("presenter.take_clock_offset"));
    (void)p;
    (void)offset;
}

// The argument is part of the trace text, and find and count compare whole lines, so a test has to
// look for "presenter.set_cable_usb(1)" and not for the bare name.
void presenter_set_cable_usb(void *p, bool on_usb) {
    f()->record(std::string("presenter.set_cable_usb") + std::string(on_usb ? "(1)" : "(0)"));
    (void)p;
    (void)on_usb;
}

bool presenter_hardware_cursor_on(void *p) {
    f()->record(std::string("presenter.hardware_cursor_on"));
    (void)p;
    return f()->hardware_cursor;
}

bool presenter_supports_deep(void *p) {
    f()->record(std::string("presenter.supports_deep"));
    (void)p;
    return f()->deep;
}

bool presenter_supports_near_copies(void *p) {
    f()->record(std::string("presenter.supports_near_copies"));
    (void)p;
    return f()->near_copies;
}

// The size plays no part in the answer and is not in the trace; a test that needs a different
// answer per size has to change kept_screens between the calls.
int presenter_supports_kept_screens(void *p, uint32_t width, uint32_t height) {
    f()->record(std::string("presenter.supports_kept_screens"));
    (void)p;
    (void)width;
    (void)height;
    return f()->kept_screens;
}

void presenter_clear_presented(void *p) {
    f()->record(std::string("presenter.clear_presented"));
    (void)p;
}

// The answer is fixed at true and does not follow presenter_clear_presented.
bool presenter_has_presented(void *p) {
    f()->record(std::string("presenter.has_presented"));
    (void)p;
    return true;
}

// A negative residual_answer means "agree with the request": with -1, asking for 1 returns 1. With
// 0 the answer is 0 even when 1 was asked for, which plays a presenter that refuses.
int presenter_residual_pipeline(void *p, int on) {
    f()->record(std::string("presenter.residual_pipeline"));
    (void)p;
    (void)on;
    return f()->residual_answer >= 0 ? f()->residual_answer : on;
}

// Same rule as the residual pipeline: scroll_copy_answer -1 gives the asked mode back, while 0 or
// more replaces it, so an answer of 1 to a request for 2 returns 1.
int presenter_scroll_copy_pipeline(void *p, int mode) {
    f()->record(std::string("presenter.scroll_copy_pipeline"));
    (void)p;
    (void)mode;
    return f()->scroll_copy_answer >= 0 ? f()->scroll_copy_answer : mode;
}

bool presenter_warmth_refresh_wanted(void *p) {
    f()->record(std::string("presenter.warmth_refresh_wanted"));
    (void)p;
    return f()->warmth_wanted;
}

// Clears the flag that presenter_warmth_refresh_wanted reads, so a refresh is wanted once and the
// next query says no until the test sets warmth_wanted again.
void presenter_warmth_refresh_asked(void *p) {
    f()->record(std::string("presenter.warmth_refresh_asked"));
    (void)p;
    f()->warmth_wanted = false;
}

void presenter_warmth_prepare(void *p) {
    f()->record(std::string("presenter.warmth_prepare"));
    (void)p;
}

// The stage goes through num, so 0.333 is found as "presenter.set_wisp_stage(0.33)".
void presenter_set_wisp_stage(void *p, double stage) {
    f()->record("presenter.set_wisp_stage(" + num(stage) + ")");
    (void)p;
}

void presenter_set_system_cursor(void *p, bool on) {
    f()->record(std::string("presenter.set_system_cursor") + std::string(on ? "(1)" : "(0)"));
    (void)p;
    (void)on;
}

// The bytes are not looked at, and the answer is 0 for each packet, well formed or not.
int presenter_take_packet(void *p, const uint8_t *payload, size_t len) {
    f()->record(std::string("presenter.take_packet"));
    (void)p;
    (void)payload;
    (void)len;
    return 0;
}

// The call is noted even with a null out; the report is copied only when there is somewhere to put
// it.
void presenter_log_timing_report(void *p, mw_tile_timing_report *out) {
    f()->record(std::string("presenter.log_timing_report"));
    (void)p;
    (void)out;
    if (out) *out = f()->report;
}

bool presenter_picture_ready(void *p) {
    f()->record(std::string("presenter.picture_ready"));
    (void)p;
    return f()->picture_ready;
}

void presenter_warmth_cancel(void *p) {
    f()->record(std::string("presenter.warmth_cancel"));
    (void)p;
}

void presenter_cursor_set_smoothing(void *p, int ms) {
    f()->record(std::string("presenter.cursor_set_smoothing"));
    (void)p;
    (void)ms;
}

void presenter_set_arrival(void *p, bool light, int night) {
    f()->record(std::string("presenter.set_arrival"));
    (void)p;
    (void)light;
    (void)night;
}

void presenter_window_update(void *p, bool way_back) {
    f()->record(std::string("presenter.window_update"));
    (void)p;
    (void)way_back;
}

void presenter_hide_picture(void *p, bool hidden) {
    f()->record(std::string("presenter.hide_picture") + std::string(hidden ? "(1)" : "(0)"));
    (void)p;
    (void)hidden;
}

void presenter_mac_screens_woke(void *p) {
    f()->record(std::string("presenter.mac_screens_woke"));
    (void)p;
}

void presenter_log_frame_store(void) {
    f()->record(std::string("presenter.log_frame_store"));
}

void presenter_diagnostic_switches_reload(void) {
    f()->record(std::string("presenter.diagnostic_switches_reload"));
}

void presenter_present_switches_reload(void) {
    f()->record(std::string("presenter.present_switches_reload"));
}

void presenter_pool_counters_clear(void *p) {
    f()->record(std::string("presenter.pool_counters_clear"));
    (void)p;
}

bool presenter_window_counts_as_full_screen(void *p) {
    f()->record(std::string("presenter.window_counts_as_full_screen"));
    (void)p;
    return f()->counts_full_screen;
}

void presenter_window_left_full_screen(void *p) {
    f()->record(std::string("presenter.window_left_full_screen"));
    (void)p;
}

void presenter_schedule_plan(void *p) {
    f()->record(std::string("presenter.schedule_plan"));
    (void)p;
}

// Without stats the answer is 0 and *out stays as the caller left it. The flag is not cleared by a
// take, so repeated calls return the same stats until the test changes them.
int presenter_take_present_stats(void *, mw_tile_present_stats *out) {
    f()->record("presenter.take_present_stats");
    if (!f()->has_present_stats) return 0;
    *out = f()->present_stats;
    return 1;
}

// An empty status_json stands for failure and gives -1. Otherwise the result is that of snprintf,
// the full length of the text even when it was cut: ten characters into a buffer of 4 return 10
// and leave three characters and the terminator.
int presenter_status_json(void *, char *buf, size_t size) {
    f()->record("presenter.status_json");
    if (f()->status_json.empty()) return -1;
    return snprintf(buf, size, "%s", f()->status_json.c_str());
}

// No probe runs here. The callback, its job and the deadline are kept so that the test can finish
// the probe itself by calling probe_done with probe_job; a second request overwrites the first.
void presenter_probe_run(void *, int tile_format, int copy_mode, mw_tile_probe_done_fn done,
                         void *job, double deadline_s) {
    f()->record("presenter.probe_run(" + std::to_string(tile_format) + "," +
                std::to_string(copy_mode) + ")");
    f()->probe_done = done;
    f()->probe_job = job;
    f()->probe_deadline_s = deadline_s;
}

// Notes the length but not the bytes, so two images of equal size leave the same line.
int presenter_take_cursor_image(void *, const uint8_t *, size_t len) {
    f()->record("presenter.take_cursor_image(" + std::to_string(len) + ")");
    return 0;
}

// Position, size and visibility form one line: a visible 16 by 24 cursor at 10, 20 gives
// "presenter.show_mac_cursor(10,20,16,24,1)".
void presenter_show_mac_cursor(void *, int x, int y, int width, int height, bool visible) {
    f()->record("presenter.show_mac_cursor(" + std::to_string(x) + "," + std::to_string(y) + "," +
                std::to_string(width) + "," + std::to_string(height) + "," +
                std::string(visible ? "1" : "0") + ")");
}

// The coordinates are cut toward zero for the trace, so 10.9 is noted as 10 and -0.5 as 0. The
// last two arguments are left out of the text.
bool presenter_cursor_predictor_take(void *, int kind, uint64_t event_us, uint8_t buttons,
                                     double x, double y, int, int) {
    f()->record("presenter.cursor_predictor_take(" + std::to_string(kind) + "," +
                std::to_string(event_us) + "," + std::to_string(buttons) + "," +
                std::to_string(int(x)) + "," + std::to_string(int(y)) + ")");
    return f()->predictor_drives;
}

// Leaves no line in the trace, so the number of these queries cannot be checked. It reads the same
// flag that presenter_cursor_smoother_take answers with, which keeps the two in agreement.
bool presenter_cursor_smoothing_active(void *) {
    return f()->smoothing;
}

bool presenter_cursor_smoother_take(void *, double x, double y, int, int) {
    f()->record("presenter.cursor_smoother_take(" + std::to_string(int(x)) + "," +
                std::to_string(int(y)) + ")");
    return f()->smoothing;
}

bool presenter_warp_system_cursor(void *, int x, int y, int, int) {
    f()->record("presenter.warp_system_cursor(" + std::to_string(x) + "," + std::to_string(y) +
                ")");
    return true;
}

// The value follows a space here and not in brackets, so the line to look for is
// "presenter.local_pointer_set 1".
void presenter_local_pointer_set(void *, bool on) {
    f()->record(std::string("presenter.local_pointer_set ") + (on ? "1" : "0"));
}

// Both distances lose their fraction toward zero: a move of 3.7 and -2.2 is noted as
// "presenter.local_pointer_move 3 -2", and a move of less than one unit appears as 0 0.
void presenter_local_pointer_move(void *, double dx, double dy) {
    f()->record("presenter.local_pointer_move " + std::to_string(int(dx)) + " " +
                std::to_string(int(dy)));
}

// Answers from its flag without a trace line and without looking at the position.
bool presenter_local_pointer_take_mac_position(void *, int, int, int, int) {
    return f()->mac_position_applies;
}

// The entries are matched to the members of mw_presenter_ops by position alone. Neighbouring
// entries often have the same signature, as the deep and near-copies queries do, so a swapped pair
// would still compile and answer the wrong question. The lambdas capture nothing, which is what
// lets them turn into plain function pointers.
const mw_presenter_ops k_presenter = {
    presenter_take_clock_offset,
    presenter_set_cable_usb,
    presenter_hardware_cursor_on,
    presenter_supports_deep,
    presenter_supports_near_copies,
    presenter_supports_kept_screens,
    presenter_clear_presented,
    presenter_has_presented,
    presenter_residual_pipeline,
    presenter_scroll_copy_pipeline,
    presenter_warmth_refresh_wanted,
    presenter_warmth_refresh_asked,
    presenter_warmth_prepare,
    presenter_set_wisp_stage,
    presenter_set_system_cursor,
    presenter_take_packet,
    presenter_log_timing_report,
    presenter_picture_ready,
    presenter_warmth_cancel,
    presenter_cursor_set_smoothing,
    presenter_set_arrival,
    presenter_window_update,
    presenter_hide_picture,
    presenter_mac_screens_woke,
    presenter_log_frame_store,
    presenter_diagnostic_switches_reload,
    presenter_present_switches_reload,
    presenter_pool_counters_clear,
    presenter_window_counts_as_full_screen,
    presenter_window_left_full_screen,
    presenter_schedule_plan,
    presenter_take_present_stats,
    presenter_status_json,
    presenter_probe_run,
    [](void *) {
        f()->record("presenter.warmth_ready");
        return f()->warmth_ready;
    },
    [](void *, double strength) { f()->record("presenter.warmth_request(" + num(strength) + ")"); },
    [](void *, int dark, double level) {
        // The level is noted with two decimals, so dark 1 at level 0.5 reads
        // "presenter.show_brightness_hud(1,0.50)".
        f()->record("presenter.show_brightness_hud(" + std::to_string(dark) + "," + num(level) +
                    ")");
    },
    [](void *, int level_plus_1, const char *owner, uint64_t) {
        // A null owner is written as "none", since building a std::string from a null pointer is
        // not allowed. The last argument is not noted.
        f()->record("presenter.system_prompt_changed(" + std::to_string(level_plus_1) + "," +
                    (owner ? owner : "none") + ")");
    },
    presenter_take_cursor_image,
    presenter_show_mac_cursor,
    presenter_cursor_predictor_take,
    presenter_cursor_smoothing_active,
    presenter_cursor_smoother_take,
    presenter_warp_system_cursor,
    presenter_local_pointer_set,
    presenter_local_pointer_move,
    nullptr, // local_pointer_touch
    presenter_local_pointer_take_mac_position,
    [](void *) { f()->record("presenter.local_pointer_report"); },
    nullptr, // motion_device
    nullptr, // take_motion_frame
    [](void *, bool on) { f()->record("presenter.set_keep_warm(" + std::to_string(on ? 1 : 0) + ")"); },
    [](void *, int night) {
        f()->record("presenter.set_night_hours(" + std::to_string(night) + ")");
    },
    nullptr, // way_in_poll: every pass, nothing to record
    [](int x, int y, int width, int height, char lane, double sender_ms, double sample_ms) {
        // The lane is turned into a string of one character; std::to_string would print its
        // character code instead.
        f()->record("presenter.trace_cursor(" + std::to_string(x) + "," + std::to_string(y) + "," +
                    std::to_string(width) + "," + std::to_string(height) + "," +
                    std::string(1, lane) + "," + num(sender_ms) + "," + num(sample_ms) + ")");
    },
    [](uint32_t sequence, uint64_t, uint64_t, double, uint64_t, uint64_t, uint64_t) {
        // Just the sequence number is noted; the time and counter arguments that follow it cannot
        // be checked through the trace.
        f()->record("presenter.trace_motion_frame(" + std::to_string(sequence) + ")");
    },
    [](void *) { f()->record("presenter.hand_over_first_picture"); },
};

// media
bool media_dec_hevc_hardware(void) {
    f()->record(std::string("media.dec_hevc_hardware"));
    return f()->hevc;
}

bool media_audio_volume_control_ok(void) {
    f()->record(std::string("media.audio_volume_control_ok"));
    return f()->volume_ok;
}

bool media_pink_available(void) {
    f()->record(std::string("media.pink_available"));
    return f()->pink;
}

// Returns the state that the table's audio_set_mute entry last stored, or what the test put there.
int media_audio_get_mute(void) {
    f()->record(std::string("media.audio_get_mute"));
    return f()->muted;
}

// Follows the set and lower entries of the table, so a test can check the resulting volume here as
// well as the calls.
double media_audio_get_volume(void) {
    f()->record(std::string("media.audio_get_volume"));
    return f()->volume;
}


void media_vtd_reset(mw_receiver *r) {
    f()->record(std::string("media.vtd_reset"));
    (void)r;
}

void media_vtp_set_visible(mw_receiver *r, bool on) {
    f()->record(std::string("media.vtp_set_visible"));
    (void)r;
    (void)on;
}

void media_motion_reset(mw_receiver *r) {
    f()->record(std::string("media.motion_reset"));
    (void)r;
}

void media_audio_close_idle(mw_receiver *r) {
    f()->record(std::string("media.audio_close_idle"));
    (void)r;
}

void media_pink_profile_reload(void) {
    f()->record(std::string("media.pink_profile_reload"));
}

// Writes to none of its outputs, so the caller sees the sum, count and counters it passed in and
// must have given them values beforehand.
void media_audio_take_level(mw_receiver *r, double *sum, uint64_t *count, uint32_t counters[4]) {
    f()->record(std::string("media.audio_take_level"));
    (void)r;
    (void)sum;
    (void)count;
    (void)counters;
}

// Copies the test's figures and does not reset them, so each take sees the same totals until the
// test changes them.
void media_take_video_stats(mw_receiver *r, struct mw_video_stats *out) {
    f()->record(std::string("media.take_video_stats"));
    (void)r;
    if (out) *out = f()->video;
}

bool media_pink_enabled(void) {
    f()->record("media.pink_enabled");
    return f()->pink_on;
}

// snprintf keeps within size and ends the text with a terminator, so a long profile name arrives
// cut short.
void media_pink_profile_name(char *buf, size_t size) {
    f()->record("media.pink_profile_name");
    snprintf(buf, size, "%s", f()->pink_profile.c_str());
}

bool media_default_output_changed(void) {
    f()->record("media.default_output_changed");
    return f()->output_changed;
}

// Again filled by position. The named functions come first and the setters follow as lambdas;
// these change the fields that the query functions return.
const mw_media_ops k_media = {
    media_dec_hevc_hardware, media_audio_volume_control_ok,
    media_pink_available,    media_audio_get_mute,
    media_audio_get_volume,  media_vtd_reset,
    media_vtp_set_visible,   media_motion_reset,
    media_audio_close_idle,  media_pink_profile_reload,
    media_audio_take_level,  media_take_video_stats,
    media_pink_enabled,      media_pink_profile_name,
    media_default_output_changed,
    [](double level) {
        f()->record("media.audio_set_volume(" + num(level) + ")");
        // The level is stored as given, with no clamping, so a value outside the usual range stays
        // visible to the test.
        f()->volume = level;
    },
    [](int on) {
        f()->record("media.audio_set_mute(" + std::to_string(on) + ")");
        f()->muted = on;
    },
    [](double db) {
        f()->record("media.audio_lower_volume_db(" + num(db) + ")");
        // Turns decibels into an amplitude factor, 10 to the power of -db / 20. Lowering by 20 dB
        // multiplies by 0.1, so a volume of 0.8 becomes 0.08; 6 dB gives a factor of about 0.5.
        // The result is relative to the present volume, so repeated calls add up.
        f()->volume *= std::pow(10.0, -db / 20.0);
    },
    [](bool on) {
        f()->record("media.pink_set_enabled(" + std::to_string(on ? 1 : 0) + ")");
        // The comparison has to come before the store. Starting from off, the first request for on
        // returns true and a second one returns false.
        bool changed = f()->pink_on != on;
        f()->pink_on = on;
        return changed;
    },
};

// display
int display_get_info(void *d, mw_disp_info *out) {
    f()->record(std::string("display.get_info"));
    (void)d;
    (void)out;
    // A null out fails after the call has been noted, so the attempt still shows in the trace.
    if (!out) return -1;
    *out = f()->info;
    // The condition reads as (pixel_width or mode_width) ? 0 : -1, so the call fails only when
    // both widths are 0. The copy has been made by then, so *out is overwritten in the failing
    // case too.
    return f()->info.pixel_width || f()->info.mode_width ? 0 : -1;
}

void display_computer_name(char *buf, size_t size) {
    f()->record(std::string("display.computer_name"));
    (void)buf;
    (void)size;
    snprintf(buf, size, "%s", f()->computer_name.c_str());
}

double display_edr_headroom(void *d) {
    f()->record(std::string("display.edr_headroom"));
    (void)d;
    return f()->headroom;
}

bool display_pq_mode_supported(void *d) {
    f()->record(std::string("display.pq_mode_supported"));
    (void)d;
    return f()->pq;
}

// Tells whether the feature exists, from night_shift; whether it is switched on is a separate
// field, night_shift_on, and the two can be set against each other in a test.
bool display_night_shift_supported(void) {
    f()->record(std::string("display.night_shift_supported"));
    return f()->night_shift;
}

bool display_night_shift_strength_settable(void) {
    f()->record(std::string("display.night_shift_strength_settable"));
    return f()->night_shift_strength;
}

bool display_true_tone_available(void) {
    f()->record(std::string("display.true_tone_available"));
    return f()->true_tone;
}

bool display_als_settable(void) {
    f()->record(std::string("display.als_settable"));
    return f()->als_settable;
}

bool display_corvex_app_present(void) {
    f()->record(std::string("display.corvex_app_present"));
    return f()->corvex;
}

void display_ready_note_sender_name(const char *name) {
    f()->record(std::string("display.ready_note_sender_name"));
    (void)name;
}

// The trace holds just the name; the arguments go into buf, for example "2560x1440 a b c" for
// source a, preset b and codec c. All three strings must be non-null, because they are printed
// with %s.
void display_status_mode_requested(char *buf, size_t size, uint32_t width, uint32_t height,
                                   const char *source, const char *preset, const char *codec) {
    f()->record(std::string("display.status_mode_requested"));
    (void)buf;
    (void)size;
    (void)width;
    (void)height;
    (void)source;
    (void)preset;
    (void)codec;
    snprintf(buf, size, "%ux%u %s %s %s", width, height, source, preset, codec);
}

// Noted and nothing more: no field of the fake remembers the pairing.
void display_mark_paired(void *d) {
    f()->record(std::string("display.mark_paired"));
    (void)d;
}

bool display_standby_may_go_dark(void *d) {
    f()->record(std::string("display.standby_may_go_dark"));
    (void)d;
    return f()->standby_dark;
}

void display_set_tree(void *d, int value) {
    f()->record(std::string("display.set_tree"));
    (void)d;
    (void)value;
}

// Answered from active_space, which no function here changes, so moving between spaces is up to
// the test.
bool display_on_active_space(void *d) {
    f()->record(std::string("display.on_active_space"));
    (void)d;
    return f()->active_space;
}

void display_keep_awake(void *d) {
    f()->record(std::string("display.keep_awake"));
    (void)d;
}

void display_allow_sleep(void *d) {
    f()->record(std::string("display.allow_sleep"));
    (void)d;
}

void display_cursor_scale_restore_at_exit(void) {
    f()->record(std::string("display.cursor_scale_restore_at_exit"));
}

void display_set_show_on_imac(void *d, bool on) {
    f()->record(std::string("display.set_show_on_imac"));
    (void)d;
    (void)on;
}

void display_set_streaming(void *d, bool on) {
    f()->record(std::string("display.set_streaming") + std::string(on ? "(1)" : "(0)"));
    (void)d;
    (void)on;
}

// The booleans are promoted to int by std::to_string and appear as 1 or 0. A visible 16 by 24
// cursor at 10, 20 of type 0 that is not large gives "display.set_mac_cursor(10,20,16x24,1,0,0)".
void display_set_mac_cursor(void *d, int x, int y, int width, int height, bool visible,
                            int type, bool large) {
    f()->record("display.set_mac_cursor(" + std::to_string(x) + "," + std::to_string(y) + "," +
                std::to_string(width) + "x" + std::to_string(height) + "," +
                std::to_string(visible) + "," + std::to_string(type) + "," +
                std::to_string(large) + ")");
    (void)d;
}

void display_clear_mac_cursor(void *d) {
    f()->record(std::string("display.clear_mac_cursor"));
    (void)d;
}

void display_hardware_cursor_used(void *d, bool on) {
    f()->record(std::string("display.hardware_cursor_used"));
    (void)d;
    (void)on;
}

// Gives back the full value last stored by display_set_brightness, not the shortened one in the
// trace.
double display_get_brightness(void) {
    f()->record(std::string("display.get_brightness"));
    return f()->brightness;
}

void display_set_brightness(double level) {
    // Keeps the first four characters of the six-decimal text, which cuts and does not round:
    // 0.756 is "0.756000" and is noted as 0.75, where num would give 0.76. A test has to expect
    // the cut form.
    f()->record(std::string("display.set_brightness") + "(" + std::to_string(level).substr(0, 4) +
                ")");
    (void)level;
    f()->brightness = level;
}

// One field carries both answers: a negative als means not supported, 0 means off and 1 means on.
// With -1, *supported becomes 0 and -1 is returned as well.
int display_als_enabled(int *supported) {
    f()->record(std::string("display.als_enabled"));
    (void)supported;
    if (supported) *supported = f()->als >= 0;
    return f()->als;
}

int display_als_set(bool on) {
    f()->record(std::string("display.als_set"));
    (void)on;
    // Storing 0 or 1 also makes the sensor count as supported from now on, even if als was
    // negative before. The result is success in each case.
    f()->als = on ? 1 : 0;
    return 0;
}

// The colour is part of the line, so black is found as "display.fill(0,0,0)"; the bare name would
// match nothing.
void display_fill(void *d, int red, int green, int blue) {
    f()->record(std::string("display.fill") + "(" + std::to_string(red) + "," +
                std::to_string(green) + "," + std::to_string(blue) + ")");
    (void)d;
    (void)red;
    (void)green;
    (void)blue;
}

void display_ramp_set(void *d, double level, uint64_t now_ms) {
    f()->record(std::string("display.ramp_set"));
    (void)d;
    (void)level;
    (void)now_ms;
}

// A fixed no, which a test cannot change. The same holds for the full-screen wait, wants_picture,
// busy, switching and way_in_holds, so the display appears awake, idle and settled throughout.
bool display_display_asleep(void) {
    f()->record(std::string("display.display_asleep"));
    return false;
}

bool display_fullscreen_wait_pending(void *d) {
    f()->record(std::string("display.fullscreen_wait_pending"));
    (void)d;
    return false;
}

void display_fullscreen_wait_clear(void *d) {
    f()->record(std::string("display.fullscreen_wait_clear"));
    (void)d;
}

bool display_wants_picture(void *d) {
    f()->record(std::string("display.wants_picture"));
    (void)d;
    return false;
}

void display_apply_mode(void *d) {
    f()->record(std::string("display.apply_mode"));
    (void)d;
}

void display_set_ready_window(void *d, bool on) {
    f()->record(std::string("display.set_ready_window"));
    (void)d;
    (void)on;
}

// Neither flag reaches the trace text, so a test can see that the session was set but not to what.
void display_set_session(void *d, bool live, bool handover_holds) {
    f()->record(std::string("display.set_session"));
    (void)d;
    (void)live;
    (void)handover_holds;
}

// Of the arguments just the scene is noted, as in "display.draw_standby(2)".
int display_draw_standby(void *d, int scene, bool tb_link, bool handover, bool ready_may_show) {
    f()->record("display.draw_standby(" + std::to_string(scene) + ")");
    (void)d;
    (void)scene;
    (void)tb_link;
    (void)handover;
    (void)ready_may_show;
    // The empty braces give an int of value 0.
    return {};
}

bool display_busy(void *d) {
    f()->record(std::string("display.busy"));
    (void)d;
    return false;
}

bool display_switching(void *d) {
    f()->record(std::string("display.switching"));
    (void)d;
    return false;
}

bool display_way_in_holds(const mw_way_session_facts *) {
    f()->record(std::string("display.way_in_holds"));
    return false;
}

// Written with a space before the value, as display_set_window_forwarding does too, so look for
// "display.set_input_capture 1".
void display_set_input_capture(void *d, bool on) {
    f()->record(std::string("display.set_input_capture ") + (on ? "1" : "0"));
    (void)d;
}

void display_set_window_forwarding(void *d, bool on) {
    f()->record(std::string("display.set_window_forwarding ") + (on ? "1" : "0"));
    (void)d;
}

// Hands out the events that the test queued in window_input, oldest first and one per call, until
// 0 says that the queue is empty. An empty queue leaves *out alone. The calls are not noted, so
// draining the queue adds nothing to the trace.
int display_take_input(void *d, mw_local_key_event *out) {
    (void)d;
    auto &q = f()->window_input;
    if (q.empty()) return 0;
    *out = q.front();
    // Removed only after the copy above, because erasing the front element ends the life of what
    // q.front() refers to.
    q.erase(q.begin());
    return 1;
}

// The order follows mw_display_ops and not the order of the functions above:
// display_set_mac_cursor, for one, stands after display_take_input. A new member has to be put in
// at the same place here as in the struct.
const mw_display_ops k_display = {
    display_get_info,
    display_computer_name,
    display_edr_headroom,
    display_pq_mode_supported,
    display_night_shift_supported,
    display_night_shift_strength_settable,
    display_true_tone_available,
    display_als_settable,
    display_corvex_app_present,
    display_ready_note_sender_name,
    display_status_mode_requested,
    display_mark_paired,
    display_standby_may_go_dark,
    display_set_tree,
    display_on_active_space,
    display_keep_awake,
    display_allow_sleep,
    display_cursor_scale_restore_at_exit,
    display_set_show_on_imac,
    display_set_streaming,
    display_clear_mac_cursor,
    display_hardware_cursor_used,
    display_get_brightness,
    display_set_brightness,
    display_als_enabled,
    display_als_set,
    display_fill,
    display_ramp_set,
    display_display_asleep,
    display_fullscreen_wait_pending,
    display_fullscreen_wait_clear,
    display_wants_picture,
    display_apply_mode,
    display_set_ready_window,
    display_set_session,
    display_draw_standby,
    display_busy,
    display_switching,
    display_way_in_holds,
    [] {
        f()->record("display.night_shift_enabled");
        return f()->night_shift_on;
    },
    [] {
        f()->record("display.true_tone_enabled");
        return f()->true_tone_on;
    },
    [] {
        f()->record("display.night_shift_strength");
        return f()->night_strength;
    },
    [](int state) { f()->record("display.ready_note_mac_state(" + std::to_string(state) + ")"); },
    display_set_input_capture,
    display_set_window_forwarding,
    display_take_input,
    display_set_mac_cursor,
    [](bool on) {
        f()->record("display.night_shift_set_enabled(" + std::to_string(on ? 1 : 0) + ")");
        // A nonzero night_set_rc plays a refusal: the request is noted, the state stays as it was
        // and the code goes back to the caller. With 0 the change shows in the next
        // night_shift_enabled query.
        if (f()->night_set_rc == 0) f()->night_shift_on = on ? 1 : 0;
        return f()->night_set_rc;
    },
    [](bool commit, double strength) {
        f()->record("display.night_shift_set_strength(" + std::to_string(commit ? 1 : 0) + "," +
                    num(strength) + ")");
        // The strength is taken over whether or not commit is set; commit shows in the trace
        // alone. So a call with commit false and 0.3 is noted as "(0,0.30)" and night_strength
        // becomes 0.3, unless night_set_rc refuses it.
        if (f()->night_set_rc == 0) f()->night_strength = strength;
        return f()->night_set_rc;
    },
    [](bool on) {
        f()->record("display.true_tone_set_enabled(" + std::to_string(on ? 1 : 0) + ")");
        // There is no refusal here, unlike the night shift setters: the new state is stored and 0
        // returned whatever night_set_rc holds.
        f()->true_tone_on = on ? 1 : 0;
        return 0;
    },
    [](void *, int night, bool light) {
        // Both arguments are noted, night first and then light as 1 or 0; neither is stored.
        f()->record("display.set_night(" + std::to_string(night) + "," +
                    std::to_string(light ? 1 : 0) + ")");
    },
    [] { return f()->reduce_motion; },
    [](void *, bool on) { f()->record("display.watch_mode(" + std::to_string(on ? 1 : 0) + ")"); },
    [] { f()->record("display.cursor_scale_begin"); },
    [](bool large) {
        f()->record("display.cursor_set_large(" + std::to_string(large ? 1 : 0) + ")");
    },
    [](void *, const uint8_t *y, int y_pitch, const uint8_t *uv, int uv_pitch, int width,
       int height) {
        // The corner samples tell which plane bytes arrived.
        f()->record("display.upload_nv12(" + std::to_string(width) + "x" +
                    std::to_string(height) + "," + std::to_string(y_pitch) + "," +
                    std::to_string(uv_pitch) + "," + std::to_string(y ? y[0] : -1) + "," +
                    std::to_string(uv ? uv[0] : -1) + ")");
    },
    [](void *, bool on) {
        f()->record("display.set_aside_auto(" + std::to_string(on ? 1 : 0) + ")");
    },
    [](const mw_way_session_facts *, uint64_t) { f()->record("display.way_in_session_tick"); },
    [](void *, bool on) {
        f()->record("display.set_pair_hint(" + std::to_string(on ? 1 : 0) + ")");
    },
    [](void *) -> int64_t { return -1; }, // no input in the window
    [](void *) { return false; },         // the standby does not animate
    [](void *) { return false; },         // no redraw pending
    [](void *) { return 16; },            // a 60 Hz window
    [](bool) {},                          // the active-desktop cache: always on the desktop
    [] {},
    [] { return true; },
    nullptr,                              // no window frame: the mode's size
};

// input
void input_from_sender(void *in, const uint8_t *payload, size_t len) {
    f()->record(std::string("input.from_sender"));
    (void)in;
    (void)payload;
    (void)len;
}

// Has a trace name of its own, which lets a test tell whether a packet took the gated way or went
// through input_from_sender.
void input_from_sender_gated(void *in, const uint8_t *payload, size_t len) {
    f()->record(std::string("input.from_sender_gated"));
    (void)in;
    (void)payload;
    (void)len;
}

// The answer comes from mode_admits alone, whatever watch_variable_set says.
bool input_mode_admits(void *in, bool watch_variable_set) {
    f()->record(std::string("input.mode_admits"));
    (void)in;
    (void)watch_variable_set;
    return f()->mode_admits;
}

void input_control_mode(void *in, const uint8_t *payload, size_t len) {
    f()->record(std::string("input.control_mode"));
    (void)in;
    (void)payload;
    (void)len;
}

void input_watch_sync_mode(void *in) {
    f()->record(std::string("input.watch_sync_mode"));
    (void)in;
}

// Neither the packet type nor the live flag is in the trace; a test can check that a packet came
// and where it stands among other calls, but not which one it was.
void input_watch_on_packet(void *in, uint8_t type, const uint8_t *payload, size_t len, bool live,
                           uint64_t now_ms) {
    f()->record(std::string("input.watch_on_packet"));
    (void)in;
    (void)type;
    (void)payload;
    (void)len;
    (void)live;
    (void)now_ms;
}

void input_watch_reset(void *in) {
    f()->record(std::string("input.watch_reset"));
    (void)in;
}

void input_watch_set_allowed(void *in, bool allowed) {
    f()->record(std::string("input.watch_set_allowed") + std::string(allowed ? "(1)" : "(0)"));
    (void)in;
    (void)allowed;
}

// watch_offered, watch_holds and watch_lease are separate fields with no rule between them, so a
// test that wants a consistent watch state has to set them together.
bool input_watch_hello_field(void *in) {
    f()->record(std::string("input.watch_hello_field"));
    (void)in;
    return f()->watch_offered;
}

bool input_watch_holds_screen(void *in) {
    f()->record(std::string("input.watch_holds_screen"));
    (void)in;
    return f()->watch_holds;
}

bool input_watch_lease_active(void *in) {
    f()->record(std::string("input.watch_lease_active"));
    (void)in;
    return f()->watch_lease;
}

// Noted only. watch_lease is not cleared, so input_watch_lease_active goes on giving its old
// answer until the test changes the field.
void input_end_watch_lease(void *in) {
    f()->record(std::string("input.end_watch_lease"));
    (void)in;
}

bool input_visit_is_visiting(void *in) {
    f()->record(std::string("input.visit_is_visiting"));
    (void)in;
    return f()->visiting;
}

bool input_visit_read_packet(const uint8_t *payload, size_t len, uint8_t control[12]) {
    f()->record(std::string("input.visit_read_packet"));
    (void)payload;
    (void)len;
    (void)control;
    // The length must be exactly 12 because the copy below reads and writes 12 bytes; 11 or 13 is
    // turned down even when visit_valid is set. On refusal control is left untouched.
    if (len != 12 || !f()->visit_valid) return false;
    memcpy(control, payload, 12);
    return true;
}

// Returns visit_outcome without reading the control bytes, and does not alter visiting, so a test
// that plays a started visit sets that field itself.
int input_visit_on_packet(void *in, const uint8_t control[12], uint64_t now_ms, int reason) {
    f()->record(std::string("input.visit_on_packet"));
    (void)in;
    (void)control;
    (void)now_ms;
    (void)reason;
    return f()->visit_outcome;
}

void input_visit_init(void *in) {
    f()->record(std::string("input.visit_init"));
    (void)in;
}

// The same accessibility field also feeds the table's access_both entry, so the single and the
// combined query agree.
bool input_accessibility_ok(void) {
    f()->record(std::string("input.accessibility_ok"));
    return f()->accessibility;
}

bool input_may_listen(void) {
    f()->record(std::string("input.may_listen"));
    return f()->may_listen;
}

void input_release_held(void *in) {
    f()->record(std::string("input.release_held"));
    (void)in;
}

// The value is in the line, so switching on and switching off can be looked for and ordered
// separately.
void input_set_relay_active(void *in, bool on) {
    f()->record(std::string("input.set_relay_active") + std::string(on ? "(1)" : "(0)"));
    (void)in;
    (void)on;
}

// The answer callback is never called, even when trackpad_takes is set; the return value just says
// whether the request counts as taken.
int input_trackpad_follows_request(void *in, const uint8_t *payload, size_t len, bool live,
                                   const char *sender_name, mw_answer_fn answer, void *ctx) {
    f()->record(std::string("input.trackpad_follows_request"));
    (void)in;
    (void)payload;
    (void)len;
    (void)live;
    (void)sender_name;
    (void)answer;
    (void)ctx;
    return f()->trackpad_takes ? 1 : 0;
}

bool input_trackpad_follows_hello(void *in) {
    f()->record(std::string("input.trackpad_follows_hello"));
    (void)in;
    return f()->trackpad_hello;
}

void input_disks_census_enable(bool on) {
    f()->record(std::string("input.disks_census_enable") + std::string(on ? "(1)" : "(0)"));
    (void)on;
}

void input_camera_status_enable(bool on) {
    f()->record(std::string("input.camera_status_enable") + std::string(on ? "(1)" : "(0)"));
    (void)on;
}

void input_trackpad_follows_picture_stopped(void) {
    f()->record(std::string("input.trackpad_follows_picture_stopped"));
}

void input_watch_end(void *in) {
    f()->record(std::string("input.watch_end"));
    (void)in;
}

// Unlike input_set_relay_active this leaves the value out of the line, so on and off look alike in
// the trace.
void input_set_visit_active(void *in, bool on) {
    f()->record(std::string("input.set_visit_active"));
    (void)in;
    (void)on;
}

// Filled by position like the other tables. The null entries still take up their places: leaving
// one out would shift the entries after it by one member.
const mw_input_ops k_input = {
    input_from_sender,
    input_from_sender_gated,
    input_mode_admits,
    input_control_mode,
    input_watch_sync_mode,
    input_watch_on_packet,
    input_watch_reset,
    input_watch_set_allowed,
    input_watch_hello_field,
    input_watch_holds_screen,
    input_watch_lease_active,
    input_end_watch_lease,
    input_visit_is_visiting,
    input_visit_read_packet,
    input_visit_on_packet,
    input_visit_init,
    input_accessibility_ok,
    input_may_listen,
    input_release_held,
    input_set_relay_active,
    input_trackpad_follows_request,
    input_trackpad_follows_hello,
    input_disks_census_enable,
    input_camera_status_enable,
    input_trackpad_follows_picture_stopped,
    input_watch_end,
    input_set_visit_active,
    [](void (*hook)(mw_receiver *)) {
        // The hook is not kept, so it cannot fire later; the line only tells whether one was
        // given, "(hook)", or taken away, "(none)".
        f()->record(std::string("input.step_aside_set_bluetooth_hook(") + (hook ? "hook" : "none") +
                    ")");
    },
    nullptr, // camera_source: no camera
    nullptr, // camera_encoder
    nullptr, // disks_generation: no disks census
    nullptr, // disks_census_read
    nullptr, // camera_generation: no camera status
    nullptr, // camera_state_text
    [](bool *accessibility, bool *listen) {
        // Answers both questions with one line in the trace, so these calls do not add to the
        // counts of input.accessibility_ok or input.may_listen. Both pointers must be non-null.
        f()->record("input.access_both");
        *accessibility = f()->accessibility;
        *listen = f()->may_listen;
    },
    nullptr, // trackpad_ready_line: none
    nullptr, // trackpad_follows_resume
    nullptr, // bluetooth_authorization: go ahead
    nullptr, // camera_undetermined: never
    nullptr, // camera_answers
    [] { f()->record("input.disks_census_start"); },
    [] { f()->record("input.disks_census_stop"); },
    [] { f()->record("input.camera_status_start"); },
    [] { f()->record("input.camera_status_stop"); },
    [] { f()->record("input.trackpad_worker_start"); },
    [] { f()->record("input.trackpad_worker_stop"); },
};

// windows
void windows_paircard_show_code(const char *mac_name, const char *code) {
    // A null name is written as empty brackets. The code is left out of the line, so the trace
    // shows for whom a card was put up but not what it said.
    f()->record(std::string("windows.paircard_show_code") + std::string("(") +
                (mac_name ? mac_name : "") + ")");
    (void)mac_name;
    (void)code;
}

// The step number is in the line, so the course of a pairing can be checked by looking for the
// steps one after the other.
void windows_paircard_step(int step) {
    f()->record(std::string("windows.paircard_step") + "(" + std::to_string(step) + ")");
    (void)step;
}

void windows_paircard_end(int outcome) {
    f()->record(std::string("windows.paircard_end") + "(" + std::to_string(outcome) + ")");
    (void)outcome;
}

void windows_paircard_mac_confirmed(void) {
    f()->record(std::string("windows.paircard_mac_confirmed"));
}

void windows_paircard_window_opened(void) {
    f()->record(std::string("windows.paircard_window_opened"));
}

// Reads a field that show_code and end do not touch, so after a card was shown the test has to set
// paircard_shown itself if the core should see it.
bool windows_pairing_card_shown(void) {
    f()->record(std::string("windows.pairing_card_shown"));
    return f()->paircard_shown;
}

bool windows_keep_ready_enabled(void) {
    f()->record(std::string("windows.keep_ready_enabled"));
    return f()->keep_ready;
}

void windows_display_uuid(char *buf, size_t size) {
    f()->record(std::string("windows.display_uuid"));
    (void)buf;
    (void)size;
    snprintf(buf, size, "%s", f()->uuid.c_str());
}

// The record is handed out only while the hold is on; with the hold off *out stays as it was, even
// if an older record is still stored. A null out asks for the state alone.
bool windows_watch_local_hold(mw_watch_local_requests *out) {
    f()->record(std::string("windows.watch_local_hold"));
    if (f()->watch_local_hold && out) *out = f()->hold_record;
    return f()->watch_local_hold;
}

void windows_step_aside_on_packet(mw_receiver *r, const uint8_t *payload, size_t len) {
    f()->record(std::string("windows.step_aside_on_packet"));
    (void)r;
    (void)payload;
    (void)len;
}

// take_device_move decides whether the packet counts as used up, 1, or is left to the caller, 0;
// its bytes play no part.
int windows_step_aside_take_device_move(mw_receiver *r, const uint8_t *payload, size_t len) {
    f()->record(std::string("windows.step_aside_take_device_move"));
    (void)r;
    (void)payload;
    (void)len;
    return f()->take_device_move ? 1 : 0;
}

void windows_step_aside_clear_device_move(mw_receiver *r) {
    f()->record(std::string("windows.step_aside_clear_device_move"));
    (void)r;
}

void windows_show_on_imac_on_packet(mw_receiver *r, const uint8_t *payload, size_t len) {
    f()->record(std::string("windows.show_on_imac_on_packet"));
    (void)r;
    (void)payload;
    (void)len;
}

void windows_step_aside_end(mw_receiver *r) {
    f()->record(std::string("windows.step_aside_end"));
    (void)r;
}

void windows_show_on_imac_reset(void) {
    f()->record(std::string("windows.show_on_imac_reset"));
}

void windows_over_picture_dismiss_alert(void) {
    f()->record(std::string("windows.over_picture_dismiss_alert"));
}

// Written without brackets, as place, size and kind: "windows.banner_show 0,40 640x80 kind 2".
void windows_banner_show(int x, int y, int width, int height, int kind) {
    f()->record("windows.banner_show " + std::to_string(x) + "," + std::to_string(y) + " " +
                std::to_string(width) + "x" + std::to_string(height) + " kind " +
                std::to_string(kind));
}

void windows_banner_hide(void) {
    f()->record(std::string("windows.banner_hide"));
}

// The order is that of mw_windows_ops. Entries left null are optional operations that the core's
// tests run without, and a loop test can fill them in a copy of the table.
const mw_windows_ops k_windows = {
    windows_paircard_show_code,
    windows_paircard_step,
    windows_paircard_end,
    windows_paircard_mac_confirmed,
    windows_paircard_window_opened,
    windows_pairing_card_shown,
    windows_keep_ready_enabled,
    windows_display_uuid,
    windows_watch_local_hold,
    windows_step_aside_on_packet,
    windows_step_aside_take_device_move,
    windows_step_aside_clear_device_move,
    windows_show_on_imac_on_packet,
    windows_step_aside_end,
    windows_show_on_imac_reset,
    windows_over_picture_dismiss_alert,
    [] { f()->record("windows.pairing_card_picture_came"); },
    windows_banner_show,
    windows_banner_hide,
    [](mw_receiver *) { f()->record("windows.step_aside_for_bluetooth"); },
    [] { f()->record("windows.menus_install"); },
    [] { f()->record("windows.force_graphite_accent"); },
    [](bool on, const mw_watch_local_requests *record) {
        f()->record("windows.watch_local_hold_set(" + std::to_string(on ? 1 : 0) + ")");
        f()->watch_local_hold = on;
        // The record is replaced only when the hold goes on with one given. Switching off, or on
        // with a null record, keeps the old one, which windows_watch_local_hold would hand out
        // again at the next hold.
        if (on && record) f()->hold_record = *record;
    },
    nullptr, // prompt_tick: the windows' ticks stay absent here (loop tests fill them)
    nullptr, // step_aside_tick
    nullptr, // show_on_imac_tick
    nullptr, // set_session_state
    nullptr, // ribbon_update
    nullptr, // windows_attach
    nullptr, // windows_start
    nullptr, // paircard_tick
    [] { return f()->share_input; },
    [](int accessibility, int input_monitoring) {
        // Notes the two states as plain numbers and does not feed them back into accessibility or
        // may_listen.
        f()->record("windows.set_permission_state(" + std::to_string(accessibility) + "," +
                    std::to_string(input_monitoring) + ")");
    },
    [] { f()->record("windows.prefs_show"); },
    nullptr, // prefs_take_language
};

// upkeep
void upkeep_corvex_app_version(char *buf, size_t size) {
    // The version is whatever text the test put in corvex_version, cut to the buffer by snprintf;
    // an empty one gives an empty string.
    f()->record(std::string("upkeep.corvex_app_version"));
    (void)buf;
    (void)size;
    snprintf(buf, size, "%s", f()->corvex_version.c_str());
}

bool upkeep_corvex_app_has_scheme(void) {
    f()->record(std::string("upkeep.corvex_app_has_scheme"));
    return f()->corvex_scheme;
}

bool upkeep_updater_available(void) {
    f()->record(std::string("upkeep.updater_available"));
    return f()->updater;
}

// The states of the updater and the helper come straight from fields, so no update or installation
// is started by going through this table.
const mw_upkeep_ops k_upkeep = {
    upkeep_corvex_app_version,
    upkeep_corvex_app_has_scheme,
    upkeep_updater_available,
    [] {
        f()->record("upkeep.updater_state");
        return f()->updater_state;
    },
    [] {
        f()->record("upkeep.helper_install_state");
        return f()->helper_state;
    },
    [] { f()->record("upkeep.corvex_app_open"); },
    [] { f()->record("upkeep.corvex_open_calibrate"); },
    [] { f()->record("upkeep.updater_exit_hook"); },
    nullptr, // updater_set_session_state: absent here (loop tests fill it)
    nullptr, // updater_status_line: idle
    nullptr, // updater_install_now
    nullptr, // updater_can_check
    nullptr, // updater_check_now
    nullptr, // report_copy
    nullptr, // report_send
    nullptr, // helper_install_argv: no installs from the core's tests
};

} // namespace

// Lets code outside this file reach the object that the table functions are using; null when none
// is alive.
CoreFakes *current() {
    return g_current;
}

// Starts with a display of 5120 by 2880 pixels in a 2560 by 1440 mode, a scale of 2, so
// display_get_info succeeds without any setup. A test that wants it to fail has to set both widths
// to 0.
CoreFakes::CoreFakes() {
    info.mode_width = 2560;
    info.mode_height = 1440;
    info.pixel_width = 5120;
    info.pixel_height = 2880;
    snprintf(info.name, sizeof info.name, "iMac");
    snprintf(info.colour_space, sizeof info.colour_space, "Display P3");
    // Comes last, so that the table functions reach the object only once its display facts are
    // filled in.
    g_current = this;
}

CoreFakes::~CoreFakes() {
    // The check matters when two objects overlap: an older one that ends after a newer one was
    // built must not take the pointer away from it.
    if (g_current == this) g_current = nullptr;
}

// The tables are constants of the whole program and are shared by all objects, so the returned
// pointers stay valid after this object, but calls through them still need a living CoreFakes.
mw_neighbours CoreFakes::neighbours(bool with_presenter) const {
    // The braces set the members to zero first, so a member that is not assigned below is null and
    // not a stray pointer.
    mw_neighbours n{};
    // Without a presenter the member is null, which lets a test run the core's paths for a missing
    // presenter.
    n.presenter = with_presenter ? &k_presenter : nullptr;
    n.media = &k_media;
    n.display = &k_display;
    n.input = &k_input;
    n.windows = &k_windows;
    n.upkeep = &k_upkeep;
    return n;
}

// Returns a copy made under the lock, so the caller can walk through it while other threads go on
// recording.
std::vector<std::string> CoreFakes::trace() const {
    std::lock_guard<std::mutex> hold(lock_);
    return trace_;
}

// Empties the trace only; the answers and the states left behind by setters stay. Useful to drop
// the calls of a setup phase, after which positions count from 0 again.
void CoreFakes::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    trace_.clear();
}

// Takes the lock for each line, so calls from several threads do not damage the vector; the order
// in the trace is the order in which they got the lock.
void CoreFakes::record(const std::string &call) {
    std::lock_guard<std::mutex> hold(lock_);
    trace_.push_back(call);
}

// Gives the position of the first line equal to call at or after from, or -1. To check an order,
// search on from the last hit plus one: in the trace a, b, a, looking for a from 1 gives 2, and
// looking for b from 2 gives -1.
int CoreFakes::find(const std::string &call, int from) const {
    std::lock_guard<std::mutex> hold(lock_);
    // A negative from is taken as 0 before the cast, which would otherwise turn it into a huge
    // index; a from past the end skips the loop and gives -1.
    for (size_t i = static_cast<size_t>(from < 0 ? 0 : from); i < trace_.size(); i++)
        if (trace_[i] == call) return static_cast<int>(i);
    return -1;
}

// Counts whole lines as find does, so calls with different arguments are counted apart:
// "display.set_streaming(1)" does not include the calls that switched streaming off.
int CoreFakes::count(const std::string &call) const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count(trace_.begin(), trace_.end(), call));
}

} // namespace corefakes
