// The highlight of the menu's hover rows and the text on it, fetched once and kept.
#pragma once

#include "platform/ui/colour.h"

namespace corvex {

struct Graphite {
    Graphite() = delete;
    static const mw::ui::DynamicColourRef &highlight();   // the accent
    static const mw::ui::DynamicColourRef &onHighlight(); // the text on the accent
};

} // namespace corvex
