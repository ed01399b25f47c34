/*
 * Builds the General and Fine-tune panes and the window that switches between them. Each pane
 * makes its views on the first call of `view` and then reuses them; user input leaves through the
 * pane's `actions`, and app state comes in through `update`, which writes it into the controls.
 * `PaneColumn` measures and places its items with one routine, and `fitToPane` turns that
 * measurement into the window's height. The window itself is made on the first `show`, which
 * copies `actions` into both panes, so the owner sets its hooks before then.
 */
#include "main/windows/preferences.h"

#include "main/correction/knob.h"
#include "main/correction/window_levels.h"
#include "main/foundation/dates.h"
#include "main/foundation/glyphs.h"
#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "platform/ui/canvas.h"
#include "platform/ui/path.h"

#include <cmath>
#include <cstdio>

namespace corvex {
namespace {

using mw::ui::Rect;
using mw::ui::Size;

constexpr double kPaneWidth = 560;

std::string words(Words::Key key, const Words::Args &args = {}) {
    return Words::text(key, args);
}

// An id without a matching word key is passed back as its own text, so the lookup never comes up
// empty-handed for an unlisted knob.
const std::vector<Knob> &knobs() {
    return Knob::all([](std::string_view id) {
        std::optional<Words::Key> key = Words::keyForId(id);
        return key ? Words::text(*key) : std::string(id);
    });
}

std::shared_ptr<mw::ui::TextField> notice() {
    auto n = std::make_shared<mw::ui::TextField>(words(Words::Key::pausedDetail),
                                                 Fonts::system(11, 400), Theme::text2(), true);
    // 512 is the 560 pane width less the two 24 insets, the same width `place` gives each item, so
    // the text wraps where the column ends.
    n->setPreferredMaxLayoutWidth(512);
    n->setHorizontalCompressionResistance(250);
    return n;
}

std::shared_ptr<GroupedRow> row(GroupedRow::Parts parts) {
    return std::make_shared<GroupedRow>(std::move(parts));
}

std::shared_ptr<RowSection> section(std::optional<std::string> header,
                                    std::vector<std::shared_ptr<GroupedRow>> rows) {
    return std::make_shared<RowSection>(
        std::move(header), std::make_shared<RowGroup>(std::move(rows), RowGroupPalette::standard));
}

} // namespace

// 0 and 1 are also the tab positions that `build` sets up, because `show` casts a pane straight to
// a tab index. Another number gives nullopt, not a default pane.
std::optional<PreferencesPane> preferencesPaneFrom(int64_t value) {
    if (value == 0) return PreferencesPane::general;
    if (value == 1) return PreferencesPane::fineTune;
    return std::nullopt;
}

PaneDates PaneDates::localised() {
    return {[](Date d) { return Words::shortDateFormatter().string(d); },
            [](Date d) { return Words::longDateFormatter().string(d); },
            [](Date d) { return Dates::shortTime().string(d); },
            [](Date a, Date b) { return Dates::sameDay(a, b); }};
}

// --- column ---

PaneColumn::PaneColumn() : View(Rect::make(0, 0, kPaneWidth, 100), "pane") {
    setFlipped(true);
}

void PaneColumn::add(mw::ui::ViewRef view, double spacingAfter) {
    addSubview(view);
    items_.push_back({std::move(view), spacingAfter});
}

// Measuring and laying out share this walk, so the reported height cannot drift from the real
// positions; `apply` only decides whether frames are written. Two visible items 30 and 40 high,
// the first with 16 after it and no footer, go 20 + 30 + 16 + 40 + 24 = 130. The space after the
// last visible item is dropped.
double PaneColumn::place(bool apply) {
    const double width = kPaneWidth - 48;
    double y = 20;
    bool first = true;
    double lastAfter = 0;
    for (const Item &item : items_) {
        // A hidden item leaves `lastAfter` alone, so the gap before the next visible item is the
        // one asked for by the last visible item above it. With the notice hidden at the top, the
        // first section starts at 20.
        if (item.view->isHidden()) continue;
        if (!first) y += lastAfter;
        first = false;
        double h = item.view->fittingSizeForWidth(width).height;
        if (apply) item.view->setFrame(Rect::make(24, y, width, h));
        y += h;
        lastAfter = item.after;
    }
    if (footer_) {
        // The footer keeps its own size instead of the column width. Its right edge lies at 24 +
        // 512 = 536, so a button 100 wide starts at x 436.
        Size s = footer_->intrinsicContentSize();
        y += 20;
        if (apply) footer_->setFrame(Rect::make(24 + width - s.width, y, s.width, s.height));
        y += s.height;
    }
    return y + 24;
}

Size PaneColumn::fittingSize() {
    return {kPaneWidth, place(false)};
}

void PaneColumn::layout() {
    place(true);
}

// --- small views ---

CalibrationTile::CalibrationTile() : View(Rect::make(0, 0, 28, 28), "calibration tile") {
    setFlipped(true);
}

void CalibrationTile::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    mw::ui::Appearance a = effectiveAppearance();
    canvas.fill(mw::ui::Path::roundedRect(bounds(), 7), Theme::tile()->resolve(a));
    // The 18-point glyph is centred in the 28-point tile: (28 - 18) / 2 = 5. Both colours are
    // resolved while drawing, so they follow the view's current appearance.
    Glyphs::tinted(Glyphs::calibrate(18), Theme::text1()->resolve(a))
        .draw(canvas, Rect::make(5, 5, 18, 18));
}

