/*
 * Turns the bytes of an update feed into fixed records and picks the highest build that suits a
 * host. Parsing finds the last signature marker, checks the signature over the bytes before it,
 * and then walks rss, channel and item elements inside those bytes alone. Choosing works from the
 * records, but reading notes needs the same feed buffer again, because an item keeps just an
 * offset and a length into it. Callers go by the status: items are filled in after the signature
 * check has passed.
 */
#include "receiver/upkeep/appcast.h"

#include "receiver/upkeep/update_proof.h"
#include "receiver/upkeep/update_version.h"
#include "receiver/upkeep/xml_scan.h"

#include <cstring>

namespace {

constexpr char kMarker[] = "<!-- sparkle-signatures:\n";
constexpr size_t kMarkerLen = sizeof kMarker - 1; // 25

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Searches by length because the feed is a byte range that need not end in a NUL.
bool contains(const char *p, size_t len, const char *lit) {
    size_t n = strlen(lit);
    return len >= n && memmem(p, len, lit, n) != nullptr;
}

// The last occurrence of the marker, or -1.
long last_marker(const uint8_t *data, size_t len) {
    if (len < kMarkerLen) return -1;
    // Starts at the last offset where a whole marker fits, 75 for a 100-byte feed. Testing before
    // the decrement lets the unsigned index reach 0 without wrapping.
    for (size_t i = len - kMarkerLen + 1; i-- > 0;)
        if (data[i] == '<' && memcmp(data + i, kMarker, kMarkerLen) == 0) return (long)i;
    return -1;
}

// 1 to 18 decimal digits and nothing else.
bool decimal(const char *p, size_t n, uint64_t *out) {
    // Eighteen nines fit in 64 bits, so the loop below needs no overflow check.
    if (n < 1 || n > 18) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (uint64_t)(p[i] - '0');
    }
    *out = v;
    return true;
}

// The trailer after the marker at offset m proves the bytes before it.
bool trailer_proves(const uint8_t *data, size_t len, size_t m, const uint8_t key[32]) {
    const char *t = reinterpret_cast<const char *>(data) + m + kMarkerLen;
    const char *end = reinterpret_cast<const char *>(data) + len;
    if (t >= end) return false;
    const char *close = static_cast<const char *>(memmem(t, (size_t)(end - t), "-->", 3));
    if (!close || close == t) return false;
    bool have_sig = false, have_len = false;
    uint8_t sig[64] = {};
    uint64_t length = 0;
    // Fields may come in either order and lines with other names are skipped. A repeated field
    // replaces the earlier one, and a later edSignature line that does not decode clears have_sig.
    for (const char *line = t; line < close;) {
        const char *nl = static_cast<const char *>(memchr(line, '\n', (size_t)(close - line)));
        const char *le = nl ? nl : close;
        const char *a = line, *b = le;
        while (a < b && is_blank(*a))
            a++;
        while (b > a && is_blank(b[-1]))
            b--;
        size_t n = (size_t)(b - a);
        if (n > 12 && memcmp(a, "edSignature:", 12) == 0) {
            const char *v = a + 12;
            while (v < b && is_blank(*v))
                v++;
            uint8_t got[64];
            have_sig = v < b && mw_base64_decode(v, (size_t)(b - v), got, sizeof got) == 64;
            if (have_sig) memcpy(sig, got, sizeof sig);
        } else if (n > 7 && memcmp(a, "length:", 7) == 0) {
            const char *v = a + 7;
            while (v < b && is_blank(*v))
                v++;
            uint64_t x;
            if (decimal(v, (size_t)(b - v), &x)) {
                length = x;
                have_len = true;
            }
        }
        // If the last line has no newline this lands just past close, which ends the loop.
        line = le + 1;
    }
    // The stated length must equal the marker's offset: with the marker at 4096 the trailer must
    // say 4096. This ties the signature to exactly the bytes that are parsed afterwards.
    return have_sig && have_len && length == m && mw_ed25519_check(sig, key, data, m) == 1;
}

void read_text(const mw_xml_elem &e, char *dst, size_t cap, int strict) {
    // With strict set, text too long for the field leaves it empty; without it, the text is cut to
    // fit.
    mw_xml_text(e.content, e.content_len, dst, cap, strict);
}

