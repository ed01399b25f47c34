#include "receiver/base/text_read.h"

#include "shared/support_file.h"

int mw_read_small_file(const char *path, size_t min_bytes, size_t max_bytes, std::string *out) {
    return mw_support_read_all(path, min_bytes, max_bytes, out);
}

// Each digit shifts the value left by four bits, so "20aC" gives 0x20AC; out is written only when
// all four digits are valid.
bool mw_hex4(const char *text, const char *end, unsigned *out) {
    if (!text || end - text < 4) return false;
    unsigned u = 0;
    for (int i = 0; i < 4; ++i) {
        char h = text[i];
        u <<= 4;
        if (h >= '0' && h <= '9')
            u |= static_cast<unsigned>(h - '0');
        else if (h >= 'a' && h <= 'f')
            u |= static_cast<unsigned>(h - 'a' + 10);
        else if (h >= 'A' && h <= 'F')
            u |= static_cast<unsigned>(h - 'A' + 10);
        else
            return false;
    }
    *out = u;
    return true;
}

// The lead byte's high bits tell the length and each later byte carries six bits: 0x20AC becomes
// E2 82 AC.
void mw_utf8_put(std::string &out, unsigned u) {
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

int mw_json_escape_char(char letter) {
    switch (letter) {
    case '"':
    case '\\':
    case '/':
        return letter;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return -1;
    }
}

size_t mw_utf8_whole_length(const char *text, size_t n) {
    if (!text) return 0;
    // Walk back over at most three continuation bytes to the sequence's lead byte.
    size_t back = 0;
    while (back < 3 && back < n && (static_cast<unsigned char>(text[n - 1 - back]) & 0xC0) == 0x80)
        ++back;
    // Only continuation bytes, or no bytes at all: there is no lead byte to judge, and the index
    // below would fall before text.
    if (back == n) return n;
    unsigned char lead = static_cast<unsigned char>(text[n - 1 - back]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // For 61 E2 82, back is 1 and need is 3, so the two unfinished bytes go and 1 is returned.
    if (need == 1 || back + 1 >= need) return n;
    return n - 1 - back;
}
