// The application object: active or not with its notices, the key window (the server's),
// local event monitors that see and may swallow every event before its window, the app's
// appearance reaching every window, and terminate.
#pragma once

#include "platform/ui/event.h"
#include "platform/ui/window.h"

#include <functional>
#include <optional>
#include <vector>

namespace mw::ui {

class Application {
  public:
    enum class Notice { didBecomeActive, didResignActive, willTerminate };

    explicit Application(WindowServer &server);
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    WindowServer &server() const { return server_; }
    bool isActive() const { return active_; }
    // Becoming inactive hides the windows that hide on deactivation.
    void activate();
    void deactivate();
    Window *keyWindow() const { return server_.keyWindow(); }
    int addObserver(std::function<void(Notice)> observer);
    void removeObserver(int id);

    // A monitor sees each event of a matching type first and returns it (maybe changed) or
    // none to swallow it.
    using Monitor = std::function<std::optional<Event>(const Event &)>;
    int addLocalMonitor(std::vector<Event::Type> types, Monitor monitor);
    void removeMonitor(int id);
    // Runs the monitors, then the window.
    void sendEvent(Window &window, const Event &event);

    // Every window follows the app's appearance unless it has its own.
    void setAppearance(std::optional<Appearance> appearance);

    void terminate();
    bool isTerminated() const { return terminated_; }

  private:
    struct MonitorEntry {
        int id;
        std::vector<Event::Type> types;
        Monitor monitor;
    };
    WindowServer &server_;
    bool active_ = false;
    bool terminated_ = false;
    int nextId_ = 1;
    int appearanceListener_ = 0;
    std::vector<std::pair<int, std::function<void(Notice)>>> observers_;
    std::vector<MonitorEntry> monitors_;
    std::vector<Window *> hiddenOnDeactivate_;
};

} // namespace mw::ui
