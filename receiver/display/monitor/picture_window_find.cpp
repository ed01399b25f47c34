/*
 * Picks this process's largest suitable window out of the X window list, reports its place and
 * size, has it watched, and remembers its id for later callers that need no new search.
 */
#include "receiver/display/monitor/picture_window_find.h"

#include "platform/screen/screen.h"

#include <memory>
#include <unistd.h>

namespace {

unsigned long g_last = 0;

} // namespace

int mw_picture_window_pick(const mw_window_info *list, int count, int pid) {
    int best = -1;
    long best_area = 0;
    for (int i = 0; list && i < count; ++i) {
        const mw_window_info &w = list[i];
        if (w.pid != pid || w.override_redirect) continue;
        // Widened before multiplying, so the product is formed as a long.
        const long area = static_cast<long>(w.width) * static_cast<long>(w.height);
        // The comparison is strict, so of two windows with equal areas the earlier in the list
        // wins.
        if (area < MW_PICTURE_WINDOW_MIN_AREA || area <= best_area) continue;
        best = i;
        best_area = area;
    }
    return best;
}

int mw_picture_window_find(mw_picture_window_facts *out) {
    mw_picture_window_facts facts{};
    constexpr int kMax = 256;
    auto list = std::make_unique<mw_window_info[]>(kMax);
    const int n =
        mw_window_list_with(list.get(), kMax, nullptr, nullptr, MW_WINDOW_LIST_HIDDEN_CLIENTS);
    const int pid = static_cast<int>(getpid());
    for (int i = 0; i < n; ++i)
        if (list[i].pid == pid) ++facts.windows;
    const int at = mw_picture_window_pick(list.get(), n, pid);
    if (at >= 0) {
        const mw_window_info &w = list[at];
        facts.window = w.window;
        facts.x = w.x;
        facts.y = w.y;
        facts.width = w.width;
        facts.height = w.height;
        facts.viewable = w.viewable;
        if (w.window) mw_screen_watch_window(w.window);
    }
    // The facts start zeroed, so a find without a result also resets the remembered window to 0.
    g_last = facts.window;
    if (out) *out = facts;
    return at >= 0 ? 1 : 0;
}

unsigned long mw_picture_window_last_found(void) {
    return g_last;
}
