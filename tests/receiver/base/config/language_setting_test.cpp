/*
 * Checks the language setting: which words are valid, where the setting is stored, and how it is
 * read and written. Reading takes a valid word from the file, otherwise the default in the
 * registry, otherwise "auto"; writing accepts the same words and ignores others. The file's path
 * comes from the registry's switchFile or, without one, is settings.json in the support folder.
 * Each test works under a temporary home, because the paths are built from HOME.
 */
#include "receiver/base/cfg_language.h"
#include "tests/receiver/base/config/config_test_env.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using mwtest::ScopedEnv;
using mwtest::TempHome;
using std::string;

// A registry whose language knob has a default and, when given, its own file.
mw_cfg_registry registry_with_language(const string &def, const string &file) {
    // def is placed in the JSON as it stands, so a text default must bring its own quotes, as
    // "\"de\"" does, and a bare 3 becomes a number.
    string extra = mwtest::knob("language", def, "receiver",
                                file.empty() ? "" : ",\"switchFile\":\"" + file + "\"");
    string text = mwtest::rules_file("," + extra);
    mw_cfg_registry reg;
    // This has to be an EXPECT, since ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(mw_cfg_registry_parse(text.data(), text.size(), &reg), 0);
    return reg;
}

string read(const fs::path &p) {
    // A file that cannot be opened reads as empty text, the same as an empty file.
    std::ifstream in(p, std::ios::binary);
    return string(std::istreambuf_iterator<char>(in), {});
}

TEST(LanguageSetting, ValidWords) {
    for (const char *ok : {"auto", "de", "en", "fr", "it", "zh"})
        EXPECT_EQ(mw_cfg_language_valid(ok), 1) << ok;
    for (const char *bad : {"", "EN", "en-GB", "pt", "auto ", static_cast<const char *>(nullptr)})
        EXPECT_EQ(mw_cfg_language_valid(bad), 0) << (bad ? bad : "(null)");
}

TEST(LanguageSetting, ReadFromTheFileOverTheRegistryDefault) {
    // The reader searches for the key, a colon and the next quoted word instead of parsing JSON,
    // which is why "zh" is found behind junk. The word must match a language as a whole: "french"
    // fits the 8-byte buffer but is refused, not cut to fr.
    struct Case {
        const char *what;
        const char *registry_default; // null: no registry
        const char *file;             // null: no file
        const char *expected;
    } cases[] = {
        {"nothing", nullptr, nullptr, "auto"},
        {"the file's language", nullptr, "{\n  \"language\": \"fr\"\n}\n", "fr"},
        {"the registry's default", "\"de\"", nullptr, "de"},
        {"the file over the default", "\"de\"", "{\"language\":\"it\"}", "it"},
        {"a longer word keeps the default", "\"de\"", "{\"language\": \"french\"}", "de"},
        {"a longer word without a registry", nullptr, "{\"language\": \"french\"}", "auto"},
        {"a default that is no language", "\"klingon\"", nullptr, "auto"},
        {"a default of another type", "3", "{}", "auto"},
        {"no colon after the key", nullptr, "{\"language\" \"fr\"}", "auto"},
        {"text around the key", nullptr, "xx \"language\" : junk \"zh\" yy", "zh"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        mw_cfg_registry reg;
        if (c.registry_default) reg = registry_with_language(c.registry_default, "");
        if (c.file) home.put_support_file("settings.json", c.file);
        char buf[8];
        mw_cfg_read_language_in(c.registry_default ? &reg : nullptr, buf, sizeof buf);
        EXPECT_STREQ(buf, c.expected);
    }
    // The default is cut to fit: "auto" in three bytes leaves "au", which is not a valid word. A
    // caller needs at least five bytes.
    char tiny[3];
    TempHome home;
    mw_cfg_read_language_in(nullptr, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "au");
}

TEST(LanguageSetting, PathFollowsTheRegistryAndNeedsAHome) {
    TempHome home;
    char buf[1024];
    mw_cfg_language_path_in(nullptr, buf, sizeof buf);
    EXPECT_EQ(string(buf), (home.support() / "settings.json").string());
    // switchFile is taken relative to the home folder, not to the support folder.
    mw_cfg_registry reg = registry_with_language("\"auto\"", "Library/Prefs/lang.json");
    mw_cfg_language_path_in(&reg, buf, sizeof buf);
    EXPECT_EQ(string(buf), (home.path() / "Library/Prefs/lang.json").string());
    char small[8] = "x";
    mw_cfg_language_path_in(&reg, small, sizeof small);
    EXPECT_STREQ(small, ""); // never a cut path
    // Declared after home and so destroyed before it, which undoes the two changes to the
    // environment in reverse order.
    ScopedEnv no_home("HOME", std::nullopt);
    mw_cfg_language_path_in(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST(LanguageSetting, WriterMakesFoldersKeepsModeAndRefusesOtherWords) {
    TempHome home;
    mw_cfg_registry reg = registry_with_language("\"auto\"", "Library/Deep/Er/lang.json");
    const fs::path file = home.path() / "Library/Deep/Er/lang.json";

    // None of the folders under the home need exist beforehand; the writer makes Library, Deep and
    // Er.
    mw_cfg_write_language_in(&reg, "de");
    EXPECT_EQ(read(file), "{\n  \"language\": \"de\"\n}\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A mode other than the 0644 of a new file shows that rewriting keeps the mode it finds.
    chmod(file.c_str(), 0600);
    mw_cfg_write_language_in(&reg, "zh");
    EXPECT_EQ(read(file), "{\n  \"language\": \"zh\"\n}\n");
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char buf[8];
    mw_cfg_read_language_in(&reg, buf, sizeof buf);
    EXPECT_STREQ(buf, "zh");

    // A refused word, or null, must leave the stored language alone rather than empty the file or
    // reset it.
    mw_cfg_write_language_in(&reg, "pt");
    mw_cfg_write_language_in(&reg, nullptr);
    EXPECT_EQ(read(file), "{\n  \"language\": \"zh\"\n}\n");
    for (const auto &entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path(), file) << "a temporary file was left behind";
}

} // namespace
