/*
 * Lays out and draws the preferences window's views and switches its tabs. The rows measure their
 * text at the width left beside a pill or button, report a height from that and place their
 * children with the same figures. Since those widths come from the current bounds, the pane gives
 * each item its width before asking for its height, then sets the final frame and lays out the
 * nested rows. The tab switcher picks one motion policy and hands it to the fade and to the
 * owner's window fit, around a switch that itself stands still.
 */
#include "receiver/uikit/prefs_views.h"

#include "platform/ui/animation.h"
#include "platform/ui/canvas.h"
#include "receiver/uikit/controls.h"
#include "receiver/uikit/motion/motion_effects.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/uikit/palette.h"
#include "receiver/uikit/rows.h"

#include <cmath>

using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::Font;
using mw::ui::Path;
using mw::ui::Rect;
using mw::ui::Size;
using mw::ui::ViewRef;

namespace {

// The rows' side padding; the 28 in the width sums below is both sides together.
constexpr double kSide = 14;

// Without a positive intrinsic width the view's whole current size is used; with a width but no
// height only the height comes from the bounds. The negated tests treat a NaN as missing.
Size statedSize(const mw::ui::View &v) {
    Size s = v.intrinsicContentSize();
    if (!(s.width > 0))
        s = v.bounds().size;
    else if (!(s.height > 0))
        s.height = v.bounds().height();
    return {std::max(0.0, mw_uikit_finite(s.width)), std::max(0.0, mw_uikit_finite(s.height))};
}

std::shared_ptr<mw::ui::TextField> label(std::string text, Font font, int colour, bool wraps) {
    auto f =
        std::make_shared<mw::ui::TextField>(std::move(text), font, mw_ui_colour(colour), wraps);
    f->setFlipped(true);
    return f;
}

} // namespace

// --- thumbnail ---

PrefsThumb::PrefsThumb() : View(Rect::make(0, 0, 89, 52.25), "thumb") {
    setFlipped(true);
}

void PrefsThumb::drawRect(Canvas &canvas, const Rect &) {
    Rect b = bounds();
    // Leaves a bezel of 2.5 points: 89 × 52.25 becomes a screen of 84 × 47.25, the figures the
    // header row counts with.
    Rect inner = b.insetBy(2.5, 2.5);
    canvas.fill(Path::roundedRect(b, 6.5), Colour::hex(0x1A1714));
    canvas.save();
    canvas.clip(Path::roundedRect(inner, 4));
    canvas.fillRect(inner, Colour::hex(0x0A0806));
    // A warm glow rising from below the screen's bottom edge to about its middle; the
    // gradient's last colour continues beyond radius 1.
    mw::ui::Affine glow =
        mw::ui::Affine::scale(0.6 * inner.width(), 0.7 * inner.height())
            .then(mw::ui::Affine::translation(inner.minX() + 0.5 * inner.width(),
                                              inner.minY() + 1.2 * inner.height()));
    // Maps the unit circle to an ellipse. At the stated size its radii are 50.4 and about 33.1 and
    // its centre is (44.5, 59.2), so its top lies near y = 26, half way down the thumbnail.
    canvas.concat(glow);
    // Drawing now happens in the circle's coordinates, so the screen's rectangle is taken back
    // through the inverse to cover exactly the same area.
    canvas.fill(Path::rect(glow.inverted().apply(inner)),
                mw::ui::Gradient::radial({0, 0}, 1,
                                         {{0, Colour::hex(0xFFB067)},
                                          {0.4, Colour::hex(0xC9561F)},
                                          {0.75, Colour::hex(0x2A1610)},
                                          {1, Colour::hex(0x0A0806)}}));
    // Undoes both the clip and the glow's transform.
    canvas.restore();
}

// --- header row ---

Font PrefsHeaderRow::nameFont() {
    return Font::system(14, mw::ui::FontWeight::semibold);
}
Font PrefsHeaderRow::lineFont() {
    return Font::system(11);
}

PrefsHeaderRow::PrefsHeaderRow(std::string name, std::string line, std::shared_ptr<MVPill> pill)
    : View(Rect{}, "header row"), thumb_(std::make_shared<PrefsThumb>()),
      name_(label(std::move(name), nameFont(), MW_UI_TEXT1, false)),
      line_(label(std::move(line), lineFont(), MW_UI_TEXT2, true)), pill_(std::move(pill)) {
    setFlipped(true);
    addSubview(thumb_);
    addSubview(name_);
    addSubview(line_);
    if (pill_) addSubview(pill_);
}