Readout::Readout() : View(Rect::make(0, 0, 36, 16), "readout") {
    setFlipped(true);
    // High resistance together with high hugging holds the view at its intrinsic 36 width, so the
    // slider beside it does not shift as the number grows or shrinks.
    setHorizontalCompressionResistance(1000);
    setHorizontalHugging(1000);
}

void Readout::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay(true);
}

void Readout::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    mw::ui::Appearance a = effectiveAppearance();
    mw::ui::TextLayout layout(mw::ui::AttributedText::plain(text_, Fonts::monospacedDigits(13),
                                                            Theme::text2()->resolve(a)));
    Size s = layout.size();
    Rect b = bounds();
    canvas.save();
    canvas.concat(mw::ui::flippedContent(b));
    // The x is counted back from the right edge, so digits stay aligned there; text wider than the
    // view gets a negative x and runs out to the left. The y is measured in the flipped-back
    // space: for text 12 high in a 16-high view it is 16 - 2 = 14.
    layout.draw(canvas,
                mw::ui::Point{b.maxX() - s.width, b.height() - (b.height() - s.height) / 2});
    canvas.restore();
}

// --- General ---

GeneralPane::GeneralPane()
    : receiverNotice(notice()), login(std::make_shared<GraphiteSwitch>()),
      care(std::make_shared<GraphiteSwitch>()),
      automaticUpdates(std::make_shared<GraphiteSwitch>()),
      checkNow(std::make_shared<GraphiteButton>(words(Words::Key::updatesCheckNow),
                                                GraphiteButton::Style::secondary)),
      versionLabel(std::make_shared<mw::ui::TextField>("", Fonts::system(13), Theme::text1())),
      lastCheckedLabel(
          std::make_shared<mw::ui::TextField>("", Fonts::system(11), Theme::text2(), true)) {}

