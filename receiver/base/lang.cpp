/*
 * Holds one language state for the process and turns keys into text from it. mw_lang_set stores a
 * choice and empties the tables when it changes; the next mw_lang_tr then has mw_lang_load resolve
 * the language and read its table, plus the English one when the primary is another. A lookup
 * tries the primary table, then the fallback, then gives the key in brackets. mw_lang_format fills
 * placeholders in the text such a lookup returns. The state has no lock, which is why it belongs
 * to one thread.
 */
#include "receiver/base/lang.h"

#include "platform/defaults/defaults_store.h"
#include "receiver/base/bundle_paths.h"
#include "receiver/base/lang_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxPreferred = 8;
constexpr size_t kPreferredBytes = 127;
constexpr size_t kFolderMax = 4076;
// Two brackets on each side and 251 key bytes make 255, which with the terminator fills
// Lang::missing.
constexpr int kMissingKeyBytes = 251;

// The process-wide language state; main thread only.
struct Lang {
    // Sized for the 7 bytes normalise can return and a terminator.
    char choice[8] = {}; // empty: automatic
    mw_lang_table primary;
    mw_lang_table fallback;
    bool loaded = false;
    char missing[256] = {};
};

Lang &lang() {
    static Lang l;
    return l;
}

const char *const kCodes[] = {"en", "it", "de", "fr", "zh"};

// Lower case up to the first "-", "." or "_", at most 7 bytes.
std::string normalise(const char *text) {
    // "zh-Hans-CN" gives "zh" and "de_DE.UTF-8" gives "de", so system language tags and LANG
    // values can be matched against the same codes.
    std::string out;
    for (const char *c = text; *c && *c != '-' && *c != '.' && *c != '_' && out.size() < 7; ++c)
        out.push_back((*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c);
    return out;
}

// The user's preferred languages of every application, as the system keeps them.
std::vector<std::string> preferred_languages() {
    std::vector<std::string> out;
    std::string folder = mw::DefaultsStore::standardFolder();
    if (folder.empty()) return out;
    mw::DefaultsStore store(folder);
    auto value = store.get("NSGlobalDomain", "AppleLanguages");
    const mw::DefaultsArray *list = value ? value->asArray() : nullptr;
    if (!list) return out;
    // The limit counts the entries looked at, so skipped ones use it up too.
    for (size_t i = 0; i < list->size() && i < kMaxPreferred; ++i) {
        const std::string *s = (*list)[i].asString();
        if (!s || s->size() > kPreferredBytes) continue;
        out.push_back(*s);
    }
    return out;
}

bool load_table(const char *code, mw_lang_table *out) {
    char folder[4096];
    if (mw_bundle_resources_dir(folder, sizeof folder) != 0) return false;
    size_t n = strlen(folder);
    if (n + strlen("/Languages") >= kFolderMax) return false;
    snprintf(folder + n, sizeof folder - n, "/Languages");
    return mw_lang_table_load(folder, code, out) == 0;
}

void free_tables(Lang &l) {
    // This destroys the strings that mw_lang_tr hands out pointers to, so text kept from a lookup
    // must not be used after a change of language or an unload.
    l.primary = mw_lang_table{};
    l.fallback = mw_lang_table{};
    l.loaded = false;
}

// Length of the UTF-8 character at s (1 when it is not a whole well-formed lead).
size_t char_len(const unsigned char *s) {
    size_t n = 1;
    if (s[0] >= 0xC0 && s[0] <= 0xDF)
        n = 2;
    else if (s[0] >= 0xE0 && s[0] <= 0xEF)
        n = 3;
    else if (s[0] >= 0xF0 && s[0] <= 0xF7)
        n = 4;
    // The check stops at the first byte that is not a continuation byte. A terminating zero is one
    // such byte, so a character cut off at the end of a string is not read past, and the result of
    // 1 lets callers step over it.
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 1;
    }
    return n;
}

// Appends text one character at a time; false once a character does not fit.
bool append(char *buf, size_t size, size_t &len, const char *text, size_t text_len) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < text_len) {
        size_t n = char_len(s + i);
        // Keeps the copy within text_len when a lead byte asks for more than remains.
        if (n > text_len - i) n = 1;
        // The extra byte is for the terminator that mw_lang_format writes at the end.
        if (len + n + 1 > size) return false;
        memcpy(buf + len, text + i, n);
        len += n;
        i += n;
    }
    return true;
}

} // namespace

const char *mw_lang_code(const char *text) {
    if (!text) return nullptr;
    for (const char *c : kCodes) {
        if (strcmp(text, c) == 0) return c;
    }
    return nullptr;
}

const char *mw_lang_pick(const char *setting, const char *const *list, size_t count) {
    // A setting that matches none of the codes is not an error: the list decides, as for "auto".
    if (setting && *setting && strcmp(setting, "auto") != 0) {
        if (const char *c = mw_lang_code(normalise(setting).c_str())) return c;
    }
    for (size_t i = 0; list && i < count; ++i) {
        if (!list[i]) continue;
        // The first supported entry wins: "es-ES", "fr-FR" gives "fr".
        if (const char *c = mw_lang_code(normalise(list[i]).c_str())) return c;
    }
    return "en";
}

