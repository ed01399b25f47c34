/*
 * Picks a setting by comparing the first word of the environment value, then of the file text,
 * with a list of accepted words. The matcher returns a position in that list, and the on/off and
 * off/on/verify parsers turn the position into their result, with a default when nothing matches.
 * The reader at the end fetches both texts and passes them to the same matcher.
 */
#include "receiver/base/word_switch.h"

#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cstddef>
#include <cstdlib>

namespace {

bool is_gap(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first word of text as a pointer and length; length 0 when there is none.
const char *first_word(const char *text, size_t *len) {
    *len = 0;
    if (!text) return nullptr;
    // The terminating zero is not a gap, so this stops at the end of a blank text and the length
    // stays 0.
    while (is_gap(*text))
        ++text;
    const char *end = text;
    while (*end && !is_gap(*end))
        ++end;
    *len = static_cast<size_t>(end - text);
    // The word points into text and is not zero-terminated, so it must be used together with len.
    return text;
}

bool word_equals(const char *word, size_t len, const char *candidate) {
    if (!candidate) return false;
    size_t i = 0;
    for (; i < len; ++i) {
        if (candidate[i] == '\0' || ascii_lower(word[i]) != ascii_lower(candidate[i])) return false;
    }
    // The candidate must end here too, otherwise "of" would match "off".
    return candidate[i] == '\0';
}

// Index of the matching word, -1 when the text has a word that matches nothing, -2 when it
// has no word at all.
int match_text(const char *text, const char *const *words, int count) {
    size_t len = 0;
    const char *word = first_word(text, &len);
    if (len == 0) return -2;
    for (int i = 0; words && i < count; ++i) {
        if (word_equals(word, len, words[i])) return i;
    }
    return -1;
}

} // namespace

// With the words on and off, "maybe" in the environment and "off" in the file give index 1, source
// 2 and not_understood 1.
int mw_word_switch_match(const char *env_value, const char *file_text, const char *const *words,
                         int count, int *source, int *not_understood) {
    if (source) *source = 0;
    if (not_understood) *not_understood = 0;
    int unknown = 0;
    int index = match_text(env_value, words, count);
    if (index >= 0) {
        if (source) *source = 1;
        return index;
    }
    // Only -1 counts as not understood; -2, a null or blank value, passes to the file unreported.
    if (index == -1) unknown = 1;
    index = match_text(file_text, words, count);
    if (index >= 0) {
        if (source) *source = 2;
        if (not_understood) *not_understood = unknown;
        return index;
    }
    // An unknown word in the environment keeps precedence, so the file is named only when the
    // environment had none.
    if (index == -1 && unknown == 0) unknown = 2;
    if (not_understood) *not_understood = unknown;
    return -1;
}

int mw_switch_parse_on_off(const char *env_value, const char *file_text, int *source) {
    static const char *const kWords[] = {"on", "off"};
    // Index 1 is "off"; "on", an unknown word and no word at all give 1, so the order of kWords
    // matters.
    return mw_word_switch_match(env_value, file_text, kWords, 2, source, nullptr) == 1 ? 0 : 1;
}

int mw_switch_parse_off_on_verify(const char *env_value, const char *file_text, int *source) {
    static const char *const kWords[] = {"off", "on", "verify"};
    int index = mw_word_switch_match(env_value, file_text, kWords, 3, source, nullptr);
    // The index is itself the result, so reordering kWords would change the returned values; -1
    // becomes 0.
    return index > 0 ? index : 0;
}

int mw_word_switch_read(const char *env_name, const char *file_name, const char *const *words,
                        int count, int *source, int *not_understood) {
    const char *env = env_name ? getenv(env_name) : nullptr;
    // Zeroed so that, when no path can be formed, the file text has no word and is not reported as
    // not understood.
    char text[64] = {0};
    char path[4096];
    if (file_name && mw_cfg_support_path(getenv("HOME"), file_name, path, sizeof path) == 0) {
        mw_support_read(path, text, sizeof text);
    }
    return mw_word_switch_match(env, text, words, count, source, not_understood);
}
