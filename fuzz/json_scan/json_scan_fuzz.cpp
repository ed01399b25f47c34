// Fuzz target of the receiver's small JSON readers and writers. The first byte of the input
// says how long the extra key is (taken from the next bytes); the rest is the text, held in a
// heap block of exactly its length with no terminator, so a read past the length is caught.
//
// Checked besides memory safety:
// - every read stops at the length: the same text followed by other bytes reads the same;
// - a number found is finite, a tree growth within 0…7, the sunrise flag 0, 1 or the default;
// - a string read is terminated within its buffer, a smaller buffer getting its start;
// - an escaped text is terminated within its buffer, holds no control byte, and decodes back
//   to the original when the buffer was big enough;
// - an integer member appended to an object leaves every other byte in place.
#include "receiver/base/json_scan.h"
#include "receiver/base/json_top.h"
#include "receiver/base/json_write.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::unique_ptr<char[]> exact_copy(const uint8_t *data, size_t size) {
    auto block = std::make_unique<char[]>(size ? size : 1);
    if (size) memcpy(block.get(), data, size);
    return block;
}

// The same bytes followed by text that would change the result if it were read.
std::string padded(const char *text, size_t len) {
    std::string s(text, len);
    s += "\" : 1e999, \"x\": \"tail\" }";
    return s;
}

struct Scan {
    char str[64];
    int str_found;
    uint32_t u;
    int u_found;
    int b;
    int b_found;
    double d;
    int d_found;
    double top;
    int top_found;
};

Scan scan(const char *text, size_t len, const char *key) {
    Scan s{};
    std::string shorter;
    for (size_t out_size : {size_t(1), size_t(7), sizeof s.str}) {
        // The output buffer is exact too: a write one byte too far is caught.
        auto out = std::make_unique<char[]>(out_size);
        memset(out.get(), 'X', out_size);
        mw_json_get_string(text, len, key, out.get(), out_size);
        require(memchr(out.get(), '\0', out_size) != nullptr);
        // A smaller buffer gets the start of what a larger one gets.
        require(strncmp(out.get(), shorter.c_str(), shorter.size()) == 0);
        shorter = out.get();
        if (out_size == sizeof s.str) memcpy(s.str, out.get(), out_size);
        // The decoding reader stays in its buffer and always ends its text.
        memset(out.get(), 'X', out_size);
        mw_json_get_text(text, len, key, out.get(), out_size);
        require(memchr(out.get(), '\0', out_size) != nullptr);
    }
    s.str_found = s.str[0] != '\0';
    s.u_found = mw_json_get_uint(text, len, key, &s.u);
    s.b_found = mw_json_get_bool(text, len, key, &s.b);
    s.d = 12345;
    s.d_found = mw_json_get_number(text, len, key, &s.d);
    require(s.d_found == 0 || s.d_found == 1);
    require(std::isfinite(s.d));
    if (!s.d_found) require(s.d == 12345);
    // The top-level reader takes the name without quotes.
    std::string bare(key);
    if (bare.size() >= 2) bare = bare.substr(1, bare.size() - 2);
    s.top = 12345;
    s.top_found = mw_json_top_number(text, len, bare.c_str(), &s.top);
    require(std::isfinite(s.top));
    if (!s.top_found) require(s.top == 12345);
    return s;
}

bool same(const Scan &a, const Scan &b) {
    return strcmp(a.str, b.str) == 0 && a.u_found == b.u_found && (!a.u_found || a.u == b.u) &&
           a.b_found == b.b_found && (!a.b_found || a.b == b.b) && a.d_found == b.d_found &&
           (!a.d_found || a.d == b.d) && a.top_found == b.top_found &&
           (!a.top_found || a.top == b.top);
}

