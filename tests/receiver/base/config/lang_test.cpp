/*
 * Checks how a language is picked, how its texts are looked up and formatted, and how a JSON table
 * is parsed. A setting or locale is reduced to one of five codes; a lookup then tries that
 * language's table, the English one and at last the key in brackets. The choice and the loaded
 * tables outlive a test, so the fixture switches the resources folder and then resets both, before
 * and after each test. A test that rewrites a table on disk must change the choice or unload
 * before the new text shows, unless the last load had failed.
 */
#include "platform/defaults/defaults_store.h"
#include "receiver/base/bundle_paths.h"
#include "receiver/base/lang.h"
#include "receiver/base/lang_table.h"
#include "tests/receiver/base/config/config_test_env.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using mwtest::ScopedEnv;
using mwtest::TempHome;
using std::nullopt;
using std::optional;
using std::string;

TEST(LangPick, SettingThenListThenEnglish) {
    // The part before the first separator has to be a code by itself, in either case:
    // "de_AT.UTF-8" gives de and "FR" gives fr, but "german" is not shortened and "-de" has
    // nothing before its separator. An entry that gives no code is passed over for the next one.
    struct Case {
        const char *setting;
        std::vector<const char *> list;
        const char *expected;
    } cases[] = {
        {"PT-br", {"en-GB", "fr"}, "en"}, // the setting is none of the five; the list decides
        {"auto", {"pt-BR", "it-IT"}, "it"},
        {"auto", {}, "en"},
        {nullptr, {"ZH-Hans", "de"}, "zh"},
        {"", {"de_AT.UTF-8"}, "de"},
        {"FR", {"de"}, "fr"},
        {"it.UTF-8", {}, "it"},
        {"german", {"fr"}, "fr"},
        {"-de", {"pt", "", "xx"}, "en"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(null)");
        EXPECT_STREQ(mw_lang_pick(c.setting, c.list.data(), c.list.size()), c.expected);
    }
    EXPECT_STREQ(mw_lang_code("zh"), "zh");
    // Unlike the pick, mw_lang_code compares exactly and does not fold case.
    EXPECT_EQ(mw_lang_code("ZH"), nullptr);
    EXPECT_EQ(mw_lang_code(nullptr), nullptr);
}

// Tables written to a folder of the test's own, with a temporary home for the preferences.
class Lang : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = home.path() / "Resources";
        fs::create_directories(folder / "Languages");
        mw_bundle_set_resources_dir(folder.c_str());
        reset();
    }
    void TearDown() override {
        // The shipped folder is put back before the reset, so whatever is loaded next no longer
        // looks in the temporary folder.
        mw_bundle_set_resources_dir(mwtest::source_resources().c_str());
        reset();
    }
    static void reset() {
        // Dropping the choice and the tables together makes the next load choose automatically,
        // which the preferences test depends on.
        mw_lang_set(nullptr);
        mw_lang_unload();
    }
    void table(const string &code, const string &text) {
        // The stream is a temporary and closes with this statement, so the table is on disk before
        // the next lookup.
        std::ofstream(folder / "Languages" / (code + ".json"), std::ios::binary) << text;
    }
    void standard_tables() {
        // k.only_en exists in this table alone, so finding its text under another language proves
        // the fallback.
        table("en", R"({"k.hello": "Hello", "k.only_en": "Only English", "k.count": "%{count} Macs",
                        "common.language.german": "German", "common.language.english": "English"})");
        table("fr", R"({"k.hello": "Bonjour", "common.language.german": "Allemand"})");
        table("de", R"({"k.hello": "Hallo"})");
        table("it", R"({"k.hello": "Ciao"})");
        table("zh", R"({"k.hello": "\u4f60\u597d"})");
    }
    void preferred(const std::vector<string> &langs) {
        mw::DefaultsArray list;
        for (const string &l : langs)
            list.emplace_back(l);
        mw::DefaultsStore store(mw::DefaultsStore::standardFolder());
        // A failed ASSERT in a helper leaves the helper only; the calling test would run on with
        // the failure recorded.
        ASSERT_EQ(store.set("NSGlobalDomain", "AppleLanguages", list), 0);
    }

    TempHome home;
    fs::path folder;
};

