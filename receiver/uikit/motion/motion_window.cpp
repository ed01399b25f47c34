/*
 * Steps window frames from a start to a target on a repeating 1/60 s timer, with one driver per
 * window in a map keyed by the window's address. Starting a move drops the old driver, then either
 * registers a new one with its timer or sets the target at once. A tick looks its driver up by
 * that key, turns elapsed media time into progress and sets an interpolated frame. The finishing
 * tick removes the driver before it sets the exact target.
 */
#include "receiver/uikit/motion/motion_window.h"

#include "receiver/uikit/motion/motion_curves.h"
#include "receiver/uikit/motion/motion_policy.h"

#include "platform/ui/animation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

using mw::ui::Rect;
using mw::ui::Window;

namespace {

constexpr double kEaseMs = 240;
constexpr double kSpringMs = 535;

struct IMMotionFrameDriver {
    // Weak, so a move under way does not keep a closed window alive.
    std::weak_ptr<Window> window;
    Rect from;
    Rect to;
    double start = 0; // media seconds
    int kind = 0;
    // Not owned; it must outlive the driver, because stopping invalidates the timer through it.
    mw::ui::Application *app = nullptr;
    int timer = 0;
};

// The association of a window with its one driver.
std::map<const Window *, IMMotionFrameDriver> g_drivers;

Rect rounded_between(const Rect &from, const Rect &to, double p) {
    // Origin and size are rounded separately: halfway from 100 to 103 is 101.5, which becomes 102.
    auto at = [p](double a, double b) { return std::round(a + (b - a) * p); };
    return Rect::make(at(from.minX(), to.minX()), at(from.minY(), to.minY()),
                      at(from.width(), to.width()), at(from.height(), to.height()));
}

void set_frame_if_changed(Window &window, const Rect &frame) {
    if (window.frame() != frame) window.setFrame(frame, true);
}

void finish(const Window *key) {
    auto it = g_drivers.find(key);
    if (it == g_drivers.end()) return;
    // Target and window are taken out first, because the stop erases the entry that `it` points
    // to.
    Rect to = it->second.to;
    std::shared_ptr<Window> window = it->second.window.lock();
    mw_imac_motion_window_stop(key);
    if (window) set_frame_if_changed(*window, to);
}

Rect finite_rect(const Rect &r) {
    return Rect::make(mw_motion_finite(r.minX()), mw_motion_finite(r.minY()),
                      mw_motion_finite(r.width()), mw_motion_finite(r.height()));
}

} // namespace

double mw_imac_motion_ease_progress(double elapsed_ms) {
    double u = std::clamp(elapsed_ms / kEaseMs, 0.0, 1.0);
    // The negated test also sends a NaN to 0.
    if (!(u > 0)) return 0;
    if (u >= 1) return 1;
    return mw::ui::TimingFunction::easeInEaseOut().solve(u, 48);
}

double mw_imac_motion_spring_progress(double elapsed_ms) {
    if (!(elapsed_ms > 0)) return 0;
    if (elapsed_ms >= kSpringMs) return 1;
    // The smooth curve's spring: critically damped, ω = 2π / 0.4 s.
    double omega = 2 * std::numbers::pi / 0.4;
    double t = elapsed_ms / 1000;
    // At 200 ms ωt is π and the result is about 0.82. Just before 535 ms it is about 0.998, so the
    // final jump to 1 covers only some 0.2 % of the way.
    return 1 - std::exp(-omega * t) * (1 + omega * t);
}

void mw_imac_motion_window_stop(const Window *window) {
    auto it = g_drivers.find(window);
    if (it == g_drivers.end()) return;
    // Copied because the timer's number is still needed after the erase.
    IMMotionFrameDriver driver = it->second;
    g_drivers.erase(it);
    if (driver.app && driver.timer) driver.app->invalidateTimer(driver.timer);
}

bool mw_imac_motion_window_moving(const Window *window) {
    return window && g_drivers.count(window) != 0;
}

Rect mw_imac_motion_window_target(const Window *window) {
    if (!window) return {};
    auto it = g_drivers.find(window);
    return it == g_drivers.end() ? window->frame() : it->second.to;
}

void mw_imac_motion_move_window(mw::ui::Application &app, const std::shared_ptr<Window> &window,
                                int kind, int policy, double delay, const Rect &target) {
    if (!window) return;
    // Stopping leaves the frame where the old move had brought it, and the new move starts from
    // there.
    mw_imac_motion_window_stop(window.get());
    Rect to = finite_rect(target);
    if (policy == 0 && window->frame() != to) {
        IMMotionFrameDriver driver;
        driver.window = window;
        driver.from = window->frame();
        driver.to = to;
        // A positive delay puts the start in the future; ticks until then see a negative elapsed
        // time and leave the frame alone.
        driver.start = mw::ui::mediaTime() + mw_motion_finite(delay);
        driver.kind = kind;
        driver.app = &app;
        const Window *key = window.get();
        // The timer holds no window: a tick finds the driver's window gone and stops it.
        driver.timer = app.addTimer(
            1.0 / 60, 1.0 / 60, [key] { mw_imac_motion_window_tick(key, mw::ui::mediaTime()); });
        // Stored only once the timer's number is filled in, since a stop needs it to end the
        // timer.
        g_drivers[key] = driver;
        return;
    }
    set_frame_if_changed(*window, to);
}

void mw_imac_motion_window_tick(const Window *key, double now) {
    auto it = g_drivers.find(key);
    if (it == g_drivers.end()) return;
    // A reference into the map: stop and finish erase the entry, so it must not be used after
    // either call.
    IMMotionFrameDriver &d = it->second;
    std::shared_ptr<Window> window = d.window.lock();
    if (!window) {
        mw_imac_motion_window_stop(key);
        return;
    }
    // Tested before the delay, so turning motion off also ends a move that has not begun, straight
    // at its target.
    if (mw_imac_motion_is_off()) return finish(key);
    double elapsed = (mw_motion_finite(now) - d.start) * 1000;
    if (elapsed < 0) return;
    double progress;
    if (d.kind == 1) {
        if (elapsed >= kEaseMs) return finish(key);
        progress = mw_imac_motion_ease_progress(elapsed);
    } else {
        if (elapsed >= kSpringMs) return finish(key);
        progress = mw_imac_motion_spring_progress(elapsed);
    }
    if (progress >= 1) return finish(key);
    set_frame_if_changed(*window, rounded_between(d.from, d.to, progress));
}
