/*
 * Builds the drop-down panel once, then changes it only through its state. build() creates every
 * view and the window, update() stores a state and sets texts and visibility from it, and show()
 * measures and places the window. Controls call small handlers that pass the wish on through
 * `actions`; they do not change the stored state, which moves only when the app calls update()
 * again. All ways of closing end in close(), which also stamps the time toggle() compares with.
 * Callbacks hold a weak reference to `alive_` and do nothing once the panel is gone.
 */
#include "main/app/menu_panel.h"

#include "main/app/panel_placement.h"
#include "main/app/panel_stack.h"
#include "main/app/separator_line.h"
#include "main/foundation/glyphs.h"
#include "main/foundation/system_version.h"
#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "main/probes/screen_capture_ask.h"
#include "platform/ui/canvas.h"

#include <chrono>
#include <limits>

namespace corvex {

using mw::ui::Rect;
using mw::ui::TextField;
using Axis = PanelStack::Axis;
using Status = MenuState::Status;
using K = Words::Key;

namespace {

// The two widths differ by 32: the calibration row's 8 pt spacing and 24 pt for the tile. A text
// that loses its tile has to move from 224 to 256, as update() does when paused.
constexpr double kCalibrationWidth = 224; // beside the tile
constexpr double kBlockWidth = 256;       // a block's whole inner width

std::shared_ptr<TextField> label(mw::ui::Font font, const Theme::Ref &colour, bool wraps,
                                 double preferredWidth = 0) {
    auto l = std::make_shared<TextField>("", std::move(font), colour, wraps);
    l->setPreferredMaxLayoutWidth(preferredWidth);
    // Both priorities are low so that labels give way, while the switch and the icons beside them
    // are set to 1000 and keep their size.
    l->setHorizontalCompressionResistance(250);
    l->setHorizontalHugging(250);
    return l;
}

// The text styles of the panel.
void titleStyle(TextField &l, std::string text, double width) {
    l.setFont(Fonts::system(13, 600));
    l.setTextColour(Theme::text1());
    l.setLineHeight(std::nullopt);
    // Passed anew on each call because the same field changes its wrapping width: calibrationTitle
    // uses 256 without the tile and 224 beside it.
    l.setPreferredMaxLayoutWidth(width);
    l.setText(std::move(text));
}
void detailStyle(TextField &l, std::string text, double width) {
    l.setFont(Fonts::system(11, 600));
    l.setTextColour(Theme::text2());
    l.setLineHeight(std::nullopt);
    l.setPreferredMaxLayoutWidth(width);
    l.setText(std::move(text));
}
void noteStyle(TextField &l, std::string text, double width) {
    l.setFont(Fonts::system(12));
    l.setTextColour(Theme::text2());
    l.setLineHeight(16);
    l.setPreferredMaxLayoutWidth(width);
    l.setText(std::move(text));
}

// The app's icon: the menu-bar icon in the primary text colour (the app has no icon of its own).
mw::ui::ViewRef appIcon(double side) {
    auto v = mw::ui::View::make(Rect::make(0, 0, side, side), "appIcon");
    // A raw pointer, because the callback is stored in the view itself: an owning one would form a
    // cycle and keep the view alive for good. The colour is resolved at each draw, so the icon
    // follows a change of appearance.
    mw::ui::View *raw = v.get();
    v->setDrawCallback([raw](mw::ui::Canvas &canvas, const Rect &) {
        Glyphs::menuBarIcon().draw(canvas, raw->bounds(), 1,
                                   Theme::text1()->resolve(raw->effectiveAppearance()));
    });
    v->setHorizontalHugging(1000);
    v->setHorizontalCompressionResistance(1000);
    return v;
}

// `fills` may be shorter than `views`; what lies past its end counts as true. With {false, true}
// only the first view gets false, and an empty list gives true throughout.
std::shared_ptr<PanelStack> column(double spacing, std::vector<mw::ui::ViewRef> views,
                                   std::vector<bool> fills = {}) {
    auto s = std::make_shared<PanelStack>(Axis::vertical, spacing);
    for (size_t i = 0; i < views.size(); ++i)
        s->add(views[i], i < fills.size() ? fills[i] : true);
    return s;
}

std::shared_ptr<PanelStack> row(double spacing, std::vector<mw::ui::ViewRef> views,
                                EdgeInsets insets = {}) {
    auto s = std::make_shared<PanelStack>(Axis::horizontal, spacing, insets);
    for (auto &v : views)
        s->add(v);
    return s;
}

} // namespace

// build() has to come first, since update() writes to the views it makes, and the application's
// callbacks are added last, when the window they ask about exists. Closing time starts at minus
// infinity so that the first toggle is never taken for one that follows a close.
MenuPanel::MenuPanel(mw::ui::WindowServer *server, MenuPanelServices services)
    : server_(server), services_(std::move(services)),
      closedAt_(-std::numeric_limits<double>::infinity()) {
    build();
    update(state_);
    if (mw::ui::Application *app = services_.application) {
        std::weak_ptr<bool> alive = alive_;
        // Losing the focus is treated like losing key status. The notice is ignored while the
        // panel is hidden, so it does not reset the views for nothing.
        observer_ = app->addObserver([this, alive](mw::ui::Application::Notice n) {
            if (alive.expired() || n != mw::ui::Application::Notice::didResignActive) return;
            if (isShown()) windowDidResignKey();
        });
        monitor_ = app->addLocalMonitor(
            {mw::ui::Event::Type::leftMouseDown, mw::ui::Event::Type::mouseMoved},
            [this, alive](const mw::ui::Event &e) -> std::optional<mw::ui::Event> {
                // Events are handed back unchanged on each path, so watching them here does not
                // keep them from the window they are meant for.
                if (alive.expired() || !isShown()) return e;
                if (e.type == mw::ui::Event::Type::mouseMoved) {
                    // A move over another window, or over none, passes nullopt; that clears the
                    // highlight of a row the pointer has left without a further move inside the
                    // card.
                    MenuRow::trackPointer(
                        *card_->contentView(),
                        e.window == card_.get() ? std::optional(e.locationInWindow) : std::nullopt);
                } else if (e.window && e.window != card_.get() && e.window->canBecomeKeyWindow()) {
                    windowDidResignKey(); // the click makes that window key
                }
                return e;
            });
    }
}

// The application can outlive the panel, so both registrations are taken back with the ids it gave
// out. Without an application nothing was registered and there is nothing to undo.
MenuPanel::~MenuPanel() {
    if (mw::ui::Application *app = services_.application) {
        app->removeObserver(observer_);
        app->removeMonitor(monitor_);
    }
    outsideClicks_.reset();
}

// The fallback is a steady clock, so setting the system time cannot stretch or shorten the quiet
// time after a close.
double MenuPanel::now() const {
    if (services_.now) return services_.now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool MenuPanel::thirteen() const {
    return services_.macOS13OrLater ? services_.macOS13OrLater() : isMacOS13OrLater();
}

void MenuPanel::build() {
    std::weak_ptr<bool> alive = alive_;
    // Wraps a handler as a control action. views() gives out shared pointers, so a control may
    // live longer than the panel; the weak token then turns its action into nothing instead of a
    // call on a dead object.
    auto guarded = [this, alive](void (MenuPanel::*act)()) {
        return [this, alive, act](mw::ui::Control &) {
            if (!alive.expired()) (this->*act)();
        };
    };

    // Header.
    v_.enabledSwitch = std::make_shared<GraphiteSwitch>();
    v_.enabledSwitch->setAction(guarded(&MenuPanel::enabledChanged));
    v_.enabledSwitch->setHorizontalHugging(1000);
    v_.enabledSwitch->setHorizontalCompressionResistance(1000);
    v_.dot = std::make_shared<StatusDot>();
    v_.statusLine = label(Fonts::system(11), Theme::text2(), false);
    // Between the labels' 250 and the switch's 1000: a long status yields before the switch does,
    // but later than an ordinary label would.
    v_.statusLine->setHorizontalCompressionResistance(740);
    auto name = label(Fonts::system(13, 700), Theme::text1(), false);
    name->setText(Words::text(K::appName));
    auto dotAndStatus = row(5, {v_.dot, v_.statusLine});
    auto texts = column(2, {name, dotAndStatus}, {false, true});
    auto header = row(8, {appIcon(22), texts, v_.enabledSwitch}, {0, 2, 0, 2});

    // Calibration.
    v_.calibrationTile = std::make_shared<GlyphTile>(Glyphs::calibrate(18), 18);
    v_.calibrationTitle = label(Fonts::system(13, 600), Theme::text1(), true, kCalibrationWidth);
    v_.calibrationDetail = label(Fonts::system(11, 600), Theme::text2(), true, kCalibrationWidth);
    v_.roughDetail = label(Fonts::system(12), Theme::text2(), true, kBlockWidth);
    v_.calibrateAgain = std::make_shared<GraphiteButton>(Words::text(K::calibrateAgainMenu),
                                                         GraphiteButton::Style::secondary,
                                                         GraphiteButton::Metrics::panel);
    v_.calibrateFirst = std::make_shared<GraphiteButton>(Words::text(K::calibrateMenu),
                                                         GraphiteButton::Style::primary,
                                                         GraphiteButton::Metrics::panel);
    // Both buttons start the same calibration and differ in title and style only. update() shows
    // one or the other, or neither while paused.
    for (auto &b : {v_.calibrateFirst, v_.calibrateAgain}) {
        b->setAction(guarded(&MenuPanel::calibrate));
        b->setHorizontalCompressionResistance(1000);
    }
    auto calibrationTexts = column(2, {v_.calibrationTitle, v_.calibrationDetail});
    auto calibrationRow = row(8, {v_.calibrationTile, calibrationTexts});
    v_.calibrationBlock = std::make_shared<BlockView>();
    v_.calibrationBlock->embed(
        column(8, {calibrationRow, v_.roughDetail, v_.calibrateFirst, v_.calibrateAgain}));

    // Screen recording.
    v_.captureTitle = label(Fonts::system(13, 600), Theme::text1(), true, kBlockWidth);
    v_.captureDetail = label(Fonts::system(12), Theme::text2(), true, kBlockWidth);
    v_.captureButton = std::make_shared<GraphiteButton>("", GraphiteButton::Style::primary,
                                                        GraphiteButton::Metrics::panel);
    v_.captureButton->setAction(guarded(&MenuPanel::capturePressed));
    v_.captureBlock = std::make_shared<BlockView>();
    v_.captureBlock->embed(column(8, {v_.captureTitle, v_.captureDetail, v_.captureButton}));
    v_.captureBlock->setHidden(true);

    // Screen rest.
    std::string careTitle = Words::text(K::careTitle);
    v_.careToggle = std::make_shared<RoundToggle>(careTitle);
    v_.careToggle->setAction(guarded(&MenuPanel::careChanged));
    v_.careTitle = label(Fonts::system(13), Theme::text1(), true, kCalibrationWidth);
    v_.careTitle->setText(careTitle);
    v_.careNote = label(Fonts::system(11), Theme::text2(), true, kCalibrationWidth);
    auto careTexts = column(2, {v_.careTitle, v_.careNote});
    auto careRow = row(10, {v_.careToggle, careTexts}, {0, 8, 0, 8});
    v_.careRow = careRow;

    // A ready update.
    v_.updateTitle = label(Fonts::system(13, 600), Theme::text1(), false);
    v_.updateDetail = label(Fonts::system(12), Theme::text2(), true, kBlockWidth);
    noteStyle(*v_.updateDetail, Words::text(K::updateReadyDetail), kBlockWidth);
    v_.installUpdate = std::make_shared<GraphiteButton>(Words::text(K::installAndRelaunch),
                                                        GraphiteButton::Style::primary,
                                                        GraphiteButton::Metrics::panel);
    v_.installUpdate->setAction(guarded(&MenuPanel::installReadyUpdate));
    v_.updateBlock = std::make_shared<BlockView>();
    v_.updateBlock->embed(
        column(8, {row(8, {appIcon(24), v_.updateTitle}), v_.updateDetail, v_.installUpdate}));
    v_.updateBlock->setHidden(true);

    // The separator and the rows.
    auto separator = std::make_shared<PanelStack>(Axis::vertical, 0, EdgeInsets{0, 4, 0, 4});
    separator->add(std::make_shared<SeparatorLine>());
    // Closes before calling out, so the panel is already hidden when the preferences open. The
    // action is called through a copy, which lets its handler replace `actions` while it runs.
    // This row names a pane; the Settings row passes nullopt and leaves the choice to the handler.
    v_.fineTuneRow =
        std::make_shared<MenuRow>(Words::text(K::fineTuneMenu), std::nullopt, [this, alive] {
            if (alive.expired()) return;
            close();
            auto open = actions.openPreferences;
            open(PreferencesPane::fineTune);
        });
    v_.preferencesRow =
        std::make_shared<MenuRow>(Words::menuSettingsTitle(thirteen()), "⌘,", [this, alive] {
            if (alive.expired()) return;
            close();
            auto open = actions.openPreferences;
            open(std::nullopt);
        });
    // Unlike the two rows above, this one leaves the panel open and goes straight to the service,
    // which may be absent.
    v_.quitRow = std::make_shared<MenuRow>(Words::text(K::quit), "⌘Q", [this, alive] {
        if (alive.expired() || !services_.terminate) return;
        auto quit = services_.terminate;
        quit();
    });

    stack_ = std::make_shared<PanelStack>(Axis::vertical, 8, EdgeInsets{12, 10, 10, 10});
    stack_->setFixedWidth(width);
    std::vector<mw::ui::ViewRef> rows{header,         v_.calibrationBlock, v_.captureBlock,
                                      v_.careRow,     v_.updateBlock,      separator,
                                      v_.fineTuneRow, v_.preferencesRow,   v_.quitRow};
    for (auto &v : rows)
        stack_->add(v);
    // The stack's own spacing is 8. Each call here overrides the gap below one view; the three
    // menu rows get 0 so that they touch and the pointer crosses no dead strip between them. The
    // gap below the calibration block is set in update(), as it depends on the state.
    stack_->setSpacingAfter(v_.captureBlock.get(), 8);
    stack_->setSpacingAfter(v_.careRow.get(), 12);
    stack_->setSpacingAfter(v_.updateBlock.get(), 8);
    stack_->setSpacingAfter(separator.get(), 4);
    for (auto *r : {v_.fineTuneRow.get(), v_.preferencesRow.get(), v_.quitRow.get()})
        stack_->setSpacingAfter(r, 0);

    // The window.
    card_ = std::make_unique<PanelWindow>(Rect::make(0, 0, width, 100),
                                          mw::ui::StyleMask::nonactivatingPanel, server_);
    FloatingCard::setUpWindow(*card_);
    card_->setTitle(Words::text(K::appName)); // what assistive tools and the desktop read
    auto surface = std::make_shared<PanelSurface>(Rect::make(0, 0, width, 100));
    surface->pin(stack_, {0, 0, 0, 0}, width);
    card_->setContentView(surface);
    surface->layoutSubtreeIfNeeded();
}

// close() passes `state_` itself, so `state` and `state_` can be the same object; nothing here may
// clear or move from `state_` while `state` is still read.
void MenuPanel::update(const MenuState &state) {
    state_ = state;
    v_.enabledSwitch->setOn(state.enabled);
    v_.statusLine->setText(Words::menuStatus(state.status));
    // Only paused and off have a dot of their own; any other status shows as on.
    v_.dot->setKind(state.status == Status::paused ? StatusDot::Kind::paused
                    : state.status == Status::off  ? StatusDot::Kind::off
                                                   : StatusDot::Kind::on);

    bool paused = state.status == Status::paused;
    // Sets the flag both ways, so a field hidden earlier comes back as soon as it has text.
    auto hideWhenEmpty = [](TextField &l) { l.setHidden(l.text().empty()); };
    // Each of the three cases sets the hidden flag of the tile, both detail fields and both
    // buttons. Keep that complete when adding a view or a case: the views are reused, and a flag
    // left out would carry over from the previous state.
    if (paused) {
        v_.calibrationTile->setHidden(true);
        titleStyle(*v_.calibrationTitle, Words::text(K::receiverCorrecting), kBlockWidth);
        v_.calibrationDetail->setText("");
        v_.calibrationDetail->setHidden(true);
        noteStyle(*v_.roughDetail, Words::menuCalibrationNote(state), kBlockWidth);
        hideWhenEmpty(*v_.roughDetail);
        v_.calibrateFirst->setHidden(true);
        v_.calibrateAgain->setHidden(true);
    } else {
        v_.calibrationTile->setHidden(false);
        if (state.calibrated) {
            // A calibration can be known without its date; the title then says only that it was
            // done.
            std::string title =
                state.calibratedAt
                    ? Words::text(
                          K::calibratedDate,
                          {{"date", Words::shortDateFormatter().string(*state.calibratedAt)}})
                    : Words::text(K::calibrated);
            titleStyle(*v_.calibrationTitle, std::move(title), kCalibrationWidth);
            detailStyle(*v_.calibrationDetail, Words::menuCalibrationNote(state),
                        kCalibrationWidth);
            hideWhenEmpty(*v_.calibrationDetail);
            v_.roughDetail->setText("");
            v_.roughDetail->setHidden(true);
            v_.calibrateAgain->setHidden(false);
            v_.calibrateFirst->setHidden(true);
        } else {
            titleStyle(*v_.calibrationTitle, Words::text(K::notCalibrated), kCalibrationWidth);
            v_.calibrationDetail->setText("");
            v_.calibrationDetail->setHidden(true);
            noteStyle(*v_.roughDetail, Words::menuCalibrationNote(state), kBlockWidth);
            hideWhenEmpty(*v_.roughDetail);
            v_.calibrateFirst->setHidden(false);
            v_.calibrateAgain->setHidden(true);
        }
    }

    // The offer is held back while paused. The texts are fetched only when the block will show,
    // and of the copy's lines just the first is used, or an empty note if there are none.
    bool capture = state.offersCapture && !paused;
    if (capture) {
        ScreenCaptureAsk::Copy copy = ScreenCaptureAsk::makeCopy(thirteen());
        titleStyle(*v_.captureTitle, copy.title, kBlockWidth);
        noteStyle(*v_.captureDetail, copy.lines.empty() ? std::string() : copy.lines.front(),
                  kBlockWidth);
        v_.captureButton->setTitle(copy.open);
    }
    v_.captureBlock->setHidden(!capture);

    v_.careRow->setHidden(paused);
    // Pausing hides the capture, care and update parts below, so the separator comes next and the
    // gap narrows from 12 to 8.
    stack_->setSpacingAfter(v_.calibrationBlock.get(), paused ? 8 : 12);
    v_.careToggle->setOn(state.care);
    v_.careNote->setText(Words::menuCareNote(state));

    // updateReady holds the version; it is read only when set, and the title is emptied otherwise.
    v_.updateBlock->setHidden(paused || !state.updateReady);
    v_.updateTitle->setText(
        state.updateReady ? Words::text(K::updateReadyTitle, {{"version", *state.updateReady}})
                          : std::string());
    // A hidden panel needs no refit, because show() measures the content afresh.
    if (isShown()) refit();
}

void MenuPanel::refit() {
    FloatingCard::fitToContent(*card_, true);
    card_->contentView()->layoutSubtreeIfNeeded();
    card_->setNeedsDisplay();
}

void MenuPanel::toggle(mw::ui::Point anchor) {
    if (isShown()) {
        close();
        return;
    }
    // Closed at 10.0 s, a toggle at 10.2 s does nothing and one at 10.4 s shows the panel. On the
    // first toggle the difference is infinite, so it passes.
    if (now() - closedAt_ > toggleQuiet) show(anchor);
}

// Skips the quiet time, which only toggle() checks. The content is laid out and measured first, as
// the placement needs the final size. Without a server the placement gets an empty list of
// screens.
void MenuPanel::show(mw::ui::Point anchor) {
    const mw::ui::ViewRef &content = card_->contentView();
    content->layoutSubtreeIfNeeded();
    mw::ui::Size size = content->fittingSize();
    Rect old = card_->frame();
    card_->setFrame(Rect::make(old.minX(), old.minY(), size.width, size.height), false);
    card_->invalidateShadow();
    std::vector<mw::ui::Screen> screens =
        server_ ? server_->screens() : std::vector<mw::ui::Screen>{};
    card_->setFrame(PanelPlacement::frameFor(anchor, size, screens), true);
    content->layoutSubtreeIfNeeded();
    card_->makeKeyAndOrderFront();
    // Leaves no control focused when the panel appears.
    card_->makeFirstResponder(nullptr);
    // One watch per showing: a second show() on an open panel keeps the running one, and close()
    // drops it so that the next show() starts a new one.
    if (services_.outsideClicks && !outsideClicks_) {
        std::weak_ptr<bool> alive = alive_;
        outsideClicks_ = services_.outsideClicks([this, alive](mw::ui::Point p) {
            if (!alive.expired()) outsidePress(p);
        });
    }
}

void MenuPanel::outsidePress(mw::ui::Point p) {
    // The point and the window's frame must be in the same coordinates. A press inside the card is
    // left to its controls.
    if (isShown() && !card_->frame().contains(p)) close();
}

void MenuPanel::close() {
    // Done even if the panel is already hidden: it puts the controls back to the stored state, so
    // a switch that was flipped but never confirmed by an update does not keep its wrong position.
    update(state_);
    // A repeated close ends here, so it neither calls onClose again nor moves closedAt_, which
    // would lengthen the quiet time.
    if (!isShown()) return;
    outsideClicks_.reset();
    closedAt_ = now();
    // onClose runs through a copy, so it may be replaced from within, and before the window goes:
    // isShown() is still true inside it.
    auto closed = onClose;
    if (closed) closed();
    card_->orderOut();
}

bool MenuPanel::isShown() const {
    return card_ && card_->isVisible();
}

// Sends the switch's new position but leaves `state_` alone. The app answers with update(); until
// then a close() turns the switch back.
void MenuPanel::enabledChanged() {
    auto set = actions.setEnabled;
    set(v_.enabledSwitch->isOn());
}

void MenuPanel::careChanged() {
    auto set = actions.setCare;
    set(v_.careToggle->isOn());
}

// Leaves the panel open, unlike calibrate() and capturePressed(), so later states can still be
// seen in it.
void MenuPanel::installReadyUpdate() {
    auto install = actions.installUpdate;
    install();
}

void MenuPanel::calibrate() {
    close();
    auto run = actions.calibrate;
    run();
}

void MenuPanel::capturePressed() {
    // The method is public and can be called while its button is hidden; without an offer it
    // neither closes the panel nor asks.
    if (!state_.offersCapture) return;
    close();
    auto ask = actions.askScreenCapture;
    ask();
}

// Called directly by both application callbacks from the constructor, for a lost focus and for a
// click that makes another window key.
void MenuPanel::windowDidResignKey() {
    close();
}

} // namespace corvex
