/*
 * Checks the calibration card in two halves: cardContent, which turns a flow step and its context
 * into texts and buttons, and the window that lays that content out. The first half compares plain
 * values and needs no window. The second builds a CalibrationCard on an offscreen window server,
 * hands it content through show, then reads back widths, spacings and button presses. Expected
 * strings are looked up by key, so the tests pin which text is chosen and not its wording.
 */
#include "main/calibrationflow/calibration_card.h"

#include "main/calibration/cell_sets.h"
#include "main/foundation/words.h"
#include "platform/ui/offscreen_server.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace corvex;
using K = Words::Key;
using Kind = FlowStep::Kind;

std::string t(K key, const Words::Args &args = {}) {
    return Words::text(key, args);
}

std::string issue(CalibrationIssue i) {
    return issueText(i);
}

// The expected content for one step. An absent issue is nullopt, while a hidden button is an empty
// title with the action none, so a hidden button that still carries an action fails.
struct Row {
    const char *name;
    FlowStep step;
    bool phone;
    std::string stepText, title, body;
    std::optional<std::string> issue;
    std::string primary, secondary, quiet; // "" when hidden
    CardAction primaryAction, secondaryAction, quietAction;
};

// Writes the same value into both numbers of the residual, so the expected text does not hang on
// which of the two the card reads. Without a value the residual stays unset, which the table
// expects to read as matched at 1%.
CalibrationReport resultWith(std::optional<double> p95) {
    CalibrationReport r;
    if (p95) r.residual = CalibrationResidual{*p95, *p95};
    return r;
}

TEST(CalibrationCardContent, EachStepShowsItsTextsAndButtons) {
    using A = CardAction;
    const std::string cancel = t(K::cancel);
    std::string twoIssues = issue(CalibrationIssue::tooSmall);
    twoIssues.append("\n");
    twoIssues.append(issue(CalibrationIssue::glare));
    const std::vector<Row> rows = {
        {"intro", FlowStep::intro(), true, t(K::calibrate), t(K::introTitle), t(K::introBody),
         std::nullopt, t(K::start), "", cancel, A::start, A::none, A::cancel},
        {"white, phone", FlowStep::photo(FlowShot::white), true, t(K::photoWhite),
         t(K::photoWhiteTitle), t(K::photoWhiteBodyIPhone), std::nullopt, t(K::takePhoto),
         t(K::useAirDrop), cancel, A::takePhoto, A::useAirDrop, A::cancel},
        {"white, file", FlowStep::photo(FlowShot::white), false, t(K::photoWhite),
         t(K::photoWhiteTitle), t(K::photoWhiteBody), std::nullopt, t(K::chooseAPhoto), "", cancel,
         A::choosePhoto, A::none, A::cancel},
        {"grey", FlowStep::photo(FlowShot::grey), true, t(K::photoGrey), t(K::photoGreyTitle),
         t(K::photoGreyBody), std::nullopt, t(K::takePhoto), t(K::useAirDrop), cancel, A::takePhoto,
         A::useAirDrop, A::cancel},
        {"check", FlowStep::photo(FlowShot::check), false, t(K::photoCheck), t(K::photoCheckTitle),
         t(K::photoCheckBody), std::nullopt, t(K::chooseAPhoto), "", cancel, A::choosePhoto,
         A::none, A::cancel},
        {"retry grey, three issues",
         FlowStep::retry(FlowShot::grey, {CalibrationIssue::tooSmall, CalibrationIssue::glare,
                                          CalibrationIssue::tooDark}),
         true, t(K::photoGrey), t(K::retryTitle), t(K::photoGreyBody), twoIssues, t(K::takePhoto),
         t(K::useAirDrop), cancel, A::takePhoto, A::useAirDrop, A::cancel},
        {"measuring check", FlowStep::measuring(FlowShot::check), true,
         t(K::photoProgress, {{"count", "3"}}), t(K::measuring), t(K::measuringBody), std::nullopt,
         "", "", "", A::none, A::none, A::none},
        {"applying", FlowStep::applying(), true, t(K::applyingStep), t(K::applyingTitle),
         t(K::applyingBody), std::nullopt, "", "", "", A::none, A::none, A::none},
        {"result matched", FlowStep::result(resultWith(0.012)), true, t(K::done),
         t(K::matchedTitle), t(K::matchedBody, {{"percent", "1%"}}), std::nullopt, t(K::done), "",
         "", A::done, A::none, A::none},
        {"result without residual", FlowStep::result(resultWith(std::nullopt)), true, t(K::done),
         t(K::matchedTitle), t(K::matchedBody, {{"percent", "1%"}}), std::nullopt, t(K::done), "",
         "", A::done, A::none, A::none},
        {"result better", FlowStep::result(resultWith(0.0349)), true, t(K::done), t(K::betterTitle),
         t(K::betterBody, {{"percent", "3%"}}), std::nullopt, t(K::done), "", t(K::calibrateAgain),
         A::done, A::none, A::calibrateAgain},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The first context value switches the photo steps between Take Photo with AirDrop beside
        // it and Choose a Photo alone. The other two, the older-system line and the warnings, have
        // tests of their own below.
        const CardContent c = cardContent(r.step, {r.phone, false, {}});
        EXPECT_EQ(c.step, r.stepText);
        EXPECT_EQ(c.title, r.title);
        EXPECT_EQ(c.body, r.body);
        EXPECT_EQ(c.issue, r.issue);
        auto title = [](const CardButton &b) { return b.shown ? b.title : std::string(); };
        EXPECT_EQ(title(c.primary), r.primary);
        EXPECT_EQ(title(c.secondary), r.secondary);
        EXPECT_EQ(title(c.quiet), r.quiet);
        EXPECT_EQ(c.primary.action, r.primaryAction);
        EXPECT_EQ(c.secondary.action, r.secondaryAction);
        EXPECT_EQ(c.quiet.action, r.quietAction);
        if (c.secondary.action == A::useAirDrop) {
            EXPECT_EQ(c.secondary.toolTip, t(K::airDropHelp));
        }
    }
}

