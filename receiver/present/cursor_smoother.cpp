/*
 * Holds the last eight pointer reports in a ring and answers with a position slightly in the past,
 * so that movement between reports is drawn evenly. The set function chooses the delay, add stores
 * reports in rising time order, and sample interpolates without changing anything. A change of
 * delay or a step back in time empties the ring.
 */
#include "receiver/present/cursor_smoother.h"

#include <cmath>
#include <cstring>

namespace {

const mw_cursor_smoother_point &at(const mw_cursor_smoother *s, int age) {
    // age 0 is the newest
    return s->ring[(s->next - 1 - age + 16) % 8];
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void mw_cursor_smoother_clear(mw_cursor_smoother *s) {
    *s = mw_cursor_smoother{};
}

void mw_cursor_smoother_reset(mw_cursor_smoother *s, int ms) {
    *s = mw_cursor_smoother{};
    s->ms = ms;
}

int mw_cursor_smoother_set(mw_cursor_smoother *s, int override_ms, int pace_on, int session_ms) {
    int value = 0;
    if (pace_on) {
        if (override_ms == 0 || override_ms == 4 || override_ms == 8)
            value = override_ms;
        else
            value = mw_cursor_smoothing_ms(session_ms);
    }
    if (value == s->ms) return 0;
    mw_cursor_smoother_reset(s, value);
    return 1;
}

int mw_cursor_smoother_add(mw_cursor_smoother *s, double t, double x, double y) {
    if (!std::isfinite(t) || !std::isfinite(x) || !std::isfinite(y)) return 0;
    if (s->count > 0) {
        const mw_cursor_smoother_point &newest = at(s, 0);
        if (t == newest.t) {
            // The newest slot again, one behind next, this time writable.
            auto &slot = s->ring[(s->next + 7) % 8];
            slot.x = x;
            slot.y = y;
            return 1;
        }
        if (t < newest.t) mw_cursor_smoother_reset(s, s->ms);
    }
    s->ring[s->next] = {t, x, y};
    s->next = (s->next + 1) % 8;
    if (s->count < 8) ++s->count;
    return 1;
}

int mw_cursor_smoother_sample(const mw_cursor_smoother *s, double *x, double *y, double now,
                              double limit) {
    if (s->count == 0) return 0;
    mw_cursor_smoother_point pick = at(s, 0);
    if (s->count >= 2 && s->ms != 0 && limit > 0) {
        // With now 100, smoothing 8 and limit 6, t is 94. Samples at 90 (x 10) and 98 (x 26) then
        // give f = 0.5 and x 18. If the newest sample is no later than t, it is used as it is.
        double t = now - (s->ms < limit ? s->ms : limit);
        if (pick.t > t) {
            const mw_cursor_smoother_point &oldest = at(s, s->count - 1);
            if (t < oldest.t) {
                pick = oldest;
            } else {
                for (int age = 0; age + 1 < s->count; ++age) {
                    const auto &later = at(s, age);
                    const auto &earlier = at(s, age + 1);
                    if (earlier.t <= t && t <= later.t) {
                        double span = later.t - earlier.t;
                        double f = span > 0 ? (t - earlier.t) / span : 1.0;
                        pick = {t, earlier.x + (later.x - earlier.x) * f,
                                earlier.y + (later.y - earlier.y) * f};
                        break;
                    }
                }
            }
        }
    }
    *x = pick.x;
    *y = pick.y;
    return 1;
}

int mw_cursor_smoothing_ms(int value) {
    return value == 4 || value == 8 ? value : 0;
}

int mw_cursor_smoothing_applies(int pace_on, int ms) {
    return pace_on && (ms == 4 || ms == 8) ? 1 : 0;
}

int mw_cursor_parse_smoothing(const char *text) {
    if (!text) return -1;
    while (blank(*text))
        ++text;
    // Zero is a real override that turns smoothing off, so failure has to be -1.
    if (*text != '0' && *text != '4' && *text != '8') return -1;
    int value = *text - '0';
    ++text;
    while (blank(*text))
        ++text;
    return *text ? -1 : value;
}
