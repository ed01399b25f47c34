/*
 * Shows at most one window at a time, an alert or the installing panel, and turns a button press
 * into an answer for the updater. The updater calls in through the kOps table; each show function
 * builds its texts and hands an alert to put, which takes down the old window first. A press
 * travels back through mw_update_windows_press, which reads kind and installs to tell what the
 * button meant. Both fields therefore have to match the alert on screen.
 */
#include "receiver/upkeep/update_windows.h"

#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/progress_bar.h"
#include "platform/ui/scroll_text_view.h"
#include "platform/ui/text_field.h"
#include "receiver/base/lang.h"

#include <cstring>

#ifndef MW_PRODUCT_WEB_SITE
#define MW_PRODUCT_WEB_SITE ""
#endif

namespace {

using namespace mw::ui;

mw_update_windows *of(void *ctx) {
    return static_cast<mw_update_windows *>(ctx);
}

std::string version_of(const char *text) {
    return text ? std::string(text) : std::string();
}

// Takes down whatever is up. The alert is moved to retired and not destroyed, because hide also
// runs inside that alert's own button handler; the alert retired before it is freed by the move.
// With no alert up, retired stays as it is, so a second hide during the same press does no harm.
void hide(mw_update_windows *w) {
    if (w->alert) {
        if (Window *win = w->alert->window()) win->orderOut();
        w->retired = std::move(w->alert);
    }
    if (w->progress) {
        w->progress->orderOut();
        w->progress.reset();
    }
}

// Lays the alert out, hooks its buttons to the windows and puts it up.
void put(mw_update_windows *w, std::unique_ptr<Alert> alert, int kind, bool front) {
    // The alert whose press led here may be the retired one: it stays until the next hide.
    hide(w);
    // Without a layer the new alert is simply dropped here, and kind keeps its old value.
    if (!w->app) return;
    alert->layout();
    // The handler holds a bare pointer to the windows; that works because the windows own the
    // alert, retired or not.
    alert->setHandler([w](int tag) { mw_update_windows_press(w, tag); });
    w->alert = std::move(alert);
    w->kind = kind;
    Window *win = w->alert->window();
    win->setLevel(WindowLevel::status);
    win->setTitle("Marlowave Display");
    centreOnMainScreen(*win);
    // An offer from the schedule comes with front 0 and appears without taking the keyboard;
    // answers to someone's request activate the app.
    if (front) {
        w->app->activate();
        win->makeKeyAndOrderFront();
    } else {
        win->orderFront();
    }
}

std::unique_ptr<Alert> make_alert(mw_update_windows *w, const std::string &message,
                                  const std::string &informative, const char *first_key,
                                  const char *first, const char *second_key, const char *second) {
    auto a = std::make_unique<Alert>(w->app ? &w->app->server() : nullptr);
    a->setMessageText(message);
    a->setInformativeText(informative);
    a->addButton(mw_update_text(first_key, first));
    if (second_key) a->addButton(mw_update_text(second_key, second));
    return a;
}

// The offer has two forms. If the app can install the release itself, the first button says so and
// the text names the running version; otherwise the button and text point to the web site. Either
// way it is kind 1, and installs tells the two apart when the button is pressed.
void show_offer(void *ctx, const mw_update_offer *offer, const char *current, int front) {
    mw_update_windows *w = of(ctx);
    if (!offer) return;
    const std::string version = version_of(offer->version);
    const bool installs = offer->self_installs != 0;
    std::string message =
        mw_update_text("receiver.update.available_title",
                       "Marlowave Display %{version} is available", {{"version", version}});
    std::string informative =
        installs
            ? mw_update_text("receiver.update.available_body",
                             "You have version %{current}. Installing takes a moment, then "
                             "Marlowave Display opens again.",
                             {{"current", version_of(current)}})
            : mw_update_text("receiver.update.available_body_download",
                             "You have version %{current}. Download the new version from "
                             "%{site}.",
                             {{"current", version_of(current)}, {"site", mw_update_site_name()}});
    auto a = installs ? make_alert(w, message, informative, "receiver.update.install",
                                   "Install Update", "receiver.alert.not_now", "Not Now")
                      : make_alert(w, message, informative, "receiver.update.download", "Download…",
                                   "receiver.alert.not_now", "Not Now");
    // The notes area is added only when there are notes; the updater empties notes that are not
    // valid UTF-8.
    if (offer->notes[0]) {
        auto notes = std::make_shared<ScrollTextView>(Rect::make(0, 0, 420, 112), "release notes");
        notes->setText(offer->notes);
        a->setAccessoryView(notes);
    }
    put(w, std::move(a), 1, front != 0);
    // put does not touch installs, so it is set here for the press that follows.
    w->installs = installs;
}

void show_up_to_date(void *ctx, const char *current) {
    mw_update_windows *w = of(ctx);
    put(w,
        make_alert(
            w, mw_update_text("receiver.update.current_title", "Marlowave Display is up to date"),
            mw_update_text("receiver.update.current_body", "Version %{version} is the newest.",
                           {{"version", version_of(current)}}),
            "receiver.pair.ok", "OK", nullptr, nullptr),
        0, true);
}

void show_could_not_check(void *ctx) {
    mw_update_windows *w = of(ctx);
    put(w,
        make_alert(
            w, mw_update_text("receiver.update.unreachable_title", "Couldn’t check for updates"),
            mw_update_text("receiver.update.unreachable_body",
                           "Check that this iMac is online, then try again."),
            "receiver.pair.ok", "OK", nullptr, nullptr),
        0, true);
}

// Kind 2 makes the first button open the download page, whatever installs says. A null offer
// leaves the version blank in the text.
void show_could_not_install(void *ctx, const mw_update_offer *offer) {
    mw_update_windows *w = of(ctx);
    const std::string version = offer ? version_of(offer->version) : std::string();
    put(w,
        make_alert(w,
                   mw_update_text("receiver.update.not_installed_title",
                                  "The update couldn’t be installed"),
                   mw_update_text("receiver.update.not_installed_body",
                                  "Download Marlowave Display %{version} from %{site} instead.",
                                  {{"version", version}, {"site", mw_update_site_name()}}),
                   "receiver.update.download", "Download…", "receiver.alert.not_now", "Not Now"),
        2, true);
    w->installs = false;
}

// Replaces whatever is up with the progress panel. The old window goes first, even when no panel
// follows because the status line is already showing the steps or there is no layer.
void show_installing(void *ctx, const mw_update_offer *offer) {
    mw_update_windows *w = of(ctx);
    hide(w);
    // While the Mac's ask runs, the ready screen's line shows the steps instead.
    if (auto u = w->updater.lock(); u && *u && (*u)->line.line.state == MW_UPDATE_LINE_UPDATING)
        return;
    if (!w->app) return;
    auto panel =
        std::make_unique<Window>(Rect::make(0, 0, 380, 86), StyleMask::titled, &w->app->server());
    // The unique_ptr owns the panel, so closing it must not free it as well.
    panel->setReleasedWhenClosed(false);
    panel->setLevel(WindowLevel::status);
    panel->setTitle("Marlowave Display");
    auto root = View::make(Rect::make(0, 0, 380, 86), "installing");
    // Made once and shared by later panels; the colour is worked out from the appearance it is
    // given.
    static DynamicColourRef ink = makeDynamicColour("installing label", [](Appearance a) {
        return a == Appearance::dark ? Colour::grey(1, 0.88) : Colour::grey(0, 0.88);
    });
    auto label = std::make_shared<TextField>(
        mw_update_text("receiver.update.installing", "Installing Marlowave Display %{version}…",
                       {{"version", offer ? version_of(offer->version) : std::string()}}),
        Font::system(13), ink);
    label->setFrame(Rect::make(20, 46, 340, 20));
    auto bar = std::make_shared<ProgressBar>(Rect::make(20, 20, 340, 16), "installing bar");
    bar->setIndeterminate(true);
    root->addSubview(label);
    root->addSubview(bar);
    panel->setContentView(root);
    bar->startAnimation(*w->app);
    centreOnMainScreen(*panel);
    panel->orderFront();
    w->progress = std::move(panel);
}

void hide_op(void *ctx) {
    hide(of(ctx));
}

// The updater asks this before showing a scheduled offer, so an open window is not replaced on
// each tick. A retired alert does not count.
int visible(void *ctx) {
    mw_update_windows *w = of(ctx);
    return w->alert || w->progress ? 1 : 0;
}

// Filled by position, so the order has to follow mw_updater_front_ops. Some entries share a
// signature, such as show_installing and show_could_not_install, and swapping those would still
// compile.
const mw_updater_front_ops kOps = {show_offer,      show_up_to_date,        show_could_not_check,
                                   show_installing, show_could_not_install, hide_op,
                                   visible};

bool utf8(const char *s) {
    return mw_utf8_valid(s, strlen(s)) != 0;
}

} // namespace

