// Fuzz target of the language-table reader. A refused table leaves nothing behind; a table
// that is read finds, for each of its keys, the first text given for it.
#include "receiver/base/lang_table.h"

#include <cstring>
#include <string>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mw_lang_table t;
    if (mw_lang_table_parse(reinterpret_cast<const char *>(data), size, &t) != 0) {
        require(t.entries.empty());
        return 0;
    }
    for (const auto &[key, text] : t.entries) {
        if (key.find('\0') != std::string::npos) continue; // not reachable by a C key
        const char *found = mw_lang_table_find(&t, key.c_str());
        require(found != nullptr);
        for (const auto &[k, v] : t.entries) {
            if (k == key) {
                require(found == v.c_str());
                break;
            }
        }
    }
    return 0;
}
