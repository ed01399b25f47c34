/*
 * Scans XML in place, without allocating or building a tree. mw_xml_next steps through sibling
 * elements and hands out spans that point into the input, so the input must outlive them; running
 * it again over an element's content visits the children. The spans are raw: mw_xml_text turns
 * content into trimmed UTF-8 in the caller's buffer, and mw_xml_attr does the same for an
 * attribute's value. Comments, CDATA, processing instructions and declarations are passed over in
 * one shared place, so markup inside them is not taken for tags.
 */
#include "receiver/upkeep/xml_scan.h"

#include <cstring>

namespace {

constexpr int kMaxDepth = 32;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// memchr on the first byte runs far faster than memmem over long comments and text.
const char *find(const char *from, const char *end, const char *needle, size_t n) {
    while (from < end && (size_t)(end - from) >= n) {
        const char *p =
            static_cast<const char *>(memchr(from, needle[0], (size_t)(end - from) - n + 1));
        if (!p) return nullptr;
        if (memcmp(p + 1, needle + 1, n - 1) == 0) return p;
        from = p + 1;
    }
    return nullptr;
}

bool starts(const char *p, const char *end, const char *lit, size_t n) {
    return (size_t)(end - p) >= n && memcmp(p, lit, n) == 0;
}

// From a "<", the tag's ">" with quoted text passed over; null at the end of the input.
const char *tag_end(const char *lt, const char *end) {
    // In <a t="x>y"> the first ">" lies between quotes and is jumped over, so the last one is
    // returned. A quote that never closes gives null.
    for (const char *p = lt + 1; p < end; p++) {
        if (*p == '"' || *p == '\'') {
            const char *q = static_cast<const char *>(memchr(p + 1, *p, (size_t)(end - p - 1)));
            if (!q) return nullptr;
            p = q;
        } else if (*p == '>') {
            return p;
        }
    }
    return nullptr;
}

const char *next_lt(const char *from, const char *end) {
    if (from >= end) return nullptr;
    return static_cast<const char *>(memchr(from, '<', (size_t)(end - from)));
}

int utf8_len_of_lead(unsigned char c) {
    // Judges by the lead byte alone; a continuation byte counts as a character of its own. Callers
    // clamp the length to the bytes left.
    if (c >= 0xC0 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF7) return 4;
    return 1;
}

// "&..." at p: the code point and the entity's length, or 0 when it is not one we know.
size_t entity(const char *p, const char *end, uint32_t *cp) {
    static const struct {
        const char *text;
        uint32_t cp;
    } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto &n : named) {
        size_t len = strlen(n.text);
        if (starts(p, end, n.text, len)) {
            *cp = n.cp;
            return len;
        }
    }
    if (!starts(p, end, "&#", 2)) return 0;
    const char *q = p + 2;
    bool hex = q < end && (*q == 'x' || *q == 'X');
    if (hex) q++;
    uint32_t v = 0;
    int digits = 0;
    // Takes up to eight digits so that a number with more than seven can be refused below; v
    // cannot overflow on the way. "&#x41;" gives 4 * 16 + 1 = 65 and length 6. The range of the
    // code point is left to mw_utf8_put.
    for (; q < end && digits <= 7; q++) {
        char c = *q;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v * (hex ? 16 : 10) + (uint32_t)d;
        digits++;
    }
    if (digits < 1 || digits > 7 || q >= end || *q != ';') return 0;
    *cp = v;
    return (size_t)(q + 1 - p);
}

} // namespace

const char *mw_xml_skip_markup(const char *lt, const char *end) {
    // Comments and CDATA are tested before the plain "<!", which they also begin with; otherwise a
    // ">" inside a comment would end it. An ordinary tag comes back as lt itself, unclosed markup
    // as null.
    if (starts(lt, end, "<!--", 4)) {
        const char *t = find(lt, end, "-->", 3);
        return t ? t + 3 : nullptr;
    }
    if (starts(lt, end, "<![CDATA[", 9)) {
        const char *t = find(lt, end, "]]>", 3);
        return t ? t + 3 : nullptr;
    }
    if (starts(lt, end, "<?", 2)) {
        const char *t = find(lt, end, "?>", 2);
        return t ? t + 2 : nullptr;
    }
    if (starts(lt, end, "<!", 2)) {
        const char *t = static_cast<const char *>(memchr(lt, '>', (size_t)(end - lt)));
        return t ? t + 1 : nullptr;
    }
    return lt;
}