// The inverse of the escaping, for the bytes it produces.
bool unescape(const char *in, std::string &out) {
    out.clear();
    for (const char *p = in; *p; ++p) {
        if (*p != '\\') {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'u': {
            if (strlen(p) < 5 || p[1] != '0' || p[2] != '0') return false;
            unsigned v = 0;
            if (sscanf(p + 3, "%2x", &v) != 1) return false;
            out += static_cast<char>(v);
            p += 4;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

void check_escape(const char *text, size_t len) {
    const std::string plain(text, strnlen(text, len));
    for (size_t size : {size_t(1), size_t(5), plain.size() + 1, 6 * plain.size() + 1}) {
        auto out = std::make_unique<char[]>(size);
        memset(out.get(), 'X', size);
        mw_json_escape(plain.c_str(), out.get(), size);
        const char *end = static_cast<const char *>(memchr(out.get(), '\0', size));
        require(end != nullptr);
        for (const char *p = out.get(); p < end; ++p)
            require(static_cast<unsigned char>(*p) >= 0x20);
        if (size == 6 * plain.size() + 1) {
            std::string back;
            require(unescape(out.get(), back));
            require(back == plain);
        }
    }
}

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void check_append(const char *text, size_t len, const char *name, int value) {
    // Room for the text and some of the member, exactly: a write past capacity is caught.
    for (size_t extra : {size_t(1), size_t(8), size_t(40)}) {
        const size_t capacity = len + extra;
        auto buf = std::make_unique<char[]>(capacity);
        memcpy(buf.get(), text, len);
        memset(buf.get() + len, 'Z', extra);
        const size_t out = mw_json_append_int(buf.get(), capacity, len, name, value);
        if (out == len) {
            require(memcmp(buf.get(), text, len) == 0);
            continue;
        }
        require(out > len && out < capacity && buf[out] == '\0');
        bool valid_name = *name != '\0';
        for (const char *p = name; *p; ++p)
            valid_name = valid_name && name_char(*p);
        require(valid_name);
        char member[96];
        snprintf(member, sizeof member, "\"%s\":%d", name, value);
        const size_t inserted = out - len;
        const size_t mlen = strlen(member);
        require(inserted == mlen || inserted == mlen + 1);
        // Somewhere the text was split, the member put in, and the rest follows before a brace.
        bool found = false;
        for (size_t at = 0; at < len && !found; ++at) {
            if (text[at] != '}') continue;
            if (memcmp(buf.get(), text, at) != 0) continue;
            if (memcmp(buf.get() + at + inserted, text + at, len - at) != 0) continue;
            const char *m = buf.get() + at;
            if (inserted == mlen + 1 && *m++ != ',') continue;
            found = memcmp(m, member, mlen) == 0;
        }
        require(found);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const size_t key_len = data[0] % 24;
    if (size < 1 + key_len) return 0;
    const std::string own_key(reinterpret_cast<const char *>(data + 1),
                              strnlen(reinterpret_cast<const char *>(data + 1), key_len));
    data += 1 + key_len;
    size -= 1 + key_len;

    auto text = exact_copy(data, size);
    const std::string tail = padded(text.get(), size);

    const std::string keys[] = {"\"captureWidth\"",    "\"sunrise\"", "\"name\"", "\"a\"",
                                "\"" + own_key + "\"", own_key};
    for (const std::string &key : keys) {
        const Scan exact = scan(text.get(), size, key.c_str());
        require(same(exact, scan(tail.c_str(), size, key.c_str())));
    }

    for (int def : {-1, 7}) {
        const int flag = mw_json_sunrise_flag(text.get(), size, def);
        require(flag == 0 || flag == 1 || flag == def);
        require(flag == mw_json_sunrise_flag(tail.c_str(), size, def));
    }
    const int on = mw_json_sunrise_flag(text.get(), size, -1);
    if (on != -1) require(on == mw_json_sunrise_flag(text.get(), size, 7));

    double growth = -1;
    if (mw_tree_growth_read(text.get(), size, &growth)) require(growth >= 0 && growth <= 7);

    check_escape(text.get(), size);
    int value = 0;
    if (size >= 4) memcpy(&value, data, 4);
    check_append(text.get(), size, own_key.c_str(), value);
    check_append(text.get(), size, "captureWidth", value);
    return 0;
}
