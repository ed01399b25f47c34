/*
 * Reads a bounded JSON request that names a settings pane, checks it, and frames the JSON answer
 * as a packet. The request reader turns the show text into a code, and that code with the macOS
 * major version picks the pane's link and readable path. The request reader must return 0 before
 * its result is checked or used. Two timing rules decide when a pane may open and when it counts
 * as closed; nothing is kept between calls.
 */
#include "receiver/input/show_on_imac_codec.h"

#include "receiver/base/json_strict.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kMaxDepth = 15;
// A longer key, even cut to 15 bytes, cannot equal "v", "seq" or "show", so its value is skipped
// as unknown.
constexpr size_t kKeyMax = 15;
constexpr int64_t kVersionMax = 1000000;

bool skip_value(mw_jcursor &c, int depth) {
    return mw_jstrict_skip_value(c, depth, kMaxDepth);
}
bool is_digit(int ch) {
    return ch >= '0' && ch <= '9';
}

void append(mw_jtext &out, const char *text) {
    for (const char *s = text; *s; s++)
        out.put(static_cast<uint8_t>(*s));
}

} // namespace

int mw_show_on_imac_request(const uint8_t *bytes, size_t len, mw_show_on_imac_req *out) {
    if (!out) return -1;
    *out = mw_show_on_imac_req{};
    if (!bytes) return -1;
    mw_jcursor c{bytes, bytes + len};
    mw_jstrict_skip_ws(c);
    if (!mw_jstrict_take(c, '{')) return -1;
    mw_jstrict_skip_ws(c);
    // The version is mandatory: {} is well formed and still gives -1.
    bool have_v = false;
    if (!mw_jstrict_take(c, '}')) {
        for (;;) {
            char key[kKeyMax + 1];
            mw_jtext k{key, sizeof key, 0};
            if (!mw_jstrict_string(c, k)) return -1;
            mw_jstrict_skip_ws(c);
            if (!mw_jstrict_take(c, ':')) return -1;
            mw_jstrict_skip_ws(c);
            if (strcmp(key, "v") == 0 || strcmp(key, "seq") == 0) {
                if (c.peek() != '-' && !is_digit(c.peek())) return -1;
                int64_t n = 0;
                if (!mw_jstrict_integer(c, &n)) return -1;
                if (key[0] == 'v') {
                    // Clamping keeps a wrong version wrong: -7 becomes -1 and 5000000 becomes
                    // 1000000, and neither is the accepted 1. If the key is repeated, the later
                    // value replaces the earlier one.
                    out->v = n < 0 ? -1 : n > kVersionMax ? kVersionMax : n;
                    have_v = true;
                } else {
                    out->seq = n;
                }
            } else if (strcmp(key, "show") == 0) {
                mw_jtext s{out->show, sizeof out->show, 0};
                if (c.peek() != '"' || !mw_jstrict_string(c, s)) return -1;
            } else if (!skip_value(c, 0)) {
                return -1;
            }
            mw_jstrict_skip_ws(c);
            if (mw_jstrict_take(c, '}')) break;
            // After a comma the loop demands another key, so {"v":1,} is refused.
            if (!mw_jstrict_take(c, ',')) return -1;
            mw_jstrict_skip_ws(c);
        }
    }
    mw_jstrict_skip_ws(c);
    if (c.more() || !have_v) return -1;
    if (strcmp(out->show, "fileSharing") == 0)
        out->code = MW_SHOW_FILE_SHARING;
    else if (strcmp(out->show, "camera") == 0)
        out->code = MW_SHOW_CAMERA;
    return 0;
}

const char *mw_show_on_imac_parse_error(const mw_show_on_imac_req *req) {
    // The version is checked first, so v 2 with an unknown show text is reported as "version".
    if (!req || req->v != 1) return "version";
    if (req->code == MW_SHOW_NONE) return "unknown";
    return nullptr;
}

