/*
 * Function-local statics hold the theme's colour references, so the theme is first asked when a
 * colour is needed.
 */
#include "main/app/graphite.h"

#include "main/foundation/theme.h"

namespace corvex {

const mw::ui::DynamicColourRef &Graphite::highlight() {
    static const mw::ui::DynamicColourRef c = Theme::accent();
    return c;
}

const mw::ui::DynamicColourRef &Graphite::onHighlight() {
    static const mw::ui::DynamicColourRef c = Theme::onAccent();
    return c;
}

} // namespace corvex
