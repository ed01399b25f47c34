/*
 * Tries the sources in falling order of precedence and keeps the first usable answer under a
 * mutex, so threads asking at the same time agree.
 */
#include "receiver/input/keymap.h"

#include "platform/input/tap.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_lock;
// -1 means undecided; once set, later switch text is ignored.
int g_family = -1;

} // namespace

mw_keyboard_family mw_keymap_family(const char *switch_text) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_family >= 0) return static_cast<mw_keyboard_family>(g_family);
    int f = mw_keymap_family_from(getenv("MW_RECEIVER_KEYBOARD_FAMILY"), nullptr);
    if (f < 0) f = mw_keymap_family_from(switch_text, nullptr);
    // The display is asked only when both texts gave nothing.
    if (f < 0) {
        char layout[64];
        mw_input_xkb_layout(nullptr, layout, sizeof layout);
        f = mw_keymap_family_from(nullptr, layout);
    }
    g_family = f < 0 ? MW_KEYS_ANSI : f;
    return static_cast<mw_keyboard_family>(g_family);
}

void mw_keymap_family_reset(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_family = -1;
}