double PrefsHeaderRow::textWidth() const {
    double pillShare = pill_ ? statedSize(*pill_).width + 14 : 0;
    // Takes off both sides, the 84-point screen and the 14-point gap after it. A row 572 wide with
    // an 80-point pill leaves 572 − 28 − 84 − 14 − 94 = 352. The minimum of 1 covers a row that
    // has no width yet.
    return std::max(1.0, mw_uikit_finite(bounds().width()) - 28 - 84 - 14 - pillShare);
}

double PrefsHeaderRow::nameHeight() const {
    // Measured with 0 in place of a width, so unlike the line's height this does not depend on the
    // row's width or the pill.
    return std::ceil(mw_uikit_finite(measure_(name_->text(), nameFont(), 0, 0).height));
}

double PrefsHeaderRow::lineHeight() const {
    return std::ceil(mw_uikit_finite(measure_(line_->text(), lineFont(), textWidth(), 0).height));
}

Size PrefsHeaderRow::intrinsicContentSize() const {
    // The taller of the screen and the text block, plus 24 of padding. With a name of 17 and a
    // line of 14 the text needs 33, so the screen decides: 47.25 + 24 rounds up to 72.
    return {noIntrinsicMetric, std::ceil(std::max(47.25, nameHeight() + 2 + lineHeight()) + 24)};
}

void PrefsHeaderRow::layout() {
    const double W = bounds().width(), H = bounds().height();
    // The screen, not the bezel, keeps to the 14-point margin and is centred, so the frame starts
    // 2.5 points further out on both axes.
    thumb_->setFrame(Rect::make(11.5, mw_uikit_round((H - 47.25) / 2) - 2.5, 89, 52.25));
    if (pill_) {
        Size p = statedSize(*pill_);
        pill_->setFrame(
            Rect::make(W - kSide - p.width, mw_uikit_round((H - p.height) / 2), p.width, p.height));
    }
    double tw = textWidth(), nh = nameHeight(), lh = lineHeight();
    double top = mw_uikit_round((H - (2 + nh + lh)) / 2);
    double nameWidth = std::ceil(mw_uikit_finite(measure_(name_->text(), nameFont(), 0, 0).width));
    // The text begins at 14 + 84 + 14 = 112. The name is as wide as its text needs, up to the
    // column's width.
    name_->setFrame(Rect::make(112, top, std::min(nameWidth, tw), nh));
    line_->setFrame(Rect::make(112, top + nh + 2, tw, lh));
}

// --- line row ---

Font PrefsLineRow::lineFont() {
    return Font::system(11);
}

PrefsLineRow::PrefsLineRow(std::string line, ViewRef button)
    : View(Rect{}, "line row"), line_(label(std::move(line), lineFont(), MW_UI_TEXT2, true)),
      button_(std::move(button)) {
    setFlipped(true);
    addSubview(line_);
    if (button_) addSubview(button_);
}

Size PrefsLineRow::buttonSize() const {
    return button_ ? statedSize(*button_) : Size{0, 0};
}

double PrefsLineRow::lineWidth() const {
    double share = button_ ? buttonSize().width + 12 : 0;
    // With a 90-point button in a row 572 wide the line gets 572 − 28 − 102 = 442.
    return std::max(1.0, mw_uikit_finite(bounds().width()) - 28 - share);
}

double PrefsLineRow::lineHeight() const {
    return std::ceil(mw_uikit_finite(measure_(line_->text(), lineFont(), lineWidth(), 0).height));
}

Size PrefsLineRow::intrinsicContentSize() const {
    // A button of 22 beside a line of 28 gives 28 + 16 = 44; anything that comes out lower is
    // raised to 40.
    return {noIntrinsicMetric,
            std::max(40.0, std::ceil(std::max(buttonSize().height, lineHeight())) + 16)};
}

void PrefsLineRow::layout() {
    line_->setTextColour(mw_ui_colour(MW_UI_TEXT2));
    const double W = bounds().width(), H = bounds().height();
    if (button_) {
        Size s = buttonSize();
        button_->setFrame(
            Rect::make(W - kSide - s.width, mw_uikit_round((H - s.height) / 2), s.width, s.height));
    }
    double lh = lineHeight();
    line_->setFrame(Rect::make(kSide, mw_uikit_round((H - lh) / 2), lineWidth(), lh));
}

// --- pane ---

PrefsPane::PrefsPane() : View(Rect{}, "pane") {
    setFlipped(true);
}

