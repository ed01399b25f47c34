/*
 * Checks when a changed terms revision must be accepted, where the text describing the change
 * comes from, and how the window that asks for acceptance behaves. The store tests keep accepted
 * versions in a temporary folder, and the text test rewrites language tables on disk between
 * calls, each step relying on the files left by the one before. The window tests run on an
 * offscreen server: wire() attaches counting closures and shows the window, then keys, clicks or
 * direct calls give the answer.
 */
#include "main/windows/terms_changed.h"

#include "main/foundation/theme.h"
#include "platform/ui/offscreen_server.h"
#include "tests/main/windows/temp_folder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace corvex {
namespace {

using T = mw::ui::Event::Type;
namespace K = mw::ui::KeyCode;

// The order of the members matters: the store is built on the folder's path and the domain on the
// store. Destruction runs the other way, so the folder is deleted last.
struct TermsChangedStore : ::testing::Test {
    windowstest::TempFolder folder;
    mw::DefaultsStore store{folder.path()};
    mw::DefaultsDomain domain{store, "app.corvex.test"};
};

TEST_F(TermsChangedStore, NeedsAcceptanceOverAllowedKeyAndStored) {
    CorVexTerms::Store terms = TermsChanged::store(domain);
    EXPECT_EQ(terms.versionKey(), "corvex.terms.acceptedVersion");
    EXPECT_EQ(terms.dateKey(), "corvex.terms.acceptedDate");
    const TermsRevision keyed{"2027-03-01", std::string("corvex.terms.change_2027")};
    const TermsRevision plain{"2027-03-01", std::nullopt};
    // Expected answers for a revision dated 2027-03-01 that has a change key. It asks only when
    // asking is allowed and an older version is stored: 2026-11-18 asks, while the same date, the
    // later 2028-01-01 and no stored version don't.
    struct Case {
        std::optional<std::string> stored;
        bool allowed;
        bool keyedAnswer;
    } cases[] = {
        {std::nullopt, true, false}, {"2026-11-18", true, true},   {"2027-03-01", true, false},
        {"2028-01-01", true, false}, {"2026-11-18", false, false}, {std::nullopt, false, false},
    };
    for (const Case &c : cases) {
        // The cases share one domain, so a version saved by the case before would otherwise stand
        // in for "none".
        domain.remove("corvex.terms.acceptedVersion");
        if (c.stored) terms.save(*c.stored);
        EXPECT_EQ(TermsChanged::needsAcceptance(terms, c.allowed, keyed), c.keyedAnswer)
            << c.stored.value_or("none") << " " << c.allowed;
        // A revision without a change key must answer false for each row, even the one where the
        // keyed revision asks.
        EXPECT_FALSE(TermsChanged::needsAcceptance(terms, c.allowed, plain));
    }
    // The build's own revision never asks.
    terms.save("2001-01-01");
    EXPECT_FALSE(TermsChanged::needsAcceptance(terms, true, CorVexTerms::current()));
}

// Creates the language folder when needed and replaces an existing file, so one table can be
// rewritten step after step. Binary mode keeps the bytes exactly as given, which the invalid UTF-8
// case needs.
void write(const std::string &path, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(TermsChanged, ChangeTextFromTheBundlesTables) {
    windowstest::TempFolder res;
    const std::optional<std::string> key = std::string("corvex.terms.change_2027");
    // German is the preferred language, so the German table is tried first and the English one is
    // the fallback. Both settings are scoped to this test, which keeps the result independent of
    // the machine's own locale.
    mwtest::ScopedEnv language("LANGUAGE", std::string("de"));
    mwtest::ScopedEnv all("LC_ALL", std::nullopt);

    EXPECT_FALSE(TermsChanged::changeText(std::nullopt, res.path()));
    EXPECT_FALSE(TermsChanged::changeText(key, res.path())); // no tables at all

    write(res.path() + "/en.lproj/Corvex.json", R"({"corvex.terms.change_2027": "What changed."})");
    EXPECT_EQ(TermsChanged::changeText(key, res.path()), "What changed."); // English only

    write(res.path() + "/de.lproj/Corvex.json",
          R"({"corvex.terms.change_2027": " Was sich geändert hat.\n"})");
    EXPECT_EQ(TermsChanged::changeText(key, res.path()), " Was sich geändert hat.\n"); // untrimmed

    // From here to the size check the English table stays as it was, so "What changed." proves
    // that the German entry was passed over, not that the lookup gave up. Here the value is a
    // number instead of a string.
    write(res.path() + "/de.lproj/Corvex.json", R"({"corvex.terms.change_2027": 5})");
    EXPECT_EQ(TermsChanged::changeText(key, res.path()), "What changed."); // malformed first

    // An ordinary literal, because a raw one would keep \xff as four characters instead of one
    // byte.
    write(res.path() + "/de.lproj/Corvex.json",
          std::string("{\"corvex.terms.change_2027\": \"bad \xff\xfe bytes\"}"));
    EXPECT_EQ(TermsChanged::changeText(key, res.path()), "What changed."); // not UTF-8

    // The entry itself is fine; the padding alone is 1 << 20 = 1048576 bytes, so the rest of the
    // JSON takes the file past the limit.
    write(res.path() + "/de.lproj/Corvex.json",
          R"({"corvex.terms.change_2027": "big", "pad": ")" + std::string(1 << 20, 'x') + "\"}");
    EXPECT_EQ(TermsChanged::changeText(key, res.path()), "What changed."); // over 1 MiB

    write(res.path() + "/de.lproj/Corvex.json", R"({"corvex.terms.change_2027": " \n\t"})");
    // The English table must be blank too, or the fallback would still supply a text.
    write(res.path() + "/en.lproj/Corvex.json", R"({"corvex.terms.change_2027": "\r\n  "})");
    EXPECT_FALSE(TermsChanged::changeText(key, res.path())); // blanks in both

    // Blanks beyond ASCII: no-break, ideographic and line-separator spaces, a next-line mark.
    write(res.path() + "/de.lproj/Corvex.json",
          R"({"corvex.terms.change_2027": "\u00a0\u3000\u2028"})");
    // These are escapes for the JSON parser, since the raw literal passes them on untouched; the
    // blank check therefore sees the decoded characters.
    write(res.path() + "/en.lproj/Corvex.json",
          R"({"corvex.terms.change_2027": "\u0085\u2029\u000b "})");
    EXPECT_FALSE(TermsChanged::changeText(key, res.path()));
}

struct TermsChangedWindowTest : ::testing::Test {
    void SetUp() override { mwtest::useAppFonts(); }
    mw::ui::OffscreenWindowServer server;
    std::unique_ptr<TermsChangedWindow> w =
        TermsChangedWindow::make("Two things changed.", &server);
    int quits = 0, accepts = 0;
    // Has to be called again for each new window, since the closures belong to the window and not
    // to the fixture. Fitting comes before showing, so the window appears at its final size.
    void wire() {
        w->onQuit = [this] { ++quits; };
        w->onAccept = [this] { ++accepts; };
        w->fitAndCentre(server.screens()[0].frame);
        w->makeKeyAndOrderFront();
    }
    // Sends the key through the server rather than to the window, so the press takes the route of
    // a real one. The release follows so that no key stays down between presses.
    void key(uint16_t code, std::string chars) {
        server.injectKey(mw::ui::Event::key(T::keyDown, code, chars));
        server.injectKey(mw::ui::Event::key(T::keyUp, code, chars));
    }
};

TEST_F(TermsChangedWindowTest, MadeAsAFloatingTitledSheet) {
    EXPECT_EQ(w->styleMask(), mw::ui::StyleMask::titled | mw::ui::StyleMask::fullSizeContentView);
    EXPECT_TRUE(w->titlebarAppearsTransparent());
    EXPECT_TRUE(w->titleHidden());
    EXPECT_EQ(w->title(), "The terms of service have changed");
    EXPECT_EQ(w->level(), 3);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->continueButton->isEnabled());
    EXPECT_FALSE(w->checkbox->isOn());
    const mw::ui::AttributedText agree = TermsChangedWindow::agreeText();
    // The words of the link are joined by no-break spaces, so a line can't end inside it.
    EXPECT_EQ(agree.text, "I agree to the updated terms\u00A0of\u00A0service");
    ASSERT_EQ(agree.runs.size(), 1u);
    EXPECT_EQ(agree.runs[0].attributes.link, CorVexTerms::termsURL());
    wire();
    EXPECT_EQ(w->frame().width(), 440);
    mw::ui::Rect s = server.screens()[0].frame;
    // 220 is half the width of 440; the origin is rounded to whole points.
    EXPECT_EQ(w->frame().minX(), std::round(s.midX() - 220));
    EXPECT_EQ(w->frame().minY(), std::round(s.midY() - w->frame().height() / 2));
}

