/*
 * Rewrites one log line so that it can go into a report, or refuses it. mw_beta_report_redact runs
 * fixed steps whose order matters: the user's own home is put into a standard form, patterned
 * secrets are replaced, then names, then home paths, and last a word check may still refuse the
 * result. A pattern that fails to compile or runs past its limit refuses the line and does not let
 * it through half done. The fixed patterns are compiled once and shared, while the pattern for
 * names is built from the caller's context on each call.
 */
#include "receiver/upkeep/report_redact.h"

#include "platform/sysinfo/sysinfo.h"
#include "receiver/upkeep/updater.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

const char *const kEmail = R"re([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})re";
// The look-arounds demand a whole run: 32 or more hexadecimal digits next to another letter or
// digit do not match.
const char *const kHex = R"re((?<![0-9A-Za-z])[0-9a-fA-F]{32,}(?![0-9A-Za-z]))re";
// Matches 40 or more characters (one, then at least 39) with a digit and a letter found by the two
// lookaheads, plus up to two "=" of padding. The lookbehind stops a match from starting inside a
// run, so a run that begins with "/", such as an absolute path, is left for path_pass.
const char *const kToken = R"re((?<![A-Za-z0-9+/_\-])(?=[A-Za-z0-9+/_\-]{0,300}[0-9]))re"
                           R"re((?=[A-Za-z0-9+/_\-]{0,300}[A-Za-z]))re"
                           R"re([A-Za-z0-9][A-Za-z0-9+/_\-]{39,}={0,2})re";
// Hardware and volume identifiers: the dashed form escapes the plain hexadecimal rule.
const char *const kUuid =
    R"re(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)re";
// Group 1 holds the label, the separator and an opening quote, and is put back: "serial no: AB12"
// becomes "serial no: [key removed]".
const char *const kSerial =
    R"re((?i)(\bserial(?:[ _-]?(?:number|no))?["']?\s*[:=]\s*["']?)[A-Za-z0-9][A-Za-z0-9\-]*)re";
// A shortened IPv6 address loses every group after "::", not only the first.
const char *const kAddress =
    R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b|\b(?:[0-9a-fA-F]{2}[:-]){5}[0-9a-fA-F]{2}\b)re"
    R"re(|\b(?:[0-9a-fA-F]{1,4}:){7}[0-9a-fA-F]{1,4}\b)re"
    R"re(|\b(?:[0-9a-fA-F]{1,4}:){1,7}:(?:[0-9a-fA-F]{1,4}(?::[0-9a-fA-F]{1,4}){0,6})?)re"
    R"re((?:%[a-zA-Z0-9]+)?)re";
// The name runs up to the first dot or the end of the line: "published Marlowave Desk._tcp" after
// the tag becomes "published Marlowave [computer]._tcp".
const char *const kBonjour =
    R"re((\[bonjour\] published (?:Marlowave\s+)?)([^.\r\n/]+)(\.[a-zA-Z0-9_.-]*|$))re";
