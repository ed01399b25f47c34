/*
 * Reads an update feed, picks the release to offer and proves feeds and archives with Ed25519
 * signatures. `read` looks for the last trailer marker, checks the trailer against all bytes
 * before it, and parses the XML after that, so items in an unsigned feed are refused unparsed.
 * `FeedReader` turns the parser's events into releases and drops items it cannot use. `choose`
 * then takes the highest fitting build by comparing dotted versions. Nothing is kept between
 * calls; failures come back as a refused state, none or false.
 */
#include "main/updater/update_feed.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/ed25519.h"

#include <curl/curl.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <memory>

namespace corvex::UpdateFeed {
namespace {

// The code point at text[at] and its length; 0 length for a sequence that is not UTF-8.
std::pair<char32_t, std::size_t> decodeOne(std::string_view text, std::size_t at) {
    // `at` must be below the size: the first byte is read before any length is checked.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = b(at);
    if (c < 0x80) return {c, 1};
    // Lead bytes 0x80 to 0xC1 give 0: they are continuation bytes or could only begin an overlong
    // pair.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || at + n > text.size()) return {0, 0};
    // The mask keeps the lead byte's payload bits. For 0xC3 0xA9, n is 2 and the mask 0x1F,
    // leaving 3; then 3 << 6 | 0x29 gives 0xE9.
    char32_t cp = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; i++) {
        if ((b(at + i) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b(at + i) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the last code point: 0xF4 0x90 0x80 0x80
    // passes the lead byte test but comes to 0x110000.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return {0, 0};
    return {cp, n};
}

bool validUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto [cp, n] = decodeOne(text, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

// The Unicode space separators (category Zs). The tab is not one of them, which is why
// `isHorizontal` adds it.
bool isSpaceSeparator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isLineEnd(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Trailer lines: only space separators and tabs count.
bool isHorizontal(char32_t c) {
    return c == '\t' || isSpaceSeparator(c);
}

// Strips code points from both ends while `blank` accepts them. Bytes that do not decode stop the
// trimming and are kept; text that is all blank gives an empty string.
template <class Pred> std::string trimWith(std::string_view text, Pred blank) {
    std::size_t start = 0, end = text.size();
    while (start < end) {
        auto [cp, n] = decodeOne(text, start);
        if (n == 0 || !blank(cp)) break;
        start += n;
    }
    // Backwards: step to the start of the last sequence before end.
    while (end > start) {
        std::size_t at = end - 1;
        while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            at--;
        auto [cp, n] = decodeOne(text, at);
        // The sequence must end exactly at `end`. Without that test a stray continuation byte
        // behind a blank would be cut off together with it.
        if (n == 0 || at + n != end || !blank(cp)) break;
        end = at;
    }
    return std::string(text.substr(start, end - start));
}

// True for empty text too; where that matters the caller tests for it first.
bool allDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The value of a run of ASCII digits, leading zeros counting for nothing; none past 64 bits.
std::optional<std::uint64_t> digitsValue(std::string_view digits) {
    std::uint64_t v = 0;
    for (char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so v never wraps. With v at 1844674407370955161 a next digit
        // of 5 still fits the 64-bit maximum, 18446744073709551615, and a 6 gives none.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<Bytes> base64(std::string_view text) {
    // Three bytes for every four characters, and three more for a partial group: the 88 characters
    // of a 64-byte signature get room for 69.
    Bytes out(text.size() / 4 * 3 + 3);
    long n = mw_crypto_base64_decode(text.data(), text.size(), out.data(), out.size());
    if (n < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The trailer's lines: split at a line feed that no carriage return comes just before.
std::vector<std::string_view> trailerLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    // Runs one step past the end so that a last line without a line feed is taken too. `a\nb`
    // gives two lines, `a\r\nb` one, and empty lines are dropped.
    for (std::size_t i = 0; i <= text.size(); i++) {
        if (i < text.size() && (text[i] != '\n' || (i > 0 && text[i - 1] == '\r'))) continue;
        if (i > from) lines.push_back(text.substr(from, i - from));
        from = i + 1;
    }
    return lines;
}

bool startsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Proves the trailer over the signed part; false for any flaw.
bool trailerHolds(std::string_view signedPart, std::string_view trailer, const PublicKey &key) {
    std::size_t close = trailer.find("-->");
    if (close == std::string_view::npos) return false;
    std::string_view body = trailer.substr(0, close);
    if (!validUtf8(body)) return false;
    std::optional<Bytes> signature;
    std::int64_t length = -1; // none (a plain value: GCC 12 -O3 misreads an optional here)
    for (std::string_view raw : trailerLines(body)) {
        std::string line = trimWith(raw, isHorizontal);
        if (line.empty()) continue;
        // The last line of each kind wins, even a malformed one: it sets the signature back to
        // none or the length back to -1, and the check after the loop then fails.
        if (startsWith(line, "edSignature:")) {
            signature = base64(trimWith(std::string_view(line).substr(12), isHorizontal));
        } else if (startsWith(line, "length:")) {
            std::string digits = trimWith(std::string_view(line).substr(7), isHorizontal);
            length = -1;
            if (!digits.empty() && allDigits(digits)) {
                auto v = digitsValue(digits);
                // A larger value would not fit the signed type, where negative means no length.
                if (v && *v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    length = static_cast<std::int64_t>(*v);
            }
        }
    }
    // The length counts the bytes before the marker, so a trailer made for a document of another
    // size fails before the signature is tried.
    if (!signature || length < 0 || static_cast<std::uint64_t>(length) != signedPart.size())
        return false;
    return verify(signedPart, *signature, key);
}

bool isPath(const std::vector<std::string> &path, std::initializer_list<const char *> names) {
    if (path.size() != names.size()) return false;
    std::size_t i = 0;
    for (const char *n : names)
        if (path[i++] != n) return false;
    return true;
}

// One parse: the element path, the release being built and the text since the last tag.
class FeedReader {
  public:
    // Filled by `endItem` in document order; `parse` hands it out once the whole document has
    // parsed.
    std::vector<Release> releases;
    bool refused = false; // a declaration the feed has no use for (entities)

    void start(const char *name, const char **attrs) {
        path_.emplace_back(name);
        // An inner end tag does not clear the text, but a start tag does: `a<b>c</b>d` inside a
        // field leaves `cd`.
        text_.clear();
        if (isPath(path_, {"rss", "channel", "item"})) {
            release_ = Release{};
            sawEnclosure_ = sawNotes_ = sawPage_ = otherSystem_ = false;
            return;
        }
        // The item is the third name on the path, so its direct children sit at depth 4. Deeper
        // elements, and those outside an item, set nothing.
        if (!release_ || path_.size() != 4) return;
        std::string_view n = name;
        if (n == "sparkle:informationalUpdate") {
            // The tag's presence is enough, whatever it holds.
            release_->informational = true;
        } else if (n == "enclosure" && !sawEnclosure_) {
            // Set before the attributes are read, so the first enclosure counts even when its
            // address is refused.
            sawEnclosure_ = true;
            enclosure(attrs);
        }
    }

    void characters(const char *s, int len) { text_.append(s, static_cast<std::size_t>(len)); }

    void end(const char *name) {
        if (release_ && path_.size() == 4) {
            endField(name);
            text_.clear();
        } else if (isPath(path_, {"rss", "channel", "item"})) {
            endItem();
        }
        // Popped last, because the tests above need the closing element still on the path.
        if (!path_.empty()) path_.pop_back();
    }

  private:
    static const char *attr(const char **attrs, std::string_view name) {
        // Expat passes names and values in turn, with a null after the last pair.
        for (std::size_t i = 0; attrs[i]; i += 2)
            if (name == attrs[i]) return attrs[i + 1];
        return nullptr;
    }

    void enclosure(const char **attrs) {
        Release &r = *release_;
        // An enclosure that names no system is taken as fitting; another system's name makes
        // `endItem` drop the whole item.
        if (const char *os = attr(attrs, "sparkle:os"); os && std::string_view(os) != "macos")
            otherSystem_ = true;
        const char *url = attr(attrs, "url");
        r.archive = url ? webURL(url) : std::nullopt;
        // A number past 64 bits becomes 0, which `installable` refuses.
        if (const char *len = attr(attrs, "length"); len && allDigits(len))
            r.length = digitsValue(len).value_or(0);
        if (const char *sig = attr(attrs, "sparkle:edSignature")) {
            auto bytes = base64(sig);
            // A signature of another size is not stored, but the release stays in the list.
            if (bytes && bytes->size() == 64) r.signature = *bytes;
        }
        // The attribute fills an empty field, while a non-empty child element overwrites it, so
        // the element wins whichever comes first.
        if (const char *b = attr(attrs, "sparkle:version"); b && r.build.empty()) r.build = b;
        if (const char *v = attr(attrs, "sparkle:shortVersionString"); v && r.version.empty())
            r.version = v;
    }

    void endField(std::string_view name) {
        Release &r = *release_;
        std::string value = trimmed(text_);
        if (name == "sparkle:version") {
            if (!value.empty()) r.build = value;
        } else if (name == "sparkle:shortVersionString") {
            if (!value.empty()) r.version = value;
        } else if (name == "sparkle:minimumSystemVersion") {
            // An empty limit means no limit in `choose`.
            r.minimumSystem = value;
        } else if (name == "sparkle:maximumSystemVersion") {
            r.maximumSystem = value;
        } else if (name == "sparkle:minimumUpdateVersion") {
            r.minimumUpdate = value;
        } else if (name == "sparkle:channel") {
            // Any channel name marks the release, and `choose` passes over marked ones.
            r.channel = !value.empty();
        } else if (name == "sparkle:hardwareRequirements") {
            r.arm64Only = value.find("arm64") != std::string::npos;
        } else if (name == "link" && !sawPage_) {
            // The first link counts even when `webURL` refuses it; the page is then none.
            sawPage_ = true;
            r.page = webURL(value);
        } else if (name == "description" && !sawNotes_) {
            sawNotes_ = true;
            r.notes = value;
        }
    }

    void endItem() {
        std::optional<Release> r = std::move(release_);
        // Cleared before any return, so a dropped item leaves nothing behind and later elements
        // outside an item are ignored.
        release_.reset();
        if (!r || otherSystem_ || !dottedVersion(r->build)) return;
        // A limit that is given but cannot be compared drops the item here, rather than being
        // taken as no limit.
        for (const std::string *v : {&r->minimumSystem, &r->maximumSystem, &r->minimumUpdate})
            if (!v->empty() && !dottedVersion(*v)) return;
        if (r->version.empty()) r->version = r->build;
        releases.push_back(std::move(*r));
    }

    std::vector<std::string> path_;
    std::optional<Release> release_;
    std::string text_;
    bool sawEnclosure_ = false, sawNotes_ = false, sawPage_ = false, otherSystem_ = false;
};

// Lets every return from `parse` free the parser.
struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// The releases of a signed document; none when the XML does not parse.
std::optional<std::vector<Release>> parse(std::string_view document) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
        XML_ParserCreate(nullptr));
    if (!parser) return std::nullopt;
    FeedReader reader;
    XML_Parser p = parser.get();
    // The handlers capture nothing, so this pointer is their way to the reader, which must live
    // through the parse.
    XML_SetUserData(p, &reader);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(
        p,
        [](void *ud, const XML_Char *name, const XML_Char **attrs) {
            static_cast<FeedReader *>(ud)->start(name, attrs);
        },
        [](void *ud, const XML_Char *name) { static_cast<FeedReader *>(ud)->end(name); });
    XML_SetCharacterDataHandler(p, [](void *ud, const XML_Char *s, int len) {
        static_cast<FeedReader *>(ud)->characters(s, len);
    });
    // A feed declares no entities: one that does is not a feed (and cannot expand into one).
    XML_SetEntityDeclHandler(
        p, [](void *ud, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
              const XML_Char *, const XML_Char *,
              const XML_Char *) { static_cast<FeedReader *>(ud)->refused = true; });
    XML_Status status = XML_STATUS_OK;
    std::size_t at = 0;
    constexpr std::size_t piece = 1 << 16;
    do {
        // Each piece fits the int that XML_Parse takes. A document of 100000 bytes goes in as
        // 65536 and then 34464, the second marked as last.
        std::size_t n = std::min(piece, document.size() - at);
        bool last = at + n == document.size();
        status = XML_Parse(p, document.data() + at, static_cast<int>(n), last);
        at += n;
        // Asked after every piece, so an entity declaration ends the work before later pieces are
        // parsed.
        if (reader.refused) return std::nullopt;
    } while (status == XML_STATUS_OK && at < document.size());
    if (status != XML_STATUS_OK || reader.refused) return std::nullopt;
    return std::move(reader.releases);
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

} // namespace

std::string trimmed(std::string_view text, bool lineEnds) {
    if (lineEnds) return trimWith(text, [](char32_t c) { return isHorizontal(c) || isLineEnd(c); });
    return trimWith(text, isHorizontal);
}

// Neither `endItem` nor `choose` asks this: a chosen release may still be one that cannot be
// installed.
bool Release::installable() const {
    return archive.has_value() && length >= 1 && length <= maxArchiveBytes &&
           signature.size() == 64;
}

State read(std::string_view feed, const PublicKey &key) {
    State refused{State::Kind::refusedShape, {}};
    if (feed.empty() || feed.size() > maxFeedBytes) return refused;
    std::string_view document = feed;
    bool isSigned = false;
    // The last marker counts, so the same text earlier in the document is simply part of what is
    // signed.
    std::size_t marker = feed.rfind(trailerMarker);
    if (marker != std::string_view::npos) {
        std::string_view signedPart = feed.substr(0, marker);
        // A marker whose trailer does not hold refuses the feed; it is not treated as merely
        // unsigned.
        if (!trailerHolds(signedPart, feed.substr(marker + trailerMarker.size()), key))
            return {State::Kind::refusedSignature, {}};
        document = signedPart;
        isSigned = true;
    }
    // A plain text search, so the need for a signature is settled before the parser sees anything.
    if (contains(document, "<item")) {
        if (!isSigned) return {State::Kind::refusedUnsigned, {}};
        auto releases = parse(document);
        // A feed with items of which none is usable is refused, not reported as having nothing to
        // offer.
        if (!releases || releases->empty()) return refused;
        return {State::Kind::releases, std::move(*releases)};
    }
    // Reached without items, signed or not. Both the opening and the closing tag must be there, so
    // a feed cut short does not pass as an empty one.
    if (contains(document, "<rss") && contains(document, "</rss>"))
        return {State::Kind::nothing, {}};
    return refused;
}

bool verify(std::string_view data, const Bytes &signature, const PublicKey &key) {
    // The call below is given no signature length, so the size must be settled here.
    if (signature.size() != 64) return false;
    return mw_crypto_ed25519_verify(signature.data(), key.data(), data.data(), data.size()) == 1;
}

bool verifyArchive(const std::string &file, std::uint64_t length, const Bytes &signature,
                   const PublicKey &key) {
    // This also keeps a zero length away from mmap, which cannot map one.
    if (length < 1 || length > maxArchiveBytes) return false;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    // Checks the open descriptor rather than the path, so the size and the mapped bytes belong to
    // the same file.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) == length;
    // A mapping outlives its descriptor, so the descriptor can be closed next whether or not the
    // mapping worked.
    void *map = ok ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED) return false;
    bool valid = verify(std::string_view(static_cast<const char *>(map), length), signature, key);
    munmap(map, length);
    return valid;
}

std::optional<PublicKey> publicKey(std::string_view text) {
    auto bytes = base64(trimmed(text));
    // An Ed25519 public key is 32 bytes; this size also bounds the copy below.
    if (!bytes || bytes->size() != 32) return std::nullopt;
    PublicKey key;
    std::memcpy(key.data(), bytes->data(), 32);
    return key;
}

std::optional<std::string> webURL(std::string_view text) {
    if (text.size() > 511 || !startsWith(text, "https:")) return std::nullopt;
    for (char c : text) {
        // Bytes from 0x80 up fail whether char is signed (below 0x21) or not (above 0x7E). A zero
        // byte fails the range test first, so strchr never gets to match its own terminator.
        if (c < 0x21 || c > 0x7E || std::strchr("\"'<>\\`", c)) return std::nullopt;
    }
    std::string s(text);
    CURLU *u = curl_url();
    if (!u) return std::nullopt;
    char *scheme = nullptr, *host = nullptr;
    // The chain stops at the first failure, which can leave `host` or both strings null; curl_free
    // accepts null.
    bool ok = curl_url_set(u, CURLUPART_URL, s.c_str(), 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              std::strcmp(scheme, "https") == 0 &&
              curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0';
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    if (!ok) return std::nullopt;
    // The text goes back as it was given, not as curl would write it.
    return s;
}

std::optional<std::vector<std::uint64_t>> dottedVersion(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::vector<std::uint64_t> out;
    std::size_t from = 0;
    while (true) {
        std::size_t dot = text.find('.', from);
        std::string_view piece =
            text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        // At most eight parts of 1 to 18 digits. Eighteen nines fit in 64 bits, so the conversion
        // below cannot overflow. `1.2.` ends in an empty part and gives none, as does `v1`.
        if (piece.empty() || piece.size() > 18 || !allDigits(piece) || out.size() == 8)
            return std::nullopt;
        out.push_back(std::stoull(std::string(piece)));
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    return out;
}

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
    auto x = dottedVersion(a), y = dottedVersion(b);
    if (!x || !y) return std::nullopt;
    for (std::size_t i = 0; i < std::max(x->size(), y->size()); i++) {
        // Missing parts count as 0 and parts compare as numbers: 1.2 equals 1.2.0, and 1.10 is
        // above 1.9.
        std::uint64_t p = i < x->size() ? (*x)[i] : 0, q = i < y->size() ? (*y)[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

std::optional<Release> choose(const std::vector<Release> &releases, std::string_view build,
                              std::string_view systemVersion, bool arm64) {
    std::optional<Release> chosen;
    for (const Release &r : releases) {
        if (r.channel) continue;
        auto newer = compareVersions(r.build, build);
        // The running build itself and older ones are never offered, nor is one that cannot be
        // compared.
        if (!newer || *newer <= 0) continue;
        if (r.arm64Only && !arm64) continue;
        if (!r.minimumSystem.empty()) {
            // Both system limits are inclusive: system 13 meets a minimum of 13.0. A system
            // version that does not parse fails any limit that is set.
            auto c = compareVersions(systemVersion, r.minimumSystem);
            if (!c || *c < 0) continue;
        }
        if (!r.maximumSystem.empty()) {
            auto c = compareVersions(systemVersion, r.maximumSystem);
            if (!c || *c > 0) continue;
        }
        if (!r.minimumUpdate.empty()) {
            // This limit is on the running build, not on the system.
            auto c = compareVersions(build, r.minimumUpdate);
            if (!c || *c < 0) continue;
        }
        if (chosen) {
            auto c = compareVersions(r.build, chosen->build);
            // Only a strictly higher build replaces the choice. From build 110, a feed with 120,
            // 140 and 140 moves to 120, then to the first 140, and stays there.
            if (!c || *c <= 0) continue;
        }
        chosen = r;
    }
    return chosen;
}

} // namespace corvex::UpdateFeed
