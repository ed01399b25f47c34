/*
 * Drains window events into a small table and uses them to decide when the shield must be applied
 * again. apply_level looks the picture window up each time and sets its keep-above state from the
 * shield flag, so one path both raises and lowers it. Delayed re-applies run on the main queue and
 * check a generation number first. The state in g has no lock and belongs to the main thread; only
 * the queue pointer is atomic.
 */
#include "receiver/display/monitor/display_monitor.h"

#include "platform/dispatch/main_queue.h"
#include "platform/power/console.h"
#include "platform/screen/screen.h"
#include "receiver/display/monitor/active_space.h"
#include "receiver/display/monitor/picture_window_find.h"

#include <atomic>
#include <cstdio>
#include <unordered_map>

namespace {

// The window levels the shield stands between.
constexpr int kStatusLevel = 25, kPopUpMenuLevel = 101;
constexpr int kMaxEventsPerPass = 512;
constexpr size_t kMaxTracked = 64;

// What the events said of one window.
struct Tracked {
    // A window without a visibility event yet counts as not covered.
    int visibility = MW_SCREEN_UNOBSCURED;
    int x = 0, y = 0, width = 0, height = 0;
    // Makes the first configure event count as a move even if its values are all zero.
    bool placed = false; // a configure event was seen
};

struct Monitor {
    bool shield_on = false;
    // Grows with each shield change and reset, which makes the re-applies queued before it void.
    int generation = 0;
    std::unordered_map<unsigned long, Tracked> windows;
};
Monitor g;
std::atomic<mw_main_queue *> g_queue{nullptr};

void apply_level() {
    mw_picture_window_facts w{};
    if (!mw_picture_window_find(&w)) return;
    mw_screen_keep_above(w.window, g.shield_on ? 1 : 0);
}

void reapply_later(double seconds) {
    mw_main_queue *q = g_queue.load();
    if (!q) return;
    const int generation = g.generation;
    mw_main_queue_after(q, static_cast<int64_t>(seconds * 1e9), [generation] {
        // Shield up, down and up again within a second goes through generations 1, 2 and 3; the
        // first raise's 1 s call then finds 3 and does nothing.
        if (g.shield_on && g.generation == generation) apply_level();
    });
}

// Whether the event is a change the shield answers: the desktops and the screen, and the
// picture window's state, desktop, mapping or place. A restack alone is not one (the shield's
// own raise makes those).
bool moves_the_window(const mw_screen_event &e, unsigned long picture, Tracked *t) {
    switch (e.kind) {
    case MW_SCREEN_EVENT_DESKTOP:
    case MW_SCREEN_EVENT_SCREEN:
        return true;
    case MW_SCREEN_EVENT_CONFIGURE: {
        // If an unchanged place counted, the configure event caused by each raise would ask for
        // another raise, without end.
        const bool moved = !t->placed || t->x != e.x || t->y != e.y || t->width != e.width ||
                           t->height != e.height;
        return moved && e.window == picture;
    }
    case MW_SCREEN_EVENT_VISIBILITY:
        return false;
    default:
        return e.window == picture;
    }
}

bool covered(const mw_picture_window_facts &w) {
    if (!w.viewable) return true;
    auto it = g.windows.find(w.window);
    return it != g.windows.end() && it->second.visibility == MW_SCREEN_FULLY_OBSCURED;
}

void to_front_now() {
    mw_picture_window_facts w{};
    if (mw_picture_window_find(&w)) mw_screen_activate(w.window);
}

} // namespace

void mw_display_monitor_set_queue(mw_main_queue *queue) {
    g_queue.store(queue);
}

void mw_display_monitor_drain(void) {
    const unsigned long picture = mw_picture_window_last_found();
    bool reapply = false;
    mw_screen_event e{};
    // The limit keeps a flood of events from holding up the pass; the rest are taken in later
    // passes.
    for (int n = 0; n < kMaxEventsPerPass && mw_screen_next_event(&e) == 1; ++n) {
        mw_active_space_mark_stale();
        // Bounds the table, as entries are not removed singly. After a clear, the picture window
        // counts as unobscured until its next visibility event.
        if (g.windows.size() >= kMaxTracked && !g.windows.count(e.window)) g.windows.clear();
        Tracked &t = g.windows[e.window];
        // Must run before the switch below, which overwrites the old place it compares with.
        reapply = moves_the_window(e, picture, &t) || reapply;
        switch (e.kind) {
        case MW_SCREEN_EVENT_VISIBILITY:
            t.visibility = e.visibility;
            break;
        case MW_SCREEN_EVENT_CONFIGURE:
            t.x = e.x;
            t.y = e.y;
            t.width = e.width;
            t.height = e.height;
            t.placed = true;
            break;
        default:
            break;
        }
    }
    if (reapply && g.shield_on) {
        apply_level();
        reapply_later(0.25);
    }
}