// The callbacks hold `this`, so the pane must not move once this has run. They look up `actions`
// when they fire, which lets `build` assign it even if an earlier `update` has already made the
// views.
const std::shared_ptr<PaneColumn> &GeneralPane::view() {
    if (view_) return view_;
    login->setAction([this](mw::ui::Control &) { actions.setLogin(login->isOn()); });
    care->setAction([this](mw::ui::Control &) { actions.setCare(care->isOn()); });
    automaticUpdates->setAction(
        [this](mw::ui::Control &) { actions.setAutomaticUpdates(automaticUpdates->isOn()); });
    checkNow->setAction([this](mw::ui::Control &) { actions.checkForUpdates(); });
    loginSection =
        section(std::nullopt, {row({.titleText = words(Words::Key::login), .trailing = {login}})});
    careSection = section(words(Words::Key::screenRestLabel),
                          {row({.titleText = words(Words::Key::careTitle),
                                .subtitleText = words(Words::Key::careHelp),
                                .trailing = {care}})});
    updatesSection = section(
        words(Words::Key::updatesLabel),
        {row({.titleText = words(Words::Key::updatesAutomatic), .trailing = {automaticUpdates}}),
         row({.titleLabel = versionLabel,
              .subtitleLabel = lastCheckedLabel,
              .trailing = {checkNow}})});
    // Stays hidden until an `update` arrives whose state says updates are shown.
    updatesSection->setHidden(true);
    view_ = std::make_shared<PaneColumn>();
    view_->add(receiverNotice, 16);
    view_->add(loginSection, 20);
    view_->add(careSection, 20);
    view_->add(updatesSection, 20);
    return view_;
}

// No date gives an empty string, which `update` takes as the sign to hide the label. A check made
// today shows just the time; an older one shows day, month and time. `now` and `dates` are
// replaceable members, so the result can be fixed from outside.
std::string GeneralPane::lastCheckedText(const std::optional<Date> &lastChecked) const {
    if (!lastChecked) return {};
    std::string time = dates.shortTime(*lastChecked);
    if (dates.sameDay(*lastChecked, now()))
        return words(Words::Key::updatesCheckedToday, {{"time", time}});
    return words(Words::Key::updatesCheckedOn,
                 {{"date", dates.dayMonth(*lastChecked)}, {"time", time}});
}

void GeneralPane::update(const MenuState &state) {
    // The sections are null until `view` has run, so this call must come before anything below
    // touches them.
    view();
    login->setOn(state.login);
    care->setOn(state.care);
    // Pausing disables the care switch alone in this pane; login and the update controls stay
    // usable.
    care->setEnabled(state.notPaused());
    receiverNotice->setHidden(state.notPaused());
    updatesSection->setHidden(!state.updatesShown);
    automaticUpdates->setOn(state.updatesAutomatic);
    versionLabel->setText(words(Words::Key::updatesVersion, {{"version", state.version}}));
    std::string last = lastCheckedText(state.lastChecked);
    GroupedRow::styleSubtitle(*lastCheckedLabel, last, Theme::text2());
    lastCheckedLabel->setHidden(last.empty());
    view_->setNeedsDisplay(true);
}

// --- Fine-tune ---

FineTunePane::FineTunePane()
    : receiverNotice(notice()), calibrationLine(std::make_shared<mw::ui::TextField>(
                                    "", Fonts::system(11), Theme::text2(), true)),
      calibrate(std::make_shared<GraphiteButton>(words(Words::Key::calibrateAgainMenu),
                                                 GraphiteButton::Style::secondary)),
      reset(std::make_shared<GraphiteButton>(words(Words::Key::reset),
                                             GraphiteButton::Style::secondary)),
      testScreen(std::make_shared<mw::ui::SegmentedControl>(
          std::vector<std::string>{words(Words::Key::off), words(Words::Key::white),
                                   words(Words::Key::grey), words(Words::Key::black)},
          Fonts::system(12))) {}

