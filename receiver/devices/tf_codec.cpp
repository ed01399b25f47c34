/*
 * Translates between the Bluetooth follow packets and their structs. Reading walks one JSON object
 * member by member with the strict cursor functions and turns the op into a code at the end.
 * Writing goes through a small writer that counts the full length even when the buffer is too
 * short, which lets the framing step refuse an answer that was cut.
 */
#include "receiver/devices/tf_codec.h"

#include "receiver/base/json_strict.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxDepth = 32;
constexpr int64_t kVersionMax = 1000000;
constexpr uint8_t kAnswerType = 0x4C;

int op_code(const char *op) {
    if (strcmp(op, "release") == 0) return MW_TF_RELEASE;
    if (strcmp(op, "takeBack") == 0) return MW_TF_TAKE_BACK;
    if (strcmp(op, "list") == 0) return MW_TF_LIST;
    return 0;
}

// Reads one "key": value pair. Unknown keys are skipped, not refused, and a repeated key
// overwrites the earlier value.
bool read_member(mw_jcursor &c, mw_tf_request *out) {
    char key[16];
    mw_jtext k{key, sizeof key, 0};
    if (!mw_jstrict_string(c, k)) return false;
    // A key cut to the buffer must not pass for a known one.
    bool whole = k.len + 1 < sizeof key;
    mw_jstrict_skip_ws(c);
    if (!mw_jstrict_take(c, ':')) return false;
    mw_jstrict_skip_ws(c);
    if (whole && (strcmp(key, "v") == 0 || strcmp(key, "seq") == 0)) {
        int64_t n = 0;
        if (!mw_jstrict_integer(c, &n)) return false;
        // The first letter is enough to tell "v" from "seq" here. A version of -5 becomes 0 and
        // 2000000 becomes 1000000, while seq is kept as sent.
        if (key[0] == 'v')
            out->v = std::clamp<int64_t>(n, 0, kVersionMax);
        else
            out->seq = n;
        return true;
    }
    char *text = nullptr;
    size_t cap = 0;
    if (whole && strcmp(key, "op") == 0) text = out->op, cap = sizeof out->op;
    if (whole && strcmp(key, "address") == 0) text = out->address, cap = sizeof out->address;
    if (whole && strcmp(key, "method") == 0) text = out->method, cap = sizeof out->method;
    if (!text) return mw_jstrict_skip_value(c, 1, kMaxDepth);
    mw_jtext t{text, cap, 0};
    return mw_jstrict_string(c, t);
}

struct writer {
    mw_jtext t;
    size_t need = 0; // the whole length, past what fits
    // need grows for each byte offered, whether or not it still fits.
    void raw(const char *s) {
        for (; *s; s++, need++)
            t.put(static_cast<uint8_t>(*s));
    }
    void str(const char *s) {
        // A slice holds at most 127 bytes, so with six bytes for each escape it takes 762 and the
        // terminator.
        char tmp[6 * 128 + 1];
        mw_jtext e{tmp, sizeof tmp, 0};
        raw("\"");
        // Escape in slices so long texts count in full.
        const char *p = s ? s : "";
        while (*p) {
            char part[128];
            size_t n = strnlen(p, sizeof part - 1);
            memcpy(part, p, n);
            part[n] = 0;
            p += n;
            e.len = 0;
            mw_jstrict_escape(e, part);
            e.finish();
            raw(tmp);
        }
        raw("\"");
    }
    void num(int64_t v) {
        char n[24];
        snprintf(n, sizeof n, "%" PRId64, v);
        raw(n);
    }
};

} // namespace

// out must not be null and is reset first. After -1 it may hold the members read before the error,
// so its content counts only when the result is 0.
int mw_tf_request_read(const uint8_t *bytes, size_t len, mw_tf_request *out) {
    *out = mw_tf_request{};
    // Set before parsing, so a method in the request replaces it.
    strcpy(out->method, "A");
    if (!bytes) return -1;
    mw_jcursor c{bytes, bytes + len};
    mw_jstrict_skip_ws(c);
    if (!mw_jstrict_take(c, '{')) return -1;
    mw_jstrict_skip_ws(c);
    if (!mw_jstrict_take(c, '}')) {
        for (;;) {
            if (!read_member(c, out)) return -1;
            mw_jstrict_skip_ws(c);
            if (mw_jstrict_take(c, '}')) break;
            if (!mw_jstrict_take(c, ',')) return -1;
            // A member has to follow the comma: {"v":1,} fails because read_member finds no key.
            mw_jstrict_skip_ws(c);
        }
    }
    mw_jstrict_skip_ws(c);
    if (c.more()) return -1;
    // Worked out after the whole object, so the last op decides. An unknown or absent op still
    // returns 0; callers have to check code.
    out->code = op_code(out->op);
    return 0;
}

size_t mw_tf_answer_json(const mw_tf_answer *a, char *buf, size_t size) {
    writer w{mw_jtext{buf, size, 0}};
    w.raw("{\"v\":1,\"seq\":");
    w.num(a->seq);
    w.raw(",\"op\":");
    w.str(a->op);
    w.raw(",\"result\":");
    w.raw(a->ok ? "\"ok\"" : "\"fail\"");
    w.raw(",\"reason\":");
    w.str(a->reason);
    if (a->has_ms) {
        w.raw(",\"ms\":");
        w.num(a->ms);
    }
    w.raw(",\"devices\":[");
    for (int i = 0; i < a->count; i++) {
        static const char *const kKinds[] = {"", "trackpad", "mouse", "keyboard"};
        const mw_bt_device &d = a->devices[i];
        w.raw(i ? ",{\"address\":" : "{\"address\":");
        w.str(d.address);
        w.raw(",\"name\":");
        w.str(d.name);
        w.raw(",\"kind\":");
        // A kind outside 0 to 3 is written as an empty string instead of indexing past the table.
        w.str(d.kind >= 0 && d.kind <= 3 ? kKinds[d.kind] : "");
        w.raw(",\"model\":");
        w.str(d.model);
        w.raw(d.connected ? ",\"connected\":true" : ",\"connected\":false");
        w.raw(d.cable ? ",\"cable\":true}" : ",\"cable\":false}");
    }
    w.raw("]}");
    w.t.finish();
    return w.need;
}

int mw_tf_answer_frame(const mw_tf_answer *answer, uint8_t *buf) {
    // The JSON is built in place behind the five header bytes, which are filled in once its length
    // is known.
    char *json = reinterpret_cast<char *>(buf + 5);
    size_t n = mw_tf_answer_json(answer, json, MW_TF_ANSWER_JSON_MAX + 1);
    if (n > MW_TF_ANSWER_JSON_MAX) return -1;
    // The length counts the type byte but not itself. For 300 bytes of JSON it is 301, sent as 00
    // 00 01 2D, and the whole frame is 305 bytes.
    uint32_t field = static_cast<uint32_t>(n + 1);
    buf[0] = static_cast<uint8_t>(field >> 24);
    buf[1] = static_cast<uint8_t>(field >> 16);
    buf[2] = static_cast<uint8_t>(field >> 8);
    buf[3] = static_cast<uint8_t>(field);
    buf[4] = kAnswerType;
    return static_cast<int>(5 + n);
}
