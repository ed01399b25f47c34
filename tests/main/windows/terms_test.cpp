/*
 * Checks the terms rules without a window: which version strings are valid, when a stored one
 * calls for acceptance again, how a notice template becomes plain and linked runs, and how those
 * runs are broken into lines. The line tests mostly use fixedAdvance, a simple layout with known
 * widths, so that breaks can be worked out by hand. The last test lays out the real notice with
 * the application's fonts and checks only what holds whatever the font's widths are.
 */
#include "main/windows/terms.h"
#include "main/windows/terms_line.h"

#include "platform/ui/utf16.h"
#include "tests/main/windows/temp_folder.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

const char *const kNbsp = "\u00A0";

// Checks the form and the ranges, not the calendar: four, two and two ASCII digits, months 01 to
// 12 and days 01 to 31. So 0000-02-31 passes, while full-width digits fail although they look like
// a date.
TEST(Terms, VersionTest) {
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"2026-11-18", true},       {"0000-02-31", true},
        {"2026-1-18", false},       {"26-11-18", false},
        {"2026/11/18", false},      {"2026-11-18-", false},
        {"2026--11-18", false},     {"2026-13-01", false},
        {"2026-00-10", false},      {"2026-11-00", false},
        {"2026-11-32", false},      {"\uFF12\uFF10\uFF12\uFF16-11-18", false},
        {"2026-1\uFF11-18", false}, {"", false},
        {"2026-11-1a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CorVexTerms::isValidVersion(c.text), c.valid) << c.text;
}

struct TermsStore : ::testing::Test {
    windowstest::TempFolder folder;
    mw::DefaultsStore store{folder.path()};
    mw::DefaultsDomain domain{store, "app.corvex.test"};
    CorVexTerms::Store terms{domain, "corvex.terms.acceptedVersion", "corvex.terms.acceptedDate"};
};

// Only a valid stored version older than a valid required one asks again. Nothing stored, an
// unreadable value on either side, or a later stored date all answer false.
TEST_F(TermsStore, ReacceptanceMatrix) {
    EXPECT_FALSE(terms.needsReacceptance("2027-01-05"));              // never accepted
    domain.set("corvex.terms.acceptedVersion", mw::DefaultsValue(7)); // wrong type: absent
    EXPECT_FALSE(terms.needsReacceptance("2027-01-05"));
    terms.save("2026-11-18");
    EXPECT_FALSE(terms.needsReacceptance("2026-11-18"));
    EXPECT_TRUE(terms.needsReacceptance("2027-01-05"));
    EXPECT_FALSE(terms.needsReacceptance("2025-12-31"));
    EXPECT_FALSE(terms.needsReacceptance("2027-1-05"));
    // Saving doesn't check the version; the text is judged when it is compared, and one that isn't
    // a date counts as no reason to ask.
    terms.save("soon");
    EXPECT_FALSE(terms.needsReacceptance("2027-01-05"));
}

TEST_F(TermsStore, SaveLeavesAStringAndADate) {
    terms.save("2026-11-18", Date{800000000.5});
    terms.save(CorVexTerms::currentVersion, Date{800000100.25}); // overwrites both
    // A second store on the same folder reads what the first one wrote, so the values are checked
    // as saved and not as held in memory.
    mw::DefaultsStore again(folder.path());
    mw::DefaultsDictionary all = again.copyDomain("app.corvex.test");
    ASSERT_EQ(all.size(), 2u);
    ASSERT_NE(all["corvex.terms.acceptedVersion"].asString(), nullptr);
    EXPECT_EQ(*all["corvex.terms.acceptedVersion"].asString(), "2026-11-18");
    ASSERT_NE(all["corvex.terms.acceptedDate"].asDate(), nullptr);
    // The file keeps whole seconds.
    EXPECT_NEAR(all["corvex.terms.acceptedDate"].asDate()->sinceReference, 800000100.25, 1);
}

// Builds the expected link words by turning each space into a no-break space. Going byte by byte
// is fine for UTF-8, because a space byte never occurs inside a longer character.
std::string nb(std::string s) {
    std::string out;
    for (char c : s)
        out += c == ' ' ? std::string(kNbsp) : std::string(1, c);
    return out;
}

