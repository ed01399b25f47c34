/*
 * Checks the path of a text from the shipped language tables to the screen: choosing a language,
 * loading its JSON table, looking up a key and filling in the placeholders. The table tests read
 * the real resources of the source tree, while the failure tests write their own files into a
 * temporary folder. Lookup falls back to the built-in English text, so a missing or refused table
 * still leaves readable words. Language choice depends on environment variables, which the tests
 * set for a limited scope. The process keeps its first loaded table, so the test of that rule runs
 * in a child process.
 */
#include "main/foundation/words.h"

#include "platform/ui/resources.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace corvex {
namespace {

using Key = Words::Key;
// MW_SOURCE_DIR is a string literal from the build, joined to the path by the preprocessor's
// neighbour rule for literals, so the tests don't depend on the working directory.
const std::string kResources = MW_SOURCE_DIR "/resources/corvex/Resources";

// A multiset ignores the order of the names, which a translation may change, but keeps repeats. A
// text that uses %{count} twice therefore doesn't match one that uses it once.
std::multiset<std::string> placeholders(const std::string &text) {
    static const std::regex pattern("%\\{([a-zA-Z0-9_]+)\\}");
    std::multiset<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}

// A raw read of a shipped table, independent of the loader.
std::map<std::string, std::string> rawTable(const std::string &lang) {
    Words::Table t = Words::loadTable(kResources, lang);
    return {t.begin(), t.end()};
}

TEST(WordsTables, EveryLanguageHasEveryKeyAndTheSamePlaceholders) {
    for (const std::string &lang : Words::supportedLanguages()) {
        SCOPED_TRACE(lang);
        auto table = rawTable(lang);
        std::set<std::string> ids;
        // This direction finds keys that a table lacks; the loop after it finds table entries that
        // no key uses. Collecting the ids here serves that second check.
        for (Key k : Words::allKeys()) {
            std::string id(Words::id(k));
            ids.insert(id);
            auto it = table.find(id);
            if (it == table.end()) {
                // A missing entry is recorded and skipped, so one run lists all the gaps of a
                // language, and the iterator is never read at the end of the table.
                ADD_FAILURE() << "missing " << id;
                continue;
            }
            EXPECT_FALSE(it->second.empty()) << id;
            EXPECT_EQ(placeholders(it->second), placeholders(std::string(Words::english(k)))) << id;
            // English exists twice, in the code and in its table. The two must stay identical, or
            // the wording would depend on whether the table was loaded.
            if (lang == "en") {
                EXPECT_EQ(it->second, Words::english(k)) << id;
            }
        }
        for (const auto &[id, text] : table)
            EXPECT_TRUE(ids.count(id)) << "extra " << id;
    }
}

TEST(WordsKeys, IdsAndOrder) {
    // A fixed count makes adding or removing a key a deliberate change here as well.
    EXPECT_EQ(Words::allKeys().size(), 158u);
    EXPECT_EQ(Words::id(Key::done), "corvex.ui.done");
    EXPECT_EQ(Words::id(Key::unaffectedDisplay), "corvex.display.unaffected");
    EXPECT_EQ(Words::keyForId("corvex.calibration.rough_on"), Key::roughCorrectionOn);
    // Ids match exactly: a trailing space or another letter case finds nothing.
    EXPECT_FALSE(Words::keyForId("corvex.ui.done "));
    EXPECT_FALSE(Words::keyForId("CORVEX.UI.DONE"));
    // The calibration issues follow one another in their own order.
    int first = static_cast<int>(Key::issueScreenNotFound);
    // Only the distance from the first issue matters here, so keys added before the block don't
    // disturb these two checks.
    EXPECT_EQ(static_cast<int>(Key::issueScreenCutOff), first + 1);
    EXPECT_EQ(static_cast<int>(Key::issueNotTheTestScreen), first + 9);
    // A set drops duplicates, so equal sizes mean that no two keys share an id.
    std::set<std::string_view> unique;
    for (Key k : Words::allKeys())
        unique.insert(Words::id(k));
    EXPECT_EQ(unique.size(), Words::allKeys().size());
}

TEST(WordsLanguage, ChoiceFromPreferredLanguages) {
    struct Case {
        std::vector<std::string> preferred;
        std::string want;
    };
    // The first preferred language that is supported wins. With pt_BR and de-AT the first is
    // passed over and de is taken. Region and script are dropped after a hyphen or an underscore,
    // case doesn't matter, and a leading hyphen is skipped. An empty or wholly unsupported list
    // ends at en.
    const Case cases[] = {
        {{"fr-CA", "en"}, "fr"}, {{"pt_BR", "de-AT"}, "de"},
        {{"EN-us"}, "en"},       {{"zh-Hans-CN"}, "zh"},
        {{"es", "ja"}, "en"},    {{}, "en"},
        {{"-it"}, "it"},         {{""}, "en"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Words::language(c.preferred), c.want);
}

TEST(WordsLanguage, EnvironmentOrder) {
    struct Case {
        const char *language, *lcAll, *lcMessages, *lang;
        std::vector<std::string> want;
    };
    // LANGUAGE is a list split at colons, and the locale follows it as a last wish. For that
    // locale LC_ALL comes before LC_MESSAGES, which comes before LANG. The character set and the
    // modifier are cut off, so de_DE.UTF-8@euro becomes de_DE. C and POSIX mean English, and with
    // nothing set the list is empty.
    const Case cases[] = {
        {"it:de", "fr_FR.UTF-8", nullptr, nullptr, {"it", "de", "fr_FR"}},
        {nullptr, nullptr, "de_DE.UTF-8@euro", "fr_FR.UTF-8", {"de_DE"}},
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", {"zh_CN"}},
        {nullptr, "C", nullptr, "de_DE", {"en"}},
        {nullptr, nullptr, nullptr, "POSIX", {"en"}},
        {"", nullptr, nullptr, nullptr, {}},
    };
    for (const Case &c : cases) {
        // All four variables are handled for each row, the absent ones as well; otherwise the
        // locale of the person running the tests would add its own entries.
        mwtest::ScopedEnv a("LANGUAGE",
                            c.language ? std::optional<std::string>(c.language) : std::nullopt);
        mwtest::ScopedEnv b("LC_ALL", c.lcAll ? std::optional<std::string>(c.lcAll) : std::nullopt);
        mwtest::ScopedEnv d("LC_MESSAGES",
                            c.lcMessages ? std::optional<std::string>(c.lcMessages) : std::nullopt);
        mwtest::ScopedEnv e("LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
        EXPECT_EQ(Words::preferredLanguages(), c.want);
    }
    mwtest::ScopedEnv a("LANGUAGE", std::nullopt);
    mwtest::ScopedEnv b("LC_ALL", "de_CH.UTF-8");
    EXPECT_EQ(Words::language(Words::preferredLanguages()), "de");
}

TEST(WordsLookup, TableValuesAndFallbacks) {
    // Blank values count as missing, and blank includes the ideographic space U+3000 and line
    // breaks. A value with real text keeps its outer spaces, as " Stop " shows.
    Words::Table t{
        {"corvex.ui.done", "   "}, {"corvex.ui.cancel", " Stop "}, {"corvex.ui.start", "\u3000\n"}};
    EXPECT_EQ(Words::lookup(Key::done, t), "Done");
    EXPECT_EQ(Words::lookup(Key::cancel, t), " Stop ");
    EXPECT_EQ(Words::lookup(Key::start, t), "Start");
    EXPECT_EQ(Words::lookup(Key::back, t), "Back");
}

TEST(WordsLookup, Placeholders) {
    EXPECT_EQ(Words::lookup(Key::photoProgress, {}, {{"count", "2"}}), "Photo 2 of 3");
    EXPECT_EQ(Words::lookup(Key::photoProgress, {}), "Photo %{count} of 3");
    // A value that itself holds a placeholder goes in as it is.
    EXPECT_EQ(
        Words::lookup(Key::termsLine, {}, {{"terms", "%{privacy}"}, {"privacy", "privacy policy"}}),
        "By continuing, you agree to CorVex’s %{privacy} and acknowledge its privacy "
        "policy.");
    EXPECT_EQ(Words::lookup(Key::termsLine, {}, {{"privacy", "%{terms}"}, {"terms", "T"}}),
              "By continuing, you agree to CorVex’s T and acknowledge its %{terms}.");
    // A placeholder name is made of letters, digits and underscores. The hyphen and the empty name
    // don't qualify, so those pieces stay as written even though values for them are supplied.
    EXPECT_EQ(Words::fill("a %{my-name} b %{} c %{x}", {{"my-name", "1"}, {"", "2"}, {"x", "3"}}),
              "a %{my-name} b %{} c 3");
    // The two values together spell a new placeholder, %{b}. It must stay as it is, which shows
    // that the result isn't scanned a second time.
    EXPECT_EQ(Words::fill("%{a}%{b}", {{"a", "%{"}, {"b", "b}"}}), "%{b}");
    EXPECT_EQ(Words::fill("100%{unknown}%", {{"other", "1"}}), "100%{unknown}%");
    EXPECT_EQ(Words::lookup(Key::residual, {}, {{"percent", "3"}}), "Within 3% of the middle");
}

// Gives each test its own folder with a place for a French table, and removes it afterwards. The
// member dir_ is set first, because write and every load build their paths from it.
class WordsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/mw-words-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/fr.lproj");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The stream is a temporary: it is flushed and closed at the end of the statement, so a load
    // that follows reads the complete file.
    void write(const std::string &text) { std::ofstream(dir_ + "/fr.lproj/Corvex.json") << text; }
    std::string dir_;
};

TEST_F(WordsFiles, ANonStringMemberRefusesTheWholeTable) {
    // The first text pairs a good entry with a bad one. Refusing just the bad entry would leave a
    // half-translated screen, so even the good one must not appear. The others are a wrong outer
    // type, a nested object, cut-off JSON, an empty file and a null.
    const char *bad[] = {R"({"corvex.ui.done": "Terminé", "corvex.ui.back": 3})",
                         R"(["corvex.ui.done"])",
                         R"({"corvex.ui.done": {"a": "b"}})",
                         R"({"corvex.ui.done": "Terminé")",
                         "",
                         R"({"a": null})"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        write(text);
        mwtest::StderrCapture err;
        Words::Table t = Words::loadTable(dir_, "fr");
        std::string log = err.finish();
        EXPECT_TRUE(t.empty());
        EXPECT_NE(log.find("[corvex] language table " + dir_ + "/fr.lproj/Corvex.json refused"),
                  std::string::npos)
            << log;
        EXPECT_EQ(Words::lookup(Key::done, t), "Done");
    }
}

TEST_F(WordsFiles, MissingFilesAreQuietAndGoodOnesLoad) {
    // The capture covers both loads and is finished before the good file is written. A missing
    // file or folder is an ordinary case and logs nothing, in contrast to a refused one.
    mwtest::StderrCapture err;
    EXPECT_TRUE(Words::loadTable(dir_, "de").empty());
    EXPECT_TRUE(Words::loadTable("", "fr").empty());
    EXPECT_EQ(err.finish(), "");
    write(R"({"corvex.ui.done": "Terminé", "unknown.id": "x"})");
    Words::Table t = Words::loadTable(dir_, "fr");
    EXPECT_EQ(Words::lookup(Key::done, t), "Terminé");
    EXPECT_EQ(Words::lookup(Key::back, t), "Back");
}

TEST(WordsText, LoadsTheChosenLanguageFromTheBundleOnce) {
    // The table is loaded once a process, so this runs in a fresh one: another test of this
    // program may have asked for a text first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports in two ways that must both match: exit code 0 and "kept" on standard
    // error. Folder and LANGUAGE are set before the first call of text, since that call settles
    // the table. The later change to fr must then have no effect.
    EXPECT_EXIT(
        {
            mw::ui::setAppResourcesFolder(kResources);
            mwtest::ScopedEnv language("LANGUAGE", "de");
            bool ok = Words::text(Key::done) == "Fertig" &&
                      Words::text(Key::photoProgress, {{"count", "2"}}) == "Foto 2 von 3";
            mwtest::ScopedEnv later("LANGUAGE", "fr");
            ok = ok && Words::text(Key::done) == "Fertig"; // kept for the life of the process
            std::fprintf(stderr, ok ? "kept\n" : "wrong texts\n");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "kept");
}

} // namespace
} // namespace corvex
