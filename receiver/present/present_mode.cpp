/*
 * Reads a present-mode text into a local configuration and copies it out at the end, so the caller
 * never sees a half-filled result. Feature words are found anywhere in the text, "ahead" words
 * only as whole tokens, and the pacing kind from how the text begins; what matches no other kind
 * is read as fast. A number outside its range usually leaves the default in place. The remaining
 * functions are small rules without state.
 */
#include "receiver/present/present_mode.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The C library's decimal conversion at p: 0 when nothing there reads as a number.
double number_at(const char *p) {
    // Conversion stops at the first character that cannot belong to the number, so "3+burst" gives
    // 3.
    return std::strtod(p, nullptr);
}

bool starts(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A whole token "ahead:<pct>" with pct one finite decimal number from 0 to 100.
bool ahead_percent(const char *token, size_t length, double *pct) {
    // The shortest valid token, "ahead:0", has 7 characters.
    if (length < 7 || token[5] != ':') return false;
    char digits[64];
    const size_t n = length - 6;
    // The token is not terminated in the source text, so it is copied, and one byte must remain
    // for the terminator.
    if (n >= sizeof digits) return false;
    std::memcpy(digits, token + 6, n);
    digits[n] = '\0';
    // Decimal only: the conversion would also take hexadecimal and words like "inf".
    for (size_t i = 0; i < n; ++i) {
        const char c = digits[i];
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '+' && c != '-' &&
            c != 'e' && c != 'E')
            return false;
    }
    char *end = nullptr;
    const double v = std::strtod(digits, &end);
    // The whole copy must be one number: "5-3" passes the character test but stops at the minus
    // and fails here, while "1e2" is accepted as 100. On failure *pct is left alone.
    if (end == digits || *end != '\0' || !std::isfinite(v) || v < 0 || v > 100) return false;
    *pct = v;
    return true;
}

void parse_ahead_tokens(const char *text, mw_present_mode_config *c) {
    const char *p = text;
    while (*p) {
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        const char *start = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        const size_t length = size_t(p - start);
        // Tested before the general case, where "aheadcheck" would count as a malformed "ahead"
        // token.
        if (length == 10 && std::memcmp(start, "aheadcheck", 10) == 0) {
            c->ahead_mode = 2;
            continue;
        }
        if (length < 5 || std::memcmp(start, "ahead", 5) != 0) continue;
        double pct = 100.0;
        if (length > 5 && !ahead_percent(start, length, &pct)) {
            c->ahead_invalid = 1;
            continue;
        }
        // "aheadcheck" wins whichever comes first. Between plain tokens the last one counts:
        // "ahead:50 ahead" ends at 100 with no percentage given.
        if (c->ahead_mode != 2) {
            c->ahead_mode = 1;
            c->ahead_pct = pct;
            c->ahead_pct_given = length > 5 ? 1 : 0;
        }
    }
}

void parse_fast(const char *text, mw_present_mode_config *c) {
    if (starts(text, "fast:")) {
        // The text at index 5 is at worst the terminator, which matches neither case and leaves
        // the depth at 0.
        if (text[5] >= '1' && text[5] <= '3') c->fast_depth = uint32_t(text[5] - '0');
        else if (text[5] == 'a') {
            c->fast_auto = 1;
            c->fast_depth = 1;
        }
    }
    const char *lock = std::strstr(text, "+lock");
    if (lock) {
        c->lock_on = 1;
        const double h = number_at(lock + 5);
        // "+lock" without a number converts to 0, which is below the range, so the hysteresis set
        // by the caller stays.
        if (h >= 0.5 && h <= 8) c->lock_hysteresis_ms = h;
        // Burst has a meaning only for the phase lock, so it is ignored without "+lock".
        if (std::strstr(text, "+burst")) c->lock_burst = 1;
    }
    if (const char *cu = std::strstr(text, "+c")) {
        c->catchup_on = 1;
        const double ms = number_at(cu + 2);
        if (ms > 0) c->catchup_ms = ms;
    }
    // "+s90,2" gives 90 percent and a 2 ms margin. Each value is checked by itself, so a bad
    // percentage does not discard a good margin.
    if (const char *s = std::strstr(text, "+s")) {
        c->schedule_on = 1;
        const double pct = number_at(s + 2);
        if (pct >= 50 && pct <= 100) c->schedule_pct = pct;
        if (const char *comma = std::strchr(s + 2, ',')) {
            const double ms = number_at(comma + 1);
            if (ms >= 0 && ms <= 20) c->schedule_margin_ms = ms;
        }
    }
}

} // namespace

const char *mw_pace_kind_name(int kind) {
    switch (kind) {
    case MW_PACE_PACED:
        return "paced";
    case MW_PACE_SMOOTH:
        return "smooth";
    case MW_PACE_DJ:
        return "dj";
    case MW_PACE_PLAYOUT:
        return "playout";
    default:
        return "fast";
    }
}