TEST(CalibrationCardContent, TheIntroOnOlderSystemsAddsTheAirDropLine) {
    const CardContent c = cardContent(FlowStep::intro(), {true, true, {}});
    std::string body = t(K::introBody);
    body.append("\n\n");
    body.append(t(K::introAirDrop));
    EXPECT_EQ(c.body, body);
}

TEST(CalibrationCardContent, TheResultListsAtMostTwoTipsOnOneLine) {
    // Three warnings go in and the third, tooDark, must not show. The two kept are joined by a
    // space, unlike the retry card's line break, and together fill the one issues placeholder.
    const std::vector<CalibrationIssue> warnings = {
        CalibrationIssue::moire, CalibrationIssue::glare, CalibrationIssue::tooDark};
    const CardContent c = cardContent(FlowStep::result(resultWith(0.05)), {true, false, warnings});
    std::string tips = issue(CalibrationIssue::moire);
    tips.append(" ");
    tips.append(issue(CalibrationIssue::glare));
    std::string body = t(K::betterBody, {{"percent", "5%"}});
    body.append("\n\n");
    body.append(t(K::nextTime, {{"issues", tips}}));
    EXPECT_EQ(c.body, body);
}

TEST(CalibrationCardContent, PercentTextIsAWholeNumberOfAtLeastOne) {
    // Shares become percent, rounded to the nearest whole with halves going up, and then raised to
    // at least 1: 0.0349 is 3.49 and gives 3%, 0.035 is 3.5 and gives 4%, 0.125 is 12.5 and gives
    // 13%, while 0.004 and the negative share end at 1%.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.012, "1%"},  {0.034, "3%"}, {0.0, "1%"},    {0.004, "1%"},
        {0.0349, "3%"}, {0.035, "4%"}, {0.125, "13%"}, {-0.2, "1%"}};
    for (const auto &[share, text] : cases)
        EXPECT_EQ(percentText(share), text) << share;
}

class Card : public ::testing::Test {
  protected:
    // Members are built in this order and destroyed in reverse, so the server exists before the
    // card that is given its address, and outlives it.
    mw::ui::OffscreenWindowServer server;
    CalibrationCard card{&server};
};

