/*
 * Reads and changes the panel's light settings through g_services, a replaceable table of calls
 * that starts as a copy of g_system. Operations test the pointers they need before calling them
 * and turn a missing call or a failure into -1 or 0. The switches for auto-brightness, Night Shift
 * and True Tone read the state back and report success only when it matches. Headroom and PQ
 * support come from overrides and environment variables before the screen is asked. The table and
 * the PQ override are plain globals without locking, so calls must stay on one thread.
 */
#include "receiver/display/display_services.h"

#include "platform/nightshift/nightshift_client.h"
#include "platform/screen/backlight.h"
#include "platform/screen/screen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// --- this machine's table ---------------------------------------------------------------------

int sys_brightness_get(void *, float *level) {
    // A negative reading means failure; level is then left unwritten.
    double v = mw_backlight_get();
    if (v < 0) return -1;
    *level = static_cast<float>(v);
    return 0;
}

// Gives 1 when there is no device and 2 when the device refuses the level. Each case has its own
// static flag, so its message is printed once per process while the status is still returned on
// every call.
int sys_brightness_set(void *, float level) {
    char name[128];
    if (mw_backlight_device(name, sizeof name) != 0) {
        static bool said = false;
        if (!said)
            fprintf(stderr, "[disp] no panel backlight to set (class/backlight has no device); "
                            "the brightness stays as it is\n");
        said = true;
        return 1;
    }
    if (mw_backlight_set(level) == 0) return 0;
    static bool said = false;
    if (!said)
        fprintf(stderr,
                "[disp] the backlight \"%s\" could not be set (not writable, and the login "
                "manager refused)\n",
                name);
    said = true;
    return 2;
}

// Made on first use. The static pointer keeps the client alive, so the returned reference stays
// valid between calls.
mw::NightShiftClientProtocol &night_shift_client() {
    static const std::shared_ptr<mw::NightShiftClientProtocol> client =
        mw::NightShiftSystemClient::make();
    return *client;
}

bool sys_ns_supported(void *) {
    return night_shift_client().supported();
}

// False means there is no answer, not that Night Shift is off; enabled is written only when true
// is returned.
bool sys_ns_status(void *, bool *enabled) {
    auto &c = night_shift_client();
    if (!c.supported()) return false;
    *enabled = c.isEnabled();
    return true;
}

bool sys_ns_get_strength(void *, float *strength) {
    auto &c = night_shift_client();
    if (!c.supported()) return false;
    *strength = static_cast<float>(c.strength());
    return true;
}

// The empty braces null every member first. Those not assigned here, among them the Night Shift
// setters, stay null, and that is how the operations recognise a call the system lacks.
mw_light_services system_table() {
    mw_light_services s{};
    s.brightness_get = sys_brightness_get;
    s.brightness_set = sys_brightness_set;
    s.ns_supported = sys_ns_supported;
    s.ns_status = sys_ns_status;
    s.ns_get_strength = sys_ns_get_strength;
    return s;
}

// Must stay above g_services, which copies it: globals in one source file are initialised in order
// of definition.
const mw_light_services g_system = system_table();
mw_light_services g_services = g_system;
// -1 means no override; otherwise 0 or 1.
int g_pq_override = -1;

const mw_light_services &sv() {
    return g_services;
}

double clamp01(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// A headroom variable: its number when finite and at least 1, else 1.0.
double headroom_value(const char *text) {
    // Text without a leading number gives 0 from atof and so ends as 1.0; "2.5" gives 2.5 and
    // "inf" gives 1.0.
    double v = atof(text);
    return std::isfinite(v) && v >= 1.0 ? v : 1.0;
}

// The tolerance absorbs the trip through float: 0.3 comes back about 0.00000001 too high, which an
// exact comparison would reject.
bool strength_matches(double want) {
    double got = 0;
    return mw_night_shift_get_strength(&got) == 0 && std::fabs(got - want) <= 1e-3;
}

} // namespace

const mw_light_services *mw_light_services_system(void) {
    return &g_system;
}

void mw_light_services_use(const mw_light_services *services) {
    // The struct is copied, so the caller's may go away, but ctx is copied as a pointer and must
    // outlive the table's use.
    g_services = services ? *services : g_system;
}

// --- brightness -------------------------------------------------------------------------------

double mw_display_services_get_brightness(void) {
    if (!sv().brightness_get) return -1.0;
    // Starting out of range makes a call that reports success without writing a level fail the
    // check below.
    float level = -1.0f;
    if (sv().brightness_get(sv().ctx, &level) != 0) return -1.0;
    // Written as a negation so that NaN, which fails both comparisons, is rejected too.
    if (!(level >= 0.0f && level <= 1.0f)) return -1.0;
    return level;
}