// Returns 1 with the element filled in and the cursor just past it, 0 when no sibling is left, -1
// when the input is malformed. The cursor moves only on 1. Text between siblings is skipped.
int mw_xml_next(const char **cursor, const char *end, mw_xml_elem *out) {
    if (!cursor || !*cursor || !end || !out) return -1;
    const char *lt;
    const char *from = *cursor;
    for (;;) {
        lt = next_lt(from, end);
        if (!lt) return 0;
        if (lt + 1 >= end) return -1;
        const char *after = mw_xml_skip_markup(lt, end);
        if (!after) return -1;
        if (after == lt) break;
        from = after;
    }
    // A closing tag here belongs to the parent, so the run of siblings is over.
    if (lt[1] == '/') return 0;
    const char *gt = tag_end(lt, end);
    if (!gt) return -1;
    const char *name = lt + 1;
    const char *ne = name;
    while (ne < gt && !is_blank(*ne) && *ne != '/')
        ne++;
    if (ne == name) return -1;
    out->name = name;
    out->name_len = (size_t)(ne - name);
    if (gt[-1] == '/' && gt - 1 >= ne) {
        out->attrs = ne;
        // The slash is left out: <a/> has attrs_len 0.
        out->attrs_len = (size_t)(gt - 1 - ne);
        out->content = gt + 1;
        out->content_len = 0;
        *cursor = gt + 1;
        return 1;
    }
    out->attrs = ne;
    out->attrs_len = (size_t)(gt - ne);
    // Counts open elements without comparing their names. In <a><b/><c>x</c></a> the depth starts
    // at 1, stays there for b, goes to 2 and back for c, and reaches 0 at </a>; the content is
    // what lies between, <b/><c>x</c>.
    int depth = 1;
    const char *p = gt + 1;
    for (;;) {
        const char *l = next_lt(p, end);
        if (!l) return -1;
        const char *after = mw_xml_skip_markup(l, end);
        if (!after) return -1;
        if (after != l) {
            p = after;
            continue;
        }
        const char *g = tag_end(l, end);
        if (!g) return -1;
        if (l + 1 < end && l[1] == '/') {
            if (--depth == 0) {
                out->content = gt + 1;
                out->content_len = (size_t)(l - (gt + 1));
                *cursor = g + 1;
                return 1;
            }
        } else if (g[-1] != '/') {
            // The element itself is level 1, so a 33rd open level fails the scan.
            if (depth >= kMaxDepth) return -1;
            depth++;
        }
        p = g + 1;
    }
}

int mw_xml_name_is(const char *span, size_t len, const char *name) {
    if (!span || !name) return 0;
    // The length is compared first because the span has no terminator.
    return strlen(name) == len && memcmp(span, name, len) == 0;
}

