/*
 * Connects the updater and the support report to the rest of the program. Members of the upkeep
 * table forward to the shared updater or build a report's operations on the spot; slow work goes
 * to a background queue, and results return to the main thread through the Poster. One Upkeep
 * record holds the poster, the update windows, the app and the report's alerts. The main queue
 * must be set before posted work can run, and the app attached before an alert can be shown.
 */
#include "receiver/program/wire_upkeep.h"

#include "platform/bundle/bundle_info.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/memory/never_destroyed.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/workspace/workspace.h"
#include "receiver/program/quit_signal.h"
#include "receiver/session/pair_handlers.h"
#include "receiver/session/receiver.h"
#include "receiver/upkeep/report_send.h"
#include "receiver/upkeep/update_install.h"
#include "receiver/upkeep/update_windows.h"
#include "receiver/upkeep/updater_defaults.h"
#include "receiver/upkeep/updater_glue.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#ifndef MW_PRODUCT_WEB_SITE
#define MW_PRODUCT_WEB_SITE ""
#endif

namespace {

// The loop's main queue as the workers see it: posts before or after the loop are dropped.
struct Poster {
    // Guards queue: workers read it while the main thread sets or clears it.
    std::mutex lock;
    mw_main_queue *queue = nullptr;
};

struct Upkeep {
    std::shared_ptr<Poster> poster = std::make_shared<Poster>();
    mw_dispatch *dispatch = nullptr; // made on first use, lives as long as the process
    mw_update_windows windows;
    mw::ui::Application *app = nullptr;
    // report_alert is the one on screen. report_retired keeps the one before it alive, because an
    // alert may be replaced or answered while its own handler is still running.
    std::unique_ptr<mw::ui::Alert> report_alert, report_retired;
};

Upkeep &upkeep() {
    static mw::NeverDestroyed<Upkeep> u;
    return u.get();
}

// The returned function holds its own share of the poster and looks the queue up at each post, so
// it may be made before the loop exists. The lock covers both the test and the post, so the queue
// cannot be cleared between them.
mw_https_post main_post() {
    std::shared_ptr<Poster> p = upkeep().poster;
    return [p](std::function<void()> work) {
        std::lock_guard<std::mutex> g(p->lock);
        if (p->queue) mw_main_queue_async(p->queue, std::move(work));
    };
}

void background(std::function<void()> work) {
    Upkeep &u = upkeep();
    // If the dispatch cannot be made the work is dropped, and the next call tries again.
    if (!u.dispatch) u.dispatch = mw_dispatch_create();
    if (u.dispatch)
        mw_queue_async(mw_dispatch_global_queue(u.dispatch, MW_QUEUE_PRIORITY_LOW),
                       std::move(work));
}

// Reads one text from the bundle's info and cuts white space at both ends. For two spaces, "1.2"
// and a newline, a is 2 and b is 4, so three characters are kept. Empty or all-blank text gives an
// empty string.
std::string trimmed_info(const std::string &app, const char *key) {
    std::string t = mw_bundle_info_text(app, key);
    const char *ws = " \t\r\n";
    size_t a = t.find_first_not_of(ws), b = t.find_last_not_of(ws);
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

// An empty address is ignored silently; a workspace that has no opener, or whose opener fails,
// leaves a line in the log.
void open_page(const char *url) {
    if (!url || !url[0]) return;
    const mw_workspace_ops *w = mw_workspace();
    if (!w->open_url || !w->open_url(w->ctx, url))
        fprintf(stderr, "[update] the download page could not be opened\n");
}

// --- the upkeep table ---

bool updater_available() {
    return mw_updater_available() != 0;
}

int updater_state() {
    return mw_updater_mac_asked();
}

void updater_exit_hook() {
    mw_updater_install_at_quit();
}

// Free = no Mac on the screen or on its way, the standby shown and not blanked dark.
void updater_set_session_state(bool standby_shown, bool session_or_handover) {
    const mw_receiver *r = mw_main_receiver();
    // With no receiver yet the screen counts as not dark. A standby that is shown but blanked
    // gives false for both arguments: neither free nor in a session.
    const bool dark = r && r->blank.blanked;
    mw_updater_tick(standby_shown && !session_or_handover && !dark, session_or_handover);
}

void updater_status_line(mw_update_line *out) {
    mw_updater_status_line(out);
}

bool updater_can_check() {
    return mw_updater_can_check() != 0;
}

// --- the support report ---

void report_alert(const mw_report_alert &a, std::function<void(bool)> answer) {
    Upkeep &u = upkeep();
    // Only one report alert is up at a time: the old window leaves the screen first, and its alert
    // is retired instead of being freed on the spot.
    if (u.report_alert) {
        if (mw::ui::Window *w = u.report_alert->window()) w->orderOut();
        u.report_retired = std::move(u.report_alert);
    }
    auto alert = std::make_unique<mw::ui::Alert>(&u.app->server());
    alert->setMessageText(a.title);
    alert->setInformativeText(a.message);
    alert->addButton(a.first_button);
    if (!a.second_button.empty()) alert->addButton(a.second_button);
    alert->layout();
    alert->setHandler([answer](int tag) {
        // Looks the record up instead of capturing the alert, which owns this handler. Retiring it
        // before the answer leaves report_alert empty, so the answer may put up a new alert
        // straight away.
        Upkeep &up = upkeep();
        if (up.report_alert) {
            if (mw::ui::Window *w = up.report_alert->window()) w->orderOut();
            up.report_retired = std::move(up.report_alert);
        }
        // Tag 0 answers true, any other tag false. An alert that only informs has no answer to
        // call.
        if (answer) answer(tag == 0);
    });
    mw::ui::Window *w = alert->window();
    w->setLevel(mw::ui::WindowLevel::status);
    mw::ui::centreOnMainScreen(*w);
    u.app->activate();
    w->makeKeyAndOrderFront();
    u.report_alert = std::move(alert);
}

mw_report_ops report_ops() {
    mw_report_ops ops;
    ops.ask = [](const mw_report_alert &a, std::function<void(bool)> answer) {
        // False means the question could not be put and the answer will not be called. The test is
        // needed because report_alert uses the app without checking it.
        if (!upkeep().app) return false;
        report_alert(a, std::move(answer));
        return true;
    };
    ops.show = [](const mw_report_alert &a) {
        if (upkeep().app) report_alert(a, nullptr);
    };
    ops.background = background;
    ops.post = main_post();
    return ops;
}

int report_copy() {
    mw_report_ops ops = report_ops();
    return mw_beta_report_copy(&ops);
}

void report_send() {
    mw_report_ops ops = report_ops();
    mw_beta_report_send(&ops);
}

} // namespace

std::unique_ptr<mw_updater> mw_wire_upkeep_make_updater(const char *app_path) {
    std::string app = app_path ? app_path : "";
    // A null or empty path means the running program's own bundle; if that is not found either,
    // app stays empty and bundle_path below is null.
    if (app.empty() && !mw_bundle_main(&app)) app.clear();
    const std::string feed = trimmed_info(app, "SUFeedURL"),
                      key = trimmed_info(app, "SUPublicEDKey"),
                      build = trimmed_info(app, "CFBundleVersion"),
                      version = trimmed_info(app, "CFBundleShortVersionString"),
                      id = trimmed_info(app, "CFBundleIdentifier"),
                      page = trimmed_info(app, "DownloadURL");
    // The macro must be a string literal, since "#download" is joined to it by the compiler. The
    // test for an empty site keeps a bare "#download" from passing as a page.
    const std::string fallback_page =
        std::string(MW_PRODUCT_WEB_SITE).empty() ? "" : MW_PRODUCT_WEB_SITE "#download";
    // The source holds plain pointers into the strings above, which therefore have to outlive the
    // read.
    mw_update_config_source src{};
    src.feed_url = feed.c_str();
    src.feed_url_env = getenv("MW_UPDATE_FEED_URL");
    src.public_key = key.c_str();
    src.build = build.c_str();
    src.version = version.c_str();
    src.identifier = id.c_str();
    src.download_url = page.c_str();
    src.default_page = fallback_page.c_str();
    src.bundle_path = app.empty() ? nullptr : app.c_str();
    mw_update_config cfg{};
    mw_update_config_read(&src, &cfg);

    Upkeep &u = upkeep();
    mw_updater_ops ops = mw_updater_default_ops(main_post(), nullptr, cfg.user_agent);
    ops.open = open_page;
    ops.front = *mw_update_windows_ops();
    ops.front_ctx = &u.windows;
    // The installer's way of ending the program is to raise the quit flag, not to exit from here.
    mw_update_install_platform p =
        mw_update_install_platform_system(cfg, nullptr, nullptr, [] { mw_quit_flag().store(1); });
    p.background = background;
    std::shared_ptr<Poster> poster = u.poster;
    p.main = main_post();
    // Delays come in seconds and the queue takes nanoseconds: 1.5 becomes 1500000000. As with
    // main_post, work is dropped while there is no queue.
    p.main_after = [poster](double seconds, std::function<void()> work) {
        std::lock_guard<std::mutex> g(poster->lock);
        if (poster->queue)
            mw_main_queue_after(poster->queue, static_cast<int64_t>(seconds * 1e9),
                                std::move(work));
    };
    ops.install = mw_update_install_ops(std::move(p));
    std::unique_ptr<mw_updater> made = mw_updater_make(cfg, std::move(ops));
    made->readies_quietly = true;
    // The windows get a plain pointer; ownership of the updater goes to the caller.
    mw_update_windows_set_updater(&u.windows, made.get());
    if (mw_updater_is_available(made.get()))
        fprintf(stderr, "[update] this app looks for updates at %s (version %s, build %s)\n",
                cfg.feed, cfg.version, cfg.build);
    return made;
}

void mw_wire_upkeep_fill(mw_upkeep_ops *o) {
    // Only the way to make the updater is registered here; the null path makes it read the running
    // program's bundle.
    mw_updater_shared_set_maker([] { return mw_wire_upkeep_make_updater(nullptr); });
    o->updater_available = updater_available;
    o->updater_state = updater_state;
    o->updater_exit_hook = updater_exit_hook;
    o->updater_set_session_state = updater_set_session_state;
    o->updater_status_line = updater_status_line;
    o->updater_install_now = mw_updater_install_ready;
    o->updater_can_check = updater_can_check;
    o->updater_check_now = mw_updater_check_now;
    o->report_copy = report_copy;
    o->report_send = report_send;
}

// Null detaches the queue. Since posts hold the same lock, none is still using the old queue once
// this returns, and it can then be taken down.
void mw_wire_upkeep_main_queue(mw_main_queue *queue) {
    Upkeep &u = upkeep();
    std::lock_guard<std::mutex> g(u.poster->lock);
    u.poster->queue = queue;
}

void mw_wire_upkeep_attach(mw::ui::Application *app) {
    Upkeep &u = upkeep();
    mw_update_windows_attach(&u.windows, app);
    if (!app) {
        // The alerts were built on the app's window server, so they go when the app is detached.
        // Later questions answer false and later notices are not shown.
        u.report_alert.reset();
        u.report_retired.reset();
    }
    u.app = app;
}
