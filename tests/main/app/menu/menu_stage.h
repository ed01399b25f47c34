// One window holding one panel view at its top left on the offscreen server (the kit's test
// stage), the view sized to the window and laid out.
#pragma once

#include "tests/receiver/uikit/stage.h"

namespace corvex::menutest {

using uikittest::near;
inline mw::ui::Pixel pixelOf(mw::ui::Colour c) {
    return uikittest::px(c);
}

struct Stage : uikittest::Stage {
    explicit Stage(mw::ui::ViewRef v, mw::ui::Size size = {0, 0})
        : uikittest::Stage(v, mw::ui::Appearance::light, size.width > 0 ? size : v->frame().size) {
        view->setFrame(
            mw::ui::Rect::make(0, 0, window.contentRect().width(), window.contentRect().height()));
        view->layoutSubtreeIfNeeded();
    }
};

} // namespace corvex::menutest
