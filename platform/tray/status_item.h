// The app's item in the desktop's tray: its icon, tooltip, title and status, the clicks on it, and
// whether a tray shows it at all. `SniStatusItem` (status_item_sni.h) is the live one; tests use
// the recording double in tests/support/trayfake.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mw {

// One size of the icon: rows top down, each pixel four bytes A, R, G, B (a 32-bit ARGB word in
// network byte order) with straight (not premultiplied) alpha. tray_pixmap.h makes them.
struct TrayPixmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> argb; // width * height * 4 bytes
    friend bool operator==(const TrayPixmap &, const TrayPixmap &) = default;
};

enum class TrayStatus { passive, active, needsAttention };

// "Passive", "Active", "NeedsAttention".
const char *trayStatusName(TrayStatus status);

class StatusItem {
  public:
    virtual ~StatusItem() = default;

    // Run from `process` on the loop's thread. Points are the tray's own: X root coordinates,
    // y downwards, (0, 0) when the tray does not know where the item is (click_anchor.h turns
    // them into the panel's anchor).
    std::function<void(int x, int y)> onActivate = [](int, int) {};    // left click
    std::function<void(int x, int y)> onContextMenu = [](int, int) {}; // right click
    // The tray came or went (see hostAvailable); also once when the first answer is known.
    std::function<void(bool available)> onHostChanged = [](bool) {};

    // The icon in every size the tray may pick from; the tray is told it changed.
    virtual void setIcon(std::vector<TrayPixmap> sizes) = 0;
    virtual void setToolTip(std::string title, std::string description) = 0;
    virtual void setTitle(std::string title) = 0;
    virtual void setStatus(TrayStatus status) = 0;

    // A tray shows the item: a watcher took its registration and says a host is registered. An
    // erring or silent watcher counts as none.
    virtual bool hostAvailable() const = 0;
    // Whether hostAvailable is an answer yet (false until the first one arrives).
    virtual bool hostKnown() const = 0;

    // For the app's run loop: poll fd() for events() at most timeoutMs() (-1: no deadline; 0:
    // now), then call process(). fd() is -1 when there is nothing to poll.
    virtual int fd() const { return -1; }
    virtual short events() const { return 0; }
    virtual int timeoutMs() const { return -1; }
    virtual void process() {}
};

} // namespace mw