// Applied just to lines that mention pairing, since it replaces any quoted text of 1 to 256
// characters.
const char *const kQuoted = R"re("[^"\r\n]{1,256}")re";
const char *const kJsonName = R"re(("(?:displayName|computerName|peerName|macName|hostName)re"
                              R"re(|deviceName|userName|fullName)"\s*:\s*")[^"]*("))re";
// Replaces the one path component after the root, producing the marks that path_pass looks for.
const char *const kHome = R"re((/Users/|/home/)[^/\s"'\\]+)re";

// A line from a hostile log cannot hold a match up for long: past this many engine steps (about
// milliseconds) the match fails and the line is refused.
constexpr int32_t kMatchStepLimit = 2000;

// Kept in lower case because they are searched for in a lowered copy. The search is for
// substrings, so "tokens" refuses a line too.
const char *const kSensitive[] = {"password",      "secret",      "token",
                                  "authorization", "clipboard",   "pairing_pin",
                                  "pairingpin",    "private_key", "privatekey"};
// Lower case, with blanks where a name may have dashes, as generic_name prepares its input.
const char *const kGeneric[] = {"mac",         "imac",        "imac pro", "macbook",
                                "macbook pro", "macbook air", "mac mini", "mac pro",
                                "mac studio",  "localhost",   "receiver"};
// The longer "Marlowave Display" stands before "Marlowave": the shorter one would also match
// there, as a blank may follow it, and path_pass would then stop in the middle of the folder name.
const char *const kOwnFolders[] = {
    "Library/Logs/MarlowaveDisplay", "Library/Logs/Marlowave Display",
    "Library/Application Support/Marlowave Display", "Library/Application Support/Marlowave"};
// These must equal what the home rule leaves behind, or path_pass finds nothing.
const char *const kHomeMarks[] = {"/Users/[user]/", "/home/[user]/"};
// Must match the replacement texts in FixedRules. name_pass leaves these ranges alone; without
// that, a user named "Key" would turn "[key removed]" into "[[user] removed]".
const char *const kMarkers[] = {"[address removed]", "[email removed]", "[key removed]"};

// Null stands for a pattern that did not compile; replace_all and name_pass report that as
// failure.
std::unique_ptr<RegexPattern> compile(const UnicodeString &pattern, uint32_t flags) {
    UErrorCode err = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<RegexPattern> p(RegexPattern::compile(pattern, flags, pe, err));
    if (U_FAILURE(err)) return nullptr;
    return p;
}

struct FixedRule {
    std::unique_ptr<RegexPattern> pattern;
    UnicodeString replacement;
};

FixedRule rule(const char *pattern, const char *replacement) {
    return {compile(UnicodeString::fromUTF8(pattern), 0), UnicodeString::fromUTF8(replacement)};
}

// Compiled once; a pattern is immutable and each use takes a matcher of its own.
struct FixedRules {
    FixedRule email = rule(kEmail, "[email removed]");
    FixedRule hex = rule(kHex, "[key removed]");
    FixedRule token = rule(kToken, "[key removed]");
    FixedRule uuid = rule(kUuid, "[key removed]");
    FixedRule serial = rule(kSerial, "$1[key removed]");
    FixedRule address = rule(kAddress, "[address removed]");
    FixedRule bonjour = rule(kBonjour, "$1[computer]$3");
    FixedRule quoted = rule(kQuoted, "\"[computer]\"");
    FixedRule json_name = rule(kJsonName, "$1[computer]$2");
    FixedRule home = rule(kHome, "$1[user]");
};

// Initialisation of a local static is thread-safe, so the first callers may arrive at the same
// time.
const FixedRules &fixed_rules() {
    static const FixedRules rules;
    return rules;
}

// False means an error, not the absence of a match: without a match the text stays as it is and
// the result is true. On failure s is unchanged.
bool replace_all(UnicodeString &s, const FixedRule &r) {
    if (!r.pattern) return false;
    UErrorCode err = U_ZERO_ERROR;
    UnicodeString out;
    {
        // The matcher refers to s and does not copy it, so the result is collected in out and s is
        // assigned after this block has ended the matcher.
        std::unique_ptr<RegexMatcher> m(r.pattern->matcher(s, err));
        if (U_FAILURE(err)) return false;
        m->setTimeLimit(kMatchStepLimit, err);
        out = m->replaceAll(r.replacement, err);
    }
    if (U_FAILURE(err)) return false;
    s = out;
    return true;
}

// Changes ASCII letters alone, so the bytes of multi-byte UTF-8 characters and the length stay as
// they are.
std::string ascii_lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A computer called "Mac-mini" compares as "mac mini" and is not redacted; otherwise common words
// such as "receiver" would be replaced throughout the log.
bool generic_name(const std::string &name) {
    std::string s = ascii_lower(name);
    std::replace(s.begin(), s.end(), '-', ' ');
    for (const char *g : kGeneric)
        if (s == g) return true;
    return false;
}

// Every code point as \x{...}: a name may hold any pattern character.
UnicodeString literal_pattern(const UnicodeString &value) {
    UnicodeString out;
    for (int32_t i = 0; i < value.length();) {
        // Walks by code point: a character outside the basic plane takes two UTF-16 units and must
        // become one escape. "A." gives \x{41}\x{2E}.
        UChar32 c = value.char32At(i);
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
        out += UnicodeString(buf, -1, US_INV);
        i += U16_LENGTH(c);
    }
    return out;
}

// The user flag selects the marker and whether a possessive ending may follow the name.
struct NameEntry {
    UnicodeString value;
    bool user;
};

void add_entry(std::vector<NameEntry> &entries, const std::string &value, bool user) {
    if (value.empty()) return;
    entries.push_back({UnicodeString::fromUTF8(value), user});
}

std::vector<NameEntry> name_entries(const mw_redact_ctx &ctx) {
    std::vector<NameEntry> entries;
    if (!generic_name(ctx.computer)) add_entry(entries, ctx.computer, false);
    if (!generic_name(ctx.host)) add_entry(entries, ctx.host, false);
    add_entry(entries, ctx.full_name, true);
    if (!ctx.full_name.empty()) {
        UnicodeString full = UnicodeString::fromUTF8(ctx.full_name);
        const UnicodeString separators = UnicodeString::fromUTF8(" \t-.,'\u2019\"");
        UnicodeString part;
        // Runs one step past the last unit so that the final part is stored too. "Ann-Marie Lee"
        // adds "Ann", "Marie" and "Lee" to the whole name.
        for (int32_t i = 0; i <= full.length(); ++i) {
            if (i == full.length() || separators.indexOf(full.charAt(i)) >= 0) {
                if (!part.isEmpty()) entries.push_back({part, true});
                part.remove();
            } else {
                part += full.charAt(i);
            }
        }
    }
    add_entry(entries, ctx.user, true);
    // Single characters, such as an initial, are dropped because they would match ordinary text.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const NameEntry &e) { return e.value.countChar32() < 2; }),
                  entries.end());
    // A regex alternation takes the first branch that matches, so longer names must come first:
    // "Ann Lee" has to be tried before "Ann" to be replaced as a whole. Being stable, the sort
    // keeps computer names ahead of user names of equal length.
    std::stable_sort(entries.begin(), entries.end(), [](const NameEntry &a, const NameEntry &b) {
        return a.value.countChar32() > b.value.countChar32();
    });
    return entries;
}