void mw_present_mode_parse(const char *input, mw_present_mode_config *out) {
    if (!out) return;
    mw_present_mode_config c;
    c.ahead_pct = 100.0;
    if (!input || !*input) {
        *out = c;
        return;
    }
    char text[64];
    size_t n = 0;
    // Stops at 63 bytes to leave room for the terminator; the rest of a longer text is ignored.
    while (n < 63 && input[n]) {
        text[n] = input[n];
        ++n;
    }
    text[n] = '\0';

    if (std::strstr(text, "rr")) c.round_robin = 1;
    if (std::strstr(text, "comp")) c.composite = 1;
    if (std::strstr(text, "10b")) c.ten_bit = 1;
    if (std::strstr(text, "gpugate")) c.gpu_gate = 1;
    if (std::strstr(text, "pdirty")) c.full_copies = 0;
    if (std::strstr(text, "pverify")) c.copy_verify = 1;
    if (std::strstr(text, "prender")) c.copy_render = 1;

    parse_ahead_tokens(text, &c);
    // One malformed token turns copy-ahead off even when another is valid, and ahead_invalid stays
    // set for the caller to see.
    if (c.ahead_invalid) {
        c.ahead_mode = 0;
        c.ahead_pct_given = 0;
    } else if (c.ahead_mode != 1) {
        // A given percentage counts only for plain "ahead": in "ahead:50 aheadcheck" the flag is
        // cleared again.
        c.ahead_pct_given = 0;
    }
    c.lock_hysteresis_ms = 3.0;
    c.lock_burst = 0;

    // Read before the pacing kind, so it applies to all of them. "+g" alone gives 2 ms, "+g4"
    // gives 4, and "+g12" is cut to 8.
    if (const char *g = std::strstr(text, "+g")) {
        const double ms = number_at(g + 2);
        c.flip_gap_ms = !(ms > 0) ? 2.0 : ms > 8 ? 8.0 : ms;
    }

    if (starts(text, "smooth")) {
        c.pace_kind = MW_PACE_SMOOTH;
        if (text[6] == ':') {
            const double ms = number_at(text + 7);
            if (ms > 0) c.smooth_ms = ms;
        }
    } else if (starts(text, "paced")) {
        c.pace_kind = MW_PACE_PACED;
    } else if (starts(text, "playout")) {
        c.pace_kind = MW_PACE_PLAYOUT;
        // Depth 1 holds unless a digit from 1 to 3 follows the colon; ":auto" therefore starts at
        // 1 too.
        c.playout_depth = 1;
        if (text[7] == ':' && text[8] >= '1' && text[8] <= '3')
            c.playout_depth = uint32_t(text[8] - '0');
        if (starts(text + 7, ":auto")) c.playout_auto = 1;
        if (std::strstr(text, "timed")) {
            c.playout_timed = 1;
            // Timed playout replaces the default margin of 0.5 ms with 2 ms.
            c.dj_margin_ms = 2.0;
        }
    } else if (starts(text, "dj") &&
               (text[2] == '\0' || text[2] == '\n' || text[2] == ' ' || text[2] == ':')) {
        // The name must end here or be followed by a colon or blank, so a longer word that begins
        // with "dj" falls through to fast.
        c.pace_kind = MW_PACE_DJ;
        if (text[2] == ':') {
            const double pct = number_at(text + 3);
            if (pct >= 50 && pct <= 100) c.dj_pct = pct;
            // "dj:90:2" gives 90 percent and a 2 ms margin; the search starts after the first
            // colon in order to find the second.
            if (const char *second = std::strchr(text + 3, ':')) {
                const double ms = number_at(second + 1);
                if (ms >= 0 && ms <= 20) c.dj_margin_ms = ms;
            }
        }
    } else {
        // Unknown words end up here as well, and their "+" options still apply.
        c.pace_kind = MW_PACE_FAST;
        parse_fast(text, &c);
    }
    *out = c;
}

const char *mw_present_mode_resolve_auto(const char *text, bool usb) {
    // The results are static strings or the caller's own pointer, so there is nothing to free, and
    // a returned input lives only as long as the caller keeps it.
    static const char kUsb[] = "playout:1 pfull";
    static const char kCable[] = "fast:1+lock pfull";
    if (!text) return usb ? kUsb : nullptr;
    const char *p = text;
    while (*p == '\t' || *p == '\n' || *p == ' ')
        ++p;
    // Only the whole word counts: "automatic" is returned unchanged, with its leading blanks.
    if (starts(p, "auto") && (p[4] == '\0' || p[4] == '\t' || p[4] == '\n' || p[4] == ' '))
        return usb ? kUsb : kCable;
    return text;
}

bool mw_present_playout_due(double frame_time, double estimate, double target) {
    // NaN needs its own test because any comparison with it is false, which would hold the frame
    // back for good.
    return std::isnan(estimate) || frame_time + estimate <= target;
}

bool mw_present_playout_drop_early(uint32_t frame_entries, uint32_t over_depth_refreshes) {
    // A frame with 72 entries goes at the first over-depth refresh, one with 73 only at the sixth.
    return over_depth_refreshes > 0 && (over_depth_refreshes > 5 || frame_entries < 73);
}

int mw_present_copy_path(bool source_10bit, bool drawable_10bit, bool copy_used) {
    // Checked first, since the depths say nothing about the route when no copy took place.
    if (!copy_used) return 3;
    if (source_10bit == drawable_10bit) return 0;
    return source_10bit ? 1 : 2;
}

const char *mw_present_copy_path_name(int path) {
    switch (path) {
    case 0:
        return "blit";
    case 1:
        return "copy_fs 10→8";
    case 2:
        return "copy_fs 8→10";
    default:
        return "none";
    }
}