TEST_F(TermsChangedWindowTest, ContinueOnlyWhileTicked) {
    wire();
    key(K::returnKey, "\r"); // dead before the box is ticked
    // Calling the handler directly gets past the disabled button, so the handler must check the
    // tick itself.
    w->continuePressed();
    EXPECT_EQ(accepts, 0);
    EXPECT_TRUE(w->isVisible());
    w->checkbox->performClick();
    EXPECT_TRUE(w->continueButton->isEnabled());
    EXPECT_EQ(w->checkbox->accessibilityValue(), "1");
    w->checkbox->performClick();
    EXPECT_FALSE(w->continueButton->isEnabled());
    // The third click ticks the box again after the second cleared it; only now may Return accept.
    w->checkbox->performClick();
    key(K::returnKey, "\r");
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(TermsChangedWindowTest, EscapeAndQuitEndWithoutAccepting) {
    wire();
    key(K::escape, "\x1b");
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(w->isVisible());
    // Escape has hidden the window but left it alive with its closures, so it can be shown again
    // for the second way out.
    w->makeKeyAndOrderFront();
    w->quitButton->performClick();
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(accepts, 0);
}

TEST_F(TermsChangedWindowTest, CheckboxPixelsLightAndDark) {
    wire();
    auto at = [&](double x, double y) {
        w->updateBacking();
        mw::ui::Rect f = w->checkbox->frame(); // in the flipped content
        double h = w->contentRect().height();
        // The checkbox's frame counts down from the top while the backing is read from the bottom,
        // hence the subtraction from the content's height.
        return w->backing()->pixelAt({f.minX() + x, h - (f.minY() + y)});
    };
    auto near = [](mw::ui::Pixel p, mw::ui::Colour c) {
        return std::abs(p.r - c.r * 255) < 3 && std::abs(p.g - c.g * 255) < 3 &&
               std::abs(p.b - c.b * 255) < 3;
    };
    for (mw::ui::Appearance a : {mw::ui::Appearance::light, mw::ui::Appearance::dark}) {
        w->setAppearance(a);
        w->checkbox->setOn(false);
        EXPECT_TRUE(near(at(7, 7), Theme::control()->resolve(a))) << int(a);
        w->checkbox->setOn(true);
        // This point lies in the filled box but off the check mark, so it shows the plain accent
        // colour.
        EXPECT_TRUE(near(at(3, 11), Theme::accent()->resolve(a))) << int(a);
        // On the check mark's long stroke the mark's colour wins over the fill.
        auto distance = [](mw::ui::Pixel p, mw::ui::Colour c) {
            return std::abs(p.r - c.r * 255) + std::abs(p.g - c.g * 255) +
                   std::abs(p.b - c.b * 255);
        };
        // Only the nearer of the two colours is asked for, so a pixel that blends mark and fill
        // still passes.
        mw::ui::Pixel mark = at(8.7, 6.9);
        EXPECT_LT(distance(mark, Theme::onAccent()->resolve(a)),
                  distance(mark, Theme::accent()->resolve(a)))
            << int(a);
    }
}

// The owner forgets the window from inside Continue, Quit or Escape.
TEST_F(TermsChangedWindowTest, AnAnswerMayDropTheWindow) {
    for (int way = 0; way < 3; ++way) {
        w = TermsChangedWindow::make("Two things changed.", &server);
        wire();
        std::string after;
        // Destroys the window that is calling it, then uses its own captures. A window that ran
        // the closure from its own member would destroy those captures in mid-call, so the closure
        // has to be kept alive until it returns.
        std::function<void()> drop = [this, &after, way] {
            w.reset();
            after = std::to_string(way); // the closure's own state, read after the drop
        };
        // Replaces the counting closures that wire() has just set, so this must come after it.
        w->onAccept = drop;
        w->onQuit = drop;
        if (way == 0) {
            w->checkbox->setOn(true);
            // The box is set in code here, so the handler that enables Continue is called by hand.
            w->boxChanged();
            w->continuePressed();
        } else if (way == 1) {
            w->quitPressed();
        } else {
            w->cancelOperation();
        }
        EXPECT_EQ(w, nullptr) << way;
        EXPECT_EQ(after, std::to_string(way));
    }
}

} // namespace
} // namespace corvex
