/*
 * Turns a text key into the string to show: a language is chosen from the environment, its JSON
 * table is read from the app's resources, and built-in English fills the gaps key by key. A call
 * to text takes the shared table, which is loaded once, and passes it to lookup, which picks the
 * translation or the English and hands it to fill. A table that cannot be opened or is refused
 * comes back empty, so callers get English instead of an error.
 */
#include "main/foundation/words.h"

#include "main/correction/corvex_log.h"
#include "platform/ui/resources.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace corvex {
namespace {

struct KeyInfo {
    std::string_view id;
    std::string_view english;
};

// Expanded from the same macro as the Key enum, so entry i belongs to the key with value i. The
// casts between keys and indexes in id, english, allKeys and keyForId depend on this, and id and
// english do no bounds check.
const KeyInfo kKeys[] = {
#define CORVEX_WORDS_INFO(key, id, english) {id, english},
    CORVEX_WORDS(CORVEX_WORDS_INFO)
#undef CORVEX_WORDS_INFO
};

// A file of exactly this many bytes is still accepted; one byte more and it is refused unparsed.
constexpr size_t kMaxTableBytes = 1 << 20;

bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// White space and line breaks, ASCII and the Unicode spaces a translator may leave.
bool onlySpace(std::string_view s) {
    static const std::string_view wide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                            "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                            "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                            "\u2029", "\u202F", "\u205F", "\u3000"};
    // Walks the string by whole UTF-8 sequences, so i never stops inside a matched space. An empty
    // string counts as only space, which lets lookup treat an empty translation as missing.
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            ++i;
            continue;
        }
        bool matched = false;
        for (std::string_view w : wide)
            if (s.substr(i, w.size()) == w) {
                i += w.size();
                matched = true;
                break;
            }
        if (!matched) return false;
    }
    return true;
}

// Accepts one JSON object whose members are all strings, and nothing else.
struct StringObject : nlohmann::json_sax<nlohmann::json> {
    Words::Table table;
    std::string pendingKey;
    int depth = 0;
    bool ok = true;

    // Returning false makes the parser stop at once; ok keeps the refusal for loadTable to check.
    bool refuse() { return ok = false; }
    bool null() override { return refuse(); }
    bool boolean(bool) override { return refuse(); }
    bool number_integer(number_integer_t) override { return refuse(); }
    bool number_unsigned(number_unsigned_t) override { return refuse(); }
    bool number_float(number_float_t, const string_t &) override { return refuse(); }
    bool binary(binary_t &) override { return refuse(); }
    bool string(string_t &val) override {
        // At depth 0 the string is the whole document and not a member of an object.
        if (depth != 1) return refuse();
        // A repeated key overwrites the earlier value, so the last one wins.
        table[pendingKey] = val;
        return true;
    }
    // The outer object raises depth to 1 and passes; a nested one raises it to 2 and is refused.
    bool start_object(std::size_t) override { return ++depth == 1 || refuse(); }
    bool key(string_t &val) override {
        pendingKey = val;
        return true;
    }
    bool end_object() override {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override { return refuse(); }
    bool end_array() override { return refuse(); }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &) override {
        return refuse();
    }
};

std::string stripLocale(std::string s) {
    // "de_DE.UTF-8" becomes "de_DE", and "C.UTF-8" becomes "C" and then "en". The region stays;
    // language drops it later.
    size_t cut = s.find_first_of(".@");
    if (cut != std::string::npos) s.erase(cut);
    if (s == "C" || s == "POSIX") return "en";
    return s;
}

} // namespace

const std::vector<Words::Key> &Words::allKeys() {
    static const std::vector<Key> list = [] {
        std::vector<Key> out;
        for (size_t i = 0; i < std::size(kKeys); ++i)
            out.push_back(static_cast<Key>(i));
        return out;
    }();
    return list;
}

std::string_view Words::id(Key key) {
    return kKeys[static_cast<size_t>(key)].id;
}
std::string_view Words::english(Key key) {
    return kKeys[static_cast<size_t>(key)].english;
}

std::optional<Words::Key> Words::keyForId(std::string_view id) {
    for (size_t i = 0; i < std::size(kKeys); ++i)
        if (kKeys[i].id == id) return static_cast<Key>(i);
    return std::nullopt;
}

const std::vector<std::string> &Words::supportedLanguages() {
    static const std::vector<std::string> list{"de", "en", "fr", "it", "zh"};
    return list;
}

