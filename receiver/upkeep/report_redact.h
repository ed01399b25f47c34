// Redaction of one log line before it goes into a support report: e-mail addresses, keys and
// token-like strings, UUIDs and serial numbers, network and hardware addresses, the computer's
// and the user's names, names in Bonjour, pairing and JSON name lines, and the user's own file
// paths are replaced by markers; a line that still mentions a secret is refused whole. Pure text
// work on ICU regular expressions (UTF-16 units); no side effects.
#pragma once

#include <cstddef>
#include <string>

// The names to remove, made once per report. Empty texts count as absent.
struct mw_redact_ctx {
    std::string user;      // the login name            -> "[user]"
    std::string full_name; // the user's full name       -> "[user]"
    std::string computer;  // the computer's shown name  -> "[computer]"
    std::string host;      // host name before its dot   -> "[computer]"
    std::string home;      // the user's own home folder, treated as a "/home/<name>" one
};

// Fills ctx from the login and full names (either may be null or empty), the computer name of
// platform/sysinfo and gethostname. A host name that is empty, "localhost" or "Receiver" stays
// empty. home may be null.
void mw_redact_ctx_make(mw_redact_ctx *ctx, const char *user, const char *full_name,
                        const char *home);
// The same with the computer and host names given (tests, and callers that read them already).
void mw_redact_ctx_make_with(mw_redact_ctx *ctx, const char *user, const char *full_name,
                             const char *home, const char *computer, const char *host_name);

// 0 with the redacted line and its NUL in out, or -1 when it is refused: an argument missing or
// size 0, invalid UTF-8, nothing left after trimming, a sensitive word left, or a result whose
// byte length is not below size.
int mw_beta_report_redact(const char *text, char *out, size_t size, const mw_redact_ctx *ctx);

// One call: a context from these names (computer and host read from the system), one line.
int mw_beta_report_redact_one(const char *text, char *out, size_t size, const char *user,
                              const char *full_name);
