/*
 * Loads the rules file into a checked registry of knobs and rules, and answers questions about
 * facts, knobs and allowed values. A strict JSON cursor is passed down through callbacks, from
 * parse to read_knob and read_rule and on to read_condition and read_assignment; a false from one
 * of them ends the whole parse. Checks that need the complete file follow, and only a registry
 * that passes them is handed out. The process-wide copy is loaded once, and its success or failure
 * is kept for later callers.
 */
#include "receiver/base/cfg_registry.h"

#include "receiver/base/bundle_paths.h"
#include "receiver/base/text_read.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// ---- What the registry knows ----------------------------------------------------------------

struct FactName {
    const char *name;
    int type;
};

// The facts a rule may test or a knob may list, each with the type a condition's value must have.
// A name that is not in this table makes the rules file invalid.
constexpr FactName kFacts[] = {
    {"mac.model", MW_CFG_STRING},
    {"mac.os", MW_CFG_STRING},
    {"mac.cpu", MW_CFG_STRING},
    {"mac.gpu", MW_CFG_STRING},
    {"mac.cores", MW_CFG_NUMBER},
    {"mac.aes", MW_CFG_NUMBER},
    {"imac.model", MW_CFG_STRING},
    {"imac.os", MW_CFG_STRING},
    {"imac.gpu", MW_CFG_STRING},
    {"imac.gpuVendor", MW_CFG_STRING},
    {"panel.width", MW_CFG_NUMBER},
    {"panel.height", MW_CFG_NUMBER},
    {"panel.refresh", MW_CFG_NUMBER},
    {"panel.depth", MW_CFG_NUMBER},
    {"panel.p3", MW_CFG_BOOL},
    {"receiver.tileProtocol", MW_CFG_NUMBER},
    {"receiver.tileDeep", MW_CFG_NUMBER},
    {"receiver.tileCopy", MW_CFG_NUMBER},
    {"receiver.cursorUDP", MW_CFG_NUMBER},
    {"receiver.drawableRetention", MW_CFG_BOOL},
    {"probe.linkGbps", MW_CFG_NUMBER},
    {"probe.imacFullFrameMs", MW_CFG_NUMBER},
    {"probe.macEncodeMs", MW_CFG_NUMBER},
    {"settings.deepColour", MW_CFG_STRING},
    {"derived.nominalRefresh", MW_CFG_NUMBER},
    {"derived.captureFPS", MW_CFG_NUMBER},
};

struct KnownKnob {
    // The fields that matter depend on type: words for strings, lo and hi for numbers, neither for
    // booleans. A knob without an entry may still be listed in the rules file, but no rule can set
    // it.
    const char *id;
    int type;
    const char *words[5];          // allowed strings in the rules file (null-ended)
    const char *override_words[5]; // more strings an override may give
    double lo, hi;                 // whole numbers lo..hi
    bool present_mode;             // overrides: a present-mode text
    const char *field;             // the fact a rule may take the value from, or null
    mw_cfg_value field_stand_in;   // what that reference stands for in the default check
};

mw_cfg_value str_value(const char *s) {
    mw_cfg_value v;
    v.type = MW_CFG_STRING;
    snprintf(v.str, sizeof v.str, "%s", s);
    return v;
}

mw_cfg_value num_value(double n) {
    mw_cfg_value v;
    v.type = MW_CFG_NUMBER;
    v.num = n;
    return v;
}