int mw_utf8_put(char *dst, size_t cap, size_t *pos, uint32_t cp) {
    if (!dst || !pos) return 0;
    // Zero would end the C string early, and surrogates and values past the last code point have
    // no UTF-8 form; each becomes the replacement character.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    unsigned char b[4];
    size_t n;
    if (cp < 0x80) {
        b[0] = (unsigned char)cp;
        n = 1;
    } else if (cp < 0x800) {
        b[0] = (unsigned char)(0xC0 | cp >> 6);
        b[1] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        // U+20AC becomes E2 82 AC: its top 4 bits, then two groups of 6.
        b[0] = (unsigned char)(0xE0 | cp >> 12);
        b[1] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
        b[2] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = (unsigned char)(0xF0 | cp >> 18);
        b[1] = (unsigned char)(0x80 | (cp >> 12 & 0x3F));
        b[2] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
        b[3] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    // Keeps a byte free for the terminator, which the caller writes. Testing *pos first keeps the
    // unsigned subtraction from wrapping.
    if (*pos > cap || n + 1 > cap - *pos) return 0;
    memcpy(dst + *pos, b, n);
    *pos += n;
    return 1;
}

size_t mw_xml_text(const char *src, size_t len, char *dst, size_t cap, int strict) {
    if (!dst || cap == 0) return 0;
    dst[0] = 0;
    if (!src || len == 0) return 0;
    const char *p = src, *end = src + len;
    size_t o = 0;
    bool cut = false;
    // Copies one character of n bytes whole, or marks the cut.
    auto copy = [&](const char *c, size_t n) {
        // Here o stays below cap, so the terminator fits. With cap 5, "abc" leaves 2 bytes, and a
        // three-byte character is dropped whole, not split.
        if (n + 1 > cap - o) {
            cut = true;
            return false;
        }
        memcpy(dst + o, c, n);
        o += n;
        return true;
    };
    while (p < end && !cut) {
        if (*p == '<') {
            if (starts(p, end, "<![CDATA[", 9)) {
                const char *c = p + 9;
                // CDATA is copied as it stands, entities included; without its end mark it runs to
                // the end of the input.
                const char *t = find(c, end, "]]>", 3);
                const char *ce = t ? t : end;
                while (c < ce) {
                    size_t n = (size_t)utf8_len_of_lead((unsigned char)*c);
                    if (n > (size_t)(ce - c)) n = (size_t)(ce - c);
                    if (!copy(c, n)) break;
                    c += n;
                }
                p = t ? t + 3 : end;
                continue;
            }
            const char *after = mw_xml_skip_markup(p, end);
            if (!after) break;
            if (after != p) {
                p = after;
                continue;
            }
            const char *g = tag_end(p, end);
            if (!g) break;
            // Only the tag is dropped and the text inside it stays: a<b>c</b> gives "ac".
            p = g + 1;
            continue;
        }
        if (*p == '&') {
            uint32_t cp;
            size_t n = entity(p, end, &cp);
            if (n) {
                if (!mw_utf8_put(dst, cap, &o, cp)) {
                    cut = true;
                    break;
                }
                p += n;
                continue;
            }
            // An unknown entity such as "&nbsp;" stays in the text as written.
            if (!copy(p, 1)) break;
            p++;
            continue;
        }
        size_t n = (size_t)utf8_len_of_lead((unsigned char)*p);
        if (n > (size_t)(end - p)) n = (size_t)(end - p);
        if (!copy(p, n)) break;
        p += n;
    }
    // Strict callers get nothing rather than a shortened value. Unclosed markup also ends the loop
    // but is no cut, so the text before it is kept.
    if (cut && strict) {
        dst[0] = 0;
        return 0;
    }
    dst[o] = 0;
    // Trimming works on the decoded text, so blanks written as entities go too, and blanks later
    // trimmed still counted against cap.
    size_t a = 0;
    while (a < o && is_blank(dst[a]))
        a++;
    while (o > a && is_blank(dst[o - 1]))
        o--;
    if (a) memmove(dst, dst + a, o - a);
    dst[o - a] = 0;
    return o - a;
}

namespace {

// Walks the attribute text; calls on(name, value) for each well-formed pair until it returns
// true. Stops at the first pair that is not name = quoted value.
template <typename F> bool walk_attrs(const char *attrs, size_t len, F on) {
    if (!attrs) return false;
    const char *p = attrs, *end = attrs + len;
    for (;;) {
        while (p < end && is_blank(*p))
            p++;
        if (p >= end) return false;
        const char *n = p;
        while (p < end && !is_blank(*p) && *p != '=')
            p++;
        size_t nlen = (size_t)(p - n);
        while (p < end && is_blank(*p))
            p++;
        if (p >= end || *p != '=') return false;
        p++;
        while (p < end && is_blank(*p))
            p++;
        if (p >= end || (*p != '"' && *p != '\'')) return false;
        char q = *p++;
        const char *v = p;
        const char *ve = static_cast<const char *>(memchr(p, q, (size_t)(end - p)));
        if (!ve) return false;
        // The first match ends the walk, so of duplicate names the earliest wins.
        if (on(n, nlen, v, (size_t)(ve - v))) return true;
        p = ve + 1;
    }
}

} // namespace

int mw_xml_attr(const char *attrs, size_t len, const char *name, char *dst, size_t cap) {
    if (dst && cap) dst[0] = 0;
    if (!name || !dst || cap == 0) return 0;
    int found = 0;
    walk_attrs(attrs, len, [&](const char *n, size_t nlen, const char *v, size_t vlen) {
        if (!mw_xml_name_is(n, nlen, name)) return false;
        // An empty value counts as found. One that is blank or does not fit yields no text and
        // reads as not found, with dst empty.
        found = vlen == 0 ? 1 : mw_xml_text(v, vlen, dst, cap, 1) > 0;
        return true;
    });
    return found;
}

int mw_xml_attr_present(const char *attrs, size_t len, const char *name) {
    if (!name) return 0;
    // The value is not decoded, so an attribute too long for mw_xml_attr still counts as present.
    return walk_attrs(attrs, len,
                      [&](const char *n, size_t nlen, const char *, size_t) {
                          return mw_xml_name_is(n, nlen, name) != 0;
                      })
               ? 1
               : 0;
}
