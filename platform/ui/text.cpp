/*
 * Sets attributed text with Pango and answers questions about the result: size, lines, baseline
 * and the character at a point. The `TextLayout` constructor does the setup in one pass, from
 * cleaned text and font to attributes, alignment, and width with its line breaking; the other
 * methods query or draw that finished layout. Callers count UTF-16 units while Pango counts UTF-8
 * bytes, so indexes are converted on the way in and out. Lengths are likewise converted between
 * points and Pango's units of 1/1024.
 */
#include "platform/ui/text.h"

#include "platform/ui/canvas.h"
#include "platform/ui/pango_support.h"
#include "platform/ui/utf16.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace mw::ui {
namespace {

// Maps 0…1 to Pango's 16-bit range, with out-of-range values clamped and non-finite ones taken as
// 0; 0.5 gives 32768.
guint16 channel16(double v) {
    if (!std::isfinite(v)) v = 0;
    return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

// `start` and `end` are byte offsets, with `end` excluded. The list takes ownership of the
// attribute, so callers must not free it.
void insert(PangoAttrList *list, PangoAttribute *a, size_t start, size_t end) {
    a->start_index = static_cast<guint>(start);
    a->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, a);
}

// An unset field adds no attribute, which leaves the paragraph's own setting in force for that
// range. `base` is the paragraph's colour, needed when a run changes the alpha alone.
void addAttributes(PangoAttrList *list, const TextAttributes &t, size_t start, size_t end,
                   const Colour &base) {
    if (t.weight)
        insert(list,
               pango_attr_weight_new(static_cast<PangoWeight>(std::clamp(*t.weight, 100, 1000))),
               start, end);
    if (t.size && std::isfinite(*t.size) && *t.size > 0)
        insert(
            list,
            pango_attr_size_new_absolute(static_cast<int>(std::min(*t.size, 4096.0) * PANGO_SCALE)),
            start, end);
    if (t.colour)
        insert(list,
               pango_attr_foreground_new(channel16(t.colour->r), channel16(t.colour->g),
                                         channel16(t.colour->b)),
               start, end);
    if (t.colour || t.alpha) {
        // The two alphas multiply: a colour at 0.5 with a run alpha of 0.5 is drawn at 0.25.
        double a = (t.colour ? t.colour->a : base.a) * (t.alpha ? *t.alpha : 1.0);
        // Pango's renderer reads an alpha of 0 as unset, which would make a fully transparent run
        // visible, so 1 of 65535 is the least passed on.
        insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel16(a))), start,
               end);
    }
    if (t.kern && std::isfinite(*t.kern))
        insert(list,
               pango_attr_letter_spacing_new(static_cast<int>(std::lround(*t.kern * PANGO_SCALE))),
               start, end);
    if (t.tabularDigits)
        insert(list, pango_attr_font_features_new(*t.tabularDigits ? "tnum 1" : "tnum 0"), start,
               end);
    if (t.underline)
        insert(
            list,
            pango_attr_underline_new(*t.underline ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE),
            start, end);
}

} // namespace

AttributedText AttributedText::plain(std::string text, Font font, Colour colour) {
    AttributedText t;
    t.text = std::move(text);
    t.font = std::move(font);
    t.colour = colour;
    return t;
}

AttributedText &AttributedText::add(TextRange range, TextAttributes attributes) {
    runs.push_back({range, std::move(attributes)});
    return *this;
}

const AttributedRun *AttributedText::linkRunAt(int index) const {
    // Searches from the end, so the link added last wins where ranges overlap. Subtracting the
    // location, not adding the length to it, avoids overflow for a range with a huge length.
    for (auto r = runs.rbegin(); r != runs.rend(); ++r)
        if (r->attributes.link && index >= r->range.location &&
            index - r->range.location < r->range.length)
            return &*r;
    return nullptr;
}

