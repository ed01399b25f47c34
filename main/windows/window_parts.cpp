#include "main/windows/window_parts.h"

#include "platform/bundle/bundle_info.h"
#include "platform/ui/canvas.h"
#include "platform/ui/path.h"

#include <algorithm>
#include <cmath>

namespace corvex {

ImageBox::ImageBox(mw::ui::Image image, mw::ui::Size size)
    : View(mw::ui::Rect{{0, 0}, size}, "image"), image_(std::move(image)), size_(size) {}

void ImageBox::drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &) {
    mw::ui::Size s = image_.size();
    if (image_.isEmpty() || !(s.width > 0) || !(s.height > 0)) return;
    mw::ui::Rect b = bounds();
    double scale = std::min(b.width() / s.width, b.height() / s.height);
    double w = s.width * scale, h = s.height * scale;
    image_.draw(canvas, mw::ui::Rect::make(b.midX() - w / 2, b.midY() - h / 2, w, h));
}

FilledSurface::FilledSurface(const mw::ui::Rect &frame, mw::ui::DynamicColourRef fill,
                             std::string name)
    : View(frame, std::move(name)), fill_(std::move(fill)) {
    setFlipped(true);
}

void FilledSurface::drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) {
    if (fill_) canvas.fillRect(dirty, fill_->resolve(effectiveAppearance()));
}

mw::ui::Image appIcon(const std::string &app) {
    if (app.empty()) return {};
    std::string name = mw_bundle_info_text(app, "CFBundleIconFile");
    if (name.empty() || name.find('/') != std::string::npos || name == "..") return {};
    if (name.find('.') == std::string::npos) name.append(".png");
    std::string path = app;
    path.append("/Contents/Resources/").append(name);
    return mw::ui::Image::loadPng(path).value_or(mw::ui::Image{});
}

mw::ui::Image mainAppIcon() {
    std::string app;
    if (!mw_bundle_main(&app)) return {};
    return appIcon(app);
}

double roundPoint(double v) {
    return std::round(v); // std::round takes halves away from zero
}

mw::ui::Point centredOrigin(const mw::ui::Rect &on, mw::ui::Size size) {
    return {roundPoint(on.midX() - size.width * 0.5), roundPoint(on.midY() - size.height * 0.5)};
}

void centreOnMainScreen(mw::ui::Window &window) {
    if (!window.server()) return;
    std::optional<mw::ui::Screen> screen = window.server()->mainScreen();
    if (!screen) return;
    mw::ui::Rect f = window.frame();
    f.origin = centredOrigin(screen->visibleFrame, f.size);
    window.setFrame(f);
}

} // namespace corvex