void PrefsPane::setItems(std::vector<ViewRef> items) {
    for (const ViewRef &v : items_)
        v->removeFromSuperview();
    items_ = std::move(items);
    // Later loops use the items without a null test. Gaps go by position after this step, so a
    // dropped null moves the items behind it to earlier gaps.
    std::erase(items_, nullptr);
    for (const ViewRef &v : items_)
        addSubview(v);
}

double PrefsPane::arrange() {
    // The same as the 20 above and the 24 below the items of a filled pane.
    if (items_.empty()) return 44;
    double y = 20;
    for (size_t i = 0; i < items_.size(); ++i) {
        const ViewRef &item = items_[i];
        y += i < gaps_.size() ? mw_uikit_finite(gaps_[i]) : 0;
        // Sets the width first, keeping the old height, because a row works out its height from
        // its current bounds.
        item->setFrame(Rect::make(contentX, y, contentWidth, item->frame().height()));
        double h = mw_uikit_finite(item->intrinsicContentSize().height);
        // An item that states no usable height is asked for the one it needs at the content width.
        if (!(h > 0))
            h = std::ceil(mw_uikit_finite(item->fittingSizeForWidth(contentWidth).height));
        h = std::max(0.0, h);
        item->setFrame(Rect::make(contentX, y, contentWidth, h));
        // Runs after the final frame is set, since the rows centre their children in their own
        // height.
        mw_prefs_relayout(item.get());
        y += h;
    }
    // Items of 72 and 44 with gaps of 0 and 12 give 20 + 72 + 12 + 44 + 24 = 172.
    return std::ceil(y + 24);
}

void PrefsPane::drawRect(Canvas &canvas, const Rect &) {
    canvas.fillRect(Rect::make(0, 0, bounds().width(), 0.5),
                    mw_ui_colour_resolve(MW_UI_SEPARATOR, effectiveAppearance()));
}

void mw_prefs_relayout(mw::ui::View *view) {
    if (!view) return;
    // A view of another type ends the descent, even if one of these rows lies deeper inside it.
    if (!dynamic_cast<MVGroupView *>(view) && !dynamic_cast<MVRowView *>(view) &&
        !dynamic_cast<PrefsHeaderRow *>(view) && !dynamic_cast<PrefsLineRow *>(view) &&
        !dynamic_cast<MVHintRow *>(view))
        return;
    // Parent before children: its layout can change the children's frames, which their own layout
    // then works from.
    view->layout();
    for (const ViewRef &v : view->subviews())
        mw_prefs_relayout(v.get());
}

// --- tabs ---

PrefsTabs::PrefsTabs() : PrefsTabs(mw_imac_motion_policy, mw_imac_motion_tab_fade) {}

PrefsTabs::PrefsTabs(MwMotionPolicyFn policy, MwTabFadeFn fade) : policy_(policy), fade_(fade) {
    setToolbarColours(mw_ui_colour(MW_UI_TEXT1), mw_ui_colour(MW_UI_SELECTION));
}

void PrefsTabs::setSelectedIndex(int index) {
    // The lock is held to the end, so the owner stays alive through all the calls below.
    std::shared_ptr<PrefsTabsOwner> owner = owner_.lock();
    int policy = 2;
    // Has to run before the switch, while selectedIndex() still gives the old tab. Otherwise the
    // policy stays 2, which is off.
    if (index != selectedIndex() && owner && owner->isWindowVisible() && policy_)
        policy = std::clamp(policy_(), 0, 2);
    if (fade_) fade_(tabView().get(), policy);
    if (owner) {
        owner->setFitMode(policy);
        owner->setFitAnimates(true);
    }
    {
        // The switch itself does not animate.
        mw::ui::Transaction still;
        // Holds only inside this block, so the window fit that follows is outside the transaction.
        mw::ui::Transaction::setDisableActions(true);
        mw::ui::Transaction::setAnimationDuration(0);
        TabViewController::setSelectedIndex(index);
    }
    if (owner) {
        // Comes after the switch so that the fit goes by the new tab; the animation flag is on
        // only around this call sequence.
        owner->fitWindowToSelectedTab();
        owner->setFitAnimates(false);
    }
}

void PrefsTabs::didSelect(int index) {
    TabViewController::didSelect(index);
    // Sets no fit mode or animation flag, so this fit runs with whatever the owner holds at the
    // time.
    if (std::shared_ptr<PrefsTabsOwner> owner = owner_.lock()) owner->fitWindowToSelectedTab();
}