std::vector<std::string> mw_lang_preferred(void) {
    std::vector<std::string> preferred = preferred_languages();
    const char *env_lang = getenv("LANG");
    // Added last, LANG counts only when no system entry is supported.
    if (env_lang && *env_lang) preferred.emplace_back(env_lang);
    return preferred;
}

void mw_lang_set(const char *setting) {
    Lang &l = lang();
    std::string choice;
    if (setting && *setting && strcmp(setting, "auto") != 0) {
        choice = normalise(setting);
        // A setting such as "-x" normalises to nothing, and an empty choice would mean automatic,
        // so English is taken instead.
        if (choice.empty()) choice = "en";
    }
    // Setting the same choice again keeps the loaded tables and the pointers into them.
    if (choice == l.choice) return;
    snprintf(l.choice, sizeof l.choice, "%s", choice.c_str());
    free_tables(l);
}

int mw_lang_load(void) {
    Lang &l = lang();
    if (l.loaded) return 0;
    // An explicit choice skips mw_lang_pick and is tried as a table name directly; if that table
    // cannot be read, English takes its place below.
    std::string language = l.choice;
    if (language.empty()) {
        std::vector<std::string> preferred = mw_lang_preferred();
        std::vector<const char *> list;
        for (const std::string &s : preferred)
            list.push_back(s.c_str());
        // MW_LANG plays the part of the setting, but only while the choice is automatic; a
        // supported value there beats the preferred languages.
        language = mw_lang_pick(getenv("MW_LANG"), list.data(), list.size());
    }
    free_tables(l);
    if (!load_table(language.c_str(), &l.primary)) {
        // English moves into the primary slot here, so mw_lang_current then reports "en". When it
        // fails as well, loaded stays false and every later lookup tries the files again.
        if (language == "en" || !load_table("en", &l.primary)) {
            free_tables(l);
            return -1;
        }
    }
    // A primary table in English needs no fallback, and a failed fallback is tolerated: its keys
    // then simply are not found.
    if (!l.primary.code || strcmp(l.primary.code, "en") != 0) {
        if (!load_table("en", &l.fallback)) l.fallback = mw_lang_table{};
    }
    l.loaded = true;
    return 0;
}

const char *mw_lang_tr(const char *key) {
    if (!key) return "";
    Lang &l = lang();
    // The result can be ignored: after a failure both tables are empty, and the lookup ends at the
    // bracketed key.
    mw_lang_load();
    if (const char *t = mw_lang_table_find(&l.primary, key)) return t;
    if (const char *t = mw_lang_table_find(&l.fallback, key)) return t;
    // The next missing key overwrites this buffer, so the result must be used or copied before
    // another lookup.
    snprintf(l.missing, sizeof l.missing, "[[%.*s]]", kMissingKeyBytes, key);
    return l.missing;
}

const char *mw_lang_current(void) {
    // Does not load anything, so before the first load the answer is "en" whatever the choice.
    const char *code = lang().primary.code;
    return code ? code : "en";
}

char *mw_lang_format(char *buf, size_t size, const char *key, const mw_lang_pair *pairs,
                     size_t npairs) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    const char *text = mw_lang_tr(key);
    size_t len = 0;
    const char *p = text;
    while (*p) {
        if (p[0] == '%' && p[1] == '{') {
            const char *close = strchr(p + 2, '}');
            // A "%{" that is never closed is ordinary text and is copied below one character at a
            // time.
            if (close) {
                std::string name(p + 2, close);
                const mw_lang_pair *match = nullptr;
                for (size_t i = 0; pairs && i < npairs; ++i) {
                    if (pairs[i].name && name == pairs[i].name) {
                        match = &pairs[i];
                        break;
                    }
                }
                bool fits;
                if (match) {
                    // A value is copied as it is and not scanned again, so a "%{" inside it stays
                    // literal. A null value counts as empty.
                    const char *v = match->value ? match->value : "";
                    fits = append(buf, size, len, v, strlen(v));
                } else {
                    // An unknown placeholder stays visible in the output, braces included.
                    fits = append(buf, size, len, p, static_cast<size_t>(close - p) + 1);
                }
                // Ends the whole text, not just this piece, so nothing later can follow a gap; the
                // characters of the piece that did fit are kept.
                if (!fits) break;
                p = close + 1;
                continue;
            }
        }
        size_t n = char_len(reinterpret_cast<const unsigned char *>(p));
        if (!append(buf, size, len, p, n)) break;
        p += n;
    }
    buf[len] = '\0';
    return buf;
}

const char *mw_lang_label(const char *code) {
    // Only the first two letters are compared, so "de-AT" is labelled German; null, short and
    // unknown codes get the English label.
    if (code && code[0] && code[1]) {
        if (code[0] == 'd' && code[1] == 'e') return mw_lang_tr("common.language.german");
        if (code[0] == 'f' && code[1] == 'r') return mw_lang_tr("common.language.french");
        if (code[0] == 'i' && code[1] == 't') return mw_lang_tr("common.language.italian");
        if (code[0] == 'z' && code[1] == 'h') return mw_lang_tr("common.language.chinese");
    }
    return mw_lang_tr("common.language.english");
}

void mw_lang_unload(void) {
    free_tables(lang());
}