int mw_show_on_imac_frame_reply(const mw_show_on_imac_answer *answer, uint8_t *buf, size_t size) {
    if (!answer || !buf || size <= 6) return -1;
    // The JSON goes in behind the five header bytes; a zero behind it tells a cut.
    char *json = reinterpret_cast<char *>(buf + 5);
    const size_t room = size - 5;
    mw_jtext out{json, room, 0};
    char seq[32];
    snprintf(seq, sizeof seq, "%lld", static_cast<long long>(answer->seq));
    append(out, "{\"v\":1,\"seq\":");
    append(out, seq);
    append(out, ",\"show\":\"");
    // The show text and the reason go through the escaper, since append copies bytes as they are
    // and a quote would end the JSON string early.
    mw_jstrict_escape(out, answer->show);
    append(out, answer->opened ? "\",\"result\":\"opened\",\"reason\":\""
                               : "\",\"result\":\"failed\",\"reason\":\"");
    mw_jstrict_escape(out, answer->reason);
    append(out, "\"}");
    // A full buffer may have cut the text: the last byte of the room is the terminator.
    if (out.len + 1 >= room) return -1;
    // The length counts the type byte and the JSON but not its own four bytes: 60 bytes of JSON
    // give 61 here and a return value of 65.
    const uint32_t n = static_cast<uint32_t>(out.len + 1);
    buf[0] = static_cast<uint8_t>(n >> 24);
    buf[1] = static_cast<uint8_t>(n >> 16);
    buf[2] = static_cast<uint8_t>(n >> 8);
    buf[3] = static_cast<uint8_t>(n);
    buf[4] = 0x4E;
    return static_cast<int>(5 + out.len);
}

const char *mw_settings_pane_url(int code, int major) {
    // macOS 13 replaced System Preferences with System Settings. Version 0, which stands for an
    // unreadable version text, takes the older link.
    const bool settings = major >= 13;
    switch (code) {
    case MW_SHOW_FILE_SHARING:
        return settings ? "x-apple.systempreferences:com.apple.Sharing-Settings.extension"
                        : "x-apple.systempreferences:com.apple.preferences.sharing";
    case MW_SHOW_CAMERA:
        return settings ? "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?"
                          "Privacy_Camera"
                        : "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera";
    default:
        return nullptr;
    }
}

const char *mw_settings_pane_path(int code, int major) {
    const bool settings = major >= 13;
    switch (code) {
    case MW_SHOW_FILE_SHARING:
        return settings ? "System Settings \u203a General \u203a Sharing"
                        : "System Preferences \u203a Sharing";
    case MW_SHOW_CAMERA:
        return settings ? "System Settings \u203a Privacy & Security \u203a Camera"
                        : "System Preferences \u203a Security & Privacy \u203a Camera";
    default:
        return nullptr;
    }
}

int mw_settings_major_version(const char *text) {
    if (!text) return 0;
    int major = 0;
    const char *s = text;
    for (; is_digit(*s); s++) {
        // Testing before the multiplication keeps major from overflowing: 1234 followed by another
        // digit gives 0.
        if (major > 1000) return 0;
        major = major * 10 + (*s - '0');
    }
    // At least one digit must come first, followed by a dot or the end: "13" gives 13, but
    // "14beta" and ".5" give 0.
    if (s == text || (*s != '.' && *s != 0)) return 0;
    return major;
}

bool mw_show_on_imac_may_open(int aside_phase, uint64_t in_phase_ms, uint64_t since_request_ms) {
    // The time limit is tested first, so from 6000 ms on the pane may open in any phase.
    if (since_request_ms > 5999 || aside_phase == 0) return true;
    return aside_phase == 2 && in_phase_ms >= 520;
}

bool mw_show_on_imac_settings_closed(uint64_t since_open_ms, bool settings_running) {
    // Settings that are not running count as closed only from 5000 ms after opening, which leaves
    // them time to start.
    return !settings_running && since_open_ms > 4999;
}
