// The receiver's languages: the choice of language, its table and the English fallback, text
// lookup by key and formatting with named placeholders. The tables are "<code>.json" in the
// bundle's "Languages" resource folder. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct mw_lang_pair {
    const char *name;
    const char *value;
};

// The language for a setting and a list of preferred-language texts: one of "en", "it", "de",
// "fr", "zh".
const char *mw_lang_pick(const char *setting, const char *const *list, size_t count);
// The user's preferred languages, most wanted first: the system's list, then LANG.
std::vector<std::string> mw_lang_preferred(void);
// The static code when text is exactly one of the five, else null.
const char *mw_lang_code(const char *text);
// Sets the current choice; null, empty or "auto" means automatic.
void mw_lang_set(const char *setting);
// Makes sure the tables match the current choice. 0 or -1.
int mw_lang_load(void);
// The localised text: "" for a null key, the table's text, else "[[key]]" (shared buffer).
const char *mw_lang_tr(const char *key);
// The primary table's code, "en" when it has none.
const char *mw_lang_current(void);
// The key's text with "%{name}" placeholders filled from the pairs, cut at a whole character.
char *mw_lang_format(char *buf, size_t size, const char *key, const mw_lang_pair *pairs,
                     size_t npairs);
// The localised name of a language.
const char *mw_lang_label(const char *code);

// Frees both tables, so the next lookup loads them again (the choice is kept).
void mw_lang_unload(void);
