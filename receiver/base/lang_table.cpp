/*
 * Reads a flat JSON object of strings into an ordered list of pairs. Reader is a cursor that only
 * moves forward and skips white space before each token; parse drives it and gives up at the first
 * token that does not fit. Loading a table reads a file of bounded size, parses it and then notes
 * its language code. Lookup walks the list from the front.
 */
#include "receiver/base/lang_table.h"

#include "receiver/base/text_read.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kPathMax = 4096;
constexpr unsigned kReplacement = 0xFFFD;

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

class Reader {
  public:
    Reader(const char *text, size_t len) : p_(text), end_(text + len) {}

    void ws() {
        while (p_ < end_ && is_ws(*p_))
            ++p_;
    }
    bool eat(char c) {
        // White space is skipped even on a mismatch, but the character itself is consumed only on
        // a match, so parse can try a comma and then a brace at the same place.
        ws();
        if (p_ >= end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool at(char c) {
        ws();
        return p_ < end_ && *p_ == c;
    }
    bool at_end() {
        ws();
        return p_ >= end_;
    }

    bool string(std::string &out) {
        out.clear();
        if (!eat('"')) return false;
        while (p_ < end_) {
            unsigned char c = static_cast<unsigned char>(*p_++);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            // escape reads its first byte unchecked and relies on this test.
            if (p_ >= end_) return false;
            if (!escape(out)) return false;
        }
        return false;
    }

  private:
    // After a backslash.
    bool escape(std::string &out) {
        char e = *p_++;
        int simple = mw_json_escape_char(e);
        if (e != 'u') {
            // Any other character stands for itself.
            out.push_back(simple >= 0 ? static_cast<char>(simple) : e);
            return true;
        }
        unsigned u = 0;
        if (!mw_hex4(p_, end_, &u)) return false;
        p_ += 4;
        if (u >= 0xD800 && u <= 0xDBFF) {
            unsigned low = 0;
            // Only a low surrogate right after makes a pair; anything else is read on its own.
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && mw_hex4(p_ + 2, end_, &low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
                p_ += 6;
                // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                mw_utf8_put(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                return true;
            }
            // Only the high surrogate has been consumed, so string reads whatever follows as
            // usual.
            mw_utf8_put(out, kReplacement);
            return true;
        }
        // A low surrogate that gets here had no high one before it.
        if (u >= 0xDC00 && u <= 0xDFFF) u = kReplacement;
        mw_utf8_put(out, u);
        return true;
    }

    const char *p_;
    const char *end_;
};

bool parse(const char *text, size_t len, mw_lang_table &t) {
    Reader r(text, len);
    if (!r.eat('{')) return false;
    if (!r.eat('}')) {
        for (;;) {
            std::string key, value;
            // After a comma the loop insists on another key, which refuses a trailing comma as in
            // {"a":"b",}.
            if (!r.string(key) || !r.eat(':') || !r.string(value)) return false;
            t.entries.emplace_back(std::move(key), std::move(value));
            if (r.eat(',')) continue;
            if (!r.eat('}')) return false;
            break;
        }
    }
    // Only white space may follow the closing brace.
    return r.at_end();
}

const char *code_of(const char *name) {
    static const char *const codes[] = {"en", "it", "de", "fr", "zh"};
    for (const char *c : codes) {
        // Returns the static string rather than the argument, so a table can keep the pointer
        // after the caller's text is gone.
        if (name && strcmp(name, c) == 0) return c;
    }
    return nullptr;
}

} // namespace

int mw_lang_table_parse(const char *text, size_t len, mw_lang_table *out) {
    if (!out) return -1;
    *out = mw_lang_table{};
    if (!text) return -1;
    // Parsing into a local table keeps the pairs read before an error out of the caller's table.
    mw_lang_table t;
    if (!parse(text, len, t)) return -1;
    *out = std::move(t);
    return 0;
}

int mw_lang_table_load(const char *folder, const char *code, mw_lang_table *out) {
    if (!out) return -1;
    *out = mw_lang_table{};
    if (!folder || !code) return -1;
    char path[kPathMax];
    int n = snprintf(path, sizeof path, "%s/%s.json", folder, code);
    // snprintf returns the length the full path needs, so a path that was cut is refused rather
    // than opened.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
    std::string text;
    if (mw_read_small_file(path, 0, MW_LANG_TABLE_MAX_BYTES, &text) != 0 ||
        mw_lang_table_parse(text.data(), text.size(), out) != 0)
        return -1;
    // Must come after the parse, which resets the whole table, code included.
    out->code = code_of(code);
    return 0;
}

const char *mw_lang_table_find(const mw_lang_table *table, const char *key) {
    if (!table || !key) return nullptr;
    for (const auto &[k, v] : table->entries) {
        // The pointer refers to the table's own string and lasts only until the table is changed
        // or destroyed.
        if (k == key) return v.c_str();
    }
    return nullptr;
}