TEST(Terms, NoticeRuns) {
    const std::string &t = CorVexTerms::termsURL(), &p = CorVexTerms::privacyURL();
    EXPECT_EQ(t.rfind("https://", 0), 0u);
    EXPECT_EQ(t.substr(t.size() - 6), "/terms");
    EXPECT_EQ(p.substr(p.size() - 8), "/privacy");
    std::vector<TermsRun> english = {{"By continuing, you agree to CorVex’s ", std::nullopt},
                                     {nb("terms of service"), t},
                                     {" and acknowledge its ", std::nullopt},
                                     {nb("privacy policy"), p},
                                     {".", std::nullopt}};
    EXPECT_EQ(CorVexTerms::runs("By continuing, you agree to CorVex’s %{terms} and acknowledge "
                                "its %{privacy}.",
                                "terms of service", "privacy policy"),
              english);
    // Placeholders are found in the order of the template, so a translation may put the privacy
    // policy first. No empty run appears before it.
    EXPECT_EQ(CorVexTerms::runs("%{privacy} rest", "a b", "c d"),
              (std::vector<TermsRun>{{nb("c d"), p}, {" rest", std::nullopt}}));
    EXPECT_EQ(CorVexTerms::runs("%{terms}", "x", "y"), (std::vector<TermsRun>{{"x", t}}));
    // An unknown placeholder stays in the text as it is, joined to the words around it.
    EXPECT_EQ(CorVexTerms::runs("plain %{other}", "x", "y"),
              (std::vector<TermsRun>{{"plain %{other}", std::nullopt}}));
    EXPECT_EQ(CorVexTerms::runs("%{terms}%{terms}", "x", "y"),
              (std::vector<TermsRun>{{"x", t}, {"x", t}}));
    EXPECT_TRUE(CorVexTerms::runs("", "x", "y").empty());
}

// A fixed-advance layout: every UTF-16 unit 10 points wide, lines wrapped greedily after an
// ordinary space (a no-break space holds its words together), a word wider than the line cut.
std::vector<int> fixedAdvance(const std::string &text, double width) {
    std::u16string u;
    for (size_t i = 0; i < text.size();) {
        // Each character becomes as many units as it has in UTF-16, so the returned line starts
        // are UTF-16 positions, not byte offsets. Only spaces and feeds keep their identity; the
        // rest, the no-break space included, becomes 'x' and can't be a break.
        int from = mw::ui::utf16IndexOfByte(text, i);
        size_t next = i + 1;
        // Skips the continuation bytes, those of the form 10xxxxxx, to reach the next character.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        int to = mw::ui::utf16IndexOfByte(text, next);
        for (int k = from; k < to; ++k)
            u.push_back(text[i] == ' ' ? u' ' : (text[i] == '\n' ? u'\n' : u'x'));
        i = next;
    }
    std::vector<int> starts;
    if (u.empty()) return starts;
    // 395.2 / 10 is cut to 39 units. At least one unit per line is needed, or a very small width
    // would keep the loop below from advancing.
    int perLine = std::max(1, static_cast<int>(width / 10));
    size_t start = 0;
    while (start < u.size()) {
        starts.push_back(static_cast<int>(start));
        size_t end = start, lastBreak = std::u16string::npos;
        while (end < u.size() && static_cast<int>(end - start) < perLine && u[end] != u'\n') {
            // Points behind the space, where the next line would start.
            if (u[end] == u' ') lastBreak = end + 1;
            ++end;
        }
        if (end < u.size() && u[end] == u'\n') {
            // The feed belongs to neither line. A feed at the very end therefore adds no further
            // start.
            start = end + 1;
        } else if (end >= u.size()) {
            break;
        } else if (u[end] == u' ') {
            // A space just past the full line is dropped, so the next line begins with a word.
            start = end + 1;
        } else {
            // Goes back to the last space of the line; without one the word is cut at the limit.
            // Both lie past the old start, so the loop ends.
            start = lastBreak != std::u16string::npos ? lastBreak : end;
        }
    }
    return starts;
}

mw::ui::AttributedText broken(const std::string &text) {
    return TermsText::breakLines(mw::ui::AttributedText::plain(text, {}), 395.2, fixedAdvance);
}

TEST(TermsLine, BreaksOnAFixedAdvanceLayout) {
    // 39 units a line at 395.2.
    EXPECT_EQ(broken("short enough").text, "short enough");
    // Two lines: one feed, replacing the space of the narrowest two-line break.
    std::string two = "aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee";
    // The text has 54 units, too many for 39. Two lines need at least 32 units: the first three
    // words take 3 × 10 + 2 = 32 and the rest 21. At 31 the third word would move down and make a
    // second line of 32, which no longer fits.
    EXPECT_EQ(broken(two).text, "aaaaaaaaaa bbbbbbbbbb cccccccccc\ndddddddddd eeeeeeeeee");
    // A word too long for a line: the break has no space before it, so a feed is inserted.
    std::string word(50, 'w');
    mw::ui::AttributedText longWord = broken(word);
    // The word's 50 characters all remain, and the feed is one byte more.
    EXPECT_EQ(longWord.text.size(), word.size() + 1);
    EXPECT_EQ(std::count(longWord.text.begin(), longWord.text.end(), '\n'), 1);
    // A no-break space never breaks: the feed goes in before the joined words.
    std::string joined =
        "aaaaaaaaa aaaaaaaaa aaaaaaaaa b" + std::string(kNbsp) + "c" + kNbsp + "dddddddddd";
    std::string out = broken(joined).text;
    // The text has 30 + 14 = 44 units, so it needs two lines. An equal size in bytes means the
    // feed took the place of an ordinary space; which one is left open.
    EXPECT_EQ(out.size(), joined.size());
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_NE(out.find(std::string("b") + kNbsp + "c" + kNbsp + "dddddddddd"), std::string::npos);
}