void mw_display_services_set_brightness(double level) {
    // clamp01 would let NaN through, so it is stopped here. The setter's status is dropped; the
    // caller learns nothing of a failure.
    if (!std::isfinite(level) || !sv().brightness_set) return;
    sv().brightness_set(sv().ctx, static_cast<float>(clamp01(level)));
}

// --- ambient-light compensation and auto-brightness -------------------------------------------

int mw_display_services_als_enabled(int *supported) {
    // Cleared before the first return, so the caller's variable is defined even when the answer is
    // -1.
    if (supported) *supported = 0;
    const auto &s = sv();
    if (!s.als_has || !s.als_is_enabled) return -1;
    bool has = false;
    bool answered = s.als_has(s.ctx, &has) == 0;
    // With no way to switch compensation itself, a readable auto-brightness value is the answer.
    // It is returned even when als_has failed or said no, in which case supported stays 0.
    if (!s.als_set_enabled && !s.als_enable) {
        int automatic = mw_auto_brightness_get();
        if (automatic == 0 || automatic == 1) {
            if (supported) *supported = answered && has ? 1 : 0;
            return automatic;
        }
    }
    if (!answered || !has) return -1;
    if (supported) *supported = 1;
    bool on = false;
    if (s.als_is_enabled(s.ctx, &on) != 0) return -1;
    return on ? 1 : 0;
}

// Needs a supported panel and a way to switch it: either compensation setter, or a working
// auto-brightness client. The on/off answer of the call is ignored; only supported counts.
int mw_display_services_als_settable(void) {
    int supported = 0;
    mw_display_services_als_enabled(&supported);
    if (!supported) return 0;
    return sv().als_set_enabled || sv().als_enable || mw_auto_brightness_get() >= 0 ? 1 : 0;
}

int mw_display_services_als_set(bool on) {
    if (!mw_display_services_als_settable()) return -1;
    const auto &s = sv();
    auto setter = s.als_set_enabled ? s.als_set_enabled : s.als_enable;
    // Without a compensation setter the result is the verified auto-brightness change. With one,
    // auto-brightness is switched first, its result is ignored, and the setter's own status is
    // returned.
    if (!setter) return mw_auto_brightness_set(on);
    mw_auto_brightness_set(on);
    return setter(s.ctx, on);
}

int mw_auto_brightness_get(void) {
    const auto &s = sv();
    if (!s.auto_get || !s.auto_set) return -1;
    int v = s.auto_get(s.ctx);
    // A value other than 0 or 1 becomes unknown, so it cannot match the read-back test in
    // mw_auto_brightness_set.
    return v == 0 || v == 1 ? v : -1;
}

int mw_auto_brightness_set(bool on) {
    const auto &s = sv();
    if (!s.auto_get || !s.auto_set) return -1;
    // Neither write returns a status, so the read-back below is the only evidence that the change
    // took hold.
    if (s.auto_core_set) s.auto_core_set(s.ctx, on);
    s.auto_set(s.ctx, on);
    return mw_auto_brightness_get() == (on ? 1 : 0) ? 0 : -1;
}

// --- Night Shift ------------------------------------------------------------------------------

int mw_night_shift_supported(void) {
    return sv().ns_supported && sv().ns_supported(sv().ctx) ? 1 : 0;
}

int mw_night_shift_enabled(void) {
    bool on = false;
    // Off and no status both give 0; callers cannot tell them apart here.
    return sv().ns_status && sv().ns_status(sv().ctx, &on) && on ? 1 : 0;
}

int mw_night_shift_set_enabled(bool on) {
    const auto &s = sv();
    // The status call is required before anything is switched, since the change could not be
    // confirmed without it.
    if (!s.ns_set_enabled || !s.ns_status || !s.ns_set_enabled(s.ctx, on)) return -1;
    bool now = false;
    return s.ns_status(s.ctx, &now) && now == on ? 0 : -1;
}

int mw_night_shift_strength_settable(void) {
    return sv().ns_get_strength && sv().ns_set_strength ? 1 : 0;
}

int mw_night_shift_get_strength(double *strength) {
    const auto &s = sv();
    if (!s.ns_get_strength) return -1;
    float v = -1.0f;
    if (!s.ns_get_strength(s.ctx, &v)) return -1;
    // Accepts zero or a normal float up to 1. NaN, negative, subnormal and larger values count as
    // a failed read.
    if (!(v == 0.0f || (std::fpclassify(v) == FP_NORMAL && v > 0.0f && v <= 1.0f))) return -1;
    if (strength) *strength = v;
    return 0;
}