// The table is built on the first call, since some entries need str_value or num_value, and lives
// as long as the process, so pointers into it stay valid.
const KnownKnob *known_knobs(size_t *count) {
    static const KnownKnob knobs[] = {
        {"transport", MW_CFG_STRING, {"tiles", "video"}, {}, 0, 0, false, nullptr, {}},
        {"deepColour",
         MW_CFG_STRING,
         {"off", "sdr", "hdr"},
         {},
         0,
         0,
         false,
         "settings.deepColour",
         str_value("sdr")},
        {"tileBands", MW_CFG_NUMBER, {}, {}, 1, 16, false, nullptr, {}},
        {"captureQueueDepth", MW_CFG_NUMBER, {}, {}, 3, 8, false, nullptr, {}},
        {"captureMaxFPS",
         MW_CFG_NUMBER,
         {},
         {},
         1,
         480,
         false,
         "derived.captureFPS",
         num_value(120)},
        {"vdRefresh",
         MW_CFG_NUMBER,
         {},
         {},
         1,
         240,
         false,
         "derived.nominalRefresh",
         num_value(60)},
        {"presentMode",
         MW_CFG_STRING,
         {"fast:1+lock pfull", "fast:1+lock pdirty", "fast:1 pfull", "fast:1 pdirty"},
         {},
         0,
         0,
         true,
         nullptr,
         {}},
        {"keepWarm", MW_CFG_BOOL, {}, {}, 0, 0, false, nullptr, {}},
        {"partialPresents",
         MW_CFG_STRING,
         {"pfull", "pdirty"},
         {"pverify"},
         0,
         0,
         false,
         nullptr,
         {}},
        {"scrollCopy", MW_CFG_BOOL, {}, {}, 0, 0, false, nullptr, {}},
        {"sidewaysCopies", MW_CFG_BOOL, {}, {}, 0, 0, false, nullptr, {}},
        {"copyAhead", MW_CFG_BOOL, {}, {}, 0, 0, false, nullptr, {}},
        {"encryption", MW_CFG_BOOL, {}, {}, 0, 0, false, nullptr, {}},
        {"cursorLane", MW_CFG_STRING, {"UDP", "TCP"}, {}, 0, 0, false, nullptr, {}},
    };
    *count = sizeof knobs / sizeof knobs[0];
    return knobs;
}

const KnownKnob *find_known(const char *id) {
    if (!id) return nullptr;
    size_t n = 0;
    const KnownKnob *k = known_knobs(&n);
    for (size_t i = 0; i < n; ++i) {
        if (strcmp(k[i].id, id) == 0) return &k[i];
    }
    return nullptr;
}

bool in_words(const char *const *words, size_t n, const char *s) {
    // Short lists are padded with nulls by the initializer, so the loop ends at the first null or
    // at n. An empty list matches nothing.
    for (size_t i = 0; i < n && words[i]; ++i) {
        if (strcmp(words[i], s) == 0) return true;
    }
    return false;
}

// A present mode an override may name: a known mode word, then the end, a space, "+" or ":".
bool present_mode_text(const char *s) {
    static const char *const modes[] = {"auto", "fast", "playout", "smooth", "paced", "dj"};
    for (const char *m : modes) {
        size_t n = strlen(m);
        // Once strncmp has matched n characters, s[n] is at most the terminator and can be read.
        // "fast:1 pfull" passes on the ":", while "faster" fails on the "e".
        if (strncmp(s, m, n) == 0 && (s[n] == '\0' || s[n] == ' ' || s[n] == '+' || s[n] == ':'))
            return true;
    }
    return false;
}

bool allowed_for(const KnownKnob &k, const mw_cfg_value &v, bool overrides) {
    // The type comes first, because only the member that belongs to v.type carries the value.
    if (v.type != k.type) return false;
    switch (k.type) {
    case MW_CFG_STRING:
        // For an override only the leading mode word counts, so "smooth" is allowed here although
        // the rules file is held to the four listed texts.
        if (overrides && k.present_mode) return present_mode_text(v.str);
        return in_words(k.words, 5, v.str) || (overrides && in_words(k.override_words, 5, v.str));
    case MW_CFG_NUMBER:
        // Comparing with floor keeps whole numbers only. For tileBands (1 to 16) the value 4
        // passes, while 4.5 and 17 are refused.
        return std::isfinite(v.num) && v.num == std::floor(v.num) && v.num >= k.lo && v.num <= k.hi;
    default:
        return true;
    }
}

// ---- The strict reader ----------------------------------------------------------------------

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Plain ASCII ranges, so the process's locale has no influence on what the file may contain.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

constexpr int kMaxTiersDepth = 16;
constexpr size_t kMaxNumberChars = 63;

// Names seen in one object, to refuse a name given twice.
struct SeenNames {
    std::vector<std::string> names;
    bool add(const std::string &name) {
        // Names arrive with their escapes already decoded, so two spellings of the same name clash
        // as well.
        for (const std::string &n : names) {
            if (n == name) return false;
        }
        names.push_back(name);
        return true;
    }
};

