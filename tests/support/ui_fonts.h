// Test helper: every UI test lays text out with the app's own fontconfig file from the source
// tree, so measures do not depend on the fonts of the machine.
#pragma once

#include "platform/ui/font.h"

#include <stdexcept>

namespace mwtest {

inline void useAppFonts() {
    static const bool loaded =
        mw::ui::fontsLoadConfig(MW_SOURCE_DIR "/resources/shared/fonts.conf");
    if (!loaded) throw std::runtime_error("the app's fonts.conf did not load");
}

} // namespace mwtest
