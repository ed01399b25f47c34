/*
 * Builds the calibration card once and refills it for each step. The constructor stacks texts,
 * preview and buttons in a column inside a floating card; show() then sets their content and
 * visibility, derives spacing and width from what is visible, and resizes the card. Button presses
 * go out through onPress. The camera list opens from a tiny anchor positioned by the primary
 * button's current frame, so it relies on a layout having been done.
 */
#include "main/calibrationflow/calibration_card.h"

#include "main/calibrationflow/srgb_ui_image.h"
#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "platform/ui/canvas.h"
#include "platform/ui/layer.h"

#include <algorithm>
#include <cmath>

namespace corvex {

using mw::ui::Rect;
using mw::ui::Size;
using mw::ui::View;
using mw::ui::ViewRef;

namespace {

constexpr double kPreviewWidth = 200;
constexpr double kPreviewHeight = 113;
constexpr double kButtonGap = 8;

// Wrapping labels get a preferred width so their height can be worked out, and a low compression
// resistance so they yield before the buttons, which use 1000. Single-line labels keep the
// defaults.
std::shared_ptr<mw::ui::TextField> label(mw::ui::Font font, mw::ui::DynamicColourRef colour,
                                         bool wraps, std::optional<double> lineHeight) {
    auto l = std::make_shared<mw::ui::TextField>("", std::move(font), std::move(colour), wraps);
    l->setLineHeight(lineHeight);
    if (wraps) {
        l->setPreferredMaxLayoutWidth(CalibrationCard::contentWidth);
        l->setHorizontalCompressionResistance(250);
    }
    return l;
}

std::shared_ptr<GraphiteButton> makeButton(GraphiteButton::Style style) {
    auto b = std::make_shared<GraphiteButton>("", style, GraphiteButton::Metrics::large);
    b->setHorizontalCompressionResistance(1000);
    return b;
}

// Enabled state and leading image are reset as well, so nothing set on the button during an
// earlier step carries over.
void apply(GraphiteButton &b, const CardButton &content) {
    b.setHidden(!content.shown);
    b.setEnabled(true);
    b.setLeadingImage(std::nullopt);
    b.setTitle(content.title);
    b.setToolTip(content.toolTip);
}

} // namespace

// The views one under another, each followed by its own spacing, and the button row last.
class CalibrationCard::Column : public View {
  public:
    // Flipped, because layout() counts y downwards from the top.
    Column() : View(Rect::make(0, 0, contentWidth, 100), "calibration") { setFlipped(true); }

    std::vector<ViewRef> items;
    // Gap below the item at the same index. It must be as long as items, since layout() and
    // height() index both together.
    std::vector<double> after;
    std::vector<std::shared_ptr<GraphiteButton>> row; // quiet, secondary, primary
    // Set by show() before anything is measured; text heights depend on it.
    double width = contentWidth;

    Size fittingSize() override { return {width, height()}; }
    // The offered width is ignored: the card decides the column's width, not its container.
    Size fittingSizeForWidth(double) override { return fittingSize(); }

    void layout() override {
        double y = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            View &v = *items[i];
            // A hidden view takes up neither its height nor its gap, so the rest close up.
            if (v.isHidden()) continue;
            const double h = heightOf(v);
            const double w = v.name() == "preview" ? kPreviewWidth : width;
            v.setFrame(Rect::make(0, y, w, h));
            y += h + after[i];
        }
        double right = width;
        // Goes from the right end inwards, so the primary button sits at the right edge. At width
        // 300, a primary of 90 goes to x = 210, and a secondary of 80 then ends at 202 and starts
        // at 122.
        for (auto it = row.rbegin(); it != row.rend(); ++it) {
            GraphiteButton &b = **it;
            if (b.isHidden()) continue;
            const double w = std::ceil(b.intrinsicContentSize().width);
            const double h = GraphiteButton::values(b.metrics()).height;
            // The first button of the row, the quiet one, stands at the left edge and does not
            // move the right-hand limit.
            if (&b == row.front().get())
                b.setFrame(Rect::make(0, y, w, h));
            else {
                b.setFrame(Rect::make(right - w, y, w, h));
                right -= w + kButtonGap;
            }
        }
    }

