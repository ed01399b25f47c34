/*
 * Reads the outputs that RandR reports as showing a picture, then matches them to the window
 * server's screens by position and size. The reading step works in the root's y-down pixels; the
 * matching step converts each y-up screen frame to that space before comparing.
 */
#include "platform/ui/x_outputs.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>

namespace mw::ui {

// A null display gives the defaults, and a failure in RandR still keeps the root depth already
// read. The connection stays open for the caller.
XScreenFacts readXScreenFacts(void *display) {
    XScreenFacts facts;
    auto *dpy = static_cast<Display *>(display);
    if (!dpy) return facts;
    facts.rootDepth = DefaultDepth(dpy, DefaultScreen(dpy));
    int event = 0, error = 0;
    if (!XRRQueryExtension(dpy, &event, &error)) return facts;
    ::Window root = DefaultRootWindow(dpy);
    // The Current variant returns what the X server already knows, without probing the hardware
    // again.
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(dpy, root);
    if (!res) return facts;
    for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo *oi = XRRGetOutputInfo(dpy, res, res->outputs[i]);
        if (!oi) continue;
        // An output without a CRTC has no place on the root, even when a monitor is plugged in.
        if (oi->connection == RR_Connected && oi->crtc) {
            if (XRRCrtcInfo *ci = XRRGetCrtcInfo(dpy, res, oi->crtc)) {
                if (ci->width > 0 && ci->height > 0)
                    facts.outputs.push_back({ci->x, ci->y, static_cast<int>(ci->width),
                                             static_cast<int>(ci->height),
                                             static_cast<uint32_t>(res->outputs[i]),
                                             std::string(oi->name, size_t(oi->nameLen))});
                XRRFreeCrtcInfo(ci);
            }
        }
        XRRFreeOutputInfo(oi);
    }
    XRRFreeScreenResources(res);
    return facts;
}

bool isBuiltInOutputName(std::string_view name) {
    // Case matters and the match is at the start, so "eDP-1" is built in and "DP-1" is not.
    for (std::string_view prefix : {"eDP", "LVDS", "DSI"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

void describeScreens(std::vector<Screen> &screens, double rootTop, const XScreenFacts &facts) {
    const int bits = facts.rootDepth >= 30 ? 10 : 8;
    uint32_t place = 0;
    for (Screen &s : screens) {
        ++place;
        s.bitsPerSample = bits;
        s.displayID = place;
        s.builtIn = false;
        // Back to the root's y-down pixels.
        const double x = s.frame.minX(), y = rootTop - s.frame.maxY();
        // With rootTop 1440, a frame from y 0 to 1080 starts at 360 in root pixels, and its centre
        // is at 900.
        const double cx = x + s.frame.width() / 2, cy = y + s.frame.height() / 2;
        const XOutput *match = nullptr;
        for (const XOutput &o : facts.outputs) {
            bool same = std::lround(x) == o.x && std::lround(y) == o.y &&
                        std::lround(s.frame.width()) == o.width &&
                        std::lround(s.frame.height()) == o.height;
            // The far edges are excluded, so a centre on the border of two adjacent outputs
            // belongs to just one.
            bool inside = cx >= o.x && cx < o.x + o.width && cy >= o.y && cy < o.y + o.height;
            // An exact match replaces an earlier centre match and ends the search, so of two
            // mirrored outputs with equal bounds the first is used.
            if (same) {
                match = &o;
                break;
            }
            if (inside && !match) match = &o;
        }
        if (!match) continue;
        s.displayID = match->id;
        s.builtIn = isBuiltInOutputName(match->name);
    }
}

} // namespace mw::ui