TEST_F(Card, StepsWithoutButtonsKeepTheStandardWidth) {
    // The measuring step has no buttons to stretch the card, so this shows the least width: 324
    // for the content and 36 more for the window around it.
    card.show(cardContent(FlowStep::measuring(FlowShot::white), {}));
    EXPECT_EQ(card.width(), 324);
    EXPECT_EQ(card.window().frame().width(), 360);
    for (auto b : {CalibrationCard::Button::primary, CalibrationCard::Button::secondary,
                   CalibrationCard::Button::quiet})
        EXPECT_TRUE(card.button(b).isHidden());
    // 14 under the body, above the (empty) button row.
    EXPECT_EQ(card.spacings(), (std::vector<double>{8, 8, 14, 0, 0}));
}

TEST_F(Card, LongButtonTitlesWidenTheCardAndTheTextWrapsThere) {
    CardContent c = cardContent(FlowStep::photo(FlowShot::white), {});
    c.primary.title = "A very long title for the button that takes the photo";
    c.secondary.title = "Another rather long title beside it";
    card.show(c);
    // The row needs each button's own width plus 8, the quiet button included. The card takes that
    // sum, rounded up, once it passes 324. Both labels must get the same figure, or their text
    // would still wrap for the narrower card.
    double w = 0;
    for (auto b : {CalibrationCard::Button::primary, CalibrationCard::Button::secondary,
                   CalibrationCard::Button::quiet})
        w += card.button(b).intrinsicContentSize().width + 8;
    ASSERT_GT(w, 324);
    EXPECT_EQ(card.width(), std::ceil(w));
    EXPECT_EQ(card.window().frame().width(), std::ceil(w) + 36);
    EXPECT_EQ(card.bodyLabel().preferredMaxLayoutWidth(), std::ceil(w));
    EXPECT_EQ(card.issueLabel().preferredMaxLayoutWidth(), std::ceil(w));
    // Cancel at the left edge, the primary at the right.
    EXPECT_EQ(card.button(CalibrationCard::Button::quiet).frame().minX(), 0);
    EXPECT_NEAR(card.button(CalibrationCard::Button::primary).frame().maxX(), card.width(), 0.5);
}

TEST_F(Card, APreviewSitsTwelveUnderTheTextAndEighteenAboveTheButtons) {
    CalibrationReport r = resultWith(0.03);
    std::vector<double> tint(1296, 0.01);
    r.tintPreview = Calibration::makeTintPreview(tint, tint);
    ASSERT_TRUE(r.tintPreview);
    card.show(cardContent(FlowStep::result(r), {}));
    EXPECT_FALSE(card.preview().isHidden());
    EXPECT_EQ(card.spacings(), (std::vector<double>{8, 8, 12, 0, 18}));

    // The same card is reused, so this also shows that a later step without a preview hides the
    // old one and resets the gaps. With the issue line in view the body's gap drops to 8 and the
    // 14 moves under the issue.
    card.show(cardContent(FlowStep::retry(FlowShot::white, {CalibrationIssue::glare}), {}));
    EXPECT_TRUE(card.preview().isHidden());
    EXPECT_EQ(card.spacings(), (std::vector<double>{8, 8, 8, 14, 0}));
}

TEST_F(Card, ReturnPressesThePrimaryButton) {
    card.show(cardContent(FlowStep::intro(), {}));
    std::vector<CalibrationCard::Button> pressed;
    card.onPress = [&](CalibrationCard::Button b) { pressed.push_back(b); };
    card.window().makeKeyAndOrderFront();
    mw::ui::Event ret;
    ret.type = mw::ui::Event::Type::keyDown;
    ret.characters = "\r";
    ret.keyCode = mw::ui::KeyCode::returnKey;
    server.injectKey(ret);
    // Comparing the whole list shows that one key press gives one press of the primary button, not
    // two.
    EXPECT_EQ(pressed, std::vector<CalibrationCard::Button>{CalibrationCard::Button::primary});
}

} // namespace