TEST_F(Lang, AutomaticChoiceFromPreferencesLangAndMwLang) {
    standard_tables();
    // The cases fix the order MW_LANG, preferred languages, LANG, English. Only the first eight
    // preferred entries count, so zh in ninth place is not seen and English results. The entry of
    // 128 characters is skipped without ending the search, and zh-Hant after it is used.
    struct Case {
        const char *what;
        std::vector<string> apple;
        optional<string> lang, mw_lang;
        const char *expected;
    } cases[] = {
        {"nothing at all", {}, nullopt, nullopt, "en"},
        {"the preferred languages", {"pt-BR", "fr-CA"}, "de_DE.UTF-8", nullopt, "fr"},
        {"LANG after the preferred languages", {"pt-BR"}, "it_IT.UTF-8", nullopt, "it"},
        {"MW_LANG over everything", {"fr"}, "it_IT.UTF-8", "de_AT", "de"},
        {"an empty LANG", {}, "", nullopt, "en"},
        {"a preferred language past the eighth",
         {"a", "b", "c", "d", "e", "f", "g", "h", "zh"},
         nullopt,
         nullopt,
         "en"},
        {"an entry too long to keep", {string(128, 'x'), "zh-Hant"}, nullopt, nullopt, "zh"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        preferred(c.apple);
        ScopedEnv lang("LANG", c.lang);
        ScopedEnv mw_lang("MW_LANG", c.mw_lang);
        // Tables already loaded would keep the previous case's language; unloading makes the load
        // below choose again under this case's variables.
        mw_lang_unload();
        ASSERT_EQ(mw_lang_load(), 0);
        EXPECT_STREQ(mw_lang_current(), c.expected);
    }
}

TEST_F(Lang, LookupFallsBackToEnglishThenToTheKey) {
    standard_tables();
    mw_lang_set("fr");
    EXPECT_STREQ(mw_lang_tr("k.hello"), "Bonjour");
    EXPECT_STREQ(mw_lang_tr("k.only_en"), "Only English");
    EXPECT_STREQ(mw_lang_tr("receiver.x"), "[[receiver.x]]");
    EXPECT_STREQ(mw_lang_tr(nullptr), "");
    const string long_key(300, 'k');
    // 251 characters of the key and four brackets make 255, or 256 bytes with the zero byte; the
    // key is cut, and the closing brackets are kept.
    EXPECT_EQ(string(mw_lang_tr(long_key.c_str())), "[[" + long_key.substr(0, 251) + "]]");
    EXPECT_STREQ(mw_lang_label("de"), "Allemand");
    EXPECT_STREQ(mw_lang_label("en"), "English"); // from the fallback
    EXPECT_STREQ(mw_lang_label(nullptr), "English");
    EXPECT_STREQ(mw_lang_label("deu"), "Allemand");

    mw_lang_set("zh-Hans");
    EXPECT_STREQ(mw_lang_tr("k.hello"), "\xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_STREQ(mw_lang_current(), "zh");
}

TEST_F(Lang, BrokenOrMissingTablesFallBackToEnglish) {
    standard_tables();
    table("fr", R"({"k.hello": 3})"); // a number: the whole table is refused
    mw_lang_set("fr");
    EXPECT_STREQ(mw_lang_tr("k.hello"), "Hello");
    // When the chosen table cannot be used, the current language becomes English too, so it names
    // the language really shown.
    EXPECT_STREQ(mw_lang_current(), "en");

    mw_lang_set("pt"); // no such table
    EXPECT_STREQ(mw_lang_tr("k.hello"), "Hello");

    table("en", "{\"k.hello\": \"Hello\",}");
    // The trailing comma spoils the English table, and changing the choice makes both tables load
    // again. German still works by itself, but a key it lacks now ends in brackets.
    mw_lang_set("de");
    EXPECT_STREQ(mw_lang_tr("k.hello"), "Hallo");
    EXPECT_STREQ(mw_lang_tr("k.only_en"), "[[k.only_en]]"); // no English fallback to be had

    mw_lang_set("en");
    // The load fails only here, where English is both the choice and unreadable; a missing fr or
    // pt table was covered by English.
    EXPECT_EQ(mw_lang_load(), -1);
    EXPECT_STREQ(mw_lang_tr("k.hello"), "[[k.hello]]");
    // A table made good again is found by the next lookup: a failed load is retried.
    standard_tables();
    EXPECT_STREQ(mw_lang_tr("k.hello"), "Hello");
}

TEST_F(Lang, SettingNormalisesAndKeepsTablesForTheSameChoice) {
    standard_tables();
    mw_lang_set("DE-ch");
    EXPECT_STREQ(mw_lang_tr("k.hello"), "Hallo");
    // The file changes while the old text is in memory. "DE-ch" and "de_AT" both reduce to de, so
    // Hallo stays; after the detour through English the file is read again and gives Servus.
    table("de", R"({"k.hello": "Servus"})");
    mw_lang_set("de_AT"); // the same choice: nothing is reloaded
    EXPECT_STREQ(mw_lang_tr("k.hello"), "Hallo");
    mw_lang_set("_x"); // normalises to nothing: English
    EXPECT_STREQ(mw_lang_tr("k.hello"), "Hello");
    mw_lang_set("de");
    EXPECT_STREQ(mw_lang_tr("k.hello"), "Servus");
}

TEST_F(Lang, FormatFillsNamedPlaceholdersAndCutsAtWholeCharacters) {
    table("en", R"({"k.count": "%{count} Macs", "k.two": "%{a} and %{b}, 100% %{sure",
                    "k.wide": "\u00e9\u00e9\u00e9", "k.mixed": "x%{v}y"})");
    char buf[64];
    mw_lang_pair count[] = {{"count", "3"}};
    EXPECT_STREQ(mw_lang_format(buf, sizeof buf, "k.count", count, 1), "3 Macs");
    // A placeholder without a matching pair stays in the text as written.
    EXPECT_STREQ(mw_lang_format(buf, sizeof buf, "k.count", nullptr, 0), "%{count} Macs");
    // The order of the pairs does not matter, a null value fills in as empty text, and the unused
    // count is ignored. "%{sure" has no closing brace and is copied as plain text.
    mw_lang_pair ab[] = {{"b", nullptr}, {"a", "A"}, {"count", "9"}};
    EXPECT_STREQ(mw_lang_format(buf, sizeof buf, "k.two", ab, 3), "A and , 100% %{sure");
    // Room for two of the two-byte characters and the zero byte, not for half of the third.
    char small[6];
    EXPECT_STREQ(mw_lang_format(small, sizeof small, "k.wide", nullptr, 0), "\xC3\xA9\xC3\xA9");
    // A value is cut the same way.
    mw_lang_pair wide[] = {{"v", "\xC3\xA9\xC3\xA9"}};
    // The x takes one byte, the first two-byte character two and the zero byte one, which fills
    // all four. The second character and the y are left out.
    char four[4];
    EXPECT_STREQ(mw_lang_format(four, sizeof four, "k.mixed", wide, 1), "x\xC3\xA9");
    EXPECT_STREQ(mw_lang_format(buf, sizeof buf, "k.none", nullptr, 0), "[[k.none]]");
    // With a size of 0 not even the zero byte may be written, so the z must survive.
    char untouched[2] = {'z', 'z'};
    mw_lang_format(untouched, 0, "k.count", nullptr, 0);
    EXPECT_EQ(untouched[0], 'z');
    EXPECT_EQ(mw_lang_format(nullptr, 8, "k.count", nullptr, 0), nullptr);
}

struct TableCase {
    const char *what;
    string text;
    int expected;
    // A null key means that the parse result alone is checked.
    const char *key = nullptr;
    const char *value = nullptr;
};

TEST(LangTable, StringsAndTheObjectAroundThem) {
    // The pair d83d, de00 joins to 0x10000 + (0x3d << 10) + 0x200 = U+1F600. A surrogate without
    // its partner becomes U+FFFD, the bytes EF BF BD, and does not spoil the table. Some expected
    // texts are split into two literals because the b or A that follows would otherwise be read as
    // part of the \x escape.
    const TableCase cases[] = {
        {"an empty object", " {\v\f} \n", 0},
        {"a surrogate pair", R"({"k": "\ud83d\ude00"})", 0, "k", "\xF0\x9F\x98\x80"},
        {"a lone low surrogate", R"({"k": "a\udc00b"})", 0, "k",
         "a\xEF\xBF\xBD"
         "b"},
        {"a lone high surrogate, then an escape read alone", R"({"k": "\ud83d\u0041"})", 0, "k",
         "\xEF\xBF\xBD"
         "A"},
        {"a high surrogate at the end", R"({"k": "\ud83d"})", 0, "k", "\xEF\xBF\xBD"},
        {"escapes that stand for themselves", R"({"k": "\q\/\"\\\t"})", 0, "k", "q/\"\\\t"},
        {"a key given twice keeps its first text", R"({"k": "one", "k": "two"})", 0, "k", "one"},
        {"four characters that are not hex", R"({"k": "\u00g1"})", -1},
        {"a backslash at the end", "{\"k\": \"abc\\", -1},
        {"a raw line feed", "{\"k\": \"a\nb\"}", -1},
        {"a number", R"({"k": 1})", -1},
        {"a nested object", R"({"k": {}})", -1},
        {"a trailing comma", R"({"k": "v",})", -1},
        {"text after the object", R"({"k": "v"} x)", -1},
        {"an array", R"(["k"])", -1},
        {"nothing", "", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new table for each case keeps an entry of an earlier one from satisfying the lookup.
        mw_lang_table t;
        ASSERT_EQ(mw_lang_table_parse(c.text.data(), c.text.size(), &t), c.expected);
        if (c.key) {
            EXPECT_STREQ(mw_lang_table_find(&t, c.key), c.value);
        }
    }
}

TEST(LangTable, TheShippedTablesAllReadAndHoldTheSameKeys) {
    const string folder = mwtest::source_resources() + "/Languages";
    mw_lang_table en;
    ASSERT_EQ(mw_lang_table_load(folder.c_str(), "en", &en), 0);
    EXPECT_STREQ(en.code, "en");
    for (const char *code : {"it", "de", "fr", "zh"}) {
        SCOPED_TRACE(code);
        mw_lang_table t;
        ASSERT_EQ(mw_lang_table_load(folder.c_str(), code, &t), 0);
        EXPECT_STREQ(t.code, code);
        // Equal counts catch a key that a translation has in excess, and the loop below catches
        // one it lacks.
        ASSERT_EQ(t.entries.size(), en.entries.size());
        for (const auto &[key, text] : en.entries) {
            const char *local = mw_lang_table_find(&t, key.c_str());
            ASSERT_NE(local, nullptr) << key;
            EXPECT_STRNE(local, "") << key;
        }
    }
}

} // namespace
