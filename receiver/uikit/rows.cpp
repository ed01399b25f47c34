/*
 * Sizes, places and paints settings rows, hint rows, the group that stacks them, and the header
 * and footnote texts around a group. Height depends on width: a row wraps its text at its current
 * bounds width, so the group sets a row's width first, then asks for its height, then places it.
 * The numbers in a view's intrinsicContentSize and in its layout belong together, so margins and
 * gaps must change in both. The text setters just store, and a later layout or draw picks the new
 * value up.
 */
#include "receiver/uikit/rows.h"

#include "platform/ui/canvas.h"
#include "receiver/uikit/controls.h"
#include "receiver/uikit/palette.h"

#include <cmath>

using mw::ui::Canvas;
using mw::ui::Font;
using mw::ui::Path;
using mw::ui::Rect;
using mw::ui::Size;
using mw::ui::ViewRef;

namespace {

constexpr double kInset = 14;
constexpr double kGap = 12;
// Serves twice: the least height an MVRowView asks for, and the height a group gives a row that
// states none.
constexpr double kMinRow = 40;

// The size a neighbour view asks for, or its bounds size when it states no width; sizes that
// are not finite count as 0.
Size statedSize(const mw::ui::View &v) {
    Size s = v.intrinsicContentSize();
    // Written as a negated test so that NaN is caught too, as well as zero and negative widths. A
    // view stating width 50 and height 0 keeps the 50 and takes just its height from its bounds.
    if (!(s.width > 0))
        s = v.bounds().size;
    else if (!(s.height > 0))
        s.height = v.bounds().height();
    return {std::max(0.0, mw_uikit_finite(s.width)), std::max(0.0, mw_uikit_finite(s.height))};
}

// A row's height as its group stacks it.
double rowHeight(const mw::ui::View &row) {
    double h = mw_uikit_finite(row.intrinsicContentSize().height);
    return h > 0 ? h : kMinRow;
}

} // namespace

// --- row ---

Font MVRowView::titleFont() {
    return Font::system(13);
}
Font MVRowView::subtitleFont() {
    return Font::system(11);
}

MVRowView::MVRowView(std::string title, std::string subtitle, ViewRef leading,
                     std::vector<ViewRef> trailing)
    : View(Rect{}, "row"), title_(std::move(title)), subtitle_(std::move(subtitle)),
      leading_(std::move(leading)), trailing_(std::move(trailing)) {
    setFlipped(true);
    if (leading_) addSubview(leading_);
    titleField_ =
        std::make_shared<mw::ui::TextField>(title_, titleFont(), mw_ui_colour(MW_UI_TEXT1), true);
    // The 16 here and the 14 for the subtitle must equal the line heights passed to heightForText,
    // or the frames would not fit the lines drawn in them.
    titleField_->setLineHeight(16);
    titleField_->setFlipped(true);
    addSubview(titleField_);
    if (!subtitle_.empty()) {
        subtitleField_ = std::make_shared<mw::ui::TextField>(subtitle_, subtitleFont(),
                                                             mw_ui_colour(MW_UI_TEXT2), true);
        subtitleField_->setLineHeight(14);
        subtitleField_->setFlipped(true);
        addSubview(subtitleField_);
    }
    // Nulls have to go before the loop, since it and the later passes in budget and layout
    // dereference the entries without a check.
    std::erase(trailing_, nullptr);
    for (const ViewRef &v : trailing_) {
        // A switch with no accessibility label of its own takes the row's title as its label; one
        // that already has a label keeps it.
        if (auto *sw = dynamic_cast<MVSwitch *>(v.get());
            sw && sw->accessibilityLabelString().empty())
            sw->setAccessibilityLabelString(title_);
        addSubview(v);
    }
}

std::shared_ptr<MVRowView> MVRowView::make(std::string title, ViewRef trailing) {
    std::vector<ViewRef> t;
    // A null view gives an empty list, so the row simply has no trailing control.
    if (trailing) t.push_back(std::move(trailing));
    return std::make_shared<MVRowView>(std::move(title), "", nullptr, std::move(t));
}

std::shared_ptr<MVRowView> MVRowView::make(std::string title, std::string subtitle,
                                           std::vector<ViewRef> trailing) {
    return std::make_shared<MVRowView>(std::move(title), std::move(subtitle), nullptr,
                                       std::move(trailing));
}

