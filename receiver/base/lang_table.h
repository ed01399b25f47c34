// One language table of the receiver: a JSON object whose members are all strings, read into
// (key, text) pairs in file order.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

constexpr size_t MW_LANG_TABLE_MAX_BYTES = 4 << 20;

struct mw_lang_table {
    std::vector<std::pair<std::string, std::string>> entries;
    const char *code = nullptr; // "en", "it", "de", "fr", "zh", or null for another name
};

// 0 with the pairs in out, or -1 when the text is not such an object (out left empty).
int mw_lang_table_parse(const char *text, size_t len, mw_lang_table *out);
// Reads the table file of code in folder ("%s/%s.json"). 0 or -1.
int mw_lang_table_load(const char *folder, const char *code, mw_lang_table *out);
// The text of the first pair with exactly this key, or null.
const char *mw_lang_table_find(const mw_lang_table *table, const char *key);
