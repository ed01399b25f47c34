/*
 * Settles settings from an environment variable or a switch file in two ways. A knob switch passes
 * both texts to the on/off parser and, given a knob id, logs when its file appears or goes; the
 * caller's state carries the last seen presence from call to call. A plain switch copies the
 * environment value, or else the file's first word, into the caller's buffer and returns whether
 * it means on.
 */
#include "receiver/base/switches.h"

#include "receiver/base/word_switch.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kFileTextSize = 64; // 63 bytes of the file and a zero byte
constexpr size_t kPlainFileTextSize = 4096;

const char *or_unknown(const char *text) {
    return text ? text : "?";
}

bool ascii_iequals(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (ca != cb) return false;
    }
    return *a == *b;
}

void copy_cut(char *buf, size_t size, const char *text) {
    size_t n = strlen(text);
    if (n >= size) n = size - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
}

} // namespace

// state is -1 before the first look, then 0 or 1: -1 to 1 and 0 to 1 log the override, 1 to 0 logs
// its end, and -1 to 0 stays silent.
int mw_cfg_log_switch_change(FILE *stream, int *state, const char *knob_name, const char *path,
                             int present) {
    if (!state) return 0;
    int now = present ? 1 : 0;
    int before = *state;
    *state = now;
    // state is already updated here, so a change met with a null stream is used up and not logged
    // later.
    if (before == now || !stream) return 0;
    if (!now && before == -1) return 0; // a file that never existed is not news
    if (now)
        fprintf(stream, "[config] %s: switch file %s overrides the registry\n",
                or_unknown(knob_name), or_unknown(path));
    else
        fprintf(stream, "[config] %s: switch file gone, the registry decides again\n",
                or_unknown(knob_name));
    return 1;
}

int mw_cfg_knob_switch(const char *knob_id, int *state, const char *env_name,
                       const char *file_name) {
    char path[kPathSize] = {};
    char text[kFileTextSize] = {};
    const char *home = getenv("HOME");
    if (home && *home &&
        mw_cfg_switch_file_path(home, knob_id, file_name, path, sizeof path) == 0) {
        ssize_t n = mw_support_read(path, text, sizeof text);
        if (knob_id) mw_cfg_log_switch_change(stderr, state, knob_id, path, n >= 0);
    } else if (knob_id) {
        // Without a home or a path the file counts as absent, so an override seen earlier is still
        // reported as gone.
        mw_cfg_log_switch_change(stderr, state, knob_id, path, 0);
    }
    const char *env = env_name ? getenv(env_name) : nullptr;
    return mw_switch_parse_on_off(env, text, nullptr);
}

int mw_cfg_read_switch(const char *env_name, const char *file_name, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    const char *env = env_name ? getenv(env_name) : nullptr;
    if (env && *env) {
        copy_cut(buf, size, env);
    } else {
        char path[kPathSize];
        // Returning here keeps a missing file apart from one without a word, which leaves buf
        // empty and counts as on below.
        if (mw_cfg_support_path(getenv("HOME"), file_name, path, sizeof path) != 0 ||
            access(path, F_OK) != 0)
            return 0;
        // The first word may follow any amount of white space: a few KiB of the file are read.
        char text[kPlainFileTextSize];
        char word[64];
        if (mw_support_read(path, text, sizeof text) > 0 && sscanf(text, "%63s", word) == 1)
            copy_cut(buf, size, word);
    }
    // The word comes from buf after the cut, so size must be at least 6 for "false" to be
    // recognised.
    char word[64];
    if (sscanf(buf, "%63s", word) != 1) return 1; // an existing but empty switch means on
    if (strcmp(word, "0") == 0 || ascii_iequals(word, "off") || ascii_iequals(word, "no") ||
        ascii_iequals(word, "false")) {
        buf[0] = '\0';
        return 0;
    }
    return 1;
}