void MVRowView::setTagView(std::shared_ptr<MVTag> tag) {
    if (tag == tag_) return;
    // The old tag leaves the view tree before the pointer to it is overwritten. Passing null just
    // removes the tag, and the layout below gives the title its width back.
    if (tag_) tag_->removeFromSuperview();
    tag_ = std::move(tag);
    if (tag_) addSubview(tag_);
    layout();
}

double MVRowView::heightForText(const std::string &text, const Font &font, double width,
                                double line) const {
    // budget can hand in a zero or negative width when the controls use up the row, so the text is
    // measured at 1 or more.
    double h = measure_(text, font, std::max(1.0, mw_uikit_finite(width)), line).height;
    return std::max(line, std::ceil(mw_uikit_finite(h) / line) * line);
}

// Splits the row's width between leading view, text and trailing controls. At width 300 with one
// control 40 wide, 300 - 28 - 52 leaves 220 for the text; a tag 30 wide cuts the title, but not
// the subtitle, to 184. With clamp the results are at least 1, fit for frames; without it they may
// be negative, which heightForText absorbs.
MVRowView::Budget MVRowView::budget(double width, bool clamp) const {
    Budget b{};
    double w = mw_uikit_finite(width) - 2 * kInset;
    if (!clamp) w = std::max(1.0, w);
    double lead = 0;
    if (leading_) {
        Size s = leading_->intrinsicContentSize();
        // A leading view that states no width gets a 28 by 28 square.
        b.leading =
            s.width > 0 ? Size{mw_uikit_finite(s.width), mw_uikit_finite(s.height)} : Size{28, 28};
        lead = b.leading.width + kGap;
    }
    double trail = 0;
    for (const ViewRef &v : trailing_)
        trail += statedSize(*v).width + kGap;
    b.textWidth = w - lead - trail;
    if (clamp) b.textWidth = std::max(1.0, b.textWidth);
    b.titleWidth = b.textWidth;
    if (tag_) {
        b.titleWidth -= statedSize(*tag_).width + 6;
        if (clamp) b.titleWidth = std::max(1.0, b.titleWidth);
    }
    return b;
}

// Uses the bounds width, so the answer holds just for the width the row has now. A one-line title
// and subtitle need 16 + 14 + 2 + 16 = 48; a one-line title alone needs 32 and is raised to 40.
Size MVRowView::intrinsicContentSize() const {
    Budget b = budget(bounds().width(), false);
    double text = heightForText(title_, titleFont(), b.titleWidth, 16);
    if (!subtitle_.empty()) text += heightForText(subtitle_, subtitleFont(), b.textWidth, 14) + 2;
    double content = text;
    if (leading_) content = std::max(content, 28.0);
    for (const ViewRef &v : trailing_)
        content = std::max(content, statedSize(*v).height);
    return {noIntrinsicMetric, std::max(kMinRow, content + 16)};
}

