/*
 * Measures and places settings rows, stacks them into a rounded, outlined card and puts an
 * optional heading above it. Width is handed down and height comes back up: a section asks its
 * group, the group asks its rows, and a row works out its frames from the width alone. Measuring
 * and layout are separate passes that must use the same arithmetic, or the frames stop matching
 * the height reported to the parent. No frame or height is stored between the passes here, so
 * layout measures again.
 */
#include "main/foundation/grouped_rows.h"

#include "main/foundation/theme.h"
#include "platform/ui/canvas.h"
#include "platform/ui/stack.h"

#include <algorithm>

namespace corvex {

using mw::ui::Rect;
using mw::ui::Size;
using mw::ui::StackView;

namespace {

constexpr double kInset = 14; // row and separator sides
constexpr double kGap = 12;   // tile to text, text to trailing controls
constexpr double kMargin = 8; // above and below everything in a row
constexpr double kMinRow = 40;
// Has to agree with the 0.5 that RowSeparator reports as its intrinsic height.
constexpr double kHairline = 0.5;

const Theme::Ref &titleColour(RowGroupPalette p) {
    return p == RowGroupPalette::setup ? Theme::setupText() : Theme::text1();
}
const Theme::Ref &subtitleColour(RowGroupPalette p) {
    return p == RowGroupPalette::setup ? Theme::setupText2() : Theme::text2();
}
// Serves both the hairlines between rows and the outline around the group, so the two match.
const Theme::Ref &separatorColour(RowGroupPalette p) {
    return p == RowGroupPalette::setup ? Theme::setupSeparator() : Theme::separator();
}

} // namespace

// --- separator ---

RowSeparator::RowSeparator(mw::ui::DynamicColourRef colour)
    : View(Rect{}, "separator"), colour_(colour ? std::move(colour) : Theme::separator()) {}

// The thickness comes from the frame the group sets. The colour is resolved at drawing time, so a
// redraw picks up a changed appearance.
void RowSeparator::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    canvas.fillRect(bounds(), colour_->resolve(effectiveAppearance()));
}

// --- row ---

void GroupedRow::styleSubtitle(mw::ui::TextField &label, std::string text,
                               mw::ui::DynamicColourRef colour) {
    label.setFont(Fonts::system(11, 400));
    label.setTextColour(std::move(colour));
    label.setLineHeight(14);
    label.setWraps(true);
    label.setText(std::move(text));
    label.setHorizontalCompressionResistance(250);
}

// A label passed in wins over a text. The title falls back to an empty string, so title_ is set in
// either case, while subtitle_ stays null when there is no label and the text is absent or empty.
GroupedRow::GroupedRow(Parts parts)
    : View(Rect{}, "row"), leadingTile_(std::move(parts.leadingTile)), palette_(parts.palette) {
    setFlipped(true);
    title_ = parts.titleLabel
                 ? std::move(parts.titleLabel)
                 : std::make_shared<mw::ui::TextField>(parts.titleText.value_or(""),
                                                       Fonts::system(13), titleColour(palette_));
    title_->setFont(Fonts::system(13, 400));
    if (parts.subtitleLabel) {
        subtitle_ = std::move(parts.subtitleLabel);
        // The label's own text is copied into the by-value parameter before the label is changed.
        styleSubtitle(*subtitle_, subtitle_->text(), subtitleColour(palette_));
    } else if (parts.subtitleText && !parts.subtitleText->empty()) {
        subtitle_ = std::make_shared<mw::ui::TextField>("", Fonts::system(11),
                                                        subtitleColour(palette_), true);
        styleSubtitle(*subtitle_, *parts.subtitleText, subtitleColour(palette_));
    }
    std::vector<mw::ui::ViewRef> texts{title_};
    if (subtitle_) texts.push_back(subtitle_);
    textStack_ = std::make_shared<StackView>(StackView::Orientation::vertical, std::move(texts), 2,
                                             StackView::Alignment::leading);
    trailingStack_ =
        std::make_shared<StackView>(StackView::Orientation::horizontal, std::move(parts.trailing),
                                    12, StackView::Alignment::centre);
    trailingStack_->setHorizontalHugging(1000);
    trailingStack_->setHorizontalCompressionResistance(1000);
    addSubview(textStack_);
    if (leadingTile_) addSubview(leadingTile_);
    addSubview(trailingStack_);
}

