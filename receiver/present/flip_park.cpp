/*
 * Keeps a running estimate of the offset between the refresh grid and the panel's real flips, and
 * does small calculations on such grids. mw_flip_park_publish_flip wraps the estimator,
 * mw_flip_park_take_flip, in an odd and even sequence count; readers copy the fields and carry the
 * offset forward by its drift. Real flips settle at the target phase of the parked grid, not at
 * phase 0. Times are in seconds, and unusable input gives a neutral result such as 0, false or the
 * unchanged time.
 */
#include "receiver/present/flip_park.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kRateLimit = 0.002;
constexpr double kCarryLimit = 60.0;
constexpr int kReadTries = 32;

bool pos(double x) {
    return std::isfinite(x) && x > 0;
}

// Wraps a phase error to [-0.5, 0.5), the short way round: 0.7 becomes -0.3 and 0.5 becomes -0.5.
double wrap_half(double e) {
    return e - std::floor(e + 0.5);
}

// Fields are stored with release and read with acquire, so a reader that saw a field written
// after the writer made the sequence word odd also sees the odd word on its second look.
void store(std::atomic<double> &a, double v) {
    a.store(v, std::memory_order_release);
}
double load(const std::atomic<double> &a) {
    return a.load(std::memory_order_acquire);
}

} // namespace

// Leaves the sequence word as it is, so it belongs before the writer and the readers start. A
// target phase outside (0, 1) turns the park off.
void mw_flip_park_init(mw_flip_park *park, double target_phase) {
    if (!park) return;
    store(park->target_phase, (std::isfinite(target_phase) && target_phase > 0 && target_phase < 1)
                                  ? target_phase
                                  : 0.0);
    for (auto *f : {&park->offset, &park->rate, &park->last_update, &park->rate_sample_time,
                    &park->rate_sample_offset, &park->last_real_flip, &park->period_at_flip})
        store(*f, 0);
    for (auto *i : {&park->flips, &park->rate_samples, &park->outliers, &park->reacquires})
        i->store(0, std::memory_order_release);
}

bool mw_flip_park_on(const mw_flip_park *park) {
    return park && load(park->target_phase) > 0;
}

void mw_flip_park_take_flip(mw_flip_park *park, double f, double B, double T) {
    if (!park) return;
    const double x = load(park->target_phase);
    const double last = load(park->last_update);
    // A flip not later than the last one taken in is dropped, so callbacks out of order cannot run
    // the estimate backwards.
    if (!pos(T) || !pos(x) || !pos(B) || !pos(f) || !(f > last)) return;
    const int32_t flips = park->flips.load(std::memory_order_acquire);
    double c = load(park->offset);
    // Adds the drift since the last update, for at most 60 s; with the rate limit that is at most
    // 0.12 s.
    if (last > 0) c += load(park->rate) * std::clamp(f - last, 0.0, kCarryLimit);
    // err is how far, in periods, the flip lies from the target phase. With B = 1, c = 0, T =
    // 0.01, x = 0.75 and f = 1.0085 the phase is 0.85 and err 0.1: one of the first four flips
    // moves the offset by 1 ms, a later one by 0.08 ms.
    double fr = (f - B - c) / T;
    fr -= std::floor(fr);
    const double err = wrap_half(fr - x);
    bool snapped = false;
    double offset;
    if (flips <= 3) {
        offset = c + err * T;
        snapped = true;
    } else if (std::fabs(err) > 0.25) {
        // More than a quarter period off counts as an outlier and is not followed; the third in a
        // row is taken as a real shift and snaps.
        offset = c;
        const int32_t o = park->outliers.load(std::memory_order_acquire) + 1;
        park->outliers.store(o, std::memory_order_release);
        if (o >= 3) {
            offset = c + err * T;
            snapped = true;
        }
    } else {
        offset = c + 0.08 * err * T;
        park->outliers.store(0, std::memory_order_release);
    }
    store(park->offset, offset);
    if (snapped) {
        park->outliers.store(0, std::memory_order_release);
        park->reacquires.fetch_add(1, std::memory_order_acq_rel);
        // A snap is a jump, not drift, so the rate measurement starts again from here; the rate
        // itself is kept.
        store(park->rate_sample_time, f);
        store(park->rate_sample_offset, offset);
    } else {
        const double start = load(park->rate_sample_time);
        if (!(start > 0)) {
            store(park->rate_sample_time, f);
            store(park->rate_sample_offset, offset);
        } else if (f - start >= 1.0) {
            // Drift is the change of offset over at least one second. The first measurement is
            // adopted whole, later ones are blended 0.3 new to 0.7 old.
            double r = std::clamp((offset - load(park->rate_sample_offset)) / (f - start),
                                  -kRateLimit, kRateLimit);
            const int32_t n = park->rate_samples.load(std::memory_order_acquire);
            if (n > 0) r = 0.3 * r + 0.7 * load(park->rate);
            store(park->rate, r);
            park->rate_samples.store(n + 1, std::memory_order_release);
            store(park->rate_sample_time, f);
            store(park->rate_sample_offset, offset);
        }
    }
    store(park->last_update, f);
    park->flips.store(flips + 1, std::memory_order_release);
}