void MVRowView::layout() {
    // Colours are set again on each pass, so a layout after an appearance change refreshes them.
    titleField_->setTextColour(mw_ui_colour(MW_UI_TEXT1));
    if (subtitleField_) subtitleField_->setTextColour(mw_ui_colour(MW_UI_TEXT2));
    const double W = bounds().width(), H = bounds().height();
    Budget b = budget(W, true);
    double textX = kInset;
    if (leading_) {
        leading_->setFrame(Rect::make(kInset, mw_uikit_round((H - b.leading.height) / 2),
                                      b.leading.width, b.leading.height));
        textX = kInset + b.leading.width + kGap;
    }
    double right = W - kInset;
    // Placed from the right edge inwards, so the last view in the list ends at the margin. At W
    // 300 with widths 40 then 20, the second starts at 266 and the first at 214.
    for (auto it = trailing_.rbegin(); it != trailing_.rend(); ++it) {
        Size s = statedSize(**it);
        double x = right - s.width;
        (*it)->setFrame(Rect::make(x, mw_uikit_round((H - s.height) / 2), s.width, s.height));
        right = x - kGap;
    }
    titleField_->setText(title_);
    double titleH = heightForText(title_, titleFont(), b.titleWidth, 16);
    bool twoLines = subtitleField_ && !subtitle_.empty();
    if (twoLines) {
        subtitleField_->setText(subtitle_);
        double subH = heightForText(subtitle_, subtitleFont(), b.textWidth, 14);
        // The 8 above, and the 2 between the texts, are the same amounts intrinsicContentSize
        // adds, so a row of that height keeps 8 free below as well.
        titleField_->setFrame(Rect::make(textX, 8, b.titleWidth, titleH));
        subtitleField_->setFrame(Rect::make(textX, 8 + titleH + 2, b.textWidth, subH));
    } else {
        titleField_->setFrame(
            Rect::make(textX, mw_uikit_round((H - titleH) / 2), b.titleWidth, titleH));
    }
    if (tag_) {
        Size t = statedSize(*tag_);
        // The tag follows the end of the title's text, not of its column. With a title column of
        // 184, a title 90 wide puts the tag 96 after textX; a longer one is capped at 184, so a
        // tag 30 wide ends at 220, the full text width.
        double oneLine = measure_(title_, titleFont(), 0, 0).width;
        double x = textX + std::min(b.titleWidth, mw_uikit_finite(oneLine)) + 6;
        Rect tf = titleField_->frame();
        // Centred on the title's frame, one point higher, so the title must have been placed
        // first.
        double y = mw_uikit_round((tf.height() - t.height) / 2) + tf.minY() - 1;
        tag_->setFrame(Rect::make(x, y, t.width, t.height));
    }
    setNeedsDisplay(true);
}

// --- hint row ---

Font MVHintRow::leadFont() {
    return Font::system(12, mw::ui::FontWeight::semibold);
}
Font MVHintRow::bodyFont() {
    return Font::system(12);
}

namespace {

// Draws the hint row's message in the appearance of the view it sits in.
class HintText : public mw::ui::View {
  public:
    explicit HintText(const MVHintRow &row) : View(Rect{}, "hint text"), row_(&row) {
        setFlipped(true);
    }
    void drawRect(Canvas &canvas, const Rect &) override {
        // Must be in force before attributedMessage is called, because that takes its colours from
        // the current drawing appearance.
        mw::ui::ScopedDrawingAppearance scope(effectiveAppearance());
        mw::ui::ParagraphStyle style;
        style.lineHeight = 16;
        if (!row_) return;
        mw::ui::TextLayout text(row_->attributedMessage(), style, bounds().width());
        mw_uikit_draw_text(canvas, bounds(), text, {0, 0});
    }

    // The row is going; a holder of this view keeps an empty one.
    void forgetRow() { row_ = nullptr; }

  private:
    // Not owned. The row's destructor clears it, because text_ is shared and another holder may
    // outlive the row.
    const MVHintRow *row_;
};

} // namespace

MVHintRow::MVHintRow(std::string lead, std::string body, ViewRef button)
    : View(Rect{}, "hint row"), lead_(std::move(lead)), body_(std::move(body)),
      button_(std::move(button)) {
    setFlipped(true);
    // The view stores just the address of the row, so handing over a row still under construction
    // is fine as long as HintText's constructor reads nothing from it.
    text_ = std::make_shared<HintText>(*this);
    addSubview(text_);
    if (button_) addSubview(button_);
}

MVHintRow::~MVHintRow() {
    if (auto *text = dynamic_cast<HintText *>(text_.get())) text->forgetRow();
}

std::string MVHintRow::message() const {
    std::string out = lead_;
    if (!body_.empty()) {
        // Adds the space only if neither side brings one: "Off." and "Turn on" join as "Off. Turn
        // on", while "Off. " is left as it is.
        if (!lead_.empty() && lead_.back() != ' ' && body_.front() != ' ') out += ' ';
        out += body_;
    }
    return out;
}

mw::ui::AttributedText MVHintRow::attributedMessage() const {
    mw::ui::Appearance a = mw::ui::drawingAppearance();
    std::string text = message();
    auto out =
        mw::ui::AttributedText::plain(text, bodyFont(), mw_ui_colour_resolve(MW_UI_TEXT2, a));
    if (!lead_.empty()) {
        int units = 0;
        // Continuation bytes count 0, lead bytes of four-byte characters 2 for their surrogate
        // pair, other bytes 1. "é!" is three bytes but 2 units; counting bytes would run the bold
        // into the body.
        for (unsigned char c : lead_) // UTF-16 units of the lead sentence
            units += (c & 0xC0) == 0x80 ? 0 : (c >= 0xF0 ? 2 : 1);
        mw::ui::TextAttributes lead;
        lead.weight = mw::ui::FontWeight::semibold;
        lead.colour = mw_ui_colour_resolve(MW_UI_TEXT1, a);
        out.add({0, units}, lead);
    }
    return out;
}