  private:
    // Used by both layout() and height(), so the measured size and the placed frames agree. Text
    // heights are rounded up to whole points.
    double heightOf(View &v) const {
        if (v.name() == "preview") return kPreviewHeight;
        return std::ceil(v.fittingSizeForWidth(width).height);
    }
    // Height of the tallest visible button, or 0 with none shown.
    double rowHeight() const {
        double h = 0;
        for (const auto &b : row)
            if (!b->isHidden()) h = std::max(h, GraphiteButton::values(b->metrics()).height);
        return h;
    }
    // Must add up the same way as layout(). The gap after the last visible item is the space above
    // the buttons, so the row adds only its own height.
    double height() {
        double y = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!items[i]->isHidden()) y += heightOf(*items[i]) + after[i];
        return y + rowHeight();
    }
};

CalibrationCard::CalibrationCard(mw::ui::WindowServer *server) {
    step_ = label(Fonts::system(11, 600), Theme::text2(), false, 16);
    title_ = label(Fonts::system(17, 700), Theme::text1(), false, std::nullopt);
    body_ = label(Fonts::system(13), Theme::text2(), true, 17);
    issue_ = label(Fonts::system(13), Theme::amber(), true, 17);
    preview_ = View::make(Rect::make(0, 0, kPreviewWidth, kPreviewHeight), "preview");
    preview_->setWantsLayer(true);
    preview_->layer()->setCornerRadius(6);
    preview_->layer()->setMasksToBounds(true);
    preview_->layer()->setContentsGravity(mw::ui::ContentsGravity::resizeAspect);
    primary_ = makeButton(GraphiteButton::Style::primary);
    primary_->setKeyEquivalent("\r");
    secondary_ = makeButton(GraphiteButton::Style::secondary);
    quiet_ = makeButton(GraphiteButton::Style::secondary);
    // Builds a handler that looks up onPress at the moment of the press, so the callback can be
    // set or replaced after construction. It runs a copy, so a callback that assigns a new onPress
    // does not destroy itself while running. The handlers hold a plain pointer to the card.
    auto press = [this](Button which) {
        return [this, which](mw::ui::Control &) {
            auto run = onPress;
            run(which);
        };
    };
    primary_->setAction(press(Button::primary));
    secondary_->setAction(press(Button::secondary));
    quiet_->setAction(press(Button::quiet));

    column_ = std::make_shared<Column>();
    // The order here is the order on screen, and the spacing rules in show() depend on it.
    column_->items = {step_, title_, body_, issue_, preview_};
    column_->after.assign(column_->items.size(), 8);
    column_->row = {quiet_, secondary_, primary_};
    for (const auto &v : column_->items)
        column_->addSubview(v);
    for (const auto &b : column_->row)
        column_->addSubview(b);
    // A point-sized anchor for the camera list, placed under the primary button when it opens.
    cameras_ = std::make_shared<mw::ui::PopUpButton>();
    cameras_->setFrame(Rect::make(0, 0, 1, 1));
    column_->addSubview(cameras_);
    card_ = FloatingCard::make(column_, server, cardWidth, insets);
    card_->setLevel(level);
    card_->setTitle(Words::text(Words::Key::calibrateAccessibility));
}

// Quiet leaves the switch and shares the final return, so each path yields a button.
GraphiteButton &CalibrationCard::button(Button which) {
    switch (which) {
    case Button::primary:
        return *primary_;
    case Button::secondary:
        return *secondary_;
    case Button::quiet:
        break;
    }
    return *quiet_;
}

