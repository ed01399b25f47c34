/*
 * Finds the picture window, asks the screen layer whether its desktop is active and publishes the
 * answer in an atomic. Marking stale closes the gate at once, and the next poll clears the mark
 * and stores a new answer. The switch and the last logged value are plain ints, so the functions
 * that touch them belong on one thread.
 */
#include "receiver/display/monitor/active_space.h"

#include "platform/screen/screen.h"
#include "receiver/base/input_log.h"
#include "receiver/display/monitor/picture_window_find.h"

#include <atomic>

namespace {

std::atomic<int> g_cached{0};
std::atomic<int> g_stale{1};
int g_cache_on = 0;
// Matches neither answer, so the first one is logged.
int g_last_logged = -1;
std::atomic<int> g_modifier{0};

// The root's desktop changes are reported from now on; the picture window's once it is found.
// (Asking again costs nothing; a new X server gets asked afresh.)
void observe() {
    mw_screen_watch_window(0);
}

} // namespace

int mw_picture_window_on_active_space(void) {
    mw_picture_window_facts w{};
    const int found = mw_picture_window_find(&w);
    const int on = found ? (mw_screen_window_on_active_space(w.window) ? 1 : 0) : 1;
    if (on != g_last_logged) {
        // X windows have no collection behaviour: logged as none.
        mw_input_log("[input] forward-gate on_active_space=%d (window=%s area=%.0f "
                     "collectionBehavior=0x%lx windows=%lu)\n",
                     on, found ? "found" : "none",
                     found ? static_cast<double>(w.width) * static_cast<double>(w.height) : 0.0,
                     0ul, static_cast<unsigned long>(w.windows));
        g_last_logged = on;
    }
    return on;
}

void mw_active_space_cache_enable(int on) {
    on = on ? 1 : 0;
    // Repeating the current setting keeps the cached answer; a real change closes the gate until
    // the next poll.
    if (on == g_cache_on) return;
    g_cache_on = on;
    g_cached.store(0);
    g_stale.store(1);
    observe();
}

void mw_active_space_poll(void) {
    observe();
    // With the cache off, every poll asks afresh.
    if (g_cache_on && !g_stale.load()) return;
    // Cleared before asking, so a mark made during the query survives for the next poll.
    g_stale.store(0);
    g_cached.exchange(mw_picture_window_on_active_space());
}

int mw_active_space_cached(void) {
    return g_cached.load(std::memory_order_acquire);
}

void mw_active_space_mark_stale(void) {
    g_cached.exchange(0);
    g_stale.exchange(1);
}

void mw_forward_modifier_set(int choice) {
    g_modifier.store(choice == 1 || choice == 2 ? choice : 0);
}

int mw_forward_modifier(void) {
    return g_modifier.load();
}

void mw_active_space_reset(void) {
    g_cached.store(0);
    g_stale.store(1);
    g_cache_on = 0;
    g_last_logged = -1;
    g_modifier.store(0);
}