mw_update_windows::mw_update_windows() = default;
mw_update_windows::~mw_update_windows() {
    hide(this);
}

const mw_updater_front_ops *mw_update_windows_ops(void) {
    return &kOps;
}

// The windows were made on the old layer's server, so they go, the retired alert included, before
// the pointer changes. Because retired is freed here, this must not be called from within an
// alert's button handler.
void mw_update_windows_attach(mw_update_windows *w, Application *app) {
    if (!w) return;
    hide(w);
    w->retired.reset();
    w->app = app;
}

void mw_update_windows_set_updater(mw_update_windows *w, const mw_updater *u) {
    if (w) w->updater = u ? u->self : std::weak_ptr<mw_updater *>();
}

// Kind, installs and the updater are read before anything else, since the answer can put up
// another window and change them. Tag 0 is the first button: it gives 1 (install) for an offer
// that installs itself and 2 (download page) for another offer or a failed install. Any other tag
// gives 3 (decline). Information alerts, kind 0, just close.
void mw_update_windows_press(mw_update_windows *w, int tag) {
    if (!w) return;
    const int kind = w->kind;
    const bool installs = w->installs;
    std::shared_ptr<mw_updater *> u = w->updater.lock();
    hide(w);
    if (kind == 0 || !u || !*u) return;
    mw_updater_answer(*u, tag != 0 ? 3 : kind == 1 && installs ? 1 : 2);
}

std::string mw_update_text(const char *key, const char *fallback,
                           const std::map<std::string, std::string> &values) {
    const char *t = mw_lang_tr(key);
    std::string text = t && t[0] && strncmp(t, "[[", 2) != 0 && utf8(t) ? t : fallback;
    for (const auto &[name, value] : values) {
        const std::string mark = "%{" + name + "}";
        // The search resumes after the inserted value, so a value that contains its own mark
        // cannot loop forever.
        for (size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

std::string mw_update_site_name(void) {
    std::string site = MW_PRODUCT_WEB_SITE;
    size_t scheme = site.find("://");
    if (scheme != std::string::npos) site = site.substr(scheme + 3);
    // Cuts path, query and fragment, so "host/path?x" becomes "host". With none of them present
    // find_first_of gives npos and the whole text stays.
    site = site.substr(0, site.find_first_of("/?#"));
    return site.empty() ? "the maker's web site" : site;
}
