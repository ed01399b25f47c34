#include "platform/ui/application.h"

#include <algorithm>

namespace mw::ui {

Application::Application(WindowServer &server) : server_(server) {
    server_.setEventSink([this](Window &w, const Event &e) { sendEvent(w, e); });
    appearanceListener_ = addAppearanceListener([this](Appearance) {
        for (Window *w : server_.orderedWindows())
            w->appAppearanceChanged();
    });
}

Application::~Application() {
    removeAppearanceListener(appearanceListener_);
    server_.setEventSink(nullptr);
}

void Application::activate() {
    if (active_) return;
    active_ = true;
    for (Window *w : hiddenOnDeactivate_)
        w->orderFront();
    hiddenOnDeactivate_.clear();
    auto copy = observers_;
    for (auto &[id, o] : copy)
        o(Notice::didBecomeActive);
}

void Application::deactivate() {
    if (!active_) return;
    active_ = false;
    for (Window *w : server_.orderedWindows())
        if (w->hidesOnDeactivate()) {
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

void Application::sendEvent(Window &window, const Event &event) {
    std::optional<Event> e = event;
    auto copy = monitors_; // a monitor may remove itself
    for (const MonitorEntry &m : copy) {
        if (std::find(m.types.begin(), m.types.end(), e->type) == m.types.end()) continue;
        e = m.monitor(*e);
        if (!e) return;
    }
    window.sendEvent(*e);
}

void Application::setAppearance(std::optional<Appearance> appearance) {
    if (appearance)
        setAppAppearance(*appearance);
    else
        resetAppAppearance();
}

void Application::terminate() {
    if (terminated_) return;
    auto copy = observers_;
    for (auto &[id, o] : copy)
        o(Notice::willTerminate);
    for (Window *w : server_.orderedWindows())
        w->orderOut();
    terminated_ = true;
}

} // namespace mw::ui
