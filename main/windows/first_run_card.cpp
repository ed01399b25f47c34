/*
 * Runs the first-run card in one of two forms chosen by the offer: a setup window with a welcome
 * page and a menu bar page, or a single floating card with one button. page_ says which page is up
 * and decides what Escape means, whether terms are showing and whether the switches are due to be
 * written. Presses hide the card or change the page, then report to the owner: through actions,
 * which answers once at most, or through onDone from the second page. A hook may drop the card, so
 * it is called last.
 */
#include "main/windows/first_run_card.h"

#include "main/foundation/glyphs.h"
#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "main/windows/setup_art.h"
#include "main/windows/window_parts.h"
#include "platform/ui/text_field.h"

namespace corvex {
namespace {

using mw::ui::Rect;
using mw::ui::Size;

std::string words(Words::Key key) {
    return Words::text(key);
}

// Holds one view at a fixed width, as tall as it is at that width.
class FixedWidth : public mw::ui::View {
  public:
    // The height of 10 is a placeholder until the first layout. The view is flipped so that the
    // child's origin at 0, 0 is the top left corner.
    FixedWidth(mw::ui::ViewRef child, double width)
        : View(Rect::make(0, 0, width, 10), "fixed width"), child_(std::move(child)),
          width_(width) {
        setFlipped(true);
        addSubview(child_);
    }
    // The child is asked for its height at each call, so a change in its content is followed. The
    // two fitting methods return this same size, and a width offered from outside is ignored.
    Size intrinsicContentSize() const override {
        return {width_, child_->fittingSizeForWidth(width_).height};
    }
    Size fittingSize() override { return intrinsicContentSize(); }
    Size fittingSizeForWidth(double) override { return intrinsicContentSize(); }
    void layout() override { child_->setFrame(Rect{{0, 0}, intrinsicContentSize()}); }

