/*
 * Builds a small tile whose layer paints the background while a subview paints the tinted glyph.
 * Both colours are resolved at drawing time, so a change of appearance has to mark both views for
 * display.
 */
#include "main/app/glyph_tile.h"

#include "main/foundation/theme.h"
#include "platform/ui/layer.h"

namespace corvex {

using mw::ui::Rect;

GlyphTile::GlyphTile(mw::ui::Image image, double glyphSize)
    : View(Rect::make(0, 0, side, side), "tile"), image_(std::move(image)),
      glyphSize_(glyphSize > 0 ? glyphSize : 18) {
    setWantsLayer(true);
    setHorizontalHugging(1000);
    setHorizontalCompressionResistance(1000);
    imageView_ = View::make(Rect::make(0, 0, glyphSize_, glyphSize_), "glyph");
    // The callback holds a bare `this`, so a view taken through imageView() must not be drawn
    // after the tile is gone.
    imageView_->setDrawCallback([this](mw::ui::Canvas &canvas, const Rect &) {
        // The tint follows the appearance each time the glyph is drawn.
        image_.draw(canvas, imageView_->bounds(), 1,
                    Theme::text1()->resolve(imageView_->effectiveAppearance()));
    });
    addSubview(imageView_);
    layout();
}

void GlyphTile::updateLayer() {
    mw::ui::Layer *l = layer();
    l->setBackgroundColor(Theme::tile()->resolve(effectiveAppearance()));
    l->setCornerRadius(6);
    l->setMasksToBounds(true);
}

void GlyphTile::viewDidChangeEffectiveAppearance() {
    setNeedsDisplay(true);
    imageView_->setNeedsDisplay(true);
}

void GlyphTile::layout() {
    Rect b = bounds();
    // An 18 pt glyph in the 24 pt tile starts at 12 - 9 = 3 on both axes.
    imageView_->setFrame(
        Rect::make(b.midX() - glyphSize_ / 2, b.midY() - glyphSize_ / 2, glyphSize_, glyphSize_));
}

} // namespace corvex
