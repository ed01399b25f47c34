// Every localisation key the receiver's sources name must be in the English table, so no text
// the receiver shows can fall through to "[[key]]".
#include "receiver/base/lang_table.h"
#include "tests/receiver/base/config/config_test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// String literals that are whole keys: "receiver." or "common." and dotted snake_case.
std::set<std::string> keys_used_in(const fs::path &root) {
    static const std::regex key(R"re("((?:receiver|common)(?:\.[a-z0-9_]+)+)")re");
    std::set<std::string> keys;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".mm")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it)
            keys.insert((*it)[1].str());
    }
    return keys;
}

TEST(LangKeys, EveryKeyTheSourcesUseIsInTheEnglishTable) {
    std::set<std::string> used;
    for (const char *dir : {"receiver", "shared"}) {
        const auto found = keys_used_in(fs::path(MW_SOURCE_DIR) / dir);
        used.insert(found.begin(), found.end());
    }
    // The walk must see at least the language names it knows are looked up.
    EXPECT_EQ(used.count("common.language.german"), 1u);

    const std::string folder = mwtest::source_resources() + "/Languages";
    mw_lang_table en;
    ASSERT_EQ(mw_lang_table_load(folder.c_str(), "en", &en), 0);
    for (const std::string &key : used)
        EXPECT_NE(mw_lang_table_find(&en, key.c_str()), nullptr)
            << key << " is used but missing from Languages/en.json";
}

} // namespace
