/*
 * Joins the window server, the app's hooks and its timers into one loop. The server hands each
 * event to sendEvent(), where monitors may change or swallow it before the window gets it.
 * runOnce() fires due timers, pumps the server and tells the caller how long it may wait.
 * Observers, monitors and timers draw their ids from one counter.
 */
#include "platform/ui/application.h"

#include "platform/ui/animation.h"

#include <algorithm>
#include <cmath>

namespace mw::ui {

Application::Application(WindowServer &server) : server_(server) {
    server_.setEventSink([this](Window &w, const Event &e) { sendEvent(w, e); });
    appearanceListener_ = addAppearanceListener([this](Appearance) {
        for (Window *w : server_.orderedWindows())
            w->appAppearanceChanged();
    });
}

// The event sink and the appearance listener both hold a pointer to this object, so both must be
// taken back here.
Application::~Application() {
    removeAppearanceListener(appearanceListener_);
    server_.setEventSink(nullptr);
}

void Application::activate() {
    if (active_) return;
    // Set before anything is called, so an observer that activates again returns at once.
    active_ = true;
    for (Window *w : hiddenOnDeactivate_)
        w->orderFront();
    hiddenOnDeactivate_.clear();
    // Observers may add or remove observers while being told; one removed during the round still
    // gets this notice.
    auto copy = observers_;
    for (auto &[id, o] : copy)
        o(Notice::didBecomeActive);
}

void Application::deactivate() {
    if (!active_) return;
    active_ = false;
    for (Window *w : server_.orderedWindows())
        if (w->hidesOnDeactivate()) {
            // Only windows hidden here are remembered, so activate() brings back just those.
            hiddenOnDeactivate_.push_back(w);
            w->orderOut();
        }
    auto copy = observers_;
    for (auto &[id, o] : copy)
        o(Notice::didResignActive);
}

int Application::addObserver(std::function<void(Notice)> observer) {
    observers_.emplace_back(nextId_, std::move(observer));
    return nextId_++;
}

void Application::removeObserver(int id) {
    std::erase_if(observers_, [id](const auto &o) { return o.first == id; });
}

int Application::addLocalMonitor(std::vector<Event::Type> types, Monitor monitor) {
    monitors_.push_back({nextId_, std::move(types), std::move(monitor)});
    return nextId_++;
}

void Application::removeMonitor(int id) {
    std::erase_if(monitors_, [id](const MonitorEntry &m) { return m.id == id; });
}

namespace {

// Chains the monitors in the order they were added. Each gets the event as the one before returned
// it, and its types are checked against that changed event; an empty result ends the chain.
template <class Entries>
std::optional<Event> runMonitors(const Entries &monitors, const Event &event) {
    std::optional<Event> e = event;
    auto copy = monitors; // a monitor may remove itself
    for (const auto &m : copy) {
        if (std::find(m.types.begin(), m.types.end(), e->type) == m.types.end()) continue;
        e = m.monitor(*e);
        if (!e) break;
    }
    return e;
}

} // namespace

void Application::sendEvent(Window &window, const Event &event) {
    std::optional<Event> e = runMonitors(monitors_, event);
    if (e) window.sendEvent(*e);
}

bool Application::passMonitors(const Event &event) {
    // Only whether the event survived is reported; changes made by monitors are dropped.
    return runMonitors(monitors_, event).has_value();
}

void Application::setAppearance(std::optional<Appearance> appearance) {
    if (appearance)
        setAppAppearance(*appearance);
    else
        resetAppAppearance();
}

void Application::terminate() {
    if (terminated_) return;
    // Observers are told while the windows are still up.
    auto copy = observers_;
    for (auto &[id, o] : copy)
        o(Notice::willTerminate);
    for (Window *w : server_.orderedWindows())
        w->orderOut();
    terminated_ = true;
}

int Application::addTimer(double delay, double interval, std::function<void()> fire) {
    // Refused timers get 0 as their id. An interval of 0 is accepted and means a single fire.
    if (!std::isfinite(delay) || !std::isfinite(interval) || delay < 0 || interval < 0 || !fire)
        return 0;
    timers_.push_back({nextId_, mediaTime() + delay, interval, std::move(fire)});
    return nextId_++;
}

void Application::invalidateTimer(int id) {
    std::erase_if(timers_, [id](const Timer &t) { return t.id == id; });
}

bool Application::isTimerValid(int id) const {
    return std::any_of(timers_.begin(), timers_.end(), [id](const Timer &t) { return t.id == id; });
}

int Application::fireTimers() {
    double now = mediaTime();
    // Only the timers due as the pass starts; a handler's new timer waits for the next pass.
    std::vector<std::pair<double, int>> due;
    for (const Timer &t : timers_)
        if (t.due <= now) due.emplace_back(t.due, t.id);
    // Earliest due first; equal times run in the order the timers were added, as ids grow.
    std::sort(due.begin(), due.end());
    int fired = 0;
    for (const auto &entry : due) {
        const int id = entry.second;
        // Looked up again by id, because an earlier handler may have changed the list and moved
        // its entries.
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [id](const Timer &t) { return t.id == id; });
        if (it == timers_.end()) continue; // invalidated by an earlier handler
        // A copy, since the timer may be erased below or by its own handler while the function
        // runs.
        std::function<void()> fire = it->fire;
        if (it->interval > 0) {
            // The next time on the timer's own grid that is still ahead: fires missed while
            // the loop was busy fall together into this one.
            double steps = std::floor((now - it->due) / it->interval) + 1;
            // Due at 10 with interval 2 and now 15: floor(2.5) + 1 = 3 steps, so the next fire is
            // at 16.
            it->due += steps * it->interval;
        } else {
            timers_.erase(it);
        }
        fire(); // may add or invalidate timers, this one too
        ++fired;
    }
    return fired;
}

std::optional<double> Application::timeUntilNextTimer() const {
    if (timers_.empty()) return std::nullopt;
    double next = timers_.front().due;
    for (const Timer &t : timers_)
        next = std::min(next, t.due);
    // An overdue timer gives 0, not a negative wait.
    return std::max(0.0, next - mediaTime());
}

std::optional<double> Application::runOnce() {
    fireTimers();
    server_.pump();
    // Asked after pumping, so timers added by event handlers and the time they took are counted.
    return timeUntilNextTimer();
}

} // namespace mw::ui