class Reader {
  public:
    // Works directly on the caller's text, which must outlive the reader and needs no terminator,
    // as reads are bounded by end_. After a failed string, object or array the cursor may stand in
    // the middle of the value, so callers give up instead of trying another form; peek is there to
    // choose a form beforehand.
    Reader(const char *text, size_t len) : p_(text), end_(text + len) {}

    void ws() {
        while (p_ < end_ && is_ws(*p_))
            ++p_;
    }
    // Does not skip white space, so parse calls ws() before asking.
    bool at_end() const { return p_ >= end_; }
    // Moves past white space but leaves c itself unread.
    bool peek(char c) {
        ws();
        return p_ < end_ && *p_ == c;
    }
    bool expect(char c) {
        ws();
        if (p_ >= end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // A string of at most limit bytes (after escapes); a longer one is refused, never cut.
    bool string(std::string &out, size_t limit) {
        out.clear();
        if (!expect('"')) return false;
        while (p_ < end_) {
            unsigned char c = static_cast<unsigned char>(*p_++);
            if (c == '"') return true;
            // JSON wants control characters escaped, so a raw line feed or tab inside a string
            // refuses the file.
            if (c < 0x20) return false;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
            } else {
                if (p_ >= end_) return false;
                char e = *p_++;
                int simple = mw_json_escape_char(e);
                if (simple >= 0) {
                    out.push_back(static_cast<char>(simple));
                } else {
                    unsigned u = 0;
                    // What is not a one-character escape has to be "u" with four hex digits before
                    // end_.
                    if (e != 'u' || !mw_hex4(p_, end_, &u)) return false;
                    p_ += 4;
                    // A zero byte cannot live inside the registry's texts.
                    if (u == 0) return false;
                    mw_utf8_put(out, u);
                }
            }
            // Tested after each character, so an overlong string is refused early instead of being
            // gathered in full. Exactly limit bytes are accepted.
            if (out.size() > limit) return false;
        }
        return false;
    }

    // A string into a fixed field of size bytes (at most size - 1 bytes of text).
    bool string_into(char *field, size_t size) {
        std::string s;
        if (!string(s, size - 1)) return false;
        // The limit of size - 1 leaves room for the terminator copied here. string() lets no zero
        // byte through, so the field holds the whole text as a C string.
        memcpy(field, s.c_str(), s.size() + 1);
        return true;
    }

    // Walks the JSON grammar by hand and lets strtod convert only a checked, terminated copy. On
    // its own strtod would also take "+1", ".5", "0x10" or "inf". p_ moves past the number only on
    // success.
    bool number(double &out) {
        ws();
        const char *start = p_;
        const char *q = p_;
        if (q < end_ && *q == '-') ++q;
        if (q >= end_ || !is_digit(*q)) return false;
        // A leading zero stands alone: in "012" the number ends after the "0", and the caller then
        // fails on the "1".
        if (*q == '0') {
            ++q;
        } else {
            while (q < end_ && is_digit(*q))
                ++q;
        }
        if (q < end_ && *q == '.') {
            ++q;
            if (q >= end_ || !is_digit(*q)) return false;
            while (q < end_ && is_digit(*q))
                ++q;
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            if (q >= end_ || !is_digit(*q)) return false;
            while (q < end_ && is_digit(*q))
                ++q;
        }
        size_t n = static_cast<size_t>(q - start);
        if (n > kMaxNumberChars) return false;
        char buf[kMaxNumberChars + 1];
        memcpy(buf, start, n);
        buf[n] = '\0';
        errno = 0;
        double v = strtod(buf, nullptr);
        // "1e999" follows the grammar but overflows to infinity, so it is refused here.
        if (!std::isfinite(v)) return false;
        out = v;
        p_ = q;
        return true;
    }

    // true or false, not followed by a letter or digit. 1 read, 0 not a boolean here.
    bool boolean(int &out) {
        ws();
        for (int value : {1, 0}) {
            const char *word = value ? "true" : "false";
            size_t n = strlen(word);
            if (static_cast<size_t>(end_ - p_) >= n && memcmp(p_, word, n) == 0) {
                const char *after = p_ + n;
                // Keeps "true1" from being read as true with a rest. p_ still stands before the
                // word, which lets any() try null_word next.
                if (after < end_ && (is_alpha(*after) || is_digit(*after))) return false;
                p_ = after;
                out = value;
                return true;
            }
        }
        return false;
    }

    // Called from any() alone, so null is accepted only inside "tiers".
    bool null_word() {
        ws();
        if (end_ - p_ < 4 || memcmp(p_, "null", 4) != 0) return false;
        const char *after = p_ + 4;
        if (after < end_ && (is_alpha(*after) || is_digit(*after))) return false;
        p_ = after;
        return true;
    }

    // A string, number or boolean.
    bool scalar(mw_cfg_value &v) {
        ws();
        if (p_ >= end_) return false;
        v = mw_cfg_value{};
        if (*p_ == '"') {
            v.type = MW_CFG_STRING;
            return string_into(v.str, sizeof v.str);
        }
        if (*p_ == '-' || is_digit(*p_)) {
            v.type = MW_CFG_NUMBER;
            return number(v.num);
        }
        // Whatever is neither string nor number must be a boolean; null, objects and arrays fail
        // here.
        v.type = MW_CFG_BOOL;
        return boolean(v.boolean);
    }

    // Members of an object: name read with name_limit bytes at most, each name once; member
    // is called with the reader on the value. An empty object is allowed here.
    template <typename F> bool object(size_t name_limit, F member) {
        if (!expect('{')) return false;
        SeenNames seen;
        if (peek('}')) return expect('}');
        for (;;) {
            std::string name;
            if (!string(name, name_limit)) return false;
            if (!seen.add(name)) return false;
            if (!expect(':')) return false;
            // member has to consume the whole value; if it leaves a rest, the test for "," or "}"
            // below fails.
            if (!member(name)) return false;
            // After a comma the loop demands another name, so a trailing comma as in {"a":1,} is
            // refused.
            if (peek(',')) {
                expect(',');
                continue;
            }
            return expect('}');
        }
    }

    template <typename F> bool array(F element) {
        if (!expect('[')) return false;
        if (peek(']')) return expect(']');
        for (;;) {
            if (!element()) return false;
            if (peek(',')) {
                expect(',');
                continue;
            }
            return expect(']');
        }
    }

    // Any JSON value, containers nested at most depth_left more levels.
    bool any(int depth_left) {
        ws();
        if (p_ >= end_) return false;
        char c = *p_;
        if (c == '{' || c == '[') {
            // Each container hands one level less to its contents, which bounds the recursion.
            // With depth_left at 1 an array may open, but no container inside it.
            if (depth_left <= 0) return false;
            if (c == '[') return array([&] { return any(depth_left - 1); });
            // The value is dropped, so names and strings have no length limit here; a name given
            // twice in one object is still refused.
            return object(SIZE_MAX, [&](const std::string &) { return any(depth_left - 1); });
        }
        if (c == '"') {
            std::string s;
            return string(s, SIZE_MAX);
        }
        if (c == '-' || is_digit(c)) {
            double d;
            return number(d);
        }
        int b;
        return boolean(b) || null_word();
    }

  private:
    const char *p_;
    const char *end_;
};

// ---- Field checks ---------------------------------------------------------------------------

bool knob_id_ok(const char *s) {
    // An empty id fails here, because s[0] is then the terminator, so the loop never starts beyond
    // the end of the text.
    if (!is_alpha(s[0]) && !is_digit(s[0])) return false;
    for (const char *c = s + 1; *c; ++c) {
        if (!is_alpha(*c) && !is_digit(*c) && *c != '-' && *c != '.' && *c != '_') return false;
    }
    return true;
}

bool rule_id_ok(const char *s) {
    // Narrower than a knob's id: capitals and "_" are refused, so "default.tiles" passes and
    // "Default_tiles" does not.
    if (!is_lower(s[0]) && !is_digit(s[0])) return false;
    for (const char *c = s + 1; *c; ++c) {
        if (!is_lower(*c) && !is_digit(*c) && *c != '-' && *c != '.') return false;
    }
    return true;
}

bool evidence_ok(const char *s) {
    // "E12" passes; "E" alone and "E1a" do not.
    if (s[0] != 'E' || !s[1]) return false;
    for (const char *c = s + 1; *c; ++c) {
        if (!is_digit(*c)) return false;
    }
    return true;
}

// Relative to the home folder and never leaving it by "..".
bool relative_path_ok(const char *s) {
    if (!s[0] || s[0] == '/') return false;
    const char *c = s;
    while (*c) {
        const char *slash = strchr(c, '/');
        size_t n = slash ? static_cast<size_t>(slash - c) : strlen(c);
        // Whole components are compared, so "a/../b" is refused while "a/..b" passes.
        if (n == 2 && c[0] == '.' && c[1] == '.') return false;
        if (!slash) break;
        c = slash + 1;
    }
    return true;
}

bool reason_ok(const char *s) {
    // A reason is one line with at least one character that is not white space, so an empty or
    // blank text is refused.
    bool visible = false;
    for (const char *c = s; *c; ++c) {
        if (*c == '\r' || *c == '\n') return false;
        if (!is_ws(*c)) visible = true;
    }
    return visible;
}

// Ordering is defined for numbers only and "contains" for strings only, which leaves booleans with
// "eq" and "ne".
bool operator_ok(const char *op, int type) {
    if (strcmp(op, "eq") == 0 || strcmp(op, "ne") == 0) return true;
    if (strcmp(op, "lt") == 0 || strcmp(op, "lte") == 0 || strcmp(op, "gt") == 0 ||
        strcmp(op, "gte") == 0)
        return type == MW_CFG_NUMBER;
    if (strcmp(op, "contains") == 0) return type == MW_CFG_STRING;
    return false;
}

// ---- Knobs and rules ------------------------------------------------------------------------

bool read_knob(Reader &r, mw_cfg_knob &k) {
    // Members may come in any order, so a flag records each required one, and object() refuses
    // repeats. defaultsKey and switchFile are optional and therefore have no flag.
    bool id = false, owner = false, klass = false, def = false, facts = false, env = false,
         evidence = false;
    bool ok = r.object(31, [&](const std::string &name) {
        if (name == "id") {
            id = true;
            return r.string_into(k.id, sizeof k.id) && knob_id_ok(k.id);
        }
        if (name == "owner") {
            owner = true;
            std::string s;
            if (!r.string(s, 31)) return false;
            if (s == "sender")
                k.owner = MW_CFG_OWNER_SENDER;
            else if (s == "receiver")
                k.owner = MW_CFG_OWNER_RECEIVER;
            else
                return false;
            return true;
        }
        if (name == "class") {
            klass = true;
            std::string s;
            if (!r.string(s, 31)) return false;
            static const char *const classes[] = {"universal", "per-pair", "per-display", "choice"};
            for (int i = 0; i < 4; ++i) {
                if (s == classes[i]) {
                    // The position in the list is what gets stored, so the order above matters:
                    // "per-display" gives 2.
                    k.klass = i;
                    return true;
                }
            }
            return false;
        }
        if (name == "default") {
            def = true;
            if (!r.scalar(k.def)) return false;
            // A default may be false or 0, but not an empty string.
            return !(k.def.type == MW_CFG_STRING && k.def.str[0] == '\0');
        }
        if (name == "facts") {
            facts = true;
            return r.array([&] {
                // The count is tested before a slot is taken, so one entry too many refuses the
                // file instead of writing behind the array.
                if (k.nfacts >= MW_CFG_MAX_FACTS) return false;
                char *f = k.facts[k.nfacts++];
                return r.string_into(f, sizeof k.facts[0]) && mw_cfg_fact_type(f) >= 0;
            });
        }
        if (name == "defaultsKey") {
            return r.string_into(k.defaults_key, sizeof k.defaults_key) &&
                   k.defaults_key[0] != '\0';
        }
        if (name == "environment") {
            env = true;
            return r.array([&] {
                if (k.nenv >= MW_CFG_MAX_ENV) return false;
                char *e = k.environment[k.nenv++];
                return r.string_into(e, sizeof k.environment[0]) && e[0] != '\0';
            });
        }
        if (name == "switchFile") {
            return r.string_into(k.switch_file, sizeof k.switch_file) &&
                   relative_path_ok(k.switch_file);
        }
        if (name == "evidence") {
            evidence = true;
            return r.string_into(k.evidence, sizeof k.evidence) && evidence_ok(k.evidence);
        }
        // An unknown member refuses the whole file, so a misspelt optional name does not go
        // unnoticed.
        return false;
    });
    if (!ok || !id || !owner || !klass || !def || !facts || !env || !evidence) return false;
    // This check and the next wait for the end of the object, because "owner" and "id" may come
    // after the members they are compared with. Only a knob owned by the sender may have a
    // defaultsKey.
    if (k.defaults_key[0] && k.owner != MW_CFG_OWNER_SENDER) return false;
    // A default must be a value the rules file may use, so the wider override texts do not count.
    // A knob without a table entry has nothing to be compared with and passes.
    if (const KnownKnob *known = find_known(k.id)) {
        if (!allowed_for(*known, k.def, false)) return false;
    }
    return true;
}

// Expects c.fact to be filled in with a known fact, then reads an object with a single operator,
// such as {"gte": 14}. The operator must suit the fact's type, and the value must have exactly
// that type.
bool read_condition(Reader &r, mw_cfg_condition &c) {
    int type = mw_cfg_fact_type(c.fact);
    size_t members = 0;
    bool ok = r.object(11, [&](const std::string &op) {
        if (++members > 1) return false;
        snprintf(c.op, sizeof c.op, "%s", op.c_str());
        if (!operator_ok(c.op, type)) return false;
        return r.scalar(c.value) && c.value.type == type;
    });
    // object() accepts an empty object, so the count is what refuses a condition without an
    // operator.
    return ok && members == 1;
}

// Expects a.knob to be filled in and takes one of two forms: a plain value from the knob's allowed
// set, or {"field": name}, which takes the value from a fact. The second form works only for a
// knob with a field in the table and only with that very fact, so captureMaxFPS can name
// "derived.captureFPS" and nothing else.
bool read_assignment(Reader &r, mw_cfg_assignment &a) {
    const KnownKnob *known = find_known(a.knob);
    if (!known) return false;
    if (!r.peek('{')) return r.scalar(a.value) && allowed_for(*known, a.value, false);
    size_t members = 0;
    bool ok = r.object(14, [&](const std::string &name) {
        if (++members > 1 || name != "field") return false;
        return r.string_into(a.field, sizeof a.field);
    });
    if (!ok || members != 1) return false;
    a.is_field = 1;
    return known->field && strcmp(known->field, a.field) == 0;
}

bool read_rule(Reader &r, mw_cfg_rule &rule) {
    // All five members are required. "when" may be an empty object, which makes the rule
    // unconditional.
    bool id = false, when = false, set = false, reason = false, evidence = false;
    bool ok = r.object(31, [&](const std::string &name) {
        if (name == "id") {
            id = true;
            return r.string_into(rule.id, sizeof rule.id) && rule_id_ok(rule.id);
        }
        if (name == "when") {
            when = true;
            return r.object(39, [&](const std::string &fact) {
                // As object() refuses repeated names, a rule can test each fact only once.
                if (rule.nwhen >= MW_CFG_MAX_WHEN || mw_cfg_fact_type(fact.c_str()) < 0)
                    return false;
                mw_cfg_condition &c = rule.when[rule.nwhen++];
                snprintf(c.fact, sizeof c.fact, "%s", fact.c_str());
                return read_condition(r, c);
            });
        }
        if (name == "set") {
            set = true;
            return r.object(47, [&](const std::string &knob) {
                if (rule.nset >= MW_CFG_MAX_SET) return false;
                mw_cfg_assignment &a = rule.set[rule.nset++];
                snprintf(a.knob, sizeof a.knob, "%s", knob.c_str());
                return read_assignment(r, a);
            });
        }
        if (name == "reason") {
            reason = true;
            return r.string_into(rule.reason, sizeof rule.reason) && reason_ok(rule.reason);
        }
        if (name == "evidence") {
            evidence = true;
            return r.string_into(rule.evidence, sizeof rule.evidence) && evidence_ok(rule.evidence);
        }
        return false;
    });
    // An empty "set" gets through object(), so nset is what refuses a rule that assigns nothing.
    return ok && id && when && set && reason && evidence && rule.nset >= 1;
}

// The checks that need the whole file.
bool registry_consistent(const mw_cfg_registry &reg) {
    // Three things must hold: each knob of the table is listed in the file, each is set by at
    // least one rule without conditions, and the "default." rules agree with the defaults the
    // knobs declare.
    size_t nknown = 0;
    const KnownKnob *known = known_knobs(&nknown);
    std::vector<bool> covered(nknown, false);
    for (size_t i = 0; i < nknown; ++i) {
        if (!mw_cfg_registry_knob(&reg, known[i].id)) return false;
    }
    for (const mw_cfg_rule &rule : reg.rules) {
        // A rule with conditions may not apply, so it cannot guarantee a value and does not count
        // as cover.
        if (rule.nwhen != 0) continue;
        bool is_default = strncmp(rule.id, "default.", 8) == 0;
        for (size_t i = 0; i < rule.nset; ++i) {
            const mw_cfg_assignment &a = rule.set[i];
            for (size_t j = 0; j < nknown; ++j) {
                if (strcmp(known[j].id, a.knob) == 0) covered[j] = true;
            }
            // An unconditional rule with another id counts as cover too, but may set something
            // other than the knob's default.
            if (!is_default) continue;
            const mw_cfg_knob *k = mw_cfg_registry_knob(&reg, a.knob);
            if (!k) return false;
            mw_cfg_value v = a.value;
            if (a.is_field) {
                const KnownKnob *kk = find_known(a.knob);
                if (!kk) return false;
                // A field reference has no value of its own while the file is loaded, so the
                // table's value is compared instead: a default rule that takes vdRefresh from its
                // field requires the knob's default to be 60.
                v = kk->field_stand_in;
            }
            if (!mw_cfg_value_equal(v, k->def)) return false;
        }
    }
    for (bool c : covered) {
        if (!c) return false;
    }
    return true;
}

// Fills reg while it reads, so after a failure reg holds whatever came before the error.
// mw_cfg_registry_parse passes a local one for that reason.
bool parse(const char *text, size_t len, mw_cfg_registry &reg) {
    Reader r(text, len);
    bool version = false, knobs = false, rules = false;
    bool ok = r.object(31, [&](const std::string &name) {
        if (name == "version") {
            version = true;
            double v = 0;
            // The value is compared as a number, so 1.0 is accepted as well as 1.
            return r.number(v) && v == 1.0;
        }
        if (name == "knobs") {
            knobs = true;
            return r.array([&] {
                mw_cfg_knob k;
                // Looking the new id up among the knobs already stored refuses an id that is given
                // twice.
                if (!read_knob(r, k) || mw_cfg_registry_knob(&reg, k.id)) return false;
                if (reg.knobs.size() == reg.knobs.capacity())
                    reg.knobs.reserve(reg.knobs.empty() ? 32 : reg.knobs.size() * 2);
                reg.knobs.push_back(k);
                return true;
            });
        }
        if (name == "rules") {
            rules = true;
            return r.array([&] {
                mw_cfg_rule rule;
                if (!read_rule(r, rule)) return false;
                for (const mw_cfg_rule &other : reg.rules) {
                    if (strcmp(other.id, rule.id) == 0) return false;
                }
                if (reg.rules.size() == reg.rules.capacity())
                    reg.rules.reserve(reg.rules.empty() ? 32 : reg.rules.size() * 2);
                reg.rules.push_back(rule);
                return true;
            });
        }
        if (name == "tiers") {
            // Checked for form, then dropped.
            if (!r.peek('[')) return false;
            // One level is for the "tiers" array itself, which leaves 16 for the containers inside
            // it.
            return r.any(kMaxTiersDepth + 1);
        }
        return false;
    });
    if (!ok || !version || !knobs || !rules) return false;
    // Only white space may follow the closing brace; at_end() does not skip it by itself.
    r.ws();
    if (!r.at_end()) return false;
    if (reg.knobs.empty() || reg.rules.empty()) return false;
    // Runs last, because rules may stand before the knobs they refer to.
    return registry_consistent(reg);
}

struct Loaded {
    // ok and registry are written inside the call_once and only read after it, so readers need no
    // further lock.
    std::once_flag once;
    bool ok = false;
    mw_cfg_registry registry;
};

Loaded &loaded() {
    static Loaded l;
    return l;
}

} // namespace