int mw_shield_level_for(int status_level, int popup_level) {
    // Levels 25 and 101 give 26; with a pop-up level of 26 the result would stay 25.
    return status_level + 1 < popup_level ? status_level + 1 : status_level;
}

int mw_display_monitor_shield_level(void) {
    return g.shield_on ? mw_shield_level_for(kStatusLevel, kPopUpMenuLevel) : 0;
}

void mw_display_monitor_shield(int on) {
    const bool want = on != 0;
    // The generation stays as it is here, so re-applies already queued remain valid.
    if (want == g.shield_on) {
        apply_level();
        return;
    }
    g.shield_on = want;
    ++g.generation;
    // Watches the root window, so that desktop changes reach the drain.
    if (want) mw_screen_watch_window(0);
    apply_level();
    if (want) {
        reapply_later(0.25);
        reapply_later(1.0);
        reapply_later(2.5);
    }
    fprintf(stderr, "[display] monitor shield=%d level=%ld\n", want ? 1 : 0,
            static_cast<long>(mw_display_monitor_shield_level()));
}

void mw_display_monitor_shield_op(void *, mw_disp *, int up) {
    mw_display_monitor_shield(up);
}

void mw_picture_window_to_front(void) {
    mw_main_queue *q = g_queue.load();
    if (q && !mw_main_queue_is_main_thread(q)) {
        mw_main_queue_async(q, [] { to_front_now(); });
        return;
    }
    to_front_now(); // without a queue the caller is taken to be the main thread
}

int mw_picture_screen_pixels(int *width, int *height) {
    if (!width || !height) return -1;
    *width = *height = 0;
    mw_picture_window_facts w{};
    // Window 0 stands for no picture window.
    const unsigned long window = mw_picture_window_find(&w) ? w.window : 0;
    mw_screen_panel panel{};
    if (mw_screen_panel_of(window, &panel) != 0) return -1;
    *width = panel.pixel_width > 0 ? panel.pixel_width : panel.mode_width;
    *height = panel.pixel_height > 0 ? panel.pixel_height : panel.mode_height;
    if (*width > 0 && *height > 0) return 0;
    *width = *height = 0;
    return -1;
}

int mw_picture_window_covered(void) {
    mw_picture_window_facts w{};
    return mw_picture_window_find(&w) && covered(w) ? 1 : 0;
}

// The first matching reason wins, so the order of the tests decides the text.
const char *mw_picture_window_unseen_reason(void) {
    mw_picture_window_facts w{};
    if (!mw_picture_window_find(&w)) return "hidden or minimised";
    if (mw_screen_display_asleep() == 1) return "display asleep";
    long desktop = 0, current = 0;
    if (mw_screen_desktop_of(w.window, &desktop, &current) == 0 &&
        desktop != MW_SCREEN_ALL_DESKTOPS && desktop != current)
        return "on another Space";
    // Tested after the desktop, because a window manager may unmap windows on other desktops, and
    // before covered(), which also returns true for an unmapped window.
    if (!w.viewable) return "hidden or minimised";
    if (covered(w)) return "covered by other windows";
    if (mw_console_locked()) return "screen locked";
    return nullptr;
}

const char *mw_display_monitor_locked_reason(void *) {
    if (mw_console_locked()) return "the screen is locked";
    if (mw_screen_display_asleep() == 1) return "the display is asleep";
    return nullptr;
}

void mw_display_monitor_reset(void) {
    g.shield_on = false;
    // Counted up rather than set to 0, so that a re-apply still queued cannot match a later
    // shield.
    ++g.generation;
    g.windows.clear();
    mw_active_space_reset();
}