const std::shared_ptr<PaneColumn> &FineTunePane::view() {
    if (view_) return view_;
    calibrate->setAction([this](mw::ui::Control &) { actions.calibrate(); });
    testScreen->setAction(
        [this](mw::ui::Control &) { actions.showTestScreen(testScreen->selectedSegment()); });
    reset->setAction([this](mw::ui::Control &) { actions.reset(); });
    GroupedRow::styleSubtitle(*calibrationLine, words(Words::Key::roughControls), Theme::text2());
    auto tile = std::make_shared<CalibrationTile>();
    firstSection =
        section(std::nullopt,
                {row({.leadingTile = tile,
                      .titleText = words(Words::Key::calibrationLabel),
                      .subtitleLabel = calibrationLine,
                      .trailing = {calibrate}}),
                 row({.titleText = words(Words::Key::testScreenLabel), .trailing = {testScreen}})});
    std::vector<std::shared_ptr<GroupedRow>> edges, colour;
    // Slider, readout, knob and `state.knobs` are matched by index alone. Both lists start empty
    // and grow together in the loop below, which keeps them the same length.
    sliders.clear();
    readouts.clear();
    const std::vector<Knob> &all = knobs();
    for (size_t i = 0; i < all.size(); ++i) {
        auto slider =
            std::make_shared<GraphiteSlider>(0, all[i].range.lowerBound, all[i].range.upperBound);
        slider->setContinuous(true);
        slider->setToolTip(all[i].help);
        slider->setFrame(Rect::make(0, 0, 200, 18));
        slider->setHorizontalCompressionResistance(1000);
        slider->setHorizontalHugging(1000);
        // `i` is captured by value because the action outlives the loop; the same number later
        // reaches `setKnob` as the knob's index.
        slider->setAction([this, i](mw::ui::Control &) { slid(i); });
        auto readout = std::make_shared<Readout>();
        sliders.push_back(slider);
        readouts.push_back(readout);
        // Knobs 0 to 3 go to the edges section and those from 4 on to colour, so the order of the
        // knob list decides the grouping. Inserting a knob among the first four pushes the fourth
        // into colour.
        auto r = row({.titleText = all[i].title, .trailing = {slider, readout}});
        (i <= 3 ? edges : colour).push_back(r);
    }
    edgesSection = section(words(Words::Key::edgesLabel), edges);
    colourSection = section(words(Words::Key::colourLabel), colour);
    view_ = std::make_shared<PaneColumn>();
    view_->add(receiverNotice, 16);
    view_->add(firstSection, 20);
    view_->add(edgesSection, 20);
    view_->add(colourSection, 20);
    view_->setFooter(reset);
    return view_;
}

void FineTunePane::slid(size_t index) {
    // Before `view` has run there are no sliders, so any index is turned away here. `readouts`
    // needs no check of its own, being as long as `sliders`.
    if (index >= sliders.size()) return;
    double value = sliders[index]->value();
    readouts[index]->setText(knobs()[index].readout(value));
    actions.setKnob(static_cast<int64_t>(index), value);
}

void FineTunePane::update(const MenuState &state) {
    view();
    // Calibrated with a known date gives the dated line, calibrated without one gives the plain
    // line, and uncalibrated gives the rough-controls line. The button's title changes along with
    // it between calibrating again and calibrating.
    if (state.calibrated) {
        std::string line = state.calibratedAt
                               ? words(Words::Key::calibratedControlsDate,
                                       {{"date", dates.dayLongMonth(*state.calibratedAt)}})
                               : words(Words::Key::calibratedControls);
        GroupedRow::styleSubtitle(*calibrationLine, line, Theme::text2());
        calibrate->setTitle(words(Words::Key::calibrateAgainMenu));
    } else {
        GroupedRow::styleSubtitle(*calibrationLine, words(Words::Key::roughControls),
                                  Theme::text2());
        calibrate->setTitle(words(Words::Key::calibrateMenu));
    }
    // The state's test-screen value is used directly as a segment number, so the off, white, grey,
    // black order in the constructor has to match those values.
    testScreen->setSelectedSegment(static_cast<int>(state.testScreen));
    receiverNotice->setHidden(state.notPaused());
    bool usable = state.notPaused();
    calibrate->setEnabled(usable);
    testScreen->setEnabled(usable);
    reset->setEnabled(usable);
    const std::vector<Knob> &all = knobs();
    // Both bounds matter: a state with fewer knobs leaves the remaining sliders at their old
    // values, and one with more has its extra values ignored.
    for (size_t i = 0; i < state.knobs.size() && i < sliders.size(); ++i) {
        sliders[i]->setValue(state.knobs[i]);
        readouts[i]->setText(all[i].readout(state.knobs[i]));
    }
    for (const auto &s : sliders)
        s->setEnabled(usable);
    view_->setNeedsDisplay(true);
}