void CalibrationCard::offerCameras(const std::vector<std::string> &names,
                                   std::function<void(std::size_t)> chosen) {
    // The photo item heads the list of cameras; with none it stands alone, inert.
    std::vector<mw::ui::PopUpItem> items;
    items.push_back({Words::text(Words::Key::takePhoto), {}, false, false});
    // Each camera item carries its index as text; the heading carries none, which the action below
    // uses to tell them apart.
    for (std::size_t i = 0; i < names.size(); ++i)
        items.push_back({names[i], std::to_string(i), false, true});
    cameras_->setItems(std::move(items));
    // Read from the last layout, so show() has to have run with the current content for the list
    // to open in the right place.
    const Rect under = primary_->frame();
    cameras_->setFrame(Rect::make(under.minX(), under.maxY() + 4, 1, 1));
    // Owns the callback and the number of names rather than referring to the arguments, because
    // the choice may come after this call has returned.
    cameras_->setAction([chosen = std::move(chosen),
                         count = names.size()](mw::ui::Control &control) {
        const mw::ui::PopUpItem *item = static_cast<mw::ui::PopUpButton &>(control).selectedItem();
        if (!item || !item->enabled || item->represented.empty()) return;
        const std::size_t camera = std::stoul(item->represented);
        if (camera < count) chosen(camera);
    });
    cameras_->openMenu();
    // Over the test screen beside the card, not at the menus' usual level beneath it.
    if (mw::ui::Window *list = cameras_->menuWindow()) {
        list->setLevel(level);
        list->orderFront();
    }
}

// Gaps as currently applied, in item order, with 0 for a hidden item although its stored gap is
// not 0.
std::vector<double> CalibrationCard::spacings() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < column_->items.size(); ++i)
        out.push_back(column_->items[i]->isHidden() ? 0 : column_->after[i]);
    return out;
}

// The order matters: texts and visibility first, then gaps, then the width from the button titles,
// and last the heights, which depend on all of these.
void CalibrationCard::show(const CardContent &content) {
    step_->setText(content.step);
    title_->setText(content.title);
    body_->setText(content.body);
    issue_->setText(content.issue.value_or(""));
    issue_->setHidden(!content.issue);
    std::optional<mw::ui::Image> picture;
    if (content.preview) picture = uiImage(*content.preview);
    preview_->layer()->setContents(picture);
    // Follows the converted picture, not the content, so the preview is also hidden if the
    // conversion yields nothing.
    preview_->setHidden(!picture);
    preview_->setNeedsDisplay(true);
    apply(*primary_, content.primary);
    apply(*secondary_, content.secondary);
    apply(*quiet_, content.quiet);

    // Spacing: 8 under each text; 12 above a preview; 14 (18 under a preview) above the row.
    auto &items = column_->items;
    auto &after = column_->after;
    // Starts afresh, since the previous content may have left 12, 14 or 18 on items that are no
    // longer next to the preview or the row.
    after.assign(items.size(), 8);
    // Index of the latest visible item, or -1 while there is none. With title, body and preview
    // shown, the body's gap becomes 12 and the preview's 18; without the preview the body is last
    // and gets 14.
    int last = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i]->isHidden()) continue;
        if (items[i] == preview_ && last >= 0) after[static_cast<std::size_t>(last)] = 12;
        last = static_cast<int>(i);
    }
    if (last >= 0)
        after[static_cast<std::size_t>(last)] =
            items[static_cast<std::size_t>(last)] == preview_ ? 18 : 14;

    // Width: the shown buttons with 8 points each, at least the standard width.
    double w = 0;
    // Three buttons of 100 points need 324. Titles and visibility must already be applied, because
    // the intrinsic widths come from them.
    for (const auto &b : column_->row)
        if (!b->isHidden()) w += b->intrinsicContentSize().width + kButtonGap;
    width_ = std::max(std::ceil(w), contentWidth);
    column_->width = width_;
    // The wrapping labels were built for the standard width; a wider button row lets them use
    // longer lines.
    body_->setPreferredMaxLayoutWidth(width_);
    issue_->setPreferredMaxLayoutWidth(width_);
    if (auto *surface = dynamic_cast<CardSurface *>(card_->contentView().get()))
        surface->pin(column_, insets, width_);
    // The fitting height is computed from the column width assigned above, so that assignment has
    // to come first.
    column_->setFrame(Rect::make(insets.left, insets.top, width_, column_->fittingSize().height));
    FloatingCard::fitToContent(*card_, false);
    card_->contentView()->layoutSubtreeIfNeeded();
    // Called directly so that the items and buttons get frames for the new width and gaps even if
    // the pass above did not lay out the column.
    column_->layout();
    card_->contentView()->setNeedsDisplay(true);
}

} // namespace corvex
