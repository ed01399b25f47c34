/*
 * Fills its whole bounds with the separator colour, resolved at each draw for the appearance then
 * in effect.
 */
#include "main/app/separator_line.h"

#include "main/foundation/theme.h"
#include "platform/ui/canvas.h"

namespace corvex {

SeparatorLine::SeparatorLine() : View(mw::ui::Rect{}, "separatorLine") {}

void SeparatorLine::drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &) {
    canvas.fillRect(bounds(), Theme::separator()->resolve(effectiveAppearance()));
}

} // namespace corvex
