/*
 * Shows pages in a setup window on an offscreen server and checks the geometry, visibility and
 * closures that result. The fixture makes one window per test; a test builds a SetupPage, hands it
 * to showAndFit, and then reads constraint values and frames back. Several tests show page after
 * page in the same window, because what an earlier page set, such as a tall size or a terms
 * footer, must be undone by the next one.
 */
#include "main/windows/setup_window.h"

#include "main/foundation/graphite_controls.h"
#include "main/foundation/theme.h"
#include "main/windows/setup_art.h"
#include "platform/ui/offscreen_server.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using mw::ui::Rect;

struct Setup : ::testing::Test {
    // Runs after the members below are constructed, so the window already exists; pages are shown
    // only afterwards.
    void SetUp() override { mwtest::useAppFonts(); }
    // Declared before the window that is given its address: members are destroyed in reverse
    // order, so the server outlives the window.
    mw::ui::OffscreenWindowServer server;
    std::unique_ptr<SetupWindow> w = SetupWindow::make(2, &server);
    // Leaving terms out (nullopt) and passing an empty list are different pages: the first has the
    // plain footer, the second a footer with room for one line. Each call makes a new button, so a
    // button fetched before must be fetched again.
    SetupPage page(int index, bool tall, std::string body,
                   std::optional<std::vector<TermsRun>> terms = std::nullopt) {
        auto button = std::make_shared<GraphiteButton>("Done", GraphiteButton::Style::primary,
                                                       GraphiteButton::Metrics::setup);
        return {std::make_shared<CorvexArtView>(),
                "Even out the pink edges",
                std::move(body),
                {button},
                index,
                nullptr,
                tall,
                std::move(terms)};
    }
    // The fit has to follow show, since the page decides the height and the footer; frames read
    // before it would belong to the previous page.
    void showAndFit(const SetupPage &p) {
        w->show(p);
        FloatingCard::fitToContent(*w, true);
    }
    // A view's frame in the content (flipped, from the top).
    Rect inContent(const mw::ui::View &v) {
        return *v.convertRectTo(v.bounds(), w->contentView().get());
    }
    // Turns a distance from the top into one from the bottom: in a content 420 high, a y of 381.5
    // gives 38.5.
    double fromBottom(double yDown) { return w->contentView()->bounds().height() - yDown; }
};

TEST_F(Setup, MadeWithEveryPieceAndNoPage) {
    EXPECT_EQ(w->styleMask(), 0x8003u);
    EXPECT_EQ(w->contentRect().size, (mw::ui::Size{520, 420}));
    EXPECT_EQ(w->level(), 3);
    EXPECT_EQ(w->collectionBehavior(), 0x240u);
    EXPECT_EQ(w->title(), "CorVex");
    EXPECT_TRUE(w->titleHidden());
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->termsLine->isHidden());
    EXPECT_TRUE(w->backButton->isHidden());
    EXPECT_EQ(w->dots->count(), 2);
    EXPECT_EQ(*w->backLeading, 74);
    EXPECT_EQ(*w->backCentre, 18.5);
}

TEST_F(Setup, TheBackgroundFollowsTheAppsAppearance) {
    mw::ui::setAppAppearance(mw::ui::Appearance::light);
    EXPECT_EQ(w->backgroundColour(), Theme::setupWindow()->resolve(mw::ui::Appearance::light));
    mw::ui::setAppAppearance(mw::ui::Appearance::dark);
    EXPECT_EQ(w->backgroundColour(), Theme::setupWindow()->resolve(mw::ui::Appearance::dark));
    // The window goes before the appearance changes again, so the two calls below run with no
    // listener of this window left.
    w.reset(); // its listener goes with it
    mw::ui::setAppAppearance(mw::ui::Appearance::light);
    mw::ui::resetAppAppearance();
}

