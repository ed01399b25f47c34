#include "receiver/input/show_on_imac_codec.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kMaxDepth = 15;
constexpr size_t kKeyMax = 15;
constexpr int64_t kVersionMax = 1000000;

struct cursor {
    const uint8_t *p;
    const uint8_t *end;
    bool more() const { return p < end; }
    int peek() const { return p < end ? *p : -1; }
};

void skip_ws(cursor &c) {
    while (c.more() && (*c.p == ' ' || *c.p == '\t' || *c.p == '\n' || *c.p == '\r'))
        c.p++;
}

bool take(cursor &c, char ch) {
    if (c.peek() != static_cast<unsigned char>(ch)) return false;
    c.p++;
    return true;
}

int hex_value(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Four hex digits after "\u"; -1 when they are not there.
long read_hex4(cursor &c) {
    if (c.end - c.p < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int h = hex_value(c.p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    c.p += 4;
    return v;
}

// Appends bytes to out (capacity cap, always zero-terminated), cutting what does not fit.
struct text_out {
    char *buf;
    size_t cap;
    size_t len;
    void put(uint8_t b) {
        if (buf && len + 1 < cap) buf[len++] = static_cast<char>(b);
    }
    void code_point(unsigned long cp) {
        if (cp < 0x80) {
            put(static_cast<uint8_t>(cp));
        } else if (cp < 0x800) {
            put(static_cast<uint8_t>(0xC0 | (cp >> 6)));
            put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            put(static_cast<uint8_t>(0xE0 | (cp >> 12)));
            put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else {
            put(static_cast<uint8_t>(0xF0 | (cp >> 18)));
            put(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
            put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        }
    }
    void finish() {
        if (buf && cap) buf[len < cap ? len : cap - 1] = 0;
    }
};

// A string at the opening quote; out may have no buffer (the string is only skipped).
bool read_string(cursor &c, text_out &out) {
    if (!take(c, '"')) return false;
    while (c.more()) {
        uint8_t ch = *c.p++;
        if (ch == '"') {
            out.finish();
            return true;
        }
        if (ch < 0x20) return false;
        if (ch != '\\') {
            out.put(ch);
            continue;
        }
        if (!c.more()) return false;
        uint8_t e = *c.p++;
        switch (e) {
        case '"':
            out.put('"');
            break;
        case '\\':
            out.put('\\');
            break;
        case '/':
            out.put('/');
            break;
        case 'b':
            out.put('\b');
            break;
        case 'f':
            out.put('\f');
            break;
        case 'n':
            out.put('\n');
            break;
        case 'r':
            out.put('\r');
            break;
        case 't':
            out.put('\t');
            break;
        case 'u': {
            long u = read_hex4(c);
            if (u < 0) return false;
            if (u >= 0xD800 && u <= 0xDBFF) {
                // A low surrogate must follow at once; else the high one stands alone.
                cursor look = c;
                if (take(look, '\\') && take(look, 'u')) {
                    long low = read_hex4(look);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        c = look;
                        out.code_point(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                        break;
                    }
                }
                out.code_point(0xFFFD);
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                out.code_point(0xFFFD);
            } else {
                out.code_point(static_cast<unsigned long>(u));
            }
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

bool is_digit(int ch) {
    return ch >= '0' && ch <= '9';
}

// The integer rule of "v" and "seq": an optional minus and 1 to 18 digits, then no fraction or
// exponent (the caller checks what follows).
bool read_integer(cursor &c, int64_t *out) {
    bool negative = take(c, '-');
    int digits = 0;
    int64_t v = 0;
    while (is_digit(c.peek())) {
        if (++digits > 18) return false;
        v = v * 10 + (*c.p++ - '0');
    }
    if (digits == 0) return false;
    int next = c.peek();
    if (next == '.' || next == 'e' || next == 'E') return false;
    *out = negative ? -v : v;
    return true;
}

bool skip_number(cursor &c) {
    take(c, '-');
    if (!is_digit(c.peek())) return false;
    while (is_digit(c.peek()))
        c.p++;
    if (take(c, '.')) {
        if (!is_digit(c.peek())) return false;
        while (is_digit(c.peek()))
            c.p++;
    }
    if (c.peek() == 'e' || c.peek() == 'E') {
        c.p++;
        if (c.peek() == '+' || c.peek() == '-') c.p++;
        if (!is_digit(c.peek())) return false;
        while (is_digit(c.peek()))
            c.p++;
    }
    return true;
}

bool skip_word(cursor &c, const char *word) {
    size_t n = strlen(word);
    if (static_cast<size_t>(c.end - c.p) < n || memcmp(c.p, word, n) != 0) return false;
    c.p += n;
    return true;
}

bool skip_value(cursor &c, int depth) {
    text_out none{nullptr, 0, 0};
    switch (c.peek()) {
    case '"':
        return read_string(c, none);
    case 't':
        return skip_word(c, "true");
    case 'f':
        return skip_word(c, "false");
    case 'n':
        return skip_word(c, "null");
    case '{':
    case '[': {
        if (depth >= kMaxDepth) return false;
        const char close = c.peek() == '{' ? '}' : ']';
        const bool object = close == '}';
        c.p++;
        skip_ws(c);
        if (take(c, close)) return true;
        for (;;) {
            if (object) {
                if (!read_string(c, none)) return false;
                skip_ws(c);
                if (!take(c, ':')) return false;
                skip_ws(c);
            }
            if (!skip_value(c, depth + 1)) return false;
            skip_ws(c);
            if (take(c, close)) return true;
            if (!take(c, ',')) return false;
            skip_ws(c);
        }
    }
    default:
        return skip_number(c);
    }
}

void escape_into(text_out &out, const char *text) {
    static const char kHex[] = "0123456789abcdef";
    for (const char *s = text ? text : ""; *s; s++) {
        uint8_t ch = static_cast<uint8_t>(*s);
        if (ch == '"' || ch == '\\') {
            out.put('\\');
            out.put(ch);
        } else if (ch == '\t' || ch == '\n' || ch == '\r') {
            out.put('\\');
            out.put(ch == '\t' ? 't' : ch == '\n' ? 'n' : 'r');
        } else if (ch < 0x20 || ch == 0x7F) {
            for (char e : {'\\', 'u', '0', '0'})
                out.put(static_cast<uint8_t>(e));
            out.put(static_cast<uint8_t>(kHex[ch >> 4]));
            out.put(static_cast<uint8_t>(kHex[ch & 15]));
        } else {
            out.put(ch);
        }
    }
}

void append(text_out &out, const char *text) {
    for (const char *s = text; *s; s++)
        out.put(static_cast<uint8_t>(*s));
}

} // namespace

int mw_show_on_imac_request(const uint8_t *bytes, size_t len, mw_show_on_imac_req *out) {
    if (!out) return -1;
    *out = mw_show_on_imac_req{};
    if (!bytes) return -1;
    cursor c{bytes, bytes + len};
    skip_ws(c);
    if (!take(c, '{')) return -1;
    skip_ws(c);
    bool have_v = false;
    if (!take(c, '}')) {
        for (;;) {
            char key[kKeyMax + 1];
            text_out k{key, sizeof key, 0};
            if (!read_string(c, k)) return -1;
            skip_ws(c);
            if (!take(c, ':')) return -1;
            skip_ws(c);
            if (strcmp(key, "v") == 0 || strcmp(key, "seq") == 0) {
                if (c.peek() != '-' && !is_digit(c.peek())) return -1;
                int64_t n = 0;
                if (!read_integer(c, &n)) return -1;
                if (key[0] == 'v') {
                    out->v = n < 0 ? -1 : n > kVersionMax ? kVersionMax : n;
                    have_v = true;
                } else {
                    out->seq = n;
                }
            } else if (strcmp(key, "show") == 0) {
                text_out s{out->show, sizeof out->show, 0};
                if (c.peek() != '"' || !read_string(c, s)) return -1;
            } else if (!skip_value(c, 0)) {
                return -1;
            }
            skip_ws(c);
            if (take(c, '}')) break;
            if (!take(c, ',')) return -1;
            skip_ws(c);
        }
    }
    skip_ws(c);
    if (c.more() || !have_v) return -1;
    if (strcmp(out->show, "fileSharing") == 0)
        out->code = MW_SHOW_FILE_SHARING;
    else if (strcmp(out->show, "camera") == 0)
        out->code = MW_SHOW_CAMERA;
    return 0;
}

const char *mw_show_on_imac_parse_error(const mw_show_on_imac_req *req) {
    if (!req || req->v != 1) return "version";
    if (req->code == MW_SHOW_NONE) return "unknown";
    return nullptr;
}

int mw_show_on_imac_frame_reply(const mw_show_on_imac_answer *answer, uint8_t *buf, size_t size) {
    if (!answer || !buf || size <= 6) return -1;
    // The JSON goes in behind the five header bytes; a zero behind it tells a cut.
    char *json = reinterpret_cast<char *>(buf + 5);
    const size_t room = size - 5;
    text_out out{json, room, 0};
    char seq[32];
    snprintf(seq, sizeof seq, "%lld", static_cast<long long>(answer->seq));
    append(out, "{\"v\":1,\"seq\":");
    append(out, seq);
    append(out, ",\"show\":\"");
    escape_into(out, answer->show);
    append(out, answer->opened ? "\",\"result\":\"opened\",\"reason\":\""
                               : "\",\"result\":\"failed\",\"reason\":\"");
    escape_into(out, answer->reason);
    append(out, "\"}");
    // A full buffer may have cut the text: the last byte of the room is the terminator.
    if (out.len + 1 >= room) return -1;
    const uint32_t n = static_cast<uint32_t>(out.len + 1);
    buf[0] = static_cast<uint8_t>(n >> 24);
    buf[1] = static_cast<uint8_t>(n >> 16);
    buf[2] = static_cast<uint8_t>(n >> 8);
    buf[3] = static_cast<uint8_t>(n);
    buf[4] = 0x4E;
    return static_cast<int>(5 + out.len);
}

const char *mw_settings_pane_url(int code, int major) {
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
        if (major > 1000) return 0;
        major = major * 10 + (*s - '0');
    }
    if (s == text || (*s != '.' && *s != 0)) return 0;
    return major;
}

bool mw_show_on_imac_may_open(int aside_phase, uint64_t in_phase_ms, uint64_t since_request_ms) {
    if (since_request_ms > 5999 || aside_phase == 0) return true;
    return aside_phase == 2 && in_phase_ms >= 520;
}

bool mw_show_on_imac_settings_closed(uint64_t since_open_ms, bool settings_running) {
    return !settings_running && since_open_ms > 4999;
}
