/*
 * Turns short text settings into numbers. Text passed in as env wins; otherwise a file under the
 * support path is read whole into a fixed buffer, and what is not an accepted spelling falls back
 * to a default. mw_fs_mode_read calls the file reader itself so that it can tell why no mode was
 * set, while the other readers go through mw_fs_switch_text.
 */
#include "receiver/intake/fs_switches.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "shared/support_file.h"
#include "shared/support_paths.h"

namespace {

const char *skip_space(const char *p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

bool only_space(const char *p) {
    return *skip_space(p) == '\0';
}

// The support file's text: 0 with the text in buffer, else the failure's reason.
enum class FileRead { ok, no_path, no_file, incomplete };

// On any result but ok, the buffer may hold bytes without an ending zero, and length is left as it
// was.
FileRead read_support_file(const char *home, const char *name, char buffer[MW_FS_TEXT_SIZE],
                           size_t *length) {
    char path[4096];
    if (!home || !*home || mw_cfg_support_path(home, name, path, sizeof path) != 0)
        return FileRead::no_path;
    const int fd = mw_support_open(path, static_cast<size_t>(-1));
    if (fd < 0) return FileRead::no_file;
    size_t n = 0;
    bool failed = false;
    while (n < MW_FS_TEXT_SIZE) {
        const ssize_t r = read(fd, buffer + n, MW_FS_TEXT_SIZE - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            failed = true;
            break;
        }
        if (r == 0) break;
        n += size_t(r);
    }
    close(fd);
    // A full buffer counts as incomplete: there is no room for the ending zero, and the file may
    // go on.
    if (failed || n >= MW_FS_TEXT_SIZE) return FileRead::incomplete;
    buffer[n] = '\0';
    *length = n;
    return FileRead::ok;
}

// Followed only by white space after the word?
bool word_then_space(const char *text, const char *word) {
    const size_t n = std::strlen(word);
    // The matching prefix proves that text has n characters, so text + n stays inside the string.
    // "blit" with a newline passes, "blitter" does not.
    return std::strncmp(text, word, n) == 0 && only_space(text + n);
}

} // namespace

int mw_fs_mode_parse(const char *text) {
    if (!text) return 0;
    const char *p = skip_space(text);
    size_t n = std::strlen(p);
    while (n > 0 && std::isspace(static_cast<unsigned char>(p[n - 1]))) --n;
    static const char *const names[] = {"profile-legacy", "colour-check", "colour",
                                        "pool-check",     "pool",         "pool-motion"};
    // The mode is the name's place counted from 1, so reordering the list renumbers the modes:
    // "colour" gives 3 and "pool" 5. Comparing lengths keeps "pool" apart from "pool-motion".
    for (int i = 0; i < 6; ++i)
        if (std::strlen(names[i]) == n && std::strncmp(p, names[i], n) == 0) return i + 1;
    return 0;
}

int mw_fs_mode_read(const char *home, const char *env, const char **reason) {
    auto say = [&](const char *r) {
        if (reason) *reason = r;
    };
    // Each reason is set before the step that may fail and stays set on success, so it has meaning
    // only with a result of 0.
    say("environment-disabled");
    // An env text decides alone: even when it names no mode, the file is not read.
    if (env) return mw_fs_mode_parse(env);
    say("control-path-unavailable");
    char text[MW_FS_TEXT_SIZE];
    size_t n = 0;
    switch (read_support_file(home, "frame-store", text, &n)) {
    case FileRead::no_path:
        return 0;
    case FileRead::no_file:
        say("control-file-unavailable");
        return 0;
    case FileRead::incomplete:
        say("control-file-incomplete");
        return 0;
    case FileRead::ok:
        break;
    }
    say("control-value-disabled");
    // A zero byte inside the file would hide whatever follows it from the parser, so such a file
    // gives no mode.
    if (std::memchr(text, 0, n)) return 0;
    return mw_fs_mode_parse(text);
}

// The result points into env or buffer and lives no longer than they do. Trailing white space is
// left for the caller to check.
const char *mw_fs_switch_text(const char *home, const char *file, const char *env,
                              char buffer[MW_FS_TEXT_SIZE]) {
    if (env) return skip_space(env);
    size_t n = 0;
    if (!buffer || read_support_file(home, file, buffer, &n) != FileRead::ok) return nullptr;
    if (std::memchr(buffer, 0, n)) return nullptr;
    return skip_space(buffer);
}

// Gives 1 for "blit", 0 for "compute", and 2 for no text or another word.
int mw_fs_pool_copies_read(const char *home, const char *env) {
    char buffer[MW_FS_TEXT_SIZE];
    const char *t = mw_fs_switch_text(home, "pool-copies", env, buffer);
    if (!t) return 2;
    if (word_then_space(t, "blit")) return 1;
    if (word_then_space(t, "compute")) return 0;
    return 2;
}

uint32_t mw_fs_pool_blit_min_read(const char *home, const char *env) {
    char buffer[MW_FS_TEXT_SIZE];
    const char *t = mw_fs_switch_text(home, "pool-copy-blit-min", env, buffer);
    if (!t) return 16;
    if (word_then_space(t, "inf") || word_then_space(t, "infinity") ||
        word_then_space(t, "\xE2\x88\x9E"))
        return MW_FS_BLIT_NO_LIMIT;
    // Decimal digits by hand: a sign, hex, an exponent or an overflow is not a number here.
    if (!std::isdigit(static_cast<unsigned char>(*t))) return 16;
    uint64_t v = 0;
    const char *p = t;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // Checked after each digit, so v is at most 0xffffffff before the next step and v * 10
        // fits in 64 bits. 4294967295 is accepted, 4294967296 gives 16.
        v = v * 10 + uint64_t(*p - '0');
        if (v > 0xffffffffull) return 16;
    }
    if (!only_space(p) || v == 0) return 16;
    return uint32_t(v);
}

double mw_fs_pool_reentry_read(const char *home) {
    char buffer[MW_FS_TEXT_SIZE];
    const char *t = mw_fs_switch_text(home, "pool-reentry-s", nullptr, buffer);
    if (!t || !std::isdigit(static_cast<unsigned char>(*t))) return 2;
    // Checked by hand first (digits, an optional fraction): no hex, no exponent, no "inf".
    const char *p = t;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.')
        for (++p; std::isdigit(static_cast<unsigned char>(*p));) ++p;
    // "2.5" and "1." pass. "1e3" stops at the e and gives 2, as does ".5", which lacks the leading
    // digit asked for above.
    if (!only_space(p)) return 2;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // be misread.
    errno = 0;
    const double v = std::strtod(t, nullptr);
    if (errno == ERANGE || !std::isfinite(v)) return 2;
    return v;
}

int32_t mw_fs_blit_min_for_intake(uint32_t minimum) {
    // 0x7fffffff passes unchanged; anything larger does not fit the signed result and becomes -1.
    return minimum > 0x7fffffffu ? -1 : int32_t(minimum);
}