bool name_pass(UnicodeString &s, const mw_redact_ctx &ctx) {
    std::vector<NameEntry> entries = name_entries(ctx);
    if (entries.empty()) return true;
    UnicodeString pattern;
    // One alternative with exactly one capture group per entry; literals add no groups, so group i
    // + 1 belongs to entries[i]. No letter or digit may touch the name on either side. For user
    // names the lookahead allows a possessive that stays in the text: "Anna's" becomes "[user]'s",
    // while "Annabel" is not matched.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) pattern += u'|';
        pattern += UnicodeString::fromUTF8("(?<![\\p{L}\\p{N}])(");
        pattern += literal_pattern(entries[i].value);
        pattern += UnicodeString::fromUTF8("(?=");
        if (entries[i].user) pattern += UnicodeString::fromUTF8("(?:['\u2019]?s)?");
        pattern += UnicodeString::fromUTF8("(?![\\p{L}\\p{N}])))");
    }
    std::unique_ptr<RegexPattern> p = compile(pattern, UREGEX_CASE_INSENSITIVE);
    if (!p) return false;

    struct Range {
        int32_t start, end;
    };
    // Half-open ranges of the markers already in the text, taken before s changes and so in the
    // same offsets as the matches.
    std::vector<Range> markers;
    for (const char *m : kMarkers) {
        UnicodeString mark = UnicodeString::fromUTF8(m);
        for (int32_t at = s.indexOf(mark); at >= 0; at = s.indexOf(mark, at + mark.length()))
            markers.push_back({at, at + mark.length()});
    }
    struct Match {
        int32_t start, end;
        bool user;
    };
    std::vector<Match> matches;
    UErrorCode err = U_ZERO_ERROR;
    {
        std::unique_ptr<RegexMatcher> m(p->matcher(s, err));
        if (U_FAILURE(err)) return false;
        m->setTimeLimit(kMatchStepLimit, err);
        // A match that hits the step limit sets err and ends the loop; the test after the block
        // then refuses the line.
        while (m->find(err) && U_SUCCESS(err)) {
            Match found{m->start(err), m->end(err), true};
            for (size_t g = 0; g < entries.size(); ++g) {
                if (m->start(static_cast<int32_t>(g + 1), err) >= 0) {
                    found.user = entries[g].user;
                    break;
                }
            }
            matches.push_back(found);
        }
    }
    if (U_FAILURE(err)) return false;
    // Replacing from the last match to the first keeps the offsets of the remaining ones valid,
    // although the markers differ in length from the names.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        bool overlaps = std::any_of(markers.begin(), markers.end(), [&](const Range &r) {
            return it->start < r.end && r.start < it->end;
        });
        if (overlaps) continue;
        s.replace(it->start, it->end - it->start,
                  UnicodeString::fromUTF8(it->user ? "[user]" : "[computer]"));
    }
    return true;
}

