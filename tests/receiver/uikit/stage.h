// Test helpers for the kit's views: one offscreen window holding a view at its top left on a
// transparent background at scale 2, read back by pixel in the view's y-down points; and a
// text measure of fixed line counts.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/surface.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace uikittest {

inline mw::ui::Pixel px(mw::ui::Colour c) {
    auto b = [](double v) {
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return {b(c.r), b(c.g), b(c.b), b(c.a)};
}

inline bool near(mw::ui::Pixel a, mw::ui::Pixel b, int tol = 2) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
           std::abs(a.a - b.a) <= tol;
}

struct Stage {
    mw::ui::OffscreenWindowServer server;
    mw::ui::Application app{server};
    mw::ui::Window window;
    mw::ui::ViewRef view;

    Stage(mw::ui::ViewRef v, mw::ui::Appearance appearance, mw::ui::Size size)
        : window(mw::ui::Rect::make(0, 0, size.width, size.height), mw::ui::StyleMask::titled,
                 &server),
          view(std::move(v)) {
        server.setScreens(
            {{mw::ui::Rect::make(0, 0, 800, 600), mw::ui::Rect::make(0, 0, 800, 600), 2, "s"}});
        window.setAppearance(appearance);
        window.setOpaque(false);
        window.setBackgroundColour({0, 0, 0, 0});
        window.setHasShadow(false);
        window.setContentView(mw::ui::View::make());
        window.contentView()->setFlipped(true);
        window.contentView()->addSubview(view);
        window.makeKeyAndOrderFront();
    }
    mw::ui::Pixel at(double x, double y) {
        window.updateBacking();
        return window.backing()->pixelAt({x, window.contentRect().height() - y});
    }
    mw::ui::Point screen(double x, double y) const {
        return {x, window.contentRect().height() - y};
    }
};

// Lines are the text's "\n"-separated parts; every character is 7 pt wide; a line is `line`
// high, or 1.25 × the font size without one. Wrapping is never by width.
inline mw::ui::Size fixedLines(const std::string &text, const mw::ui::Font &font, double,
                               double line) {
    int lines = 1;
    size_t longest = 0, run = 0;
    for (char c : text) {
        if (c == '\n') {
            ++lines;
            run = 0;
        } else {
            longest = std::max(longest, ++run);
        }
    }
    double h = line > 0 ? line : font.size * 1.25;
    return {7.0 * double(longest), lines * h};
}

} // namespace uikittest
