// What X says of the screens beside their bounds: the RandR outputs that show a picture (their
// place on the root, id and name) and the root's depth.
#pragma once

#include "platform/ui/window.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mw::ui {

struct XOutput {
    int x = 0, y = 0, width = 0, height = 0; // on the root, y downwards
    uint32_t id = 0;                         // the RandR output
    std::string name;
};

struct XScreenFacts {
    std::vector<XOutput> outputs; // empty without RandR
    int rootDepth = 24;
};

// `display` is an open Display*.
XScreenFacts readXScreenFacts(void *display);

// A panel inside the machine: an output named eDP*, LVDS* or DSI*.
bool isBuiltInOutputName(std::string_view name);

// Gives each screen the display ID and built-in flag of the output it shows, and bits per
// sample from the root's depth (30 bits: 10). Frames are y-up with `rootTop` the y of the
// root's top edge. A screen no output shows is numbered by its place (1, 2, …) and is not
// built in.
void describeScreens(std::vector<Screen> &screens, double rootTop, const XScreenFacts &facts);

} // namespace mw::ui