void MVHintRow::setIsLastRow(bool on) {
    // The group calls this on each layout pass, so an unchanged value must not cause a redraw.
    if (on == last_) return;
    last_ = on;
    setNeedsDisplay(true);
}

Size MVHintRow::buttonSize() const {
    return button_ ? statedSize(*button_) : Size{0, 0};
}

double MVHintRow::textHeight(double width) const {
    double h;
    // With the default function the height comes from the same styled text HintText draws,
    // semibold lead included. A replaced function gets the plain message in the body font instead.
    if (measure_ == mw_uikit_measure_text) {
        mw::ui::ParagraphStyle style;
        style.lineHeight = 16;
        h = mw::ui::TextLayout(attributedMessage(), style, width).size().height;
    } else {
        h = measure_(message(), bodyFont(), width, 16).height;
    }
    return std::ceil(mw_uikit_finite(h) / 16) * 16;
}

Size MVHintRow::intrinsicContentSize() const {
    double available = bounds().width() - 2 * kInset;
    // Gives the same text width as layout: at width 300 with a button 60 wide, 300 - 28 - 72 =
    // 200. The 20 added below is the 10 that layout leaves above and below the text.
    if (button_) available -= buttonSize().width + kGap;
    double text = textHeight(std::max(1.0, available));
    return {noIntrinsicMetric, std::max(text, buttonSize().height) + 20};
}

void MVHintRow::layout() {
    const double W = bounds().width(), H = bounds().height();
    double right = W - kInset, textRight = right;
    if (button_) {
        Size s = buttonSize();
        button_->setFrame(
            Rect::make(right - s.width, mw_uikit_round((H - s.height) / 2), s.width, s.height));
        textRight = right - s.width - kGap;
    }
    text_->setFrame(
        Rect::make(kInset, 10, std::max(0.0, textRight - kInset), std::max(0.0, H - 20)));
    // Needed even when the frame stays the same, since the lead or body may have been replaced
    // without a redraw.
    text_->setNeedsDisplay(true);
}

Path MVHintRow::fillPath() const {
    const double W = bounds().width(), H = bounds().height();
    if (!last_) return Path::rect(Rect::make(0, 0, W, H));
    Path p;
    p.moveTo({0, 0});
    p.lineTo({W, 0});
    p.lineTo({W, H - 10});
    // The radius of 10 matches the group's corners, so the fill of a last row does not stick out
    // past them. With y down, the arc from 0 to a quarter turn runs from the right edge to the
    // bottom, and the next one from the bottom to the left edge.
    p.addArc({W - 10, H - 10}, 10, 0, M_PI / 2);
    p.lineTo({10, H});
    p.addArc({10, H - 10}, 10, M_PI / 2, M_PI);
    p.close();
    return p;
}

void MVHintRow::drawRect(Canvas &canvas, const Rect &) {
    canvas.fill(fillPath(), mw_ui_colour_resolve(MW_UI_AMBER_FILL, effectiveAppearance()));
}

// --- group ---

MVGroupView::MVGroupView(std::vector<ViewRef> rows) : View(Rect{}, "group") {
    setFlipped(true);
    setRows(std::move(rows));
}

void MVGroupView::setRows(std::vector<ViewRef> rows) {
    // Old rows are detached before the new ones are added, so a row present in both lists ends up
    // attached again.
    for (const ViewRef &r : rows_)
        r->removeFromSuperview();
    rows_ = std::move(rows);
    std::erase(rows_, nullptr);
    for (const ViewRef &r : rows_)
        addSubview(r);
    layout();
    setNeedsDisplay(true);
}

void MVGroupView::addRow(ViewRef row) {
    if (!row) return;
    // Works on a copy, because setRows walks and then replaces rows_ itself.
    std::vector<ViewRef> rows = rows_;
    rows.push_back(std::move(row));
    setRows(std::move(rows));
}