void mw_flip_park_publish_flip(mw_flip_park *park, double f, double B, double T) {
    if (!park) return;
    // Odd first (acquire: nothing below moves above it), even last (release).
    const uint32_t s = park->sequence.fetch_add(1, std::memory_order_acq_rel);
    // May drop the flip, for example with the park off; the last real flip below is recorded all
    // the same.
    mw_flip_park_take_flip(park, f, B, T);
    // A callback that arrives late for an older flip must not move the last real flip back.
    if (f > load(park->last_real_flip)) {
        store(park->last_real_flip, f);
        store(park->period_at_flip, T);
    }
    park->sequence.store(s + 2, std::memory_order_release);
}

bool mw_flip_park_read(const mw_flip_park *park, mw_flip_park_view *out) {
    if (!park || !out) return false;
    for (int i = 0; i < kReadTries; ++i) {
        const uint32_t a = park->sequence.load(std::memory_order_acquire);
        if (a & 1u) continue;
        mw_flip_park_view v;
        v.target_phase = load(park->target_phase);
        v.offset = load(park->offset);
        v.rate = load(park->rate);
        v.last_update = load(park->last_update);
        v.rate_sample_time = load(park->rate_sample_time);
        v.rate_sample_offset = load(park->rate_sample_offset);
        v.flips = park->flips.load(std::memory_order_acquire);
        v.rate_samples = park->rate_samples.load(std::memory_order_acquire);
        v.outliers = park->outliers.load(std::memory_order_acquire);
        v.reacquires = park->reacquires.load(std::memory_order_acquire);
        v.last_real_flip = load(park->last_real_flip);
        v.period_at_flip = load(park->period_at_flip);
        // The copy counts only if no update began or ended while the fields were being loaded.
        if (park->sequence.load(std::memory_order_acquire) == a) {
            *out = v;
            return true;
        }
    }
    return false;
}

double mw_flip_park_view_offset_now(const mw_flip_park_view *p, double t, double T) {
    if (!p || !(p->target_phase > 0) || !pos(T) || p->flips <= 0 || !std::isfinite(t)) return 0;
    const double x = p->offset + p->rate * std::clamp(t - p->last_update, 0.0, kCarryLimit);
    // Takes away the nearest whole number of periods: 12 ms at T = 10 ms gives 1.2 - floor(1.7) =
    // 0.2, so 2 ms.
    return (x / T - std::floor(0.5 + x / T)) * T;
}

double mw_flip_park_offset_now(const mw_flip_park *park, double t, double T) {
    if (!park) return 0;
    mw_flip_park_view v;
    v.target_phase = load(park->target_phase);
    v.offset = load(park->offset);
    v.rate = load(park->rate);
    v.last_update = load(park->last_update);
    v.flips = park->flips.load(std::memory_order_acquire);
    return mw_flip_park_view_offset_now(&v, t, T);
}

