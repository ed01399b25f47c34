/*
 * Copies text into fixed buffers one UTF-8 character at a time, replacing bad bytes and stopping
 * before a character that does not fit. Template filling and localised lookup both finish in
 * mw_text_copy_cut, so the same cut and repair rules hold for them.
 */
#include "receiver/display/text_cut.h"

#include "receiver/base/lang.h"

#include <string.h>

#include <string>

namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0 when it is not one.
size_t utf8_seq(const unsigned char *p, size_t n) {
    unsigned c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    unsigned min;
    if (c >= 0xc2 && c <= 0xdf)
        len = 2, min = 0x80;
    else if (c >= 0xe0 && c <= 0xef)
        len = 3, min = 0x800;
    else if (c >= 0xf0 && c <= 0xf4)
        len = 4, min = 0x10000;
    else
        return 0;
    if (len > n) return 0;
    // Strips the length bits from the lead byte: for three bytes the mask is 0x0f.
    unsigned cp = c & (0x7fu >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // Refuses overlong forms, such as e0 80 80, which decodes to 0 and lies below 0x800, as well
    // as surrogates.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

const char kReplacement[] = "\xef\xbf\xbd";

} // namespace

size_t mw_text_copy_cut(char *dst, size_t size, const char *src, size_t src_len, size_t max_bytes) {
    if (!dst || size == 0) return 0;
    size_t cap = size - 1 < max_bytes ? size - 1 : max_bytes;
    size_t out = 0;
    if (src) {
        size_t n = src_len == static_cast<size_t>(-1) ? strlen(src) : src_len;
        auto *p = reinterpret_cast<const unsigned char *>(src);
        size_t i = 0;
        while (i < n) {
            size_t len = utf8_seq(p + i, n - i);
            const char *piece = len ? src + i : kReplacement;
            size_t piece_len = len ? len : 3;
            // A NUL ends the text even when src_len reaches further.
            if (p[i] == 0) break;
            // With room for 4 bytes, two 3-byte characters keep only the first.
            if (out + piece_len > cap) break;
            memcpy(dst + out, piece, piece_len);
            out += piece_len;
            // A bad byte advances by one, so a valid character right after it survives.
            i += len ? len : 1;
        }
    }
    dst[out] = '\0';
    return out;
}

size_t mw_text_fill_one(char *dst, size_t size, const char *templ, const char *key,
                        const char *value, size_t max_bytes) {
    if (!dst || size == 0) return 0;
    std::string marker = std::string("%{") + (key ? key : "") + "}";
    std::string out;
    const char *t = templ ? templ : "";
    const char *v = value ? value : "";
    for (;;) {
        const char *hit = strstr(t, marker.c_str());
        if (!hit) {
            out += t;
            break;
        }
        out.append(t, static_cast<size_t>(hit - t));
        out += v;
        t = hit + marker.size();
        // Bounds the memory that many markers with a long value could take.
        if (out.size() > 4 * max_bytes + 64) break; // far past the cut already
    }
    return mw_text_copy_cut(dst, size, out.data(), out.size(), max_bytes);
}

void mw_text_tr(char *buf, size_t size, const char *key, const char *fallback) {
    const char *text = mw_lang_tr(key);
    if (!text || !text[0] || strncmp(text, "[[", 2) == 0) text = fallback;
    mw_text_copy_cut(buf, size, text, static_cast<size_t>(-1), size ? size - 1 : 0);
}