std::string Words::fill(std::string_view text, const Args &args) {
    struct Match {
        size_t at, length;
        std::string_view name;
    };
    // All placeholders are found in the untouched text before anything is replaced. The names are
    // views into text, so they stay valid while out changes.
    std::vector<Match> matches;
    for (size_t i = 0; i + 2 < text.size();) {
        if (text[i] == '%' && text[i + 1] == '{') {
            size_t j = i + 2;
            while (j < text.size() && nameChar(text[j]))
                ++j;
            if (j > i + 2 && j < text.size() && text[j] == '}') {
                // In "Photo %{count} of 3", i is 6 and j stops at 13 on the closing brace, which
                // gives position 6, length 8 and the name "count".
                matches.push_back({i, j + 1 - i, text.substr(i + 2, j - i - 2)});
                i = j + 1;
                continue;
            }
        }
        // Moves on by one character only, so in "%{%{count}" the inner placeholder is still found.
        ++i;
    }
    std::string out(text);
    // Going backwards keeps the earlier positions right even when a value is longer or shorter
    // than its placeholder.
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
        auto arg = args.find(m->name);
        if (arg != args.end()) out.replace(m->at, m->length, arg->second);
    }
    return out;
}

std::string Words::lookup(Key key, const Table &table, const Args &args) {
    auto found = table.find(std::string(id(key)));
    // A missing or blank translation affects this key alone; the other keys still use the table.
    if (found != table.end() && !onlySpace(found->second)) return fill(found->second, args);
    return fill(english(key), args);
}

std::string Words::language(const std::vector<std::string> &preferred) {
    const auto &supported = supportedLanguages();
    for (const std::string &identifier : preferred) {
        std::string s;
        // Lower-cases ASCII letters and unifies the separators, so "zh_Hans_CN" becomes
        // "zh-hans-cn" and its first non-empty piece is "zh".
        for (char c : identifier)
            s.push_back(c == '_'                 ? '-'
                        : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a')
                                                 : c);
        std::string primary;
        std::stringstream pieces(s);
        for (std::string piece; std::getline(pieces, piece, '-');)
            if (!piece.empty()) {
                primary = piece;
                break;
            }
        // The user's order decides, not the order of the supported list: "es", "fr", "de" gives
        // "fr".
        for (const std::string &code : supported)
            if (code == primary) return code;
    }
    return "en";
}

std::vector<std::string> Words::preferredLanguages() {
    std::vector<std::string> out;
    if (const char *list = getenv("LANGUAGE"); list && *list) {
        std::stringstream pieces(list);
        for (std::string piece; std::getline(pieces, piece, ':');)
            if (!piece.empty()) out.push_back(stripLocale(piece));
    }
    // An empty variable counts as unset, so the search goes on to the next name.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char *v = getenv(name); v && *v) {
            out.push_back(stripLocale(v));
            break;
        }
    }
    return out;
}

Words::Table Words::loadTable(const std::string &folder, const std::string &language) {
    if (folder.empty()) return {};
    std::string path = folder + "/" + language + ".lproj/Corvex.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes;
    char buf[16384];
    // Reading stops soon after the limit is passed, so a huge file is never held in full. The
    // excess of at most one buffer is what shows the file to be too large.
    while (in && bytes.size() <= kMaxTableBytes) {
        in.read(buf, sizeof buf);
        // The last read usually comes up short and fails the stream, but gcount still tells how
        // many bytes arrived.
        bytes.append(buf, static_cast<size_t>(in.gcount()));
    }
    StringObject sax;
    // The size is tested first so that a truncated read never reaches the parser.
    bool parsed =
        bytes.size() <= kMaxTableBytes &&
        nlohmann::json::sax_parse(bytes, &sax, nlohmann::json::input_format_t::json, false) &&
        sax.ok;
    if (!parsed) {
        corvexLog("language table " + path + " refused: not one JSON object of strings");
        return {};
    }
    return std::move(sax.table);
}

Words::Table Words::loadTable() {
    return loadTable(mw::ui::appResourcesFolder(), language(preferredLanguages()));
}

const Words::Table &Words::table() {
    // The language is fixed by this first load: later changes to the environment have no effect,
    // and an empty result is kept too.
    static const Table t = loadTable();
    return t;
}

std::string Words::text(Key key, const Args &args) {
    return lookup(key, table(), args);
}

} // namespace corvex