namespace {

// The row's pieces placed in a width: tile, text and trailing frames and the height.
struct RowFrames {
    Rect tile, text, trailing;
    double height = kMinRow;
};

// Shared by measuring and layout so that they agree. For a width of 300 with no tile, 50 × 20
// controls and text 32 high: text starts at 14, controls at 236, leaving 210 for text; the height
// is 32 + 16 = 48, with the text at y 8 and the controls at y 14.
RowFrames place(GroupedRow &row, double width) {
    RowFrames f;
    Size trailing = row.trailingStack()->fittingSize();
    Size tile = row.leadingTile() ? row.leadingTile()->fittingSize() : Size{};
    double textX = row.leadingTile() ? kInset + tile.width + kGap : kInset;
    double trailingX = width - kInset - trailing.width;
    double available = std::max(0.0, trailingX - kGap - textX);
    // Text is measured at 1 pt when no room is left, to keep the wrapping width positive; the next
    // line then cuts its frame to the real room.
    Size text = row.textStack()->fittingSizeForWidth(available > 0 ? available : 1);
    text.width = std::min(text.width, available);
    f.height = std::max({kMinRow, text.height + 2 * kMargin, trailing.height + 2 * kMargin,
                         row.leadingTile() ? tile.height + 2 * kMargin : 0.0});
    // Reads f.height, so the height must be final before the first call.
    auto centred = [&](double x, Size s) {
        return Rect::make(x, (f.height - s.height) / 2, s.width, s.height);
    };
    f.tile = centred(kInset, tile);
    f.text = centred(textX, text);
    f.trailing = centred(trailingX, trailing);
    return f;
}

} // namespace

Size GroupedRow::fittingSizeForWidth(double width) {
    return {width, place(*this, width).height};
}

// Pieces are centred in the computed height, not in the bounds, so the frame should have the
// height reported by fittingSizeForWidth.
void GroupedRow::layout() {
    RowFrames f = place(*this, bounds().width());
    if (leadingTile_) leadingTile_->setFrame(f.tile);
    textStack_->setFrame(f.text);
    trailingStack_->setFrame(f.trailing);
}

// --- group ---

RowGroup::RowGroup(std::vector<std::shared_ptr<GroupedRow>> rows, RowGroupPalette palette)
    : View(Rect{}, "group"), palette_(palette), rows_(std::move(rows)) {
    setFlipped(true);
    for (size_t i = 0; i < rows_.size(); ++i) {
        // Separator i - 1 lies above row i; layout relies on this pairing, and one row has no
        // separator.
        if (i > 0) {
            auto sep = std::make_shared<RowSeparator>(separatorColour(palette_));
            separators_.push_back(sep);
            addSubview(sep);
        }
        addSubview(rows_[i]);
    }
}

// Hairlines take up height of their own: three rows of 40 give 121.
Size RowGroup::fittingSizeForWidth(double width) {
    double h = 0;
    for (size_t i = 0; i < rows_.size(); ++i)
        h += rows_[i]->fittingSizeForWidth(width).height + (i > 0 ? kHairline : 0);
    return {width, h};
}

void RowGroup::layout() {
    double w = bounds().width(), y = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0) {
            separators_[i - 1]->setFrame(
                Rect::make(kInset, y, std::max(0.0, w - 2 * kInset), kHairline));
            y += kHairline;
        }
        double h = rows_[i]->fittingSizeForWidth(w).height;
        rows_[i]->setFrame(Rect::make(0, y, w, h));
        y += h;
    }
}

void RowGroup::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    mw::ui::Appearance a = effectiveAppearance();
    // Half the 0.5 line width is taken off at the edges, so a stroke centred on the path stays
    // within the bounds.
    mw::ui::Path shape = mw::ui::Path::roundedRect(bounds().insetBy(0.25, 0.25), 10);
    canvas.fill(shape, Theme::group()->resolve(a));
    mw::ui::StrokeStyle line;
    line.width = 0.5;
    canvas.stroke(shape, line, separatorColour(palette_)->resolve(a));
}

// --- section ---

RowSection::RowSection(std::optional<std::string> header, std::shared_ptr<RowGroup> group)
    : View(Rect{}, "section"), group_(std::move(group)) {
    setFlipped(true);
    if (header && !header->empty()) {
        header_ =
            std::make_shared<mw::ui::TextField>(*header, Fonts::system(13, 600), Theme::text1());
        addSubview(header_);
    }
    addSubview(group_);
}

Size RowSection::fittingSizeForWidth(double width) {
    // The 6 pt gap exists only with a header, and layout must use the same figure.
    double top = header_ ? header_->fittingSize().height + 6 : 0;
    return {width, top + group_->fittingSizeForWidth(width).height};
}

void RowSection::layout() {
    double w = bounds().width(), top = 0;
    if (header_) {
        Size s = header_->fittingSize();
        // The header sits 2 pt in from both sides. A long one is narrowed to fit but keeps the
        // height measured without a width limit.
        header_->setFrame(Rect::make(2, 0, std::min(s.width, std::max(0.0, w - 4)), s.height));
        top = s.height + 6;
    }
    group_->setFrame(Rect::make(0, top, w, group_->fittingSizeForWidth(w).height));
}

} // namespace corvex