int mw_night_shift_set_strength(bool commit, double strength) {
    if (!(strength >= 0.0 && strength <= 1.0)) return -1;
    // The write comes before the check, so -1 can also mean that the strength changed but reads
    // back more than 0.001 away.
    const auto &s = sv();
    if (!s.ns_set_strength || !s.ns_set_strength(s.ctx, static_cast<float>(strength), commit))
        return -1;
    return strength_matches(strength) ? 0 : -1;
}

// --- True Tone --------------------------------------------------------------------------------

int mw_true_tone_available(void) {
    const auto &s = sv();
    if (!s.tt_supported || !s.tt_available) return 0;
    return s.tt_supported(s.ctx) && s.tt_available(s.ctx) ? 1 : 0;
}

int mw_true_tone_enabled(void) {
    return sv().tt_enabled && sv().tt_enabled(sv().ctx) ? 1 : 0;
}

int mw_true_tone_set_enabled(bool on) {
    const auto &s = sv();
    if (s.tt_set_enabled) {
        if (!s.tt_set_enabled(s.ctx, on)) return -1;
    } else {
        // These two calls return nothing, so on this path success rests on the read-back alone.
        auto toggle = on ? s.tt_activate : s.tt_deactivate;
        if (!toggle) return -1;
        toggle(s.ctx);
    }
    return s.tt_enabled && s.tt_enabled(s.ctx) == on ? 0 : -1;
}

// --- Reduce Motion, headroom, PQ ----------------------------------------------------------------

int mw_reduce_motion_system(void) {
    return 0;
}

double mw_edr_headroom(void) {
    if (const char *v = getenv("MW_RECEIVER_HEADROOM")) return headroom_value(v);
    if (const char *v = getenv("MW_EDR_HEADROOM")) return headroom_value(v);
    double h = mw_screen_edr_headroom();
    return std::isfinite(h) && h >= 1.0 ? h : 1.0;
}

int mw_pq_mode_supported(void) {
    if (g_pq_override >= 0) return g_pq_override ? 1 : 0;
    // atoi gives 0 for text that is not a number, so "yes" means not supported, just like "0".
    if (const char *v = getenv("MW_PQ_MODE_SUPPORTED")) return atoi(v) != 0 ? 1 : 0;
    return mw_edr_headroom() > 1.0001 ? 1 : 0;
}

void mw_pq_mode_override(int value) {
    // Any negative value removes the override and any positive one is stored as 1.
    g_pq_override = value < 0 ? -1 : (value ? 1 : 0);
}

// --- video memory -----------------------------------------------------------------------------

uint64_t mw_vram_free(uint64_t working_set, uint64_t allocated) {
    // Compared before subtracting because the values are unsigned: 80 less 100 would wrap to a
    // huge number instead of giving 0.
    return allocated > working_set ? 0 : working_set - allocated;
}

int mw_vram_ok(uint64_t free_bytes) {
    // 200 × 1048576 bytes; exactly that amount still passes.
    return free_bytes >= 209715200ull ? 1 : 0;
}

int mw_vram_report_line(uint64_t free_bytes, uint64_t working_set, const char *what, int verdict,
                        char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    // The shift rounds down, so one byte under the limit prints as 199 MB.
    int n = snprintf(buf, size, "[disp] vram: %llu MB free of %llu MB \u2014 %s%s",
                     static_cast<unsigned long long>(free_bytes >> 20),
                     static_cast<unsigned long long>(working_set >> 20), what ? what : "",
                     verdict ? " warned (below 200 MB free)" : " ok");
    // snprintf's count leaves out the terminator, so a count equal to size already means a cut
    // line. buf then holds the shortened text although -1 is returned.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

// --- small helpers ----------------------------------------------------------------------------

int mw_night_by_hour(int hour) {
    // Hours 5 and 20 are night; 6 and 19 are day.
    return hour < 6 || hour >= 20 ? 1 : 0;
}

int mw_night_hours(int override_value, int hour) {
    if (override_value >= 0) return override_value ? 1 : 0;
    return mw_night_by_hour(hour);
}

void mw_flag_mark(int *flag, int condition) {
    // A false condition leaves the flag alone, so marks from several calls add up until
    // mw_flag_clear.
    if (flag && condition) *flag = 1;
}

void mw_flag_clear(int *flag) {
    if (flag) *flag = 0;
}