TEST_F(Setup, FootersWithAndWithoutTerms) {
    showAndFit(page(0, false, "Body"));
    EXPECT_EQ(*w->footerHeightConstraint, 78);
    Rect button = inContent(*w->actionButtons()[0]);
    EXPECT_NEAR(fromBottom(button.midY()), 38.5, 0.01);
    EXPECT_NEAR(fromBottom(inContent(*w->dots).midY()), 38.5, 0.01);

    // Two lines of terms: 74.16 + 36.4.
    std::vector<TermsRun> two = CorVexTerms::runs(
        "By continuing, you agree to CorVex’s %{terms} and acknowledge its %{privacy}.",
        "terms of service", "privacy policy");
    showAndFit(page(0, false, "Body", two));
    ASSERT_EQ(w->termsLine->wordsSize().height, 36.4);
    EXPECT_NEAR(*w->footerHeightConstraint, 110.56, 1e-9);
    // The offset is negative because it counts upwards from the footer's bottom: -33.72 puts the
    // button's centre 33.72 above it, lower than the 38.5 of the plain footer.
    EXPECT_NEAR(*w->actionsRow, -33.72, 1e-9);
    button = inContent(*w->actionButtons()[0]);
    EXPECT_NEAR(fromBottom(button.midY()), 33.72, 0.01);
    EXPECT_NEAR(fromBottom(inContent(*w->footer).minY()), 110.56, 0.01);
    EXPECT_FALSE(w->termsLine->isHidden());
    Rect terms = inContent(*w->termsLine);
    EXPECT_NEAR(terms.maxX(), 520 - 26, 0.01);
    EXPECT_EQ(terms.width(), w->termsLine->wordsSize().width);

    // Present but empty: one line, 92.36.
    showAndFit(page(0, false, "Body", std::vector<TermsRun>{}));
    // The same 74.16 as above plus a single line of 18.2, so the space is kept although there are
    // no words.
    EXPECT_NEAR(*w->footerHeightConstraint, 92.36, 1e-9);

    // A page without terms afterwards restores the plain footer.
    showAndFit(page(1, false, "Body"));
    EXPECT_TRUE(w->termsLine->isHidden());
    EXPECT_EQ(*w->footerHeightConstraint, 78);
    EXPECT_NEAR(fromBottom(inContent(*w->actionButtons()[0]).midY()), 38.5, 0.01);
}

TEST_F(Setup, TallThenOrdinaryAndTheColumn) {
    showAndFit(page(1, true, "Body"));
    EXPECT_EQ(w->contentRect().size, (mw::ui::Size{520, 480}));
    EXPECT_EQ(w->stack->spacing(), 10.4);
    showAndFit(page(0, false, ""));
    // Both the height and the spacing must come back from the tall values, 480 and 10.4.
    EXPECT_EQ(w->contentRect().size, (mw::ui::Size{520, 420}));
    EXPECT_EQ(w->stack->spacing(), 13.5);
    // An empty body leaves no row: art and title only.
    EXPECT_EQ(w->stack->arrangedSubviews().size(), 2u);
    EXPECT_EQ(w->shownTitle(), "Even out the pink edges");
    EXPECT_EQ(w->shownBody(), "");
    showAndFit(page(0, false, "Some body"));
    EXPECT_EQ(w->stack->arrangedSubviews().size(), 3u);
    EXPECT_EQ(w->shownBody(), "Some body");
    // The column is centred in the guide (47 in, 37 down, ending at the footer).
    Rect column = inContent(*w->stack);
    EXPECT_NEAR(column.midX(), 260, 0.01);
    // The guide runs from 37 to 420 - 78 = 342, so the centre is at 189.5.
    EXPECT_NEAR(column.midY(), (37 + (420 - 78)) / 2.0, 0.01);
}

TEST_F(Setup, ChevronDotsAndClose) {
    int backs = 0, escapes = 0;
    showAndFit(page(0, false, "Body"));
    EXPECT_TRUE(w->backButton->isHidden());
    // The negative index shows that the chevron is hidden for page 0 alone, not for whatever lies
    // below 1.
    for (int index : {1, 2, -1}) {
        showAndFit(page(index, false, "Body"));
        EXPECT_FALSE(w->backButton->isHidden()) << index;
    }
    w->backButton->performClick(); // no onBack: nothing
    w->onBack = [&] { ++backs; };
    w->backButton->performClick();
    EXPECT_EQ(backs, 1);

    // Expected colours by position: dots before the current one take the third text colour, the
    // current one the text colour, and those after it the separator colour.
    struct Dot {
        int current;
        std::vector<mw::ui::DynamicColourRef> colours;
    } dots[] = {
        {0, {Theme::setupText(), Theme::setupSeparator(), Theme::setupSeparator()}},
        {1, {Theme::setupText3(), Theme::setupText(), Theme::setupSeparator()}},
        {2, {Theme::setupText3(), Theme::setupText3(), Theme::setupText()}},
    };
    w->dots->setCount(3);
    // Gaps lie only between dots: 3 × 6.8 + 2 × 6.2 = 32.8.
    EXPECT_EQ(w->dots->intrinsicContentSize(), (mw::ui::Size{3 * 6.8 + 2 * 6.2, 6.8}));
    for (const Dot &d : dots) {
        w->dots->setCurrent(d.current);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(w->dots->dotColour(i), d.colours[size_t(i)]) << d.current << " " << i;
    }
    w->dots->setCount(0);
    EXPECT_EQ(w->dots->intrinsicContentSize().width, 0);

    // The close button runs the card's Escape closure instead of closing.
    w->makeKeyAndOrderFront();
    // This closure only counts, so the window staying visible shows that closing is left to the
    // closure once one is set.
    w->onEscape = [&] { ++escapes; };
    w->performClose();
    EXPECT_EQ(escapes, 1);
    EXPECT_TRUE(w->isVisible());
    w->onEscape = nullptr;
    w->performClose();
    EXPECT_FALSE(w->isVisible());
}

} // namespace
} // namespace corvex