// --- window ---

class PreferencesWindow::Tabs : public mw::ui::TabViewController {
  public:
    std::function<void(int)> onSelect = [](int) {};
    void didSelect(int index) override { onSelect(index); }
};

PreferencesWindow::PreferencesWindow(mw::DefaultsDomain defaults, mw::ui::WindowServer *server)
    : defaults_(std::move(defaults)), server_(server), tabs_(std::make_unique<Tabs>()) {}

PreferencesWindow::~PreferencesWindow() {
    // The window is a member and is destroyed after this body, so the delegate is cleared first to
    // stop it calling back into an object that is being torn down.
    if (window_) window_->setDelegate(nullptr);
}

mw::ui::TabViewController &PreferencesWindow::tabs() const {
    return *tabs_;
}

void PreferencesWindow::build() {
    // These are copies: replacing a hook in the window's own `actions` after this point does not
    // reach the panes.
    general_.actions = actions;
    fineTune_.actions = actions;
    tabs_->setItems({{words(Words::Key::general), Glyphs::settings(), general_.view()},
                     {words(Words::Key::fineTune), Glyphs::sliders(), fineTune_.view()}});
    // Connected after `setItems`, so a selection made while the tabs are being filled is not
    // stored as the user's choice.
    tabs_->onSelect = [this](int index) { selected(index); };
    using namespace mw::ui;
    window_ = std::make_unique<Window>(Rect::make(0, 0, kPaneWidth, 300),
                                       StyleMask::titled | StyleMask::closable, server_);
    background_.emplace(*window_, Theme::window());
    window_->setTitlebarAppearsTransparent(true);
    // `window_` owns the window and `show` brings the same one back, so closing must not free it.
    window_->setReleasedWhenClosed(false);
    window_->setDelegate(this);
    window_->setCollectionBehavior(CollectionBehavior::moveToActiveSpace |
                                   CollectionBehavior::fullScreenAuxiliary);
    window_->setContentView(tabs_->view());
    restoreFrame();
}

std::string PreferencesWindow::frameKey() {
    return std::string("NSWindow Frame ").append(autosaveName);
}

void PreferencesWindow::saveFrame() {
    if (!window_) return;
    Rect f = window_->frame();
    char text[128];
    // Writes origin and size as whole points, for example "200 300 560 400", the four-number form
    // `restoreFrame` reads.
    std::snprintf(text, sizeof text, "%.0f %.0f %.0f %.0f", f.minX(), f.minY(), f.width(),
                  f.height());
    defaults_.set(frameKey(), mw::DefaultsValue(std::string(text)));
}

void PreferencesWindow::restoreFrame() {
    std::optional<mw::DefaultsValue> v = defaults_.get(frameKey());
    const std::string *text = v ? v->asString() : nullptr;
    double x, y, w, h;
    // A missing value, one that is not text, or fewer than four numbers leaves the frame as it is.
    if (!text || std::sscanf(text->c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) != 4) return;
    // `%lf` also accepts "nan" and "inf", so an origin that parsed still has to be finite and
    // within a million points.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) return;
    // Only the place is taken back: the size always follows the pane.
    Rect f = window_->frame();
    // With y pointing up, the stored top edge is y + h. From "200 300 560 400" that is 700, and a
    // window now 328 high gets y 372, so the top stays put while the height differs.
    window_->setFrame(Rect::make(x, y + h - f.height(), f.width(), f.height()));
}