bool path_end(char c) {
    return c == '"' || c == '\'' || c == '\\' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == '\v' || c == '\f';
}

// Paths under the user's home go, except those in the app's own folders.
void path_pass(std::string &s) {
    size_t pos = 0;
    for (;;) {
        size_t start = std::string::npos, mark_len = 0;
        // Finds whichever mark comes first from pos on. npos is the largest value, so a mark that
        // is absent never wins.
        for (const char *mark : kHomeMarks) {
            size_t at = s.find(mark, pos);
            if (at < start) {
                start = at;
                mark_len = std::strlen(mark);
            }
        }
        if (start == std::string::npos) return;
        size_t scan = start + mark_len;
        bool keep = false;
        for (const char *folder : kOwnFolders) {
            size_t n = std::strlen(folder);
            if (s.compare(scan, n, folder) != 0) continue;
            // The folder name must end here or go on with a dot or slash:
            // "MarlowaveDisplay.stats.log" is kept, "MarlowaveDisplayOld" is not.
            if (scan + n == s.size() || s[scan + n] == '.' || s[scan + n] == '/' ||
                s[scan + n] == '\0' || path_end(s[scan + n])) {
                keep = true;
                scan += n;
                break;
            }
        }
        const std::string support = "Library/Application Support/";
        // A blank ends a path, and this folder contains one. Stepping over it lets the scan take
        // in the rest of the path.
        if (!keep && s.compare(scan, support.size(), support) == 0) scan += support.size();
        while (scan < s.size() && !path_end(s[scan]))
            ++scan;
        if (keep) {
            pos = scan;
        } else {
            // "open /Users/[user]/Desktop/a.txt failed" becomes "open [path] failed". The search
            // resumes after the 6 characters of the marker.
            s.replace(start, scan - start, "[path]");
            pos = start + 6;
        }
    }
}

// Bytes from 0x80 up belong to non-ASCII characters and count as part of a name. The cast is
// needed where char is signed.
bool path_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '/' || static_cast<unsigned char>(c) >= 0x80;
}

// A home outside /Users and /home (root's, a service account's) is written as a /home one, so
// the rules after it treat it the same.
void own_home_pass(std::string &s, const std::string &home) {
    // A home of "/" would match at path separators, so it is skipped; homes below /Users and /home
    // are already covered by the home rule.
    if (home.size() < 2 || home.compare(0, 7, "/Users/") == 0 || home.compare(0, 6, "/home/") == 0)
        return;
    std::string h = home;
    while (h.size() > 1 && h.back() == '/')
        h.pop_back();
    size_t pos = 0;
    while ((pos = s.find(h, pos)) != std::string::npos) {
        size_t end = pos + h.size();
        // Both ends must be path boundaries. With the home "/var/root", "/var/root/x" becomes
        // "/home/[user]/x" and "/var/rootfs" stays.
        bool before_ok = pos == 0 || !path_char(s[pos - 1]);
        bool after_ok = end == s.size() || s[end] == '/' || path_end(s[end]);
        if (before_ok && after_ok) {
            s.replace(pos, h.size(), "/home/[user]");
            // The length of "/home/[user]".
            pos += 12;
        } else {
            pos = end;
        }
    }
}