// Returns -1 for null or an unlisted name, which the parser uses as its test for an unknown fact.
int mw_cfg_fact_type(const char *name) {
    if (!name) return -1;
    for (const FactName &f : kFacts) {
        if (strcmp(f.name, name) == 0) return f.type;
    }
    return -1;
}

// Values of different types are never equal, so the text "1" differs from the number 1. Numbers
// are compared exactly, and booleans by truth, so 1 and 2 count as the same.
int mw_cfg_value_equal(const mw_cfg_value &a, const mw_cfg_value &b) {
    if (a.type != b.type) return 0;
    switch (a.type) {
    case MW_CFG_STRING:
        return strcmp(a.str, b.str) == 0;
    case MW_CFG_NUMBER:
        return a.num == b.num;
    default:
        return (a.boolean != 0) == (b.boolean != 0);
    }
}

int mw_cfg_knob_is_known(const char *knob_id) {
    return find_known(knob_id) != nullptr;
}

// A knob that is not in the table has no limits, so every value that is not null is allowed for
// it.
int mw_cfg_value_allowed(const char *knob_id, const mw_cfg_value *value, int overrides) {
    if (!value) return 0;
    const KnownKnob *k = find_known(knob_id);
    if (!k) return 1;
    return allowed_for(*k, *value, overrides != 0) ? 1 : 0;
}

