/*
 * Computes one knob's value in layers, each source that yields something overwriting the value
 * left by the one before. Rules are matched against the caller's facts, and the text of a variable
 * or switch file is first turned into a typed value and then checked against what the knob allows.
 * The language knob's switch file goes through a reader of its own instead. Nothing is cached
 * here, so each call reads the environment and the switch file again.
 */
#include "receiver/base/cfg_resolve.h"

#include "receiver/base/cfg_language.h"
#include "shared/support_file.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kOverrideMax = 255;
constexpr size_t kPathSize = 1024;

// A fixed ASCII set, so the answer does not depend on the locale and bytes above 127 are fine to
// pass, unlike with isspace.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// needle in hay, letters compared without case; an empty needle is always found.
bool contains_nocase(const char *hay, const char *needle) {
    size_t n = strlen(needle);
    if (n == 0) return true;
    for (const char *h = hay; *h; ++h) {
        size_t i = 0;
        // The h[i] test stops at the end of hay, so a needle longer than the rest is never
        // compared past the terminator. Only A to Z are folded; other bytes must match exactly.
        while (i < n && h[i] && lower(h[i]) == lower(needle[i]))
            ++i;
        if (i == n) return true;
    }
    return false;
}

const mw_cfg_fact *find_fact(const mw_cfg_facts *facts, const char *name) {
    if (!facts || !facts->items) return nullptr;
    for (size_t i = 0; i < facts->count; ++i) {
        if (strcmp(facts->items[i].name, name) == 0) return &facts->items[i];
    }
    return nullptr;
}

bool condition_holds(const mw_cfg_condition &c, const mw_cfg_facts *facts) {
    const mw_cfg_fact *f = find_fact(facts, c.fact);
    // A fact that is missing or of another type fails every operator, "ne" included, so a rule
    // cannot apply by way of something unknown.
    if (!f || f->value.type != c.value.type) return false;
    const mw_cfg_value &have = f->value;
    const mw_cfg_value &want = c.value;
    if (strcmp(c.op, "eq") == 0) return mw_cfg_value_equal(have, want);
    if (strcmp(c.op, "ne") == 0) return !mw_cfg_value_equal(have, want);
    if (have.type == MW_CFG_NUMBER) {
        if (strcmp(c.op, "lt") == 0) return have.num < want.num;
        if (strcmp(c.op, "lte") == 0) return have.num <= want.num;
        if (strcmp(c.op, "gt") == 0) return have.num > want.num;
        if (strcmp(c.op, "gte") == 0) return have.num >= want.num;
    }
    if (have.type == MW_CFG_STRING && strcmp(c.op, "contains") == 0)
        return contains_nocase(have.str, want.str);
    // Also reached when the operator does not suit the type, such as "lt" on a text.
    return false;
}

// The value a rule gives the knob, when it applies.
bool rule_value(const mw_cfg_rule &rule, const char *knob_id, const mw_cfg_facts *facts,
                mw_cfg_value *out) {
    const mw_cfg_assignment *a = nullptr;
    for (size_t i = 0; i < rule.nset; ++i) {
        // There is no break, so the last assignment counts if a rule sets the same knob twice.
        if (strcmp(rule.set[i].knob, knob_id) == 0) a = &rule.set[i];
    }
    if (!a) return false;
    // A rule without conditions passes this loop and applies on any facts.
    for (size_t i = 0; i < rule.nwhen; ++i) {
        if (!condition_holds(rule.when[i], facts)) return false;
    }
    if (!a->is_field) {
        *out = a->value;
        return true;
    }
    const mw_cfg_fact *f = find_fact(facts, a->field);
    // The fact comes from the caller and not from the rules file, so it is checked here against
    // the limits for rule values. A failure makes the whole rule not apply, and the resolver goes
    // on to the next one.
    if (!f || !mw_cfg_value_allowed(knob_id, &f->value, 0)) return false;
    *out = f->value;
    return true;
}

bool ends_with(const char *s, const char *tail) {
    size_t a = strlen(s), b = strlen(tail);
    // The length test comes first because s + a - b would point before s for a shorter text.
    return a >= b && strcmp(s + a - b, tail) == 0;
}

