/*
 * Answers clock probes and turns a reported offset into a record with an expiry, used to correct
 * latency sums. mw_clock_parse_offset cuts the object out of the payload text, reads its members
 * through read_member and hands them to mw_clock_offset_check, which holds the range limits and
 * sets the expiry. mw_clock_correct_latency applies the record while mw_clock_offset_valid accepts
 * it. No state is kept here: the caller owns the records and passes in the time.
 */
#include "receiver/link/clock_sync.h"

#include "receiver/link/byte_order.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// One tick of the uptime clock is one nanosecond here.
constexpr uint64_t kReplyHoldTicks = 100000000;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

const char *skip_space(const char *p) {
    while (is_space(*p))
        p++;
    return p;
}

// The number after "name": inside the flat object text; false when missing or malformed.
bool read_member(const char *object, const char *quoted_name, double *out) {
    const char *p = strstr(object, quoted_name);
    if (!p) return false;
    p = skip_space(p + strlen(quoted_name));
    if (*p != ':') return false;
    p = skip_space(p + 1);
    // Only decimal JSON numbers: strtod would also take "inf", "nan" and hex forms.
    if (*p != '-' && (*p < '0' || *p > '9')) return false;
    char *end = nullptr;
    double v = strtod(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    end = const_cast<char *>(skip_space(end));
    // The number must run up to a comma or the closing brace, so "12abc" is refused, not read as
    // 12.
    if (*end != ',' && *end != '}') return false;
    *out = v;
    return true;
}

} // namespace

int mw_clock_probe_reply(const uint8_t *request, size_t len, uint64_t t2, uint64_t t3,
                         uint8_t out[MW_CLOCK_REPLY_BYTES]) {
    if (!request || !out || len != MW_CLOCK_PROBE_BYTES || memcmp(request, "MWT1", 4) != 0)
        return -1;
    memcpy(out, "MWT2", 4);
    memcpy(out + 4, request + 4, 12);
    mw_put_be64(out + 16, t2);
    // A t3 before t2, or more than 100 ms after it, becomes t2 + 100 ms: t2 = 1000 and t3 = 900
    // give 100001000.
    if (t3 < t2 || t3 - t2 > kReplyHoldTicks) t3 = t2 + kReplyHoldTicks;
    mw_put_be64(out + 24, t3);
    return 0;
}

bool mw_clock_offset_check(mw_clock_offset *out, double version, int32_t samples, uint64_t now_us,
                           double offsetMs, double rttMs, double spreadMs, double ageMs) {
    if (!out) return false;
    // Cleared before the checks, so each refusal below leaves expiry 0, which
    // mw_clock_offset_valid rejects at any time.
    memset(out, 0, sizeof *out);
    if (version != 1.0) return false;
    if (!std::isfinite(offsetMs) || offsetMs < -86400000.0 || offsetMs > 86400000.0) return false;
    if (!std::isfinite(rttMs) || rttMs < 0.0 || rttMs > 2.0) return false;
    if (!std::isfinite(spreadMs) || spreadMs < 0.0 || spreadMs > 1.0) return false;
    if (samples < 5 || samples > 300) return false;
    if (!std::isfinite(ageMs) || ageMs < 0.0 || ageMs >= 3000.0) return false;
    out->offsetMs = offsetMs;
    out->rttMs = rttMs;
    out->spreadMs = spreadMs;
    out->driftPpm = NAN;
    out->samples = samples;
    // An age of 1000 ms leaves 5000 ms, so expiry is now_us + 5000000. The age is below 3000 here,
    // so the cast gets no negative value.
    out->expiry = now_us + static_cast<uint64_t>((6000.0 - ageMs) * 1000.0);
    return true;
}

bool mw_clock_parse_offset(mw_clock_offset *out, const char *payload, size_t len, uint64_t now_us) {
    if (!out) return false;
    memset(out, 0, sizeof *out);
    if (!payload || len == 0 || len > MW_CLOCK_OFFSET_PAYLOAD_MAX) return false;
    char text[MW_CLOCK_OFFSET_PAYLOAD_MAX + 1];
    memcpy(text, payload, len);
    text[len] = '\0';

    char *p = strstr(text, "\"clockOffset\"");
    if (!p) return false;
    p = const_cast<char *>(skip_space(p + strlen("\"clockOffset\"")));
    if (*p != ':') return false;
    p = const_cast<char *>(skip_space(p + 1));
    if (*p != '{') return false;
    char *object = p;
    char *close = strchr(object, '}');
    if (!close) return false;
    // Ends the text behind the brace, so read_member cannot pick up a name from a later object. At
    // worst this overwrites the terminator at text[len].
    close[1] = '\0'; // read flat: nested objects are not supported

    double version, offset, rtt, spread, samples, age;
    if (!read_member(object, "\"version\"", &version) || version != 1.0) return false;
    if (!read_member(object, "\"offsetMs\"", &offset)) return false;
    if (!read_member(object, "\"rttMs\"", &rtt)) return false;
    if (!read_member(object, "\"spreadMs\"", &spread)) return false;
    // Checked while still a double, because converting one outside the int32_t range is undefined.
    if (!read_member(object, "\"samples\"", &samples) || samples < 5 || samples > 300 ||
        samples != std::floor(samples))
        return false;
    if (!read_member(object, "\"ageMs\"", &age)) return false;
    if (!mw_clock_offset_check(out, version, static_cast<int32_t>(samples), now_us, offset, rtt,
                               spread, age))
        return false;
    double drift;
    if (read_member(object, "\"driftPpm\"", &drift)) out->driftPpm = drift;
    return true;
}

bool mw_clock_offset_valid(const mw_clock_offset *rec, uint64_t now_us) {
    return rec && now_us < rec->expiry;
}

void mw_clock_correct_latency(const mw_clock_offset *rec, uint64_t now_us, mw_latency_acc *acc) {
    if (!acc || acc->count == 0 || !mw_clock_offset_valid(rec, now_us)) return;
    // Each sample in the total carries the offset once, the largest is one sample. With 2.5 ms and
    // 4 samples, a total of 50000 becomes 40000 and a largest of 15000 becomes 12500.
    int64_t d = static_cast<int64_t>(rec->offsetMs * 1000.0);
    acc->total -= static_cast<int64_t>(acc->count) * d;
    acc->largest -= d;
}