// Reads one item's children into it; false when its XML is malformed or the item is refused.
bool read_item(const char *content, size_t content_len, const uint8_t *base, mw_update_item *it) {
    // The first-value-wins tests below rely on the fields starting out empty.
    memset(it, 0, sizeof *it);
    const char *c = content, *end = content + content_len;
    bool saw_enclosure = false, saw_notes = false, other_system = false;
    char tmp[512];
    for (;;) {
        mw_xml_elem e;
        int r = mw_xml_next(&c, end, &e);
        if (r < 0) return false;
        if (r == 0) break;
        auto is = [&](const char *name) { return mw_xml_name_is(e.name, e.name_len, name) != 0; };
        if (is("sparkle:version")) {
            // The first non-empty value wins, whether it comes from this element or from the
            // enclosure's attribute.
            if (!it->build[0]) read_text(e, it->build, sizeof it->build, 1);
        } else if (is("sparkle:shortVersionString")) {
            if (!it->version[0]) read_text(e, it->version, sizeof it->version, 1);
        } else if (is("sparkle:minimumSystemVersion")) {
            read_text(e, it->min_system, sizeof it->min_system, 1);
        } else if (is("sparkle:maximumSystemVersion")) {
            read_text(e, it->max_system, sizeof it->max_system, 1);
        } else if (is("sparkle:minimumUpdateVersion")) {
            read_text(e, it->min_update, sizeof it->min_update, 1);
        } else if (is("sparkle:hardwareRequirements")) {
            read_text(e, tmp, sizeof tmp, 0);
            it->arm64_only = strstr(tmp, "arm64") != nullptr;
        } else if (is("sparkle:channel")) {
            // The channel's name is not kept; having one is enough for mw_appcast_choose to pass
            // the item over.
            it->channel = mw_xml_text(e.content, e.content_len, tmp, sizeof tmp, 0) > 0;
        } else if (is("sparkle:informationalUpdate")) {
            it->informational = 1;
        } else if (is("link")) {
            if (!it->page[0]) {
                // Limited to the size of page rather than of tmp, so the whole-field copy below
                // includes the terminator.
                read_text(e, tmp, sizeof it->page, 1);
                if (mw_url_is_https(tmp)) memcpy(it->page, tmp, sizeof it->page);
            }
        } else if (is("description")) {
            if (!saw_notes) {
                saw_notes = true;
                // Measured from the start of the feed, so mw_appcast_item_notes can find the text
                // again without a copy being stored here.
                it->notes_offset = (uint64_t)(reinterpret_cast<const uint8_t *>(e.content) - base);
                it->notes_length = e.content_len;
            }
        } else if (is("enclosure") && !saw_enclosure) {
            // Set before anything is checked, so a first enclosure with unusable values still
            // keeps later ones from being read.
            saw_enclosure = true;
            const char *a = e.attrs;
            size_t an = e.attrs_len;
            // A value of "macos" is always found, so a present attribute that is not found
            // (blank or too long) is another system too.
            if (mw_xml_attr(a, an, "sparkle:os", tmp, sizeof tmp)) {
                if (strcmp(tmp, "macos") != 0) other_system = true;
            } else if (mw_xml_attr_present(a, an, "sparkle:os")) {
                other_system = true;
            }
            if (mw_xml_attr(a, an, "url", tmp, sizeof tmp) && mw_url_is_https(tmp))
                memcpy(it->archive, tmp, sizeof it->archive);
            uint64_t length;
            // The limit of 24 leaves room for 23 characters, and decimal then refuses more than
            // 18.
            if (mw_xml_attr(a, an, "length", tmp, 24) && decimal(tmp, strlen(tmp), &length))
                it->length = length;
            bool signed_ok = false;
            if (mw_xml_attr(a, an, "sparkle:edSignature", tmp, sizeof tmp)) {
                uint8_t sig[64];
                if (mw_base64_decode(tmp, strlen(tmp), sig, sizeof sig) == 64) {
                    memcpy(it->signature, sig, sizeof sig);
                    signed_ok = true;
                }
            }
            // A missing signature, address or usable length does not refuse the item; it stays in
            // the list but is not installable.
            it->archive_ok = signed_ok && it->archive[0] && it->length >= 1 &&
                             it->length <= MW_UPDATE_ARCHIVE_MAX;
            if (!it->build[0]) mw_xml_attr(a, an, "sparkle:version", it->build, sizeof it->build);
            if (!it->version[0])
                mw_xml_attr(a, an, "sparkle:shortVersionString", it->version, sizeof it->version);
        }
    }
    // The build must be valid because every choice compares it. A refusal drops this item alone.
    if (other_system || !mw_version_valid(it->build)) return false;
    if (it->min_system[0] && !mw_version_valid(it->min_system)) return false;
    if (it->max_system[0] && !mw_version_valid(it->max_system)) return false;
    if (it->min_update[0] && !mw_version_valid(it->min_update)) return false;
    if (!it->version[0]) memcpy(it->version, it->build, sizeof it->version);
    return true;
}

// The first element called name at the cursor's level; false when there is none or the XML
// breaks first.
bool find_child(const char **c, const char *end, const char *name, mw_xml_elem *out) {
    for (;;) {
        // The cursor moves past each element it reads, so skipped siblings are not seen again.
        if (mw_xml_next(c, end, out) != 1) return false;
        if (mw_xml_name_is(out->name, out->name_len, name)) return true;
    }
}

