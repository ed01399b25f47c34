/*
 * Ties a window server, an application and the media clock into one handle and runs them from the
 * main loop. Both ways of creating a layer build the server first and end in the same finishing
 * step, which installs the clock and then builds the application on that server. SDL events enter
 * through the tap, while the pump advances animations, runs the application once and reports how
 * long the loop may sleep. Calls that concern only the live server do nothing on an offscreen
 * layer, where `live` is null. Teardown goes hooks, application, server, clock.
 */
#include "receiver/uikit/host/window_layer.h"

#include "platform/ui/animation.h"
#include "platform/ui/layer.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/sdl_server.h"
#include "platform/ui/view.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// A 60th of a second, rounded down: the loop never waits past a frame of a moving window.
constexpr int kFrameMs = 16;

bool viewAnimates(const mw::ui::View &v) {
    if (v.layer() && !v.layer()->animationKeys().empty()) return true;
    for (const mw::ui::ViewRef &sub : v.subviews())
        if (sub && viewAnimates(*sub)) return true;
    return false;
}

bool layerAnimates(const mw::ui::Layer &l) {
    if (!l.animationKeys().empty()) return true;
    for (const mw::ui::LayerRef &sub : l.sublayers())
        if (sub && layerAnimates(*sub)) return true;
    return false;
}

// Two walks are needed: the first sees the layers that views own, the second also reaches
// sublayers under the content view's layer that belong to no view.
bool windowAnimates(const mw::ui::Window &w) {
    const mw::ui::ViewRef &content = w.contentView();
    if (!content) return false;
    if (viewAnimates(*content)) return true;
    return content->layer() && layerAnimates(*content->layer());
}

// Completions due now, in every layer of the view tree.
void tickViews(mw::ui::View &v, double t) {
    if (v.layer()) mw::ui::animationsTick(*v.layer(), t);
    for (const mw::ui::ViewRef &sub : v.subviews())
        if (sub) tickViews(*sub, t);
}

} // namespace

// `live` is a borrowed pointer to the same object that `server` owns, set only for the live
// server. The application holds a reference to the server, so it must go first.
struct mw_uikit_host {
    std::unique_ptr<mw::ui::WindowServer> server;
    mw::ui::SdlWindowServer *live = nullptr;
    std::unique_ptr<mw::ui::Application> app;
};

namespace {

mw_uikit_host *finish(std::unique_ptr<mw_uikit_host> h, const mw_clock *clock) {
    mw::ui::setMediaClock(clock);
    h->app = std::make_unique<mw::ui::Application>(*h->server);
    if (h->live) {
        // The sinks keep a raw pointer to the application. It stays valid when the handle is
        // released because the application has its own heap allocation, and destroy clears both
        // sinks before freeing it.
        mw::ui::Application *app = h->app.get();
        h->live->setActiveSink([app](bool on) {
            if (on)
                app->activate();
            else
                app->deactivate();
        });
        // The picture window's keys (its ready screen) meet the layer's key monitors first.
        h->live->setOwnerKeySink([app](const mw::ui::Event &e) { return !app->passMonitors(e); });
    }
    // Ownership passes to the caller, who gives it back through mw_uikit_host_destroy.
    return h.release();
}

} // namespace

mw_uikit_host *mw_uikit_host_create(SDL_Window *picture, const mw_clock *clock, char *err,
                                    size_t err_size) {
    auto h = std::make_unique<mw_uikit_host>();
    auto live = std::make_unique<mw::ui::SdlWindowServer>();
    // Failing here leaves the media clock untouched and frees both objects. The message is cut to
    // fit err and is still terminated.
    if (!live->ok()) {
        if (err && err_size) snprintf(err, err_size, "%s", live->error().c_str());
        return nullptr;
    }
    live->setOwner(picture);
    h->live = live.get();
    h->server = std::move(live);
    return finish(std::move(h), clock);
}

mw_uikit_host *mw_uikit_host_create_offscreen(const mw_clock *clock) {
    auto h = std::make_unique<mw_uikit_host>();
    h->server = std::make_unique<mw::ui::OffscreenWindowServer>();
    return finish(std::move(h), clock);
}

void mw_uikit_host_destroy(mw_uikit_host *h) {
    std::unique_ptr<mw_uikit_host> owned(h);
    if (!owned) return;
    // The sinks go first, so that nothing that happens during teardown can call into an
    // application that is being destroyed.
    if (owned->live) {
        owned->live->setActiveSink(nullptr);
        owned->live->setOwnerKeySink(nullptr);
        owned->live->setOwner(nullptr);
    }
    owned->app.reset(); // before its server
    owned->server.reset();
    owned.reset();
    mw::ui::setMediaClock(nullptr);
}

mw::ui::Application *mw_uikit_host_app(mw_uikit_host *h) {
    return h ? h->app.get() : nullptr;
}

mw::ui::WindowServer *mw_uikit_host_server(mw_uikit_host *h) {
    return h ? h->server.get() : nullptr;
}

int mw_uikit_host_take_event(void *host, const SDL_Event *e) {
    auto *h = static_cast<mw_uikit_host *>(host);
    if (!h || !h->live || !e) return 0;
    return h->live->takeEvent(*e) ? 1 : 0;
}

void mw_uikit_host_set_posted_test(mw_uikit_host *h, bool (*test)(int kind, int code)) {
    if (!h || !h->live) return;
    if (test)
        h->live->setPostedTest(test);
    else
        h->live->setPostedTest(nullptr);
}

bool mw_uikit_host_animating(mw_uikit_host *h) {
    if (!h) return false;
    for (mw::ui::Window *w : h->server->orderedWindows())
        if (windowAnimates(*w)) return true;
    return false;
}

int mw_uikit_host_pump(mw_uikit_host *h) {
    if (!h) return -1;
    // A moving window draws its presentation anew each pass; its completions come first.
    bool animating = false;
    // Read once, so that completions in every window are judged against the same instant.
    double now = mw::ui::mediaTime();
    for (mw::ui::Window *w : h->server->orderedWindows()) {
        // Checked before the tick: a window whose last animation completes in this pass is still
        // redrawn, which puts its final state on screen.
        if (!windowAnimates(*w)) continue;
        animating = true;
        if (w->contentView()) tickViews(*w->contentView(), now);
        w->setNeedsDisplay();
    }
    std::optional<double> next = h->app->runOnce();
    // Looked at after runOnce, so a quit met during this pass counts at once; the isTerminated
    // test avoids terminating twice.
    if (h->live && h->live->quitSeen() && !h->app->isTerminated()) h->app->terminate();
    // The cap below is a day in milliseconds and keeps the cast within int for a far-off timer. A
    // timer 0.0335 s away gives 33, which an animating window then lowers to 16.
    int wait = -1;
    // Whole milliseconds, down (a microsecond of slack for times like 0.005 s).
    if (next) wait = static_cast<int>(std::min(std::floor(*next * 1000 + 1e-3), 86400000.0));
    // -1 needs its own test: it is less than kFrameMs, so the comparison alone would leave the
    // loop unbounded during an animation.
    if (animating && (wait < 0 || wait > kFrameMs)) wait = kFrameMs;
    return wait;
}