// The words of a line split at blanks.
template <typename F> bool any_word(const std::string &line, F match) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        // Trailing blanks leave an empty stretch at the end of the line, which is not offered to
        // match.
        if (i > start && match(line.substr(start, i - start))) return true;
    }
    return false;
}

// The number must end at a space or at the end of the text: "60 fps" gives 60, "60fps" is refused.
// strtod also accepts "inf" and "nan" and turns 1e999 into infinity, so isfinite is needed to keep
// values finite.
bool parse_number(const std::string &text, mw_cfg_value *out) {
    if (text == "off" || text == "OFF") {
        out->type = MW_CFG_NUMBER;
        out->num = 0;
        return true;
    }
    const char *s = text.c_str();
    char *end = nullptr;
    double v = strtod(s, &end);
    if (end == s || (*end != '\0' && !is_space(*end)) || !std::isfinite(v)) return false;
    out->type = MW_CFG_NUMBER;
    out->num = v;
    return true;
}

// Only the first word is judged, in any case: "Yes please" gives 1. The type is set even on
// failure, so out is meaningful only when this returns true.
bool parse_boolean(const std::string &text, mw_cfg_value *out) {
    std::string word;
    for (char c : text) {
        if (is_space(c)) break;
        word.push_back(lower(c));
    }
    if (word.size() > 15) return false;
    out->type = MW_CFG_BOOL;
    if (word == "1" || word == "on" || word == "true" || word == "yes") {
        out->boolean = 1;
        return true;
    }
    if (word == "0" || word == "off" || word == "false" || word == "no") {
        out->boolean = 0;
        return true;
    }
    return false;
}

void refused(FILE *stream, const char *knob, const char *from) {
    if (stream) fprintf(stream, "[config] ignored %s override from %s\n", knob, from);
}

// Source, reason and evidence keep describing the default or rule beneath the override; only the
// value and the override fields change.
void take(mw_cfg_resolution *r, const mw_cfg_value &v, const char *from) {
    r->value = v;
    r->overridden = 1;
    snprintf(r->override_source, sizeof r->override_source, "%s", from);
}

// The switch file's text: at most 255 bytes. False when there is no file to read.
bool read_switch_text(const char *home, const mw_cfg_knob &k, std::string *text) {
    if (!home || !k.switch_file[0]) return false;
    char path[kPathSize];
    int n = snprintf(path, sizeof path, "%s/%s", home, k.switch_file);
    // A path that was cut short could name a different file, so it is not opened.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
    char buf[kOverrideMax + 1];
    ssize_t got = mw_support_read(path, buf, sizeof buf);
    if (got < 0) return false;
    text->assign(buf, static_cast<size_t>(got));
    return true;
}

} // namespace

// Only the first line with something on it counts, trimmed and cut at 255 bytes: "\n 120 \nold" is
// read as "120". out is written only on success, and whether the knob allows the value is left to
// the caller.
int mw_cfg_parse_override(const mw_cfg_knob *knob, const char *text, const char *switch_file,
                          mw_cfg_value *out) {
    if (!knob || !text || !out) return 0;
    const char *s = text;
    while (*s && is_space(*s))
        ++s;
    size_t n = 0;
    while (s[n] && s[n] != '\n' && s[n] != '\r' && n < kOverrideMax)
        ++n;
    while (n > 0 && is_space(s[n - 1]))
        --n;
    if (n == 0) return 0;
    std::string line(s, n);
    mw_cfg_value v;

    // One line in this file can serve two knobs: "ahead pfull" sets copyAhead to true and
    // partialPresents to "pfull". The first listed word wins, and a line without a word for the
    // knob returns 0, so the value found earlier stays. Variables pass a null switch_file and skip
    // this.
    if (switch_file && ends_with(switch_file, "present-mode")) {
        if (strcmp(knob->id, "partialPresents") == 0) {
            std::string found;
            if (!any_word(line, [&](const std::string &w) {
                    if (w != "pverify" && w != "pdirty" && w != "pfull") return false;
                    found = w;
                    return true;
                }))
                return 0;
            v.type = MW_CFG_STRING;
            snprintf(v.str, sizeof v.str, "%s", found.c_str());
            *out = v;
            return 1;
        }
        if (strcmp(knob->id, "copyAhead") == 0) {
            if (!any_word(line, [](const std::string &w) { return w == "ahead"; })) return 0;
            v.type = MW_CFG_BOOL;
            v.boolean = 1;
            *out = v;
            return 1;
        }
    }

    bool ok = false;
    switch (knob->def.type) {
    case MW_CFG_NUMBER:
        ok = parse_number(line, &v);
        break;
    case MW_CFG_BOOL:
        ok = parse_boolean(line, &v);
        break;
    default:
        // Text too long for the field is refused rather than cut: 63 bytes fit beside the
        // terminator, 64 do not.
        if (line.size() > sizeof v.str - 1) return 0;
        v.type = MW_CFG_STRING;
        memcpy(v.str, line.c_str(), line.size() + 1);
        ok = true;
        break;
    }
    if (!ok) return 0;
    *out = v;
    return 1;
}

