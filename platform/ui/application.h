// The application object: active or not with its notices, the key window (the server's),
// local event monitors that see and may swallow every event before its window, the app's
// appearance reaching every window, terminate, and the main loop's timers, which fire on the
// thread that runs the loop when the media clock reaches them.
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
    // Runs the monitors only (an event no window of ours gets); false when one swallowed it.
    bool passMonitors(const Event &event);

    // Every window follows the app's appearance unless it has its own.
    void setAppearance(std::optional<Appearance> appearance);

    void terminate();
    bool isTerminated() const { return terminated_; }

    // A main-loop timer: first fires `delay` seconds from now on the media clock, then every
    // `interval` seconds (0: once). Returns its id. Non-finite or negative times are refused
    // (0). A repeating timer that fell behind fires once and keeps its phase.
    int addTimer(double delay, double interval, std::function<void()> fire);
    // Stops the timer; it does not fire again, also not later in a pass under way.
    void invalidateTimer(int id);
    bool isTimerValid(int id) const;
    // Fires the timers due by the media clock, earliest first; timers added meanwhile wait for
    // the next pass. Returns how many fired.
    int fireTimers();
    // Seconds on the media clock until the earliest timer is due (0 when one is due now);
    // none without timers.
    std::optional<double> timeUntilNextTimer() const;
    // One pass of the main loop: due timers, then the server's events and pixels. Returns what
    // `timeUntilNextTimer` says afterwards, so the loop knows how long it may wait.
    std::optional<double> runOnce();

  private:
    struct Timer {
        int id;
        double due;
        double interval;
        std::function<void()> fire;
    };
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
    std::vector<Timer> timers_;
};

} // namespace mw::ui