std::string trim(const char *text) {
    const char *b = text;
    const char *e = text + std::strlen(text);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(*b))
        ++b;
    while (e > b && blank(e[-1]))
        --e;
    return std::string(b, e);
}

// "desk.local" gives "desk". The two excluded names are compared with their exact case and become
// absent.
std::string host_part(const char *host) {
    if (!host) return {};
    std::string h(host);
    h = h.substr(0, h.find('.'));
    if (h == "localhost" || h == "Receiver") return {};
    return h;
}

std::string text_or_empty(const char *t) {
    return t ? std::string(t) : std::string();
}

} // namespace

void mw_redact_ctx_make_with(mw_redact_ctx *ctx, const char *user, const char *full_name,
                             const char *home, const char *computer, const char *host_name) {
    ctx->user = text_or_empty(user);
    ctx->full_name = text_or_empty(full_name);
    ctx->home = text_or_empty(home);
    ctx->computer = text_or_empty(computer);
    ctx->host = host_part(host_name);
}

void mw_redact_ctx_make(mw_redact_ctx *ctx, const char *user, const char *full_name,
                        const char *home) {
    char computer[256] = "";
    if (mw_sys_computer_name(computer, sizeof computer) != 0) computer[0] = '\0';
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    // gethostname need not terminate a name it had to cut, so the last byte is set here.
    host[sizeof host - 1] = '\0';
    mw_redact_ctx_make_with(ctx, user, full_name, home, computer, host);
}

int mw_beta_report_redact(const char *text, char *out, size_t size, const mw_redact_ctx *ctx) {
    if (!text || !out || size == 0 || !ctx) return -1;
    // Must come before the conversion to UTF-16, which would quietly put replacement characters
    // where the bytes are invalid.
    if (!mw_utf8_valid(text, std::strlen(text))) return -1;
    std::string line = trim(text);
    if (line.empty()) return -1;
    // Runs before the name pass, which could change a component of the home path so that it would
    // no longer be found.
    own_home_pass(line, ctx->home);

    const FixedRules &r = fixed_rules();
    UnicodeString s = UnicodeString::fromUTF8(line);
    // Patterned values go before names: if "ann@" had already become "[user]@", the e-mail rule
    // would no longer recognise the address.
    if (!replace_all(s, r.email) || !replace_all(s, r.hex) || !replace_all(s, r.token) ||
        !replace_all(s, r.uuid) || !replace_all(s, r.serial) || !replace_all(s, r.address) ||
        !name_pass(s, *ctx) || !replace_all(s, r.bonjour))
        return -1;
    std::string utf8;
    s.toUTF8String(utf8);
    if (ascii_lower(utf8).find("pairing") != std::string::npos && !replace_all(s, r.quoted))
        return -1;
    if (!replace_all(s, r.json_name) || !replace_all(s, r.home)) return -1;
    // toUTF8String appends, so the earlier copy has to be cleared first.
    utf8.clear();
    s.toUTF8String(utf8);
    path_pass(utf8);

    // Checked on the finished text, so a word that stood inside a removed part, such as a file
    // name in a replaced path, no longer refuses the line.
    std::string lower = ascii_lower(utf8);
    for (const char *word : kSensitive)
        if (lower.find(word) != std::string::npos) return -1;
    if (utf8.size() >= size) return -1;
    std::memcpy(out, utf8.c_str(), utf8.size() + 1);
    return 0;
}

// Looks up the computer and host names on each call; for many lines, make one context and call
// mw_beta_report_redact. With no home given, own_home_pass does nothing.
int mw_beta_report_redact_one(const char *text, char *out, size_t size, const char *user,
                              const char *full_name) {
    mw_redact_ctx ctx;
    mw_redact_ctx_make(&ctx, user, full_name, nullptr);
    return mw_beta_report_redact(text, out, size, &ctx);
}
