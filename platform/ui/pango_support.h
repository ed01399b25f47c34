// The UI layer's one Pango context over its own font map. Internal; main thread.
#pragma once

#include "platform/ui/font.h"

#include <pango/pango.h>

namespace mw::ui::detail {

// The shared context: 72 points an inch (a point is a user unit), no hinting, so measures do
// not depend on the scale text is drawn at.
PangoContext *pangoContext();
// A new description for the font; the caller frees it.
PangoFontDescription *fontDescription(const Font &font);

} // namespace mw::ui::detail