TextLayout::TextLayout(AttributedText text, ParagraphStyle style, double maxWidth)
    : text_(std::move(text)), style_(style),
      maxWidth_(std::isfinite(maxWidth) && maxWidth > 0 ? maxWidth : 0) {
    // Must come before anything that counts bytes or units: later conversions use this string, and
    // it has to match what Pango holds.
    text_.text = validUtf8(text_.text);
    layout_ = pango_layout_new(detail::pangoContext());
    PangoFontDescription *d = detail::fontDescription(text_.font);
    pango_layout_set_font_description(layout_, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout_, text_.text.c_str(), static_cast<int>(text_.text.size()));

    PangoAttrList *list = pango_attr_list_new();
    size_t all = text_.text.size();
    // Whole-text attributes go in before the runs, so a run can still turn tabular digits off for
    // its own range.
    if (text_.font.tabularDigits) insert(list, pango_attr_font_features_new("tnum 1"), 0, all);
    if (style_.lineHeight && std::isfinite(*style_.lineHeight) && *style_.lineHeight > 0)
        insert(list,
               pango_attr_line_height_new_absolute(static_cast<int>(
                   std::lround(std::min(*style_.lineHeight, 4096.0) * PANGO_SCALE))),
               0, all);
    int u16 = utf16Length(text_.text);
    for (const AttributedRun &run : text_.runs) {
        int from = std::clamp(run.range.location, 0, u16);
        int to = std::clamp(run.range.location + std::max(0, run.range.length), from, u16);
        if (to <= from) continue;
        // Pango wants byte offsets. In "éa" the second character is at UTF-16 index 1 but at byte
        // 2.
        addAttributes(list, run.attributes, byteOfUtf16Index(text_.text, from),
                      byteOfUtf16Index(text_.text, to), text_.colour);
    }
    pango_layout_set_attributes(layout_, list);
    // The layout holds its own reference by now, so this drops the one from creation.
    pango_attr_list_unref(list);

    switch (style_.alignment) {
    case TextAlignment::right:
        pango_layout_set_alignment(layout_, PANGO_ALIGN_RIGHT);
        break;
    case TextAlignment::centre:
        pango_layout_set_alignment(layout_, PANGO_ALIGN_CENTER);
        break;
    case TextAlignment::justified:
        pango_layout_set_justify(layout_, TRUE);
        break;
    // Natural lets each paragraph's own direction pick its side; left turns that detection off.
    case TextAlignment::natural:
        pango_layout_set_auto_dir(layout_, TRUE);
        break;
    case TextAlignment::left:
        pango_layout_set_auto_dir(layout_, FALSE);
        break;
    }
    // Without a maximum width, Pango's default of no width stays, so lines end just at breaks in
    // the text and `lineBreak` and `maxLines` have no effect.
    if (maxWidth_ > 0) {
        // A million points times 1024 still fits in an int.
        pango_layout_set_width(layout_, static_cast<int>(std::min(maxWidth_, 1e6) * PANGO_SCALE));
        switch (style_.lineBreak) {
        case LineBreak::wordWrap:
            pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
            break;
        case LineBreak::charWrap:
            pango_layout_set_wrap(layout_, PANGO_WRAP_CHAR);
            break;
        case LineBreak::clip:
            // One line per paragraph; what does not fit is cut when drawn.
            pango_layout_set_width(layout_, -1);
            break;
        case LineBreak::truncateTail:
            pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
            // A negative height counts lines per paragraph, so -1 keeps each paragraph to one
            // line, ending in an ellipsis if cut.
            pango_layout_set_height(layout_, -1);
            break;
        }
        // With `maxLines` 2 the height is -2: a paragraph wraps to two lines at most and the
        // second takes the ellipsis. Zero or less means no limit.
        if (style_.maxLines > 0 &&
            (style_.lineBreak == LineBreak::wordWrap || style_.lineBreak == LineBreak::charWrap)) {
            pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
            pango_layout_set_height(layout_, -style_.maxLines);
        }
    }
}

TextLayout::~TextLayout() {
    if (layout_) g_object_unref(layout_);
}

TextLayout::TextLayout(TextLayout &&o) noexcept
    : text_(std::move(o.text_)), style_(o.style_), maxWidth_(o.maxWidth_), layout_(o.layout_) {
    // Leaves a single owner of the reference. A moved-from layout can be destroyed or assigned to,
    // but its other methods would hand Pango a null pointer.
    o.layout_ = nullptr;
}