// The result points into the registry's own list and goes stale when that list grows or the
// registry is replaced. A null registry simply has no knobs, so callers may pass on what
// mw_cfg_registry_get returned.
const mw_cfg_knob *mw_cfg_registry_knob(const mw_cfg_registry *registry, const char *knob_id) {
    if (!registry || !knob_id) return nullptr;
    for (const mw_cfg_knob &k : registry->knobs) {
        if (strcmp(k.id, knob_id) == 0) return &k;
    }
    return nullptr;
}

int mw_cfg_registry_parse(const char *text, size_t len, mw_cfg_registry *out) {
    if (!out) return -1;
    *out = mw_cfg_registry{};
    if (!text) return -1;
    // Parsing into a local registry and moving it over only on success leaves out either complete
    // or empty, never half filled.
    mw_cfg_registry reg;
    if (!parse(text, len, reg)) return -1;
    *out = std::move(reg);
    return 0;
}

int mw_cfg_registry_load_file(const char *path, mw_cfg_registry *out) {
    if (!out) return -1;
    *out = mw_cfg_registry{};
    // out is already cleared at this point, so a file that cannot be read leaves it empty too.
    std::string text;
    if (mw_read_small_file(path, 1, MW_CFG_RULES_MAX_BYTES, &text) != 0) return -1;
    return mw_cfg_registry_parse(text.data(), text.size(), out);
}