int mw_cfg_registry_resolve_to(FILE *stream, const mw_cfg_registry *registry,
                               const mw_cfg_facts *facts, const char *home, const char *knob_id,
                               mw_cfg_resolution *result) {
    if (!result) return -1;
    const mw_cfg_knob *k = mw_cfg_registry_knob(registry, knob_id);
    // Both failure returns come before result is touched, so its old contents survive them.
    if (!k) return -1;

    *result = mw_cfg_resolution{};
    snprintf(result->knob, sizeof result->knob, "%s", k->id);
    result->value = k->def;
    snprintf(result->source, sizeof result->source, "registry.default");
    snprintf(result->reason, sizeof result->reason, "Registry baseline default.");
    snprintf(result->evidence, sizeof result->evidence, "%s", k->evidence);

    // The first rule that gives a value ends the search, so file order is priority and a narrow
    // rule must stand before a broad one.
    for (const mw_cfg_rule &rule : registry->rules) {
        mw_cfg_value v;
        if (!rule_value(rule, k->id, facts, &v)) continue;
        result->value = v;
        snprintf(result->source, sizeof result->source, "%s", rule.id);
        snprintf(result->reason, sizeof result->reason, "%s", rule.reason);
        snprintf(result->evidence, sizeof result->evidence, "%s", rule.evidence);
        break;
    }

    // Names are tried in order. An empty or unreadable variable is passed over silently and a
    // disallowed one is logged, but either way the next name gets its turn.
    for (size_t i = 0; i < k->nenv; ++i) {
        const char *text = getenv(k->environment[i]);
        if (!text || !*text) continue;
        mw_cfg_value v;
        if (!mw_cfg_parse_override(k, text, nullptr, &v)) continue;
        if (!mw_cfg_value_allowed(k->id, &v, 1)) {
            refused(stream, k->id, k->environment[i]);
            continue;
        }
        take(result, v, k->environment[i]);
        break;
    }

    std::string text;
    // Runs last so that take overwrites a variable's value. With 90 from a variable, a file
    // holding "120" gives 120 if allowed, while one holding "abc" leaves 90.
    if (read_switch_text(home, *k, &text)) {
        mw_cfg_value v;
        if (strcmp(k->id, "language") == 0) {
            char lang[8];
            // When no language is found the earlier value stays and nothing is logged.
            if (mw_cfg_language_from_text(text.c_str(), lang, sizeof lang)) {
                v.type = MW_CFG_STRING;
                snprintf(v.str, sizeof v.str, "%s", lang);
                take(result, v, k->switch_file);
            }
        } else if (mw_cfg_parse_override(k, text.c_str(), k->switch_file, &v)) {
            if (mw_cfg_value_allowed(k->id, &v, 1))
                take(result, v, k->switch_file);
            else
                refused(stream, k->id, k->switch_file);
        }
    }
    return 0;
}

int mw_cfg_registry_resolve(const mw_cfg_registry *registry, const mw_cfg_facts *facts,
                            const char *home, const char *knob_id, mw_cfg_resolution *result) {
    return mw_cfg_registry_resolve_to(stderr, registry, facts, home, knob_id, result);
}
