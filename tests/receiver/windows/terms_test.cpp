// The terms record on real files, and the terms sentence's links and balancing in English and
// Chinese with the app's own fonts.
#include "platform/ui/utf16.h"
#include "receiver/uikit/setup_views.h"
#include "receiver/windows/terms_record.h"
#include "receiver/windows/terms_words.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text, so a missing record shows up as a failed
// comparison.
std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted because a directory is listed in no particular order. Hidden names are listed too, so a
// leftover temporary file shows whatever it is called.
std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(TermsRecord, TwoLinesWithTheUtcDateReplacedWhole) {
    mwtest::TempHome home;
    const time_t t = 1796117400; // 2026-12-01T09:30:00Z
    EXPECT_EQ(mw_terms_record_text(t), "version=2026-11-18\ndate=2026-12-01T09:30:00Z\n");
    fs::create_directories(home.support());
    std::ofstream(home.support() / "terms-accepted") << "an older and much longer record\n";
    ASSERT_TRUE(mw_terms_record_write(home.path().c_str(), t));
    EXPECT_EQ(slurp(home.support() / "terms-accepted"),
              "version=2026-11-18\ndate=2026-12-01T09:30:00Z\n");
    // The record's own name is the only one left, so whatever the write used on the way is gone.
    EXPECT_EQ(names_in(home.support()), std::vector<std::string>{"terms-accepted"});
}

TEST(TermsRecord, MakesTheFoldersOfAFreshHome) {
    mwtest::TempHome home;
    ASSERT_TRUE(mw_terms_record_write(home.path().c_str(), 0));
    struct stat st {};
    ASSERT_EQ(stat((home.path() / "Library").c_str(), &st), 0);
    // The mask keeps just the permission bits: a Library folder made here is open to its owner and
    // to nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(slurp(home.support() / "terms-accepted"),
              "version=2026-11-18\ndate=1970-01-01T00:00:00Z\n");
}

// Opening the existing name for writing would go through the link and overwrite the file it points
// to. The record must take the link's place instead, so the test checks both ends: the target
// keeps its text, and the name is now a plain file.
TEST(TermsRecord, APlantedLinkIsReplacedNotFollowed) {
    mwtest::TempHome home;
    fs::create_directories(home.support());
    fs::path victim = home.path() / "victim";
    std::ofstream(victim) << "keep me\n";
    fs::create_symlink(victim, home.support() / "terms-accepted");
    ASSERT_TRUE(mw_terms_record_write(home.path().c_str(), 0));
    EXPECT_EQ(slurp(victim), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(home.support() / "terms-accepted"));
    // rfind with position 0 can match only at the very start, so this asks whether the record
    // begins with the version line.
    EXPECT_EQ(slurp(home.support() / "terms-accepted").rfind("version=2026-11-18\n", 0), 0u);
}

TEST(TermsRecord, AFailureLeavesNoTemporaryFile) {
    mwtest::TempHome home;
    fs::create_directories(home.support() / "terms-accepted"); // a folder where the file goes
    // A folder cannot be replaced by a file, so the write fails at its last step, when a temporary
    // file could already exist. The listing below shows that it was cleaned up.
    EXPECT_FALSE(mw_terms_record_write(home.path().c_str(), 0));
    EXPECT_EQ(names_in(home.support()), std::vector<std::string>{"terms-accepted"});
    EXPECT_FALSE(mw_terms_record_write("", 0));
    EXPECT_FALSE(mw_terms_record_write(nullptr, 0));
    std::string deep(1100, 'x');
    // A single name of 1,100 characters is longer than macOS allows, so this must end in a plain
    // false, as the empty and null homes do, and not in a cut-off path.
    EXPECT_FALSE(mw_terms_record_write(("/" + deep).c_str(), 0));
}

// --- the sentence ---

struct Sentence {
    // templ holds the marks %{terms} and %{privacy}, which the two fields after it replace as link
    // texts. name only labels a failure.
    const char *name, *templ, *terms, *privacy;
};

// The Chinese sentence has almost no spaces, so its line breaks cannot depend on them. The last
// one has a link of four words, which gives a break more places to fall inside it.
const Sentence kSentences[] = {
    {"en", "By continuing, you agree to Marlowave\u2019s %{terms} and acknowledge its %{privacy}.",
     "terms of service", "privacy policy"},
    {"zh", "继续即表示你同意 Marlowave 的%{terms}，并知悉其%{privacy}。", "服务条款", "隐私政策"},
    {"en, a long one",
     "By continuing with this set-up you agree to the %{terms} of Marlowave and you also "
     "acknowledge that you have read its %{privacy} in full.",
     "general terms of service", "privacy policy"},
};

TEST(TermsWords, LinksLeadToTheSiteAndNeverBreak) {
    mwtest::useAppFonts();
    for (const Sentence &s : kSentences) {
        SCOPED_TRACE(s.name);
        mw::ui::AttributedText words =
            mw_terms_words(s.templ, s.terms, s.privacy, "https://site.invalid/");
        std::vector<std::string> links;
        for (const auto &r : words.runs)
            if (r.attributes.link) links.push_back(*r.attributes.link);
        // Runs come in text order, so this also checks that terms precedes privacy. The address
        // passed in already ends in a slash and the page name is simply added.
        EXPECT_EQ(links, (std::vector<std::string>{"https://site.invalid/terms",
                                                   "https://site.invalid/privacy"}));
        EXPECT_EQ(words.text.find("%{"), std::string::npos);
        // The line count before balancing is the measure for the rest: balancing may move the
        // breaks but not add a line. A text of three lines must come back with exactly two line
        // breaks.
        size_t lines = mw_imac_line_starts(words, ImacTermsLine::maxWidth).size();
        mw::ui::AttributedText balanced = mw_terms_balance(words, ImacTermsLine::maxWidth);
        size_t breaks = std::count(balanced.text.begin(), balanced.text.end(), '\n');
        EXPECT_EQ(breaks + 1, lines);
        // Laid out at the widest, the broken text keeps its lines.
        EXPECT_EQ(mw_imac_line_starts(balanced, ImacTermsLine::maxWidth).size(), lines);
        for (const auto &r : balanced.runs) {
            if (!r.attributes.link) continue;
            // A run's range counts UTF-16 units while the text is stored as UTF-8 bytes. The four
            // characters of 服务条款 are 4 units but 12 bytes, so using the range directly would cut
            // out the wrong piece.
            size_t from = mw::ui::byteOfUtf16Index(balanced.text, r.range.location);
            size_t to = mw::ui::byteOfUtf16Index(balanced.text, r.range.location + r.range.length);
            std::string inside = balanced.text.substr(from, to - from);
            EXPECT_EQ(inside.find('\n'), std::string::npos) << inside;
            EXPECT_EQ(inside.find(' '), std::string::npos) << inside; // no-break spaces only
        }
    }
}

// A text that fits on one line gets no break. The template also has no %{privacy}, which is
// accepted, and the unused word does not appear.
TEST(TermsWords, OneLineStaysAsItIs) {
    mwtest::useAppFonts();
    mw::ui::AttributedText words =
        mw_terms_words("See %{terms}.", "terms", "privacy", "https://a/");
    EXPECT_EQ(mw_terms_balance(words, ImacTermsLine::maxWidth).text, "See terms.");
}

} // namespace