double mw_flip_park_phase(const mw_flip_park *park, double t, double B, double T, int64_t *index) {
    if (index) *index = 0;
    if (!pos(T) || !std::isfinite(t) || !std::isfinite(B)) return 0;
    const double d = mw_flip_park_offset_now(park, t, T);
    // With the park null or off d is 0 and this is the phase on the plain grid. B = 1, T = 0.01, d
    // = 0.002 and t = 1.025 give 2.3: index 2, phase 0.3.
    const double x = (t - B - d) / T;
    const double fl = std::floor(x);
    if (index) *index = int64_t(fl);
    return x - fl;
}

double mw_refresh_grid_not_after(double B, double x, double T, double t, double *moved) {
    if (moved) *moved = 0;
    if (!std::isfinite(B) || !std::isfinite(x)) return B;
    double b = B + x;
    if (pos(T) && std::isfinite(t) && t < b) {
        // b = 1.012, t = 0.995, T = 0.01: 1.7 periods round up to 2, so b becomes 0.992 and the
        // amount moved is 0.02.
        const double m = std::ceil((b - t) / T) * T;
        b -= m;
        if (moved) *moved = m;
    }
    return b;
}

bool mw_within_half_period(bool check, double a, double b, double T) {
    return check && pos(T) && pos(a) && pos(b) && b - a < T / 2;
}

bool mw_flip_grid_fresh(double u, double n, double p, double L) {
    if (!std::isfinite(p)) return false;
    // The age runs to the later of now and the planned time, so the estimate must still be fresh
    // when the plan comes due.
    return pos(u) && pos(n) && pos(L) && L >= std::max(p, n) - u;
}

bool mw_flip_grid_agrees(double a, double b, double T, double d, int64_t *nearest) {
    if (nearest) *nearest = 0;
    if (!std::isfinite(d) || d < 0 || !pos(a) || !pos(b) || !pos(T)) return false;
    const double i = std::floor(0.5 + (b - a) / T);
    if (nearest) *nearest = int64_t(i);
    return std::fabs(b - (a + i * T)) <= d;
}

double mw_held_at_after_real_flip(double a, double b, double T, double d, double e) {
    if (!std::isfinite(a) || !std::isfinite(d) || !std::isfinite(e)) return a;
    if (!(d <= T / 2) || !(d > e) || !pos(b) || !pos(T) || !(e >= 0)) return a;
    // First real flip strictly after a on the grid through b.
    double f = b + (std::floor((a - b) / T) + 1) * T;
    if (!(f > a)) f += T;
    const double before = f - T;
    // a moves only when it is clear of both flips, by e after the one before and by e + 2 ms ahead
    // of the next. b = 1, T = 0.016, d = 0.003, e = 0.001 and a = 1.006 give 1.003.
    if (a - before >= e && f - a >= e + 0.002) return before + d;
    return a;
}

double mw_flip_park_parse(const char *text) {
    if (!text) return 0;
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (std::strncmp(text, "on", 2) == 0 &&
        (text[2] == '\0' || std::isspace(static_cast<unsigned char>(text[2]))))
        return 0.75;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v) || !(v > 0 && v < 1)) return 0;
    return v;
}

double mw_held_at_parse(const char *text) {
    if (!text) return 0;
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    double ms;
    const char *rest;
    if (std::strncmp(text, "on", 2) == 0) {
        ms = 3.0;
        rest = text + 2;
    } else {
        char *end = nullptr;
        ms = std::strtod(text, &end);
        if (end == text) return 0;
        rest = end;
    }
    while (*rest) {
        if (!std::isspace(static_cast<unsigned char>(*rest))) return 0;
        ++rest;
    }
    // The value is in ms, above 0 and up to 8, and the result in seconds, so "on" gives 0.003.
    if (!std::isfinite(ms) || !(ms > 0 && ms <= 8)) return 0;
    return ms / 1000.0;
}

bool mw_replace_rule_is_later_vblank(const char *text) {
    if (!text) return false;
    const char *b = text;
    while (*b && std::isspace(static_cast<unsigned char>(*b)))
        ++b;
    const char *e = b + std::strlen(b);
    while (e > b && std::isspace(static_cast<unsigned char>(e[-1])))
        --e;
    static const char kRule[] = "later-vblank";
    return size_t(e - b) == sizeof kRule - 1 && std::memcmp(b, kRule, sizeof kRule - 1) == 0;
}