const mw_cfg_registry *mw_cfg_registry_get(void) {
    Loaded &l = loaded();
    // Threads that arrive together wait for the one that loads. The early return in the lambda
    // also counts as done, so a failed load is not tried again and later calls keep returning
    // null.
    std::call_once(l.once, [&] {
        char dir[MW_EXEC_PATH_MAX];
        // The folder is looked up only during this first load, so mw_bundle_set_resources_dir has
        // to be called before it to have an effect on the registry.
        if (mw_bundle_resources_dir(dir, sizeof dir) != 0) return;
        std::string path = std::string(dir) + "/auto-config/rules.v1.json";
        l.ok = mw_cfg_registry_load_file(path.c_str(), &l.registry) == 0;
    });
    return l.ok ? &l.registry : nullptr;
}

// Looks only in the process-wide registry, which the first call may load. Without a registry, the
// knob or its switch file the result is -1, and buf is to be used only after 0.
int mw_cfg_registry_switch_path(const char *home, const char *knob_id, char *buf, size_t size) {
    if (!home || !knob_id || !buf || size == 0) return -1;
    const mw_cfg_knob *k = mw_cfg_registry_knob(mw_cfg_registry_get(), knob_id);
    if (!k || !k->switch_file[0]) return -1;
    int n = snprintf(buf, size, "%s/%s", home, k->switch_file);
    return (n < 0 || static_cast<size_t>(n) >= size) ? -1 : 0;
}
