/*
 * Shows the ribbon in a screen-sized clear window of its own and takes it away again. The window
 * and its root layer are made at the first show and kept; the ribbon layer is replaced only when
 * its texts or the screen's size or scale differ from the last build. Show and leave each raise a
 * generation number, which a leave's timer checks before it orders the window out.
 */
#include "receiver/windows/ribbon_window.h"

#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "receiver/base/time_stamp.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/windows/step_aside_texts.h"
#include "receiver/windows/step_aside_window.h"

#include <cstdio>

namespace {

using namespace mw::ui;

constexpr int kNoAnimation = 2;

// The main screen, else the first one listed; with no screen mw_ribbon_update gives up while shown
// is still false, so the next call tries again.
std::optional<Screen> ribbon_screen(WindowServer &server) {
    if (auto main = server.mainScreen()) return main;
    auto all = server.screens();
    if (all.empty()) return std::nullopt;
    return all.front();
}

void make_window(mw_ribbon_alone *r, const Screen &screen) {
    r->root = Layer::make("ribbon-alone");
    r->root->setFrame(Rect::make(0, 0, screen.frame.width(), screen.frame.height()));
    r->window = mw_aside_clear_window(r->app->server(), screen.frame, r->root);
    r->window->setAnimationBehavior(kNoAnimation);
}

int mode() {
    return mw_imac_motion_reduce_setting() ? 1 : 0;
}

} // namespace

mw_ribbon_alone::mw_ribbon_alone() = default;
mw_ribbon_alone::~mw_ribbon_alone() {
    // The timer's closure holds this struct by plain pointer, so it must be gone before the struct
    // is.
    if (app && timer) app->invalidateTimer(timer);
    if (window) window->orderOut();
}

void mw_ribbon_update(mw_ribbon_alone *r, bool up) {
    if (!r || !r->app || up == r->shown) return;
    if (up) {
        const std::string title = mw_aside_text("receiver.ribbon.title");
        const std::string detail = mw_aside_text("receiver.step_aside.detail");
        std::optional<Screen> screen = ribbon_screen(r->app->server());
        if (!screen) return;
        if (!r->window) make_window(r, *screen);
        char key[1024];
        snprintf(key, sizeof key, "%s\n%s\n%.0fx%.0f@%.2f", title.c_str(), detail.c_str(),
                 screen->frame.width(), screen->frame.height(), screen->backingScaleFactor);
        if (!r->ribbon || r->key != key) {
            if (r->ribbon) r->ribbon->layer()->removeFromSuperlayer();
            r->ribbon = std::make_unique<IMStepAsideRibbon>(title, detail, screen->frame.size,
                                                            screen->backingScaleFactor);
            r->root->setFrame(Rect::make(0, 0, screen->frame.width(), screen->frame.height()));
            r->root->addSublayer(r->ribbon->layer());
            r->key = key;
            r->builds++;
        }
        r->window->setFrame(screen->frame);
        r->shown = true;
        // Outdates a leave still playing: first show 1, leave 2, show again 3, so the timer that
        // carries 2 fires without touching the window.
        r->generation++;
        r->window->orderFront();
        r->ribbon->dropInAloneAt(mediaTime(), mode());
        fprintf(stderr, "[ui] %s the ribbon is up: the picture is aside for System Preferences\n",
                mw_main_time_stamp());
        return;
    }
    r->shown = false;
    const uint32_t generation = ++r->generation;
    const double end = r->ribbon ? r->ribbon->leaveAloneAt(mediaTime(), mode()) : 0;
    // Nothing was animated, so no timer is needed and the window goes at once.
    if (end <= 0) {
        if (r->window) r->window->orderOut();
    } else {
        if (r->timer) r->app->invalidateTimer(r->timer);
        r->timer = r->app->addTimer(end, 0, [r, generation] {
            r->timer = 0;
            if (r->generation == generation && r->window) r->window->orderOut();
        });
    }
    fprintf(stderr, "[ui] %s the ribbon is away\n", mw_main_time_stamp());
}
