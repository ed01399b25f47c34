/*
 * Hands out capture entries, each a reader function with its context, and runs captures through
 * them. A lookup gives the installed entry if there is one; otherwise it opens the display once as
 * a test and pairs the root window reader with a stored display name. Entries are copied out under
 * the lock and called without it, so a later install does not change an entry already handed out.
 */
#include "platform/screencapture/window_list_image.h"

#include "platform/xconn/x_connection.h"

#include <X11/Xlib.h>

#include <cmath>
#include <list>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
// Kept apart from the entry because an installed entry may have a null reader, which must still
// hide the system's.
bool g_installed = false;
mw_window_list_image g_entry;

// The display's name, kept for the entry's lifetime (the process's).
struct RootDisplay {
    std::string name;
    bool named = false;
};

bool readRoot(void *ctx, double x, double y, double width, double height, mw_screen_image *out) {
    const auto *root = static_cast<const RootDisplay *>(ctx);
    // Whole pixels that cover the rectangle.
    const double x0 = std::floor(x), y0 = std::floor(y);
    // For example x = 10.5 and width = 2 cover pixels 10 to 13, a width of 3.
    const double x1 = std::ceil(x + width), y1 = std::ceil(y + height);
    // Written as negated tests so that a NaN fails too; these limits keep the int casts below in
    // range.
    if (!(x1 - x0 >= 1 && y1 - y0 >= 1 && x1 - x0 <= 65536 && y1 - y0 <= 65536)) return false;
    if (!(std::fabs(x0) <= 1e6 && std::fabs(y0) <= 1e6)) return false;
    return mw_screen_image_read(root->named ? root->name.c_str() : nullptr, int(x0), int(y0),
                                int(x1 - x0), int(y1 - y0), out);
}

} // namespace

void mw_window_list_image_install(mw_window_list_image entry) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_installed = true;
    g_entry = entry;
}

void mw_window_list_image_use_system(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_installed = false;
    g_entry = {};
}

mw_window_list_image mw_window_list_image_lookup(const char *display) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_installed) return g_entry;
    }
    Display *dpy = mw_x_open(display);
    if (!dpy) return {};
    mw_x_close(dpy);
    // Each display's name stays where the entries point for the rest of the process.
    static std::mutex namesMutex;
    // A list, because its nodes do not move as it grows and the entries hold pointers to them.
    static std::list<RootDisplay> names;
    std::lock_guard<std::mutex> lock(namesMutex);
    RootDisplay wanted{display ? display : "", display != nullptr};
    RootDisplay *root = nullptr;
    for (RootDisplay &r : names)
        if (r.named == wanted.named && r.name == wanted.name) root = &r;
    if (!root) root = &names.emplace_back(std::move(wanted));
    mw_window_list_image entry;
    entry.read = readRoot;
    entry.ctx = root;
    return entry;
}

bool mw_window_list_image_capture(const mw_window_list_image &entry, double x, double y,
                                  double width, double height, mw_screen_image *out) {
    if (!entry.read || !out) return false;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
        width <= 0 || height <= 0)
        return false;
    return entry.read(entry.ctx, x, y, width, height, out);
}