  private:
    mw::ui::ViewRef child_;
    double width_;
};

} // namespace

// The owner may drop the card, and these actions with it, from inside a hook: each hook runs
// from its own copy.
void FirstRun::Actions::resolve() {
    // resolve and dismiss share this flag, so the first of them wins and the other does nothing.
    // It is set before the hook runs, so a hook that leads back here finds the answer already
    // given. The hook has to be callable, as an empty std::function throws when run.
    if (resolved) return;
    resolved = true;
    // With the offer notNeeded there is nothing to calibrate, so the main button counts as a
    // dismissal.
    std::function<void()> run = offer == Offer::notNeeded ? onDismiss : onCalibrate;
    run();
}

void FirstRun::Actions::dismiss() {
    if (resolved) return;
    resolved = true;
    std::function<void()> run = onDismiss;
    run();
}

FirstRunCard::FirstRunCard(FirstRun::Offer offer, mw::ui::Screen screen, bool displayInstalled,
                           bool correctionOn, int page, mw::ui::WindowServer *server)
    : loginSwitch(std::make_shared<GraphiteSwitch>()),
      careSwitch(std::make_shared<GraphiteSwitch>()),
      doneButton(std::make_shared<GraphiteButton>("", GraphiteButton::Style::primary,
                                                  GraphiteButton::Metrics::setup)),
      offer_(offer), screen_(std::move(screen)), displayInstalled_(displayInstalled),
      correctionOn_(correctionOn) {
    actions.offer = offer;
    // Both switches start on, which matches what writeSwitchesOnce() stores when their page first
    // appears.
    loginSwitch->setOn(true);
    careSwitch->setOn(true);
    // Only the calibrate form has a second page. Page 1 is kept there; any other number, or page 1
    // with another offer, becomes 0.
    page_ = offer == FirstRun::Offer::calibrate && page == 1 ? 1 : 0;
    // The two setup buttons start without titles, which welcomePage() fills in. The other form
    // makes no quiet button, so quiet is tested before use below.
    if (offer == FirstRun::Offer::calibrate) {
        primary = std::make_shared<GraphiteButton>("", GraphiteButton::Style::primary,
                                                   GraphiteButton::Metrics::setup);
        quiet = std::make_shared<GraphiteButton>("", GraphiteButton::Style::ghost,
                                                 GraphiteButton::Metrics::setup);
    } else {
        primary = std::make_shared<GraphiteButton>(words(Words::Key::done),
                                                   GraphiteButton::Style::primary);
    }
    primary->setAction([this](mw::ui::Control &) { primaryPressed(); });
    primary->setKeyEquivalent("\r");
    if (quiet) quiet->setAction([this](mw::ui::Control &) { quietPressed(); });
    doneButton->setAction([this](mw::ui::Control &) { donePressed(); });
    // primary and doneButton both answer Return; they stand on different pages, so one press has
    // one meaning.
    doneButton->setKeyEquivalent("\r");
    loginSwitch->setAction([this](mw::ui::Control &) { setLogin(loginSwitch->isOn()); });
    careSwitch->setAction([this](mw::ui::Control &) { setCare(careSwitch->isOn()); });

    if (offer == FirstRun::Offer::calibrate) {
        std::unique_ptr<SetupWindow> setup = SetupWindow::make(2, server);
        // setup_ only borrows the window, which card_ owns after the move below. The pointer has
        // to be taken first, because the move leaves setup empty.
        setup_ = setup.get();
        setup_->show(page_ == 1 ? menuBarPage() : welcomePage());
        setup_->onBack = [this] { backToWelcome(); };
        card_ = std::move(setup);
    } else {
        mw::ui::Image icon = mainAppIcon();
        // Without an app icon the header shows the menu bar glyph.
        if (icon.isEmpty()) icon = Glyphs::menuBarIcon();
        auto header = std::make_shared<mw::ui::StackView>(
            mw::ui::StackView::Orientation::horizontal,
            std::vector<mw::ui::ViewRef>{
                std::make_shared<ImageBox>(icon, Size{30, 30}),
                std::make_shared<mw::ui::TextField>(words(Words::Key::appName),
                                                    Fonts::system(15, 600), Theme::text1())},
            8);
        auto label = [](Words::Key key) {
            auto l = std::make_shared<mw::ui::TextField>(words(key), Fonts::system(13),
                                                         Theme::text2(), true);
            l->setPreferredMaxLayoutWidth(328);
            return l;
        };
        primary->setHorizontalCompressionResistance(1000);
        auto stack = std::make_shared<mw::ui::StackView>(
            mw::ui::StackView::Orientation::vertical,
            std::vector<mw::ui::ViewRef>{header, label(Words::Key::firstRunExplains),
                                         label(Words::Key::unaffectedDisplay),
                                         std::make_shared<FillWidth>(primary)},
            10, mw::ui::StackView::Alignment::leading);
        card_ = FloatingCard::make(stack, server, 360);
        // Clears this one style bit and keeps the others, so that the card can activate the app.
        card_->setStyleMask(card_->styleMask() & ~mw::ui::StyleMask::nonactivatingPanel);
    }
    card_->setLevel(mw::ui::WindowLevel::floating);
    card_->setCollectionBehavior(576);
    card_->onEscape = [this] { escape(); };
}

// True while the welcome page carries the terms, which is when a press on either of its buttons
// accepts them. The display test must stay the same as the one in welcomePage(), or terms could be
// accepted unseen.
bool FirstRunCard::showsTerms() const {
    return offer_ == FirstRun::Offer::calibrate && page_ == 0 && !displayInstalled_;
}

SetupPage FirstRunCard::welcomePage() {
    primary->setTitle(words(Words::Key::calibrateMenu));
    quiet->setTitle(words(Words::Key::notNow));
    // An installed display decides first, whatever the correction state; without one, the text
    // appears only when correction is on, and otherwise the body is empty.
    std::string body = displayInstalled_ ? words(Words::Key::firstRunWithDisplay)
                       : correctionOn_   ? words(Words::Key::firstRunHow)
                                         : std::string();
    std::optional<std::vector<TermsRun>> terms;
    if (!displayInstalled_) terms = CorVexTerms::noticeRuns();
    // The values are matched to the fields of SetupPage by position, so a change of order there
    // has to be made here and in menuBarPage() too.
    return {std::make_shared<CorvexArtView>(),
            words(Words::Key::firstRunExplains),
            body,
            {quiet, primary},
            0,
            nullptr,
            false,
            terms};
}

SetupPage FirstRunCard::menuBarPage() {
    doneButton->setTitle(words(Words::Key::done));
    return {std::make_shared<MenuBarArtView>(),
            words(Words::Key::livesInMenuBar),
            words(Words::Key::livesInMenuBarBody),
            {doneButton},
            1,
            keepGroup(),
            true,
            std::nullopt};
}

mw::ui::ViewRef FirstRunCard::keepGroup() {
    // The group is built once and used again when the user goes back and returns; a second build
    // would put the same two switches into new rows.
    if (keepGroup_) return keepGroup_;
    auto login =
        std::make_shared<GroupedRow>(GroupedRow::Parts{.titleText = words(Words::Key::login),
                                                       .trailing = {loginSwitch},
                                                       .palette = RowGroupPalette::setup});
    auto care =
        std::make_shared<GroupedRow>(GroupedRow::Parts{.titleText = words(Words::Key::careTitle),
                                                       .subtitleText = words(Words::Key::careIdle),
                                                       .trailing = {careSwitch},
                                                       .palette = RowGroupPalette::setup});
    keepGroup_ = std::make_shared<FixedWidth>(
        std::make_shared<RowGroup>(std::vector<std::shared_ptr<GroupedRow>>{login, care},
                                   RowGroupPalette::setup),
        groupWidth);
    return keepGroup_;
}

// Stores both settings as on at the first sight of the menu bar page, so they agree with the
// switches even if the user touches neither. Later visits must not write: a user who turns login
// off, goes back and returns would otherwise have it turned on again.
void FirstRunCard::writeSwitchesOnce() {
    if (switchesWritten_) return;
    switchesWritten_ = true;
    setLogin(true);
    setCare(true);
}

// The pages can differ in height, so the window is fitted again after each change of page. show()
// passes false, as it places the frame itself afterwards.
void FirstRunCard::fitKeepingTop() {
    FloatingCard::fitToContent(*card_, true);
}

void FirstRunCard::show() {
    // Fitting comes before centring, because the origin is worked out from the final size.
    FloatingCard::fitToContent(*card_, false);
    Rect f = card_->frame();
    f.origin = centredOrigin(screen_.frame, f.size);
    card_->setFrame(f);
    card_->makeKeyAndOrderFront();
    // A card opened straight on the second page has not been through quietPressed(), so the
    // switches are written here.
    if (page_ == 1) writeSwitchesOnce();
}

void FirstRunCard::hide() {
    card_->orderOut();
}

void FirstRunCard::primaryPressed() {
    // Terms are accepted before resolve(), whose hook may drop the card; nothing may touch members
    // after it.
    if (showsTerms()) acceptTerms();
    card_->orderOut();
    actions.resolve();
}

void FirstRunCard::quietPressed() {
    if (!setup_) return;
    // This has to come before page_ becomes 1, since showsTerms() would then be false and the
    // acceptance would be lost.
    if (showsTerms()) acceptTerms();
    page_ = 1;
    setup_->show(menuBarPage());
    fitKeepingTop();
    writeSwitchesOnce();
}

// Leaves actions alone: neither onCalibrate nor onDismiss runs from here.
void FirstRunCard::donePressed() {
    card_->orderOut();
    std::function<void()> done = onDone; // the owner may drop the card from it
    done();
}

// On the second page Escape equals Done. On the first it dismisses without accepting the terms or
// writing the switches.
void FirstRunCard::escape() {
    card_->orderOut();
    if (page_ == 1)
        donePressed();
    else
        actions.dismiss();
}

void FirstRunCard::backToWelcome() {
    if (!setup_) return;
    // page_ goes back to 0 so that Escape and showsTerms() again follow the page on screen. The
    // switches keep their state.
    page_ = 0;
    setup_->show(welcomePage());
    fitKeepingTop();
}

} // namespace corvex
