/*
 * Connects the platform's tray item to the app: it draws the icon into pixmaps, forwards clicks
 * and reports a missing host. The constructor installs callbacks that capture this object, and the
 * destructor replaces them. Each click stores its point before onClick runs, and anchor later
 * turns that point into a place for the panel.
 */
#include "main/app/tray_link.h"

#include "main/foundation/glyphs.h"
#include "main/foundation/words.h"
#include "platform/tray/click_anchor.h"
#include "platform/tray/tray_pixmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/colour.h"
#include "platform/ui/surface.h"

#include <cstdio>

namespace corvex {

using namespace mw::ui;

std::vector<mw::TrayPixmap> trayIconPixmaps(const Image &image, Colour colour, bool appearsDisabled,
                                            const std::vector<int> &sides) {
    std::vector<mw::TrayPixmap> out;
    const Size points = image.size();
    // Written so that NaN is refused along with zero and negative sizes; the width is a divisor
    // below.
    if (!(points.width > 0) || !(points.height > 0)) return out;
    for (int side : sides) {
        // The scale lets the image be drawn in its own points: 44 pixels for a 22 pt image gives
        // 2.
        Surface surface(side, side, side / points.width);
        {
            // The inner block ends the canvas before the surface's bytes are read.
            Canvas canvas(surface);
            image.draw(canvas, Rect::make(0, 0, points.width, points.height), 1, colour);
        }
        // The view below only points into this string, so it has to live until the pixmap is made.
        const std::string rgba = surface.rgbaBytes();
        mw::PixelsView view;
        view.data = reinterpret_cast<const uint8_t *>(rgba.data());
        view.width = surface.width();
        view.height = surface.height();
        view.stride = static_cast<size_t>(surface.width()) * 4;
        view.order = mw::PixelOrder::rgba;
        view.premultiplied = false;
        out.push_back(mw::makeTrayPixmap(view, appearsDisabled ? mw::kTrayDisabledAlpha : 1));
    }
    return out;
}

TrayLink::TrayLink(mw::StatusItem &item, const WindowServer &server)
    : item_(item), server_(server) {
    // The desktop's panel text: light on a dark desktop, dark on a light one.
    colour_ = desktopAppearance() == Appearance::dark ? Colour::grey(1) : Colour::grey(0);
    item_.setToolTip(Words::text(Words::Key::appName), "");
    item_.setStatus(mw::TrayStatus::active);
    item_.onActivate = [this](int x, int y) {
        clickX_ = x;
        clickY_ = y;
        onClick(false);
    };
    item_.onContextMenu = [this](int x, int y) {
        clickX_ = x;
        clickY_ = y;
        onClick(true);
    };
    item_.onHostChanged = [this](bool available) { hostChanged(available); };
}

void TrayLink::checkHost() {
    if (item_.hostKnown()) hostChanged(item_.hostAvailable());
}

TrayLink::~TrayLink() {
    // Empty functions take the place of the lambdas, which would otherwise call into a destroyed
    // link.
    item_.onActivate = [](int, int) {};
    item_.onContextMenu = [](int, int) {};
    item_.onHostChanged = [](bool) {};
}

void TrayLink::hostChanged(bool available) {
    if (available || toldNoHost_) return;
    // Set before the callbacks run, so the message and onNoHost happen once, however often the
    // host goes away.
    toldNoHost_ = true;
    const std::string line = "[corvex] tray: no host; start corvex again to reopen the panel";
    if (log)
        log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    onNoHost();
}

void TrayLink::setLook(bool resting, bool appearsDisabled) {
    const std::pair<bool, bool> look{resting, appearsDisabled};
    // look_ starts empty, so the first call sends an icon whatever its arguments.
    if (look_ == look) return;
    look_ = look;
    const Image &image = resting ? Glyphs::menuBarIconResting() : Glyphs::menuBarIcon();
    item_.setIcon(trayIconPixmaps(image, colour_, appearsDisabled));
}

StatusAnchor TrayLink::anchor() const {
    if (std::optional<mw::TrayAnchor> a = mw::trayClickAnchor(clickX_, clickY_, server_.screens()))
        return a->point;
    // With no anchor for the stored point, the caller gets a default one.
    return StatusAnchor{};
}

} // namespace corvex
