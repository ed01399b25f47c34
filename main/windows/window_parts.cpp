/*
 * Draws images and colour fills, keeps a window's background in step with the appearance, and
 * connects the windows to the browser, the clipboard and the bundle's icon. openPage goes through
 * mayOpenPage first, mainAppIcon finds the bundle and leaves the loading to appIcon, and
 * centreOnMainScreen takes its rounded origin from centredOrigin.
 */
#include "main/windows/window_parts.h"

#include "main/correction/corvex_log.h"
#include "platform/bundle/bundle_info.h"
#include "platform/pasteboard/pasteboard.h"
#include "platform/ui/canvas.h"
#include "platform/ui/path.h"
#include "platform/workspace/workspace.h"

#include <algorithm>
#include <cmath>

namespace corvex {

ImageBox::ImageBox(mw::ui::Image image, mw::ui::Size size)
    : View(mw::ui::Rect{{0, 0}, size}, "image"), image_(std::move(image)), size_(size) {}

void ImageBox::drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &) {
    mw::ui::Size s = image_.size();
    // The negated tests also catch NaN, and they keep a zero size out of the divisions below.
    if (image_.isEmpty() || !(s.width > 0) || !(s.height > 0)) return;
    mw::ui::Rect b = bounds();
    // The smaller ratio makes both sides fit: a 200 × 100 image in a 50 × 50 box scales by 0.25 to
    // 50 × 25, centred. Small images are enlarged the same way.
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
    // The colour is resolved at each draw, so it follows the current appearance; without a fill
    // nothing is drawn.
    if (fill_) canvas.fillRect(dirty, fill_->resolve(effectiveAppearance()));
}

FillWidth::FillWidth(mw::ui::ViewRef child) : View(mw::ui::Rect{}, "fill width"), child_(child) {
    setFlipped(true);
    addSubview(std::move(child));
}

mw::ui::Size FillWidth::fittingSizeForWidth(double width) {
    mw::ui::Size s = child_->intrinsicContentSize();
    // A negative intrinsic height means the child has none of its own, so it is asked how tall it
    // gets at this width.
    double h = s.height >= 0 ? s.height : child_->fittingSizeForWidth(width).height;
    double w = width > 0 ? width : (s.width >= 0 ? s.width : child_->fittingSize().width);
    return {w, h};
}

void FillWidth::layout() {
    child_->setFrame(mw::ui::Rect{{0, 0}, bounds().size});
}

ThemedBackground::ThemedBackground(mw::ui::Window &window, mw::ui::DynamicColourRef colour)
    : window_(window), colour_(std::move(colour)) {
    refresh();
    // The listener holds a bare `this`, so the destructor has to remove it or a later appearance
    // change would call into a destroyed object.
    listener_ = mw::ui::addAppearanceListener([this](mw::ui::Appearance) { refresh(); });
}

ThemedBackground::~ThemedBackground() {
    mw::ui::removeAppearanceListener(listener_);
}

void ThemedBackground::refresh() {
    window_.setBackgroundColour(colour_->resolve(window_.effectiveAppearance()));
}

bool mayOpenPage(const std::string &url) {
    // Only the start of the string is tested, and case matters.
    if (url.rfind("https://", 0) == 0 || url.rfind("file://", 0) == 0) return true;
    corvexLog(std::string("refused to open a page that is neither https nor a file: ").append(url));
    return false;
}

void openPage(const std::string &url) {
    if (!mayOpenPage(url)) return;
    mw_workspace()->open_url(mw_workspace()->ctx, url.c_str());
}

void copyText(const std::string &text) {
    // A failure is only logged; the caller is not told.
    if (int rc = mw_pasteboard_copy(text.data(), text.size()); rc != 0)
        corvexLog(std::string("the selection could not be copied (")
                      .append(std::to_string(rc))
                      .append(")"));
}

mw::ui::Image appIcon(const std::string &app) {
    if (app.empty()) return {};
    std::string name = mw_bundle_info_text(app, "CFBundleIconFile");
    // A slash or ".." could lead out of the Resources folder, so such names give an empty image.
    if (name.empty() || name.find('/') != std::string::npos || name == "..") return {};
    // "AppIcon" becomes "AppIcon.png"; a name that already has a dot is kept.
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
    // A width of 301 centred on x = 720 starts at 569.5, which rounds to 570.
    return {roundPoint(on.midX() - size.width * 0.5), roundPoint(on.midY() - size.height * 0.5)};
}

void centreOnMainScreen(mw::ui::Window &window) {
    // Without a server or a main screen the window stays where it is.
    if (!window.server()) return;
    std::optional<mw::ui::Screen> screen = window.server()->mainScreen();
    if (!screen) return;
    mw::ui::Rect f = window.frame();
    f.origin = centredOrigin(screen->visibleFrame, f.size);
    window.setFrame(f);
}

} // namespace corvex