TEST(TermsLine, PositionsAreUtf16AndRunsFollow) {
    // "’" is one UTF-16 unit of three bytes; Chinese characters likewise.
    std::string text = "CorVex’s terms " + std::string(30, 'x') + " 中文中文";
    mw::ui::AttributedText t = mw::ui::AttributedText::plain(text, {});
    mw::ui::TextAttributes link;
    link.link = "https://x.invalid/terms";
    // The position is in UTF-16 units: "terms" starts at unit 9 but at byte 11, because the
    // apostrophe takes three bytes.
    t.add({9, 5}, link);
    mw::ui::AttributedText out = TermsText::breakLines(t, 395.2, fixedAdvance);
    EXPECT_EQ(out.text, "CorVex’s terms\n" + std::string(30, 'x') + " 中文中文");
    ASSERT_EQ(out.runs.size(), 1u);
    // The feed replaces the space at unit 14, just behind the link, so no position shifts.
    EXPECT_EQ(out.runs[0].range, (mw::ui::TextRange{9, 5}));
    // A feed inserted inside a word (no space before it) lengthens the run it falls in.
    std::string chinese = std::string(60, 'x');
    mw::ui::AttributedText c = mw::ui::AttributedText::plain(chinese, {});
    mw::ui::TextAttributes under;
    under.underline = true;
    c.add({0, 60}, under);
    mw::ui::AttributedText cut = TermsText::breakLines(c, 395.2, fixedAdvance);
    ASSERT_EQ(cut.runs.size(), 1u);
    // 60 units need two lines, and the single feed inserted between them makes the run 61 long; a
    // run left at 60 would miss the last character.
    EXPECT_EQ(cut.runs[0].range, (mw::ui::TextRange{0, 61}));
}

TEST(TermsLine, NeededSize) {
    auto tenEach = [](const std::string &line) { return 10.25 * mw::ui::utf16Length(line); };
    EXPECT_EQ(TermsText::neededSize("", tenEach), (mw::ui::Size{1, 18.2}));
    // Four units measure 41 and the expected width is 42, one point more; the empty text's width
    // of 1 fits the same rule.
    EXPECT_EQ(TermsText::neededSize("abcd", tenEach), (mw::ui::Size{42, 18.2}));
    // The feed at the end counts as opening a third, empty line.
    EXPECT_EQ(TermsText::neededSize("ab\nabcd\n", tenEach).height, 3 * 18.2);
    // The words measure 615, so the width stops at the line's limit.
    EXPECT_EQ(TermsText::neededSize(std::string(60, 'x'), tenEach).width, 395.2);
}

TEST(TermsLine, EnglishNoticeWithPango) {
    mwtest::useAppFonts();
    auto view = TermsLineView::make();
    EXPECT_EQ(view->frame(), mw::ui::Rect::make(0, 0, 395.2, 36.4));
    EXPECT_EQ(view->name(), "corvex-terms-line");
    view->setRuns(CorVexTerms::runs("By continuing, you agree to CorVex’s %{terms} and "
                                    "acknowledge its %{privacy}.",
                                    "terms of service", "privacy policy"));
    const mw::ui::AttributedText &t = view->attributedText();
    int lines = 1 + static_cast<int>(std::count(t.text.begin(), t.text.end(), '\n'));
    // The number of lines depends on the font, so the height is checked against the feeds actually
    // found.
    EXPECT_GE(lines, 1);
    EXPECT_DOUBLE_EQ(view->wordsSize().height, lines * 18.2);
    EXPECT_LE(view->wordsSize().width, 395.2);
    EXPECT_GT(view->wordsSize().width, 100);
    for (const mw::ui::AttributedRun &run : t.runs) {
        ASSERT_TRUE(run.attributes.link);
        // Runs are counted in UTF-16 units while substr takes bytes, and the apostrophe in the
        // notice makes the two differ.
        size_t from = mw::ui::byteOfUtf16Index(t.text, run.range.location);
        size_t to = mw::ui::byteOfUtf16Index(t.text, run.range.location + run.range.length);
        EXPECT_EQ(t.text.substr(from, to - from).find('\n'), std::string::npos);
    }
    ASSERT_EQ(t.runs.size(), 2u);

    view->setRuns({});
    // Without runs the view still takes one line's height.
    EXPECT_EQ(view->wordsSize(), (mw::ui::Size{1, 18.2}));
    auto [offset, h] = TermsLineView::baselineOffset();
    EXPECT_GT(h, 10);
    // The offset centres a text of height h in a line of 18.2: an h of 14.2 would give 2.
    EXPECT_DOUBLE_EQ(offset, (18.2 - h) / 2);
}

} // namespace
} // namespace corvex