TextLayout &TextLayout::operator=(TextLayout &&o) noexcept {
    // Without this check a self-move would release the layout and then keep using it.
    if (this != &o) {
        if (layout_) g_object_unref(layout_);
        text_ = std::move(o.text_);
        style_ = o.style_;
        maxWidth_ = o.maxWidth_;
        layout_ = o.layout_;
        o.layout_ = nullptr;
    }
    return *this;
}

Size TextLayout::size() const {
    // The logical box includes line spacing and side bearings, unlike the ink box, so even empty
    // text has the height of a line.
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    return {logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE)};
}

int TextLayout::lineCount() const {
    return pango_layout_get_line_count(layout_);
}

std::vector<int> TextLayout::lineStarts() const {
    std::vector<int> out;
    // The list belongs to the layout and must not be freed here.
    for (GSList *l = pango_layout_get_lines_readonly(layout_); l; l = l->next) {
        auto *line = static_cast<PangoLayoutLine *>(l->data);
        out.push_back(utf16IndexOfByte(text_.text, static_cast<size_t>(line->start_index)));
    }
    return out;
}

bool TextLayout::isTruncated() const {
    return pango_layout_is_ellipsized(layout_);
}

double TextLayout::firstBaseline() const {
    return pango_layout_get_baseline(layout_) / double(PANGO_SCALE);
}

std::vector<double> TextLayout::lineWidths() const {
    std::vector<double> out;
    for (GSList *l = pango_layout_get_lines_readonly(layout_); l; l = l->next) {
        PangoRectangle logical;
        pango_layout_line_get_extents(static_cast<PangoLayoutLine *>(l->data), nullptr, &logical);
        out.push_back(logical.width / double(PANGO_SCALE));
    }
    return out;
}

std::optional<int> TextLayout::indexAtPoint(Point p) const {
    // The bound keeps the conversion to Pango units inside an int. Points are y-down from the
    // layout's top-left corner.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::abs(p.x) > 1e6 || std::abs(p.y) > 1e6)
        return std::nullopt;
    int index = 0, trailing = 0;
    // Pango also offers a nearest index for a point outside the text, but returns false, and that
    // counts as no hit. `trailing` is ignored, so the right half of character 3 still gives 3, not
    // the position after it.
    if (!pango_layout_xy_to_index(layout_, static_cast<int>(std::lround(p.x * PANGO_SCALE)),
                                  static_cast<int>(std::lround(p.y * PANGO_SCALE)), &index,
                                  &trailing))
        return std::nullopt;
    return utf16IndexOfByte(text_.text, static_cast<size_t>(std::max(0, index)));
}

void TextLayout::draw(Canvas &canvas, Point topLeft) const {
    cairo_t *cr = canvas.cairo();
    canvas.save();
    // Text is set y-down from its top-left corner.
    canvas.concat(Affine{1, 0, 0, -1, topLeft.x, topLeft.y});
    // Clipped text was laid out without a width, so the cut happens here, with one extra point of
    // height. The restore at the end undoes this clip along with the transform.
    if (style_.lineBreak == LineBreak::clip && maxWidth_ > 0) {
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        cairo_rectangle(cr, 0, 0, maxWidth_, logical.height / double(PANGO_SCALE) + 1);
        cairo_clip(cr);
    }
    // This colour serves text whose runs set none of their own.
    setSourceColour(cr, text_.colour);
    // The layout keeps the shared context's scale-independent metrics: only the drawing
    // transform changes here.
    pango_cairo_show_layout(cr, layout_);
    canvas.restore();
}

void TextLayout::draw(Canvas &canvas, const Rect &box) const {
    // The top of the box is `maxY` because the canvas is y-up. The box gives just the position;
    // wrapping follows the width given at construction.
    draw(canvas, Point{box.minX(), box.maxY()});
}

Size measureText(const std::string &text, const Font &font) {
    return TextLayout(AttributedText::plain(text, font)).size();
}

} // namespace mw::ui
