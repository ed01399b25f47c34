/*
 * Draws a push button whose requested width follows its title, so the row that holds it needs no
 * fixed size.
 */
#include "receiver/windows/prefs_button.h"

#include "platform/ui/canvas.h"
#include "platform/ui/path.h"
#include "platform/ui/text.h"
#include "receiver/uikit/palette.h"
#include "receiver/uikit/text_measure.h"

#include <cmath>

using mw::ui::Rect;

mw::ui::Font PrefsButton::font() {
    return mw::ui::Font::system(13);
}

std::shared_ptr<PrefsButton> PrefsButton::make(std::string title, Action action) {
    return std::make_shared<PrefsButton>(std::move(title), std::move(action));
}

PrefsButton::PrefsButton(std::string title, Action action) : Button(Rect{}, "button") {
    setFlipped(true);
    setTitle(std::move(title));
    setAction(std::move(action));
}

mw::ui::Size PrefsButton::intrinsicContentSize() const {
    // The height is fixed and the width rounds up: a title 60.2 wide asks for 85 × 22.
    return {std::ceil(mw::ui::measureText(title(), font()).width + 24), 22};
}

void PrefsButton::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    mw::ui::Appearance a = effectiveAppearance();
    Rect b = bounds();
    canvas.save();
    // Face, outline and title are composed as one group and faded together at the end, so a
    // disabled button's face does not show through its outline.
    canvas.beginGroup();
    bool dark = mw::ui::bestMatchAquaOrDark(a) == mw::ui::AppearanceMatch::darkAqua;
    mw::ui::Colour face = dark ? mw::ui::Colour{0.30, 0.30, 0.31, 1} : mw::ui::Colour{1, 1, 1, 1};
    if (isHighlighted())
        face = dark ? mw::ui::Colour{0.38, 0.38, 0.40, 1} : mw::ui::Colour{0.88, 0.88, 0.89, 1};
    mw::ui::Path outline = mw::ui::Path::roundedRect(b.insetBy(0.5, 0.5), 5.5);
    canvas.fill(outline, face);
    canvas.stroke(outline, mw::ui::StrokeStyle{},
                  mw_ui_colour_resolve(MW_UI_SEPARATOR, a).withAlpha(1));
    mw::ui::TextLayout line =
        mw_uikit_centred_line(title(), font(), mw_ui_colour_resolve(MW_UI_TEXT1, a), b.width() - 8);
    mw_uikit_draw_text(canvas, b, line, {4, std::round((b.height() - line.size().height) / 2)});
    canvas.endGroup(isEnabled() ? 1 : 0.4);
    canvas.restore();
}