void walk(const uint8_t *data, size_t len, mw_appcast *out) {
    const char *doc = reinterpret_cast<const char *>(data);
    const char *c = doc, *end = doc + len;
    mw_xml_elem rss, channel;
    if (!find_child(&c, end, "rss", &rss)) return;
    // Steps back into the element's content, since finding it left the cursor beyond it.
    c = rss.content;
    if (!find_child(&c, rss.content + rss.content_len, "channel", &channel)) return;
    c = channel.content;
    const char *cend = channel.content + channel.content_len;
    for (;;) {
        mw_xml_elem e;
        int r = mw_xml_next(&c, cend, &e);
        if (r < 0) {
            // Broken XML between items discards those already read, and the status stays at the
            // not-a-feed value set by the parser. Broken XML inside an item costs just that item.
            memset(out->items, 0, sizeof out->items);
            out->count = 0;
            return;
        }
        if (r == 0) break;
        if (!mw_xml_name_is(e.name, e.name_len, "item") || out->count >= MW_APPCAST_MAX_ITEMS)
            continue;
        mw_update_item *it = &out->items[out->count];
        // The count moves on acceptance, so a refused item's cleared slot is reused and the
        // records stay contiguous.
        if (read_item(e.content, e.content_len, data, it))
            out->count++;
        else
            memset(it, 0, sizeof *it);
    }
    // A feed whose items were all refused keeps the not-a-feed status.
    if (out->count > 0) out->status = MW_APPCAST_OK;
}

} // namespace

int mw_appcast_parse(const uint8_t *data, size_t len, const uint8_t key[32], mw_appcast *out) {
    if (!out) return MW_APPCAST_NOT_A_FEED;
    memset(out, 0, sizeof *out);
    out->status = MW_APPCAST_NOT_A_FEED;
    if (!data || !key || len == 0 || len > MW_APPCAST_MAX_BYTES) return out->status;
    size_t body = len;
    long m = last_marker(data, len);
    bool is_signed = m >= 0;
    if (is_signed) {
        // A marker that fails its proof ends the parse; the feed is not treated as merely
        // unsigned.
        if (!trailer_proves(data, len, (size_t)m, key)) {
            out->status = MW_APPCAST_BAD_SIGNATURE;
            return out->status;
        }
        // The marker and everything after it are left out of the searches and the walk below.
        body = (size_t)m;
    }
    const char *doc = reinterpret_cast<const char *>(data);
    // Items require a signature, but a feed without any can be reported as empty even when
    // unsigned.
    if (contains(doc, body, "<item")) {
        if (!is_signed) {
            out->status = MW_APPCAST_UNSIGNED;
            return out->status;
        }
        walk(data, body, out);
        return out->status;
    }
    if (contains(doc, body, "<rss") && contains(doc, body, "</rss>"))
        out->status = MW_APPCAST_EMPTY;
    return out->status;
}

int mw_appcast_choose(const mw_appcast *feed, const mw_appcast_host *host) {
    if (!feed || !host || !host->build || feed->status != MW_APPCAST_OK || feed->count <= 0)
        return -1;
    int n = feed->count < MW_APPCAST_MAX_ITEMS ? feed->count : MW_APPCAST_MAX_ITEMS;
    const char *os = host->os ? host->os : "";
    int best = -1;
    for (int i = 0; i < n; i++) {
        const mw_update_item &it = feed->items[i];
        int o;
        if (it.channel) continue;
        // The build must be strictly higher than the host's, and one that cannot be compared is
        // passed over. The system and update bounds below are inclusive: a minimum of 12.0.0
        // accepts a host on 12.0.0.
        if (!mw_version_compare(it.build, host->build, &o) || o <= 0) continue;
        if (it.arm64_only && host->arm64 != 1) continue;
        if (it.min_system[0] && (!mw_version_compare(os, it.min_system, &o) || o < 0)) continue;
        if (it.max_system[0] && (!mw_version_compare(os, it.max_system, &o) || o > 0)) continue;
        if (it.min_update[0] && (!mw_version_compare(host->build, it.min_update, &o) || o < 0))
            continue;
        // On equal builds the earlier item in the feed stays chosen.
        if (best >= 0 && (!mw_version_compare(it.build, feed->items[best].build, &o) || o <= 0))
            continue;
        best = i;
    }
    return best;
}

int mw_update_item_installable(const mw_update_item *item) {
    return item && item->archive_ok == 1 && item->informational == 0;
}

size_t mw_appcast_item_notes(const uint8_t *data, size_t len, const mw_update_item *item, char *dst,
                             size_t cap) {
    if (!dst || cap == 0) return 0;
    // Terminated before the other checks, so each later early return leaves an empty string.
    dst[0] = 0;
    if (!data || !item || item->notes_length == 0) return 0;
    // Subtracting avoids overflow in offset plus length: with 1000 bytes and offset 900, a length
    // of 200 exceeds the remaining 100 and is refused.
    if (item->notes_offset > len || item->notes_length > len - item->notes_offset) return 0;
    return mw_xml_text(reinterpret_cast<const char *>(data) + item->notes_offset,
                       (size_t)item->notes_length, dst, cap, 0);
}