// Records the tab as the one to reopen. While the window is not built it returns early and stores
// nothing.
void PreferencesWindow::selected(int index) {
    if (!window_) return;
    if (index >= 0 && index < int(tabs_->items().size()))
        window_->setTitle(tabs_->items()[size_t(index)].label);
    defaults_.set(paneKey, mw::DefaultsValue(int64_t{index}));
    fitToPane();
}

void PreferencesWindow::fitToPane() {
    int index = tabs_->selectedIndex();
    if (!window_ || index < 0) return;
    const mw::ui::ViewRef &pane = tabs_->items()[size_t(index)].view;
    if (!pane) return;
    // Pending layout is settled before measuring, since the height wanted depends on what the pane
    // holds now.
    pane->layoutSubtreeIfNeeded();
    Size fit = pane->fittingSize();
    Rect content =
        Rect::make(0, 0, fit.width, fit.height + mw::ui::TabViewController::toolbarHeight);
    Rect f = window_->frameRectForContentRect(content);
    Rect old = window_->frame();
    // Origins are at the bottom left, so holding the top still means moving the bottom: with the
    // top at 700, growing from 400 to 500 high takes y from 300 to 200.
    window_->setFrame(Rect::make(old.minX(), old.maxY() - f.height(), f.width(), f.height()));
    tabs_->view()->layoutSubtreeIfNeeded();
}

void PreferencesWindow::show(std::optional<PreferencesPane> pane) {
    int64_t wanted = 0;
    if (pane) {
        wanted = static_cast<int64_t>(*pane);
    } else if (std::optional<mw::DefaultsValue> v = defaults_.get(paneKey)) {
        // A stored value of another type falls back to 0, the General tab.
        const int64_t *n = std::get_if<int64_t>(&v->value);
        wanted = n ? *n : 0;
    }
    // The tabs have no items until `build` has run, so the range check below must come after it.
    // An index outside the range leaves the current tab selected.
    if (!window_) build();
    if (wanted >= 0 && wanted != tabs_->selectedIndex() &&
        wanted < static_cast<int64_t>(tabs_->items().size()))
        tabs_->setSelectedIndex(static_cast<int>(wanted));
    int selected = tabs_->selectedIndex();
    // Set here as well as in `selected`, because no selection takes place when the wanted tab is
    // already the current one.
    window_->setTitle(selected >= 0 ? tabs_->items()[size_t(selected)].label : std::string());
    fitToPane();
    // A window already on screen keeps its place. Otherwise it is centred in the main screen's
    // visible area and rounded to whole points, after `fitToPane` so that the final size is used.
    if (!window_->isVisible()) {
        if (std::optional<mw::ui::Screen> screen = server_ ? server_->mainScreen() : std::nullopt) {
            Rect f = window_->frame();
            f.origin = {std::round(screen->visibleFrame.midX() - f.width() / 2),
                        std::round(screen->visibleFrame.midY() - f.height() / 2)};
            window_->setFrame(f);
        }
    }
    presentWindow(*window_);
}

// Works before the first `show`, since each pane makes its own views. A window out of sight is not
// refitted here; `show` does that when it opens.
void PreferencesWindow::update(const MenuState &state) {
    general_.update(state);
    fineTune_.update(state);
    if (window_ && window_->isVisible()) fitToPane();
}

void PreferencesWindow::raiseAboveOverlay(bool above) {
    if (window_) window_->setLevel(above ? kUnderOverlayLevel : mw::ui::WindowLevel::normal);
}

void PreferencesWindow::windowWillClose(mw::ui::Window &) {
    // The frame is stored before the owner's hook runs, so nothing the hook does to the window can
    // change what is saved.
    saveFrame();
    onClose();
}

void PreferencesWindow::close() {
    if (window_) window_->performClose();
}

bool PreferencesWindow::isKey() const {
    return window_ && window_->isKeyWindow();
}

bool PreferencesWindow::isVisible() const {
    return window_ && window_->isVisible();
}

} // namespace corvex