Size MVGroupView::intrinsicContentSize() const {
    double sum = 0;
    const double W = bounds().width();
    for (size_t i = 0; i < rows_.size(); ++i) {
        Rect f = rows_[i]->frame();
        // A change to the rows from a const method: they need the group's width before their
        // wrapped height can be asked for. Position and height stay as they were until layout.
        rows_[i]->setFrame(Rect::make(0, f.minY(), W, f.height()));
        sum += rowHeight(*rows_[i]);
        // Leaves room for a hairline between rows but not after the last: three rows of 40 make
        // 121.
        if (i + 1 < rows_.size()) sum += 0.5;
    }
    return {noIntrinsicMetric, sum};
}

void MVGroupView::layout() {
    const double W = bounds().width();
    double y = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const ViewRef &row = rows_[i];
        // First pass sets the width and keeps the old height, so that rowHeight measures at the
        // new width; the second setFrame then applies the result.
        row->setFrame(Rect::make(0, y, W, row->frame().height()));
        bool last = i + 1 == rows_.size();
        if (auto *hint = dynamic_cast<MVHintRow *>(row.get())) hint->setIsLastRow(last);
        double h = rowHeight(*row);
        row->setFrame(Rect::make(0, y, W, h));
        y += h + (last ? 0 : 0.5);
    }
}

void MVGroupView::drawRect(Canvas &canvas, const Rect &) {
    mw::ui::Appearance a = effectiveAppearance();
    Rect b = bounds();
    canvas.fill(Path::roundedRect(b, 10), mw_ui_colour_resolve(MW_UI_GROUP, a));
    mw::ui::StrokeStyle border;
    border.width = 0.5;
    // Insetting by half the line's width keeps the whole stroke inside the bounds, and the radius
    // shrinks by the same 0.25 to stay parallel to the fill's edge.
    canvas.stroke(Path::roundedRect(b.insetBy(0.25, 0.25), 9.75), border,
                  mw_ui_colour_resolve(MW_UI_SEPARATOR, a));
    mw::ui::Colour line = mw_flatten_over_group_in(mw_ui_colour_resolve(MW_UI_SEPARATOR, a), a);
    // Hairlines fill the half-point gaps left by layout, 14 in from both sides. Comparing i + 1
    // avoids the wrap-around that size() - 1 would give for an empty group.
    for (size_t i = 0; i + 1 < rows_.size(); ++i)
        canvas.fillRect(Rect::make(14, rows_[i]->frame().maxY(), b.width() - 28, 0.5), line);
}

// --- header and footnote ---

MVSectionHeader::MVSectionHeader(std::string title)
    : View(Rect{}, "section header"), title_(std::move(title)) {
    setFlipped(true);
}

Font MVSectionHeader::font() {
    return Font::system(13, mw::ui::FontWeight::semibold);
}

void MVSectionHeader::drawRect(Canvas &canvas, const Rect &) {
    mw::ui::TextLayout text(mw::ui::AttributedText::plain(
        title_, font(), mw_ui_colour_resolve(MW_UI_TEXT1, effectiveAppearance())));
    mw_uikit_draw_text(canvas, bounds(), text, {2, 0});
}

MVFootnote::MVFootnote(std::string text) : View(Rect{}, "footnote"), text_(std::move(text)) {
    setFlipped(true);
}

Font MVFootnote::font() {
    return Font::system(11);
}

void MVFootnote::drawRect(Canvas &canvas, const Rect &) {
    Rect b = bounds();
    canvas.save();
    // Keeps the footnote to about one line: text that wraps starts its second line at 14, and
    // everything from 16 down is cut off.
    canvas.clip(Path::rect(Rect::make(2, 0, std::max(0.0, b.width() - 4), 16)));
    mw::ui::ParagraphStyle style;
    style.lineHeight = 14;
    mw::ui::TextLayout text(
        mw::ui::AttributedText::plain(text_, font(),
                                      mw_ui_colour_resolve(MW_UI_TEXT2, effectiveAppearance())),
        style, std::max(1.0, b.width() - 4));
    mw_uikit_draw_text(canvas, b, text, {2, 0});
    canvas.restore();
}
