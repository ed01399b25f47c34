#include "receiver/windows/step_aside_texts.h"

#include "receiver/base/lang.h"

#include <cstring>

std::string mw_aside_text(const char *key) {
    const char *text = mw_lang_tr(key);
    if (!text) return {};
    const size_t n = strlen(text);
    // The lookup marks a missing text as "[[key]]".
    if (n >= 4 && strncmp(text, "[[", 2) == 0 && strcmp(text + n - 2, "]]") == 0) return {};
    return text;
}
