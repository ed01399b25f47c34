/*
 * Draws one of three states as a dot, resolving the colour at each draw so that it follows the
 * appearance.
 */
#include "main/app/status_dot.h"

#include "main/foundation/theme.h"
#include "platform/ui/canvas.h"

namespace corvex {

using mw::ui::Rect;

StatusDot::StatusDot() : View(Rect::make(0, 0, 7, 7), "dot") {
    setHorizontalHugging(1000);
    setHorizontalCompressionResistance(1000);
}

void StatusDot::setKind(Kind kind) {
    kind_ = kind;
    setNeedsDisplay(true);
}

void StatusDot::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    mw::ui::Appearance a = effectiveAppearance();
    Rect b = bounds();
    switch (kind_) {
    case Kind::on:
        canvas.fill(mw::ui::Path::ellipse(b), Theme::dotLive()->resolve(a));
        break;
    case Kind::paused:
        canvas.fill(mw::ui::Path::ellipse(b), Theme::dotPaused()->resolve(a));
        break;
    case Kind::off: {
        mw::ui::StrokeStyle line;
        line.width = 1.2;
        // A stroke straddles its path, so insetting by half of 1.2 keeps the outline's outer edge
        // at the full 7 pt.
        canvas.stroke(mw::ui::Path::ellipse(b.insetBy(0.6, 0.6)), line, Theme::text3()->resolve(a));
        break;
    }
    }
}

} // namespace corvex
