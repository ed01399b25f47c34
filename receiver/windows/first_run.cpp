/*
 * Runs a set-up window of six pages, numbered 0 to 5, with one controller and one state for the
 * process. Session reports show the window when idle and hide it when busy. Button presses and a
 * permission poll lead to showPage, which chooses how to move and calls applyPage; that sets texts
 * and visibility, then layoutPageViews measures and places them. The "firstRunDone" default
 * decides whether the walk is still pending. mw_first_run_use_app has to come first, because
 * session reports do nothing without an application.
 */
#include "receiver/windows/first_run.h"

#include "platform/memory/never_destroyed.h"
#include "platform/workspace/workspace.h"
#include "receiver/uikit/motion/motion_effects.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/uikit/motion/motion_window.h"
#include "receiver/uikit/palette.h"
#include "receiver/windows/terms_record.h"
#include "receiver/windows/terms_words.h"
#include "receiver/windows/window_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using mw::ui::Rect;
using mw::ui::ViewRef;

#ifndef MW_PRODUCT_WEB_SITE
#define MW_PRODUCT_WEB_SITE "https://marlowave.invalid/"
#endif

namespace {

struct FirstRunState {
    mw::ui::Application *app = nullptr;
    // Borrowed, not copied: the table given to mw_first_run_use_ops must stay valid until it is
    // replaced.
    const mw_first_run_ops *ops = nullptr;
    std::string home;
    std::shared_ptr<ImacFirstRun> walk;
    // `firstRunDone` was seen set: the pass's rule reads the defaults no more.
    bool doneSeen = false;
};

FirstRunState &state() {
    static mw::NeverDestroyed<FirstRunState> s;
    return s.get();
}

// An all-null table stands in when none was given, so callers test single functions and not the
// table itself.
const mw_first_run_ops &ops() {
    static const mw_first_run_ops kNone{};
    return state().ops ? *state().ops : kNone;
}

// A null function gives dflt. R is deduced from the function and from dflt, so the two types must
// match exactly: a function returning int takes 0, one returning bool takes false.
template <typename R, typename... A> R call(R (*fn)(A...), R dflt, A... args) {
    return fn ? fn(args...) : dflt;
}

const char *kDone = "firstRunDone";

// The defaults hold some value under the key, whatever its kind.
bool done_key_present() {
    // Reads twice with opposite fallbacks: a missing key gives false and then true, which differ,
    // while a stored value gives the same answer both times, even when that value is false.
    return mw_defaults_bool(kDone, false) == mw_defaults_bool(kDone, true);
}

// The folder from mw_first_run_set_home wins over HOME; with neither, the result is empty.
std::string home_folder() {
    if (!state().home.empty()) return state().home;
    const char *h = getenv("HOME");
    return h ? h : "";
}

void open_pane(int pane, const char *what) {
    // A hook in the table replaces the workspace entirely, so nothing is logged on this path.
    if (ops().open_pane) {
        ops().open_pane(pane);
        return;
    }
    const mw_workspace_ops *w = mw_workspace();
    if (!w->open_pane || !w->open_pane(w->ctx, pane))
        fprintf(stderr, "[ui] no settings pane for %s here; nothing opened\n", what);
}

template <typename T> bool shown(const std::shared_ptr<T> &v) {
    return v && !v->isHidden();
}

// Band, body and footer share the 420 points of a normal page: 37.4 + 304.6 + 78.
constexpr double kWidth = 520, kBand = 37.4;

} // namespace

// --- making ---

std::shared_ptr<ImacFirstRun> ImacFirstRun::shared() {
    FirstRunState &s = state();
    // No window is made here; that waits for the first show. The controller must already be held
    // by a shared_ptr when build runs, because build takes weak_from_this for its callbacks.
    if (!s.walk) s.walk = std::shared_ptr<ImacFirstRun>(new ImacFirstRun());
    return s.walk;
}

void ImacFirstRun::build() {
    FirstRunState &s = state();
    std::weak_ptr<ImacFirstRun> weak = weak_from_this();
    // The controller owns the buttons and the buttons own these actions, so the actions hold the
    // controller weakly; a strong reference would make a cycle. lock() also keeps it alive for the
    // length of the call.
    auto act = [weak](void (ImacFirstRun::*fn)()) {
        return [weak, fn](mw::ui::Control &) {
            if (auto self = weak.lock()) ((*self).*fn)();
        };
    };
    window_ = std::make_shared<mw::ui::Window>(
        Rect::make(0, 0, kWidth, 420), mw::ui::StyleMask::titled | mw::ui::StyleMask::closable,
        s.app ? &s.app->server() : nullptr);
    window_->setReleasedWhenClosed(false);
    window_->setDelegate(this);
    window_->setLevel(25);
    window_->setOpaque(true);
    window_->setHasShadow(true);
    window_->setTitle("Marlowave Display");
    window_->setBackgroundColour(
        mw_ui_colour_resolve(MW_UI_SETUP_WINDOW, window_->effectiveAppearance()));

    // Positions inside the content grow downwards: the title band sits at 0 and the footer at 342.
    contentRoot_ = std::make_shared<ImacSetupContentView>();
    contentRoot_->setFrame(Rect::make(0, 0, kWidth, 420));
    contentRoot_->setOwner(weak);
    window_->setContentView(contentRoot_);

    titleBand_ = std::make_shared<ImacSetupTitleBand>();
    titleBand_->setFrame(Rect::make(0, 0, kWidth, kBand));
    contentRoot_->addSubview(titleBand_);
    backButton_ = std::make_shared<FirstRunTextButton>("\u2039", mw::ui::Font::system(18.7),
                                                       mw_ui_colour(MW_UI_SETUP_TEXT2));
    backButton_->setAction(act(&ImacFirstRun::backPressed));
    backButton_->setFrame(Rect::make(80, 6.7, 24, 24));
    titleBand_->addSubview(backButton_);

    footerView_ = std::make_shared<ImacSetupFooterView>();
    footerView_->setFrame(Rect::make(0, 342, kWidth, 78));
    contentRoot_->addSubview(footerView_);
    primaryButton_ = MVPrimaryButton::make(mw_ui_text("receiver.firstrun.continue", "Continue"), 2,
                                           act(&ImacFirstRun::primaryPressed));
    primaryButton_->setIsDefaultButton(true);
    footerView_->addSubview(primaryButton_);
    laterButton_ = std::make_shared<FirstRunTextButton>(
        mw_ui_text("receiver.firstrun.later", "Later"),
        mw::ui::Font::system(14, mw::ui::FontWeight::medium), mw_ui_colour(MW_UI_SETUP_TEXT2));
    laterButton_->setAction(act(&ImacFirstRun::laterPressed));
    laterButton_->setKeyEquivalent("\x1b");
    footerView_->addSubview(laterButton_);
    termsLine_ = std::make_shared<ImacTermsLine>(Rect::make(0, 0, ImacTermsLine::maxWidth, 36.4));
    termsLine_->setHidden(true);
    mw::ui::ParagraphStyle right;
    right.alignment = mw::ui::TextAlignment::right;
    right.lineHeight = ImacTermsLine::lineHeight;
    termsLine_->setParagraphStyle(right);
    termsLine_->setLinkHandler([](mw::ui::TextView &, const std::string &link, int) {
        const mw_workspace_ops *w = mw_workspace();
        if (!w->open_url || !w->open_url(w->ctx, link.c_str()))
            fprintf(stderr, "[ui] could not open %s\n", link.c_str());
    });
    footerView_->addSubview(termsLine_);

    bodyContainer_ = std::make_shared<ImacSetupBodyView>();
    bodyContainer_->setFrame(Rect::make(0, kBand, kWidth, 304.6));
    contentRoot_->addSubview(bodyContainer_);
    artView_ = std::make_shared<ImacSetupArtView>(0);
    bodyContainer_->addSubview(artView_);
    titleLabel_ = std::make_shared<FirstRunLabel>(
        mw::ui::Font::system(26, mw::ui::FontWeight::bold), mw_ui_colour(MW_UI_SETUP_TEXT1), 29.1);
    bodyContainer_->addSubview(titleLabel_);
    bodyLabel_ = std::make_shared<FirstRunLabel>(mw::ui::Font::system(15.6),
                                                 mw_ui_colour(MW_UI_SETUP_TEXT2), 21.8);
    bodyContainer_->addSubview(bodyLabel_);
    allowedCapsule_ = std::make_shared<ImacStatusCapsule>();
    allowedCapsule_->setTitle(mw_ui_text("receiver.prefs.allowed", "Allowed"));
    allowedCapsule_->setStyle(ImacStatusCapsule::allowed);
    allowedCapsule_->setHidden(true);
    bodyContainer_->addSubview(allowedCapsule_);
    helperStatus_ = std::make_shared<ImacStatusCapsule>();
    helperStatus_->setHidden(true);
    bodyContainer_->addSubview(helperStatus_);

    // When the app cannot be registered for login, the switch stays off and disabled and its row
    // says what to do about it. reloadChoices keeps to this by checking isEnabled.
    bool available = call(ops().login_can_register, false);
    loginSwitch_ = std::make_shared<MVSwitch>();
    loginSwitch_->setFrame(Rect::make(0, 0, 32, 19));
    loginSwitch_->setOn(available);
    loginSwitch_->setEnabled(available);
    std::string loginTitle = mw_ui_text("receiver.prefs.open_at_login", "Open at login");
    ViewRef loginRow =
        available ? MVRowView::make(loginTitle, loginSwitch_)
                  : MVRowView::make(loginTitle,
                                    mw_ui_text("receiver.prefs.open_at_login_move",
                                               "Move Marlowave Display to the Applications "
                                               "folder to open it at login."),
                                    {loginSwitch_});
    keepSwitch_ = std::make_shared<MVSwitch>();
    keepSwitch_->setFrame(Rect::make(0, 0, 32, 19));
    keepSwitch_->setOn(true);
    ViewRef keepRow = MVRowView::make(
        mw_ui_text_imac("receiver.prefs.keep_ready", "Keep this Mac ready as a display",
                        "Keep this iMac ready as a display"),
        mw_ui_text("receiver.prefs.keep_ready_line",
                   "Stays awake on the ready screen while plugged in."),
        {keepSwitch_});
    groupView_ = std::make_shared<MVGroupView>(std::vector<ViewRef>{loginRow, keepRow});
    groupView_->setHidden(true);
    bodyContainer_->addSubview(groupView_);
    centerOnMainScreen();
}

void ImacFirstRun::centerOnMainScreen() {
    FirstRunState &s = state();
    if (!window_ || !s.app) return;
    std::optional<mw::ui::Screen> screen = s.app->server().mainScreen();
    // Falls back to the screen the window is on; with neither, the window keeps its frame.
    if (!screen) screen = window_->screen();
    if (!screen) return;
    Rect f = window_->frame(), v = screen->frame;
    window_->setFrame(Rect::make(std::round(v.minX() + v.width() / 2 - f.width() / 2),
                                 std::round(v.minY() + v.height() / 2 - f.height() / 2), f.width(),
                                 f.height()),
                      false);
}

// --- texts ---

std::string ImacFirstRun::openSettingsTitle() const {
    return mw_ui_text(mw_open_settings_key(), "Open System Settings");
}

void ImacFirstRun::setLabel(const std::shared_ptr<FirstRunLabel> &label, const std::string &text) {
    // Words are animated only while changeInPlace has swapWords_ set. A body text that appears or
    // disappears is not swapped: layoutPageViews shows or hides its label, and changeInPlace then
    // treats it as arriving or leaving.
    bool swap = swapWords_ && label->text() != text &&
                (label == titleLabel_ || (!label->text().empty() && !text.empty()));
    if (!swap) {
        label->setText(text);
        return;
    }
    // The picture has to be taken before setText, or it would already show the new words.
    mw::ui::LayerRef before = mw_imac_motion_snapshot(contentRoot_.get(), label.get());
    label->setText(text);
    mw_imac_motion_text_swap(contentRoot_.get(), label.get(), before, motionMode());
}

void ImacFirstRun::setTitleText(const std::string &title, const std::string &body) {
    setLabel(titleLabel_, title);
    setLabel(bodyLabel_, body);
}

void ImacFirstRun::applyTerms() {
    mw::ui::AttributedText words = mw_terms_words(
        mw_ui_text("receiver.firstrun.terms_line",
                   "By continuing, you agree to Marlowave\u2019s %{terms} and acknowledge its "
                   "%{privacy}."),
        mw_ui_text("receiver.firstrun.terms_link", "terms of service"),
        mw_ui_text("receiver.firstrun.privacy_link", "privacy policy"), MW_PRODUCT_WEB_SITE);
    // Must be set before layoutPageViews runs, since the footer's height comes from the size of
    // these words.
    termsLine_->setWords(mw_terms_balance(std::move(words), ImacTermsLine::maxWidth),
                         mw_ui_colour(MW_UI_SETUP_TEXT2));
}

// --- pages ---

bool ImacFirstRun::helperCurrent() const {
    return call(ops().helper_state, 0) == 2;
}

// The order of the tests matters. A running attempt (1) hides whatever helper_state reports; then
// a current helper wins over a failed attempt (2), so a failure with the helper in place still
// shows as installed. The result picks the row in applyHelperPage: 0 offer, 1 update, 2
// installing, 3 installed, 4 failed.
int ImacFirstRun::helperPageState() const {
    if (helperAttempt_ == 1) return 2;
    int st = call(ops().helper_state, 0);
    if (st == 2) return 3;
    if (helperAttempt_ == 2) return 4;
    return st == 1 ? 1 : 0;
}

// While this holds, Later, Back and the main button of page 4 do nothing, so they cannot leave the
// page during an install.
bool ImacFirstRun::gated() const {
    return mw_ui_session_busy() || call(ops().helper_installing, false);
}

// Sets a page at once, without motion of its own. Views that belong to single pages are hidden
// first, so nothing stays from the page before, and the page's case then shows what it needs.
// Layout comes last because it measures the final texts and hidden flags.
void ImacFirstRun::applyPage(int page) {
    if (!window_) build();
    currentPage_ = page;
    // Pages count from 0, so page 3 is the fourth. The flag tells windowShouldClose that the
    // switches were on view and may be applied.
    if (page == 3) page4Reached_ = true;
    footerView_->setCurrentPage(page);
    footerView_->setNeedsDisplay(true);
    artView_->setPage(page);
    setWindowHeight(page);
    backButton_->setHidden(page == 0);
    backButton_->setEnabled(true);
    allowedCapsule_->setHidden(true);
    groupView_->setHidden(true);
    helperStatus_->setHidden(true);
    primaryButton_->setHidden(false);
    laterButton_->setTitle(mw_ui_text("receiver.firstrun.later", "Later"));
    // Page 4 also has this button, but applyHelperPage decides there whether it shows.
    laterButton_->setHidden(page != 1 && page != 2);
    termsLine_->setHidden(page != 0);
    std::string cont = mw_ui_text("receiver.firstrun.continue", "Continue");
    switch (page) {
    case 0:
        setTitleText(
            mw_ui_text("receiver.prefs.welcome_title", "Welcome to Marlowave Display"),
            mw_ui_text_imac("receiver.firstrun.welcome_body",
                            "This Mac becomes a display for your Mac. Four short steps, once.",
                            "This iMac becomes a display for your Mac. Four short steps, once."));
        primaryButton_->setTitle(cont);
        applyTerms();
        break;
    case 1:
        setTitleText(
            mw_ui_text_imac("receiver.firstrun.ax_title", "Use this Mac\u2019s keyboard and mouse",
                            "Use this iMac\u2019s keyboard and mouse"),
            mw_ui_text("receiver.firstrun.ax_body", "Accessibility lets them control your Mac."));
        primaryButton_->setTitle(openSettingsTitle());
        break;
    case 2:
        setTitleText(mw_ui_text("receiver.firstrun.im_title", "One more for the keyboard"),
                     mw_ui_text("receiver.firstrun.im_body",
                                "Input Monitoring keeps keys going to the right Mac."));
        applyInputMonitoringVariant();
        break;
    case 3:
        setTitleText(mw_ui_text_imac("receiver.firstrun.keep_title", "Keep this Mac ready",
                                     "Keep this iMac ready"),
                     mw_ui_text("receiver.firstrun.keep_body",
                                "Plug in the cable and your Mac is on screen, even after a "
                                "restart."));
        primaryButton_->setTitle(cont);
        groupView_->setHidden(false);
        break;
    case 4:
        helperPageShown_ = true;
        applyHelperPage();
        break;
    default:
        setTitleText(mw_ui_text("receiver.firstrun.done_title", "This iMac is ready"),
                     mw_ui_text("receiver.firstrun.done_body",
                                "Plug the cable into your Mac. Your Mac will show you how to "
                                "pair the trackpad."));
        primaryButton_->setTitle(mw_ui_text("receiver.prefs.done", "Done"));
        break;
    }
    layoutPageViews(window_->contentRect().height());
}

// Changes texts and visibility only, so layoutPageViews has to follow, as it does in applyPage and
// refreshPermissions. The main button's words match what primaryPressed does for the same grant:
// go on, or open the settings pane.
void ImacFirstRun::applyInputMonitoringVariant() {
    bool g = mw_ui_input_monitoring_grant() == 1;
    artView_->setInputMonitoringAllowed(g);
    allowedCapsule_->setHidden(!g);
    laterButton_->setHidden(g);
    primaryButton_->setTitle(g ? mw_ui_text("receiver.firstrun.continue", "Continue")
                               : openSettingsTitle());
}

void ImacFirstRun::applyHelperPage() {
    struct Row {
        const char *title, *titleDflt, *body, *bodyDflt, *primary, *primaryDflt, *status,
            *statusDflt;
        long style;
    };
    // Indexed by helperPageState, so the rows must keep that order. A null key means no text. The
    // last number is the capsule's style: in changeInPlace, 0 gets the success motion and a change
    // to 1 gets the shake.
    static const Row kRows[5] = {
        {"receiver.helper.offer_title", "Keep the picture coming back",
         "receiver.helper.offer_body",
         "A small helper keeps the cable\u2019s link alive, so the picture returns by itself "
         "after this iMac or your Mac sleeps. macOS asks for this iMac\u2019s password once. "
         "Marlowave never sees it.",
         "receiver.helper.install", "Install Helper\u2026", nullptr, "", 2},
        {"receiver.helper.update_title", "Update the helper", "receiver.helper.update_body",
         "An older helper from a previous version is installed. Updating it takes this iMac\u2019s "
         "password once.",
         "receiver.helper.update", "Update Helper\u2026", nullptr, "", 2},
        {"receiver.helper.installing_title", "Installing the helper",
         "receiver.helper.installing_body", "Type this iMac\u2019s password in the macOS box.",
         nullptr, "", "receiver.helper.installing", "Installing\u2026", 2},
        {"receiver.helper.installed_title", "The helper is installed", nullptr, "",
         "receiver.firstrun.continue", "Continue", "receiver.helper.installed", "Installed", 0},
        {"receiver.helper.failed_title", "The helper didn\u2019t install",
         "receiver.helper.failed_body",
         "Nothing was changed. Try again now, or later from Preferences.",
         "receiver.helper.try_again", "Try Again", "receiver.helper.not_installed", "Not installed",
         1},
    };
    int st = helperPageState();
    artView_->setHelperState(st);
    const Row &r = kRows[st];
    auto text = [](const char *key, const char *dflt) {
        return key ? mw_ui_text(key, dflt) : std::string();
    };
    setTitleText(text(r.title, r.titleDflt), text(r.body, r.bodyDflt));
    primaryButton_->setTitle(text(r.primary, r.primaryDflt));
    // During an install both ways forward are hidden. Back stays on view, but backPressed ignores
    // it while gated() holds.
    primaryButton_->setHidden(st == 2);
    backButton_->setHidden(false);
    backButton_->setEnabled(true);
    laterButton_->setTitle(mw_ui_text("receiver.helper.not_now", "Not Now"));
    laterButton_->setHidden(st == 2 || st == 3);
    std::string status = text(r.status, r.statusDflt);
    helperStatus_->setTitle(status);
    helperStatus_->setStyle(r.style);
    helperStatus_->setHidden(status.empty());
}

void ImacFirstRun::setWindowHeight(int page) {
    double h = page == 3 ? 480 : 420;
    // Window frames grow upwards, so the origin moves to keep the top edge still: going from 420
    // to 480 points of content lowers minY by 60.
    Rect old = window_->frame();
    Rect f = window_->frameRectForContentRect(Rect::make(0, 0, kWidth, h));
    window_->setFrame(
        Rect::make(old.minX(), old.minY() + old.height() - f.height(), f.width(), f.height()));
    window_->setContentSize({kWidth, h});
    contentRoot_->setFrame(Rect::make(0, 0, kWidth, h));
}

// Places everything for a content height of H. The footer is sized first and the body gets what is
// left; picture, title, text and the page's own extra view are then stacked in it and centred as a
// block. Texts and hidden flags must be final by now, except for the body label, which is hidden
// here when empty.
void ImacFirstRun::layoutPageViews(double H) {
    bool terms = shown(termsLine_);
    mw::ui::Size ts = termsLine_->wordsSize();
    titleBand_->setFrame(Rect::make(0, 0, kWidth, kBand));
    // With the terms on view the footer grows with their height: words 36.4 high give 15.56 + 36.4
    // + 9.88 + 30.2 + 18.72 = 110.76. The row centre R is then 76.94, which keeps the 30.2-high
    // button 18.72 above the bottom.
    double F = terms ? 15.56 + ts.height + 9.88 + 30.2 + 18.72 : 78;
    footerView_->setFrame(Rect::make(0, H - F, kWidth, F));
    double R = terms ? F - 33.82 : 39;
    footerView_->setRowCentre(terms ? R : 0);
    double B = H - kBand - F;
    bodyContainer_->setFrame(Rect::make(0, kBand, kWidth, B));
    if (terms) {
        double l13 = mw::ui::fontMetrics(mw::ui::Font::system(13)).lineHeight;
        // The line box is taller than the font's own line; raising it by half the difference puts
        // the words, not the box, at 15.56.
        double p = (ImacTermsLine::lineHeight - l13) / 2;
        termsLine_->setFrame(Rect::make(494 - ts.width, 15.56 - p, ts.width, ts.height));
    }
    // No zoom button in this window layer's title bar: the back button keeps its place.
    backButton_->setFrame(Rect::make(80, 6.7, 24, 24));
    // The buttons line up from the right edge at 494, so a longer main title pushes Later to the
    // left.
    double pw = std::max(primaryButton_->intrinsicContentSize().width, 80.0);
    primaryButton_->setFrame(Rect::make(494 - pw, R - 15.1, pw, 30.2));
    double lw = laterButton_->intrinsicContentSize().width + 10.4;
    laterButton_->setFrame(Rect::make(494 - pw - 10.4 - lw, R - 12.2, lw, 24.4));

    double ht = std::max(titleLabel_->heightForWidth(426.4), 29.1);
    bool hasBody = !bodyLabel_->text().empty();
    bodyLabel_->setHidden(!hasBody);
    double hb0 = std::max(bodyLabel_->heightForWidth(384.8), 21.8);
    double hb = hasBody ? hb0 : 0;
    double l15 = mw::ui::fontMetrics(mw::ui::Font::system(15.6)).lineHeight;
    // The same half difference for the body text, kept at 0 when the font's own line is taller
    // than 21.8.
    double q = std::max(0.0, (21.8 - l15) / 2);
    int page = currentPage_;
    double g = page == 3 ? 10.4 : 13.5, A = page == 3 ? 88.4 : 156;
    double E = 0;
    if (page == 4 && shown(helperStatus_))
        E = helperStatus_->intrinsicContentSize().height;
    else if (page == 2 && shown(allowedCapsule_))
        E = allowedCapsule_->intrinsicContentSize().height;
    else if (page == 3 && shown(groupView_)) {
        // The group gets its real width before it is measured; the height of 100 is provisional
        // and is replaced by E at the end.
        groupView_->setFrame(Rect::make(0, 0, 366.7, 100));
        groupView_->layoutSubtreeIfNeeded();
        E = groupView_->intrinsicContentSize().height;
        if (!(E > 0)) E = groupView_->fittingSize().height;
    }
    // A gap is counted only with the part that follows it. With one line each of title and body,
    // page 1 needs 156 + 13.5 + 29.1 + 13.5 + 21.8 = 233.9, and in a body of 304.6 the stack
    // starts at 35.35.
    double T = A + g + ht + (hasBody ? g + hb : 0) + (E > 0 ? g + E : 0);
    // Only the picture gives way, and not below 120. If T is 284.8 and B is 271.84, s is 12.96 and
    // the picture goes from 156 to 143.04. If that is not enough, the stack starts at 0 and runs
    // over the bottom.
    if (terms && T > B && A > 120) {
        double s = std::min(A - 120, T - B);
        A -= s;
        T -= s;
    }
    double y = std::max(0.0, (B - T) / 2);
    artView_->setFrame(Rect::make(117, y, 286, A));
    y += A + g;
    titleLabel_->setFrame(Rect::make(46.8, y, 426.4, ht));
    y += ht + g;
    if (hasBody) {
        bodyLabel_->setFrame(Rect::make(67.6, y - q, 384.8, hb0));
        y += hb + g;
    }
    auto centred = [&](const std::shared_ptr<ImacStatusCapsule> &c) {
        mw::ui::Size s = c->intrinsicContentSize();
        c->setFrame(Rect::make((kWidth - s.width) / 2, y, s.width, s.height));
    };
    if (page == 4) centred(helperStatus_);
    if (page == 2) centred(allowedCapsule_);
    if (page == 3) groupView_->setFrame(Rect::make(76.65, y, 366.7, E));
    contentRoot_->setNeedsDisplay(true);
}

// --- motion ---

std::vector<ViewRef> ImacFirstRun::motionParts() const {
    // The list depends on the hidden flags of the moment, so callers ask once before a change and
    // again after it.
    std::vector<ViewRef> parts{artView_, titleLabel_};
    for (ViewRef v : std::initializer_list<ViewRef>{bodyLabel_, allowedCapsule_, helperStatus_,
                                                    groupView_, laterButton_, primaryButton_})
        if (!v->isHidden()) parts.push_back(v);
    return parts;
}

int ImacFirstRun::motionMode() const {
    // Mode 2 means no motion. A window that is not on screen gets it too, so its page is set
    // outright.
    return isVisible() ? mw_imac_motion_policy() : 2;
}

void ImacFirstRun::stopMotion() {
    // A new number makes the dot timer of an earlier showPage return without doing anything.
    motionRun_++;
    mw_imac_motion_clear(contentRoot_.get(), motionParts());
    mw_imac_motion_clear(footerView_.get(), {});
    if (state().app && mw_imac_motion_window_moving(window_.get()))
        mw_imac_motion_move_window(*state().app, window_, 0, 2, 0, window_->frame());
    // That timer may not have run yet, leaving the dots on the page before, so they are put right
    // here.
    footerView_->setCurrentPage(currentPage_);
    footerView_->setNeedsDisplay(true);
}

// Takes one of three ways. Without motion or without an application the page is set outright; the
// page already on view is redone through changeInPlace; for another page the old parts leave for t
// and the new ones arrive after that. currentPage_ changes inside applyPage, so the old value is
// read first.
void ImacFirstRun::showPage(int page) {
    if (!window_) build();
    int m = motionMode(), c = currentPage_;
    if (page != c || !isVisible()) fprintf(stderr, "[ui] first run: page %d\n", page);
    if (m == 2 || !state().app) {
        stopMotion();
        applyPage(page);
        return;
    }
    if (page == c) {
        changeInPlace([this, page] { applyPage(page); });
        return;
    }
    stopMotion();
    Rect before = window_->frame();
    double t = mw_imac_motion_leave_views(contentRoot_.get(), motionParts(), m);
    applyPage(page);
    Rect after = window_->frame();
    // applyPage has already given the window its new frame. When the height differs, as between
    // pages 2 and 3, the window is put back and the motion takes it to the new frame once t has
    // passed.
    if (!(after == before)) {
        window_->setFrame(before, false);
        mw_imac_motion_move_window(*state().app, window_, 0, m, t, after);
    }
    // The dots stay on the old page until its parts have left. The timer then moves them on,
    // unless a newer run has begun.
    footerView_->setCurrentPage(c);
    footerView_->setNeedsDisplay(true);
    uint32_t run = motionRun_;
    std::weak_ptr<ImacFirstRun> weak = weak_from_this();
    state().app->addTimer(t, 0, [weak, run] {
        auto self = weak.lock();
        if (!self || self->motionRun_ != run) return;
        self->footerView_->setCurrentPage(self->currentPage_);
        self->footerView_->setNeedsDisplay(true);
    });
    mw_imac_motion_dot(footerView_.get(),
                       mw_ui_colour_resolve(MW_UI_SETUP_TEXT1, window_->effectiveAppearance()), m,
                       t, footerView_->dotRectAt(page));
    mw_imac_motion_arrive(motionParts(), true, m, t);
}

// Runs the block and animates the difference it made. Parts seen only before it leave, parts seen
// only after it arrive, and those seen both times swap their words. With motion off, just the
// block runs.
void ImacFirstRun::changeInPlace(const std::function<void()> &block) {
    int m = motionMode();
    if (m == 2) {
        block();
        return;
    }
    // Pictures, titles and style are noted now because the block overwrites them.
    std::vector<ViewRef> p0 = motionParts();
    std::vector<mw::ui::LayerRef> snaps;
    for (const ViewRef &v : p0)
        snaps.push_back(mw_imac_motion_snapshot(contentRoot_.get(), v.get()));
    std::string primaryWas = primaryButton_->title(), laterWas = laterButton_->title();
    std::string statusWas = helperStatus_->title();
    long styleWas = helperStatus_->style();
    // Set around the block alone, so setLabel animates here and sets its text directly elsewhere.
    swapWords_ = true;
    block();
    swapWords_ = false;
    std::vector<ViewRef> p1 = motionParts();
    auto in = [](const std::vector<ViewRef> &list, const ViewRef &v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    std::vector<mw::ui::LayerRef> leaving;
    for (size_t i = 0; i < p0.size(); ++i)
        if (!in(p1, p0[i]) && snaps[i]) leaving.push_back(snaps[i]);
    double d = mw_imac_motion_leave(contentRoot_.get(), leaving, m);
    std::vector<ViewRef> arriving;
    // The capsules are left out because the loop at the end gives them a motion of their own.
    for (const ViewRef &v : p1)
        if (!in(p0, v) && v != allowedCapsule_ && v != helperStatus_) arriving.push_back(v);
    mw_imac_motion_arrive(arriving, false, m, d);
    auto snapOf = [&](const ViewRef &v) {
        for (size_t i = 0; i < p0.size(); ++i)
            if (p0[i] == v) return snaps[i];
        return mw::ui::LayerRef{};
    };
    if (in(p0, primaryButton_) && in(p1, primaryButton_) && primaryButton_->title() != primaryWas)
        mw_imac_motion_text_swap(contentRoot_.get(), primaryButton_.get(), snapOf(primaryButton_),
                                 m);
    if (in(p0, laterButton_) && in(p1, laterButton_) && laterButton_->title() != laterWas)
        mw_imac_motion_text_swap(contentRoot_.get(), laterButton_.get(), snapOf(laterButton_), m);
    mw::ui::Colour ok = mw_ui_colour_resolve(MW_UI_OK, window_->effectiveAppearance());
    for (const std::shared_ptr<ImacStatusCapsule> &c : {allowedCapsule_, helperStatus_}) {
        if (!in(p1, c)) continue;
        bool was = in(p0, c);
        // Going from Installing (style 2) to Installed (0) plays the success motion; going from
        // Installing to Not installed (1) swaps the words and shakes. A capsule that was not on
        // view arrives, or plays success when its style is 0. The last branch is reached only by
        // one that was on view before, so snapOf finds its entry.
        if (c->style() != 0 && !was) {
            mw_imac_motion_arrive({c}, false, m, d);
        } else if (c->style() == 0 && (!was || (c == helperStatus_ && styleWas != 0))) {
            mw_imac_motion_success(c.get(), ok, !was, m, 10.4);
        } else if (c == helperStatus_ && (c->style() != styleWas || c->title() != statusWas)) {
            mw_imac_motion_text_swap(contentRoot_.get(), c.get(), snapOf(c), m);
            if (c->style() == 1 && styleWas != 1) {
                c->setWantsLayer(true);
                if (c->layer()) mw_imac_motion_shake(c->layer(), 1);
            }
        }
    }
}

// --- showing ---

void ImacFirstRun::reloadChoices(bool keep, bool login) {
    keepSwitch_->setOn(keep);
    loginSwitch_->setOn(login && loginSwitch_->isEnabled());
}

void ImacFirstRun::show() {
    FirstRunState &s = state();
    if (!window_) build();
    page4Reached_ = helperPageShown_ = false;
    helperAttempt_ = 0;
    // Fresh means the key was never written, and then both choices start on. After
    // mw_first_run_again the key holds false, which counts as present, so the switches show the
    // settings in force instead.
    bool fresh = !done_key_present();
    bool keep = mw_keep_ready_enabled() || fresh;
    bool login = fresh || call(ops().login_agent_active, false);
    reloadChoices(keep, login);
    // On a first show the window is still hidden here, so page 0 is set without motion before
    // anyone sees it.
    showPage(0);
    if (!window_->isVisible()) {
        centerOnMainScreen();
        window_->orderFront();
        window_->makeKeyAndOrderFront();
        fprintf(stderr, "[ui] first run window shown\n");
    }
    refreshPermissions();
    if (!s.app) return;
    // The old poll goes first, so calling show again does not leave two timers running.
    if (poll_) s.app->invalidateTimer(poll_);
    std::weak_ptr<ImacFirstRun> weak = weak_from_this();
    poll_ = s.app->addTimer(2.0, 2.0, [weak] {
        if (auto self = weak.lock()) self->refreshPermissions();
    });
}

// The window and its page are kept; it is show that goes back to page 0.
void ImacFirstRun::hide() {
    if (poll_ && state().app) state().app->invalidateTimer(poll_);
    poll_ = 0;
    if (window_ && window_->isVisible()) window_->orderOut();
}

void ImacFirstRun::refreshPermissions() {
    if (!window_) return;
    if (currentPage_ == 1 && mw_ui_accessibility_grant() == 1) {
        showPage(2);
        return;
    }
    if (currentPage_ != 2) return;
    auto step = [this] {
        applyInputMonitoringVariant();
        // Page 2 has the normal content height that setWindowHeight gives it.
        layoutPageViews(420);
    };
    // The capsule stands for the answer last shown. Only a grant that differs from it is animated;
    // otherwise each two-second poll would take snapshots for nothing. A grant that is withdrawn
    // brings the settings button back the same way.
    if ((mw_ui_input_monitoring_grant() == 1) != shown(allowedCapsule_))
        changeInPlace(step);
    else
        step();
}

void ImacFirstRun::refreshPermissionsOnActivation() {
    // Coming back from the settings app is noticed at once instead of at the next poll.
    if (!mw_ui_session_busy() && isVisible()) refreshPermissions();
}

// --- actions ---

void ImacFirstRun::primaryPressed() {
    switch (currentPage_) {
    case 0: {
        time_t now = ops().now ? ops().now() : time(nullptr);
        std::string home = home_folder();
        // The words on page 0 make this press the agreement, so the record is written before the
        // walk moves on.
        mw_terms_record_write(home.c_str(), now);
        showPage(mw_ui_accessibility_grant() == 1 ? 2 : 1);
        break;
    }
    case 1:
        // The page does not change here: refreshPermissions goes on to page 2 once it sees the
        // grant.
        open_pane(MW_PANE_ACCESSIBILITY, "Accessibility");
        break;
    case 2:
        if (mw_ui_input_monitoring_grant() != 1)
            open_pane(MW_PANE_INPUT_MONITORING, "Input Monitoring");
        else
            showPage(3);
        break;
    case 3:
        applyKeepReadyChoices();
        // The helper page is skipped when a current helper is already there.
        showPage(helperCurrent() ? 5 : 4);
        break;
    case 4:
        if (gated()) return;
        if (helperAttempt_ == 1 || !helperCurrent())
            installHelperFromWalk();
        else
            showPage(5);
        break;
    default:
        done();
        break;
    }
}

void ImacFirstRun::laterPressed() {
    if (gated()) return;
    // showPage(3) leaves currentPage_ at 3, so the test below cannot act on the same press.
    if (currentPage_ == 1 || currentPage_ == 2) showPage(3);
    if (currentPage_ == 4) showPage(5);
}

void ImacFirstRun::backPressed() {
    if (gated()) return;
    // The page to go back to from each page, -1 for none. Page 5 returns to 3 by default because 4
    // may have been skipped; helperPageShown_ turns that into 4.
    static const int kBack[6] = {-1, 0, 1, 2, 3, 3};
    int to = kBack[std::clamp(currentPage_, 0, 5)];
    // With the grant in place, page 1 would be sent on to page 2 again by the next
    // refreshPermissions, so Back passes over it.
    if (currentPage_ == 2 && mw_ui_accessibility_grant() == 1) to = 0;
    if (currentPage_ == 5 && helperPageShown_) to = 4;
    if (to >= 0) showPage(to);
}

void ImacFirstRun::cancelOperation(mw::ui::View *) {
    // Cancelling does nothing where Later is hidden, as on pages 0, 3 and 5.
    if (shown(laterButton_)) laterPressed();
}

// Closing the window counts as finishing the walk. The switches are applied only if page 3 was
// reached; before that the settings stay as they were. done() hides the window, and returning
// false refuses the close itself, so the same window can be shown again.
bool ImacFirstRun::windowShouldClose(mw::ui::Window &) {
    if (page4Reached_) applyKeepReadyChoices();
    done();
    return false;
}

void ImacFirstRun::done() {
    mw_defaults_set_bool(kDone, true);
    // The core's last reports stand for the system's answers here.
    mw_defaults_set_bool("setupAccessibilityGranted", mw_ui_accessibility_grant() == 1);
    mw_defaults_set_bool("setupInputMonitoringGranted", mw_ui_input_monitoring_grant() == 1);
    hide();
    fprintf(stderr, "[ui] first run done\n");
}

void ImacFirstRun::applyKeepReadyChoices() {
    call(ops().login_agent_set, false, loginSwitch_->isOn());
    bool keep = keepSwitch_->isOn();
    mw_keep_ready_set(keep);
    fprintf(stderr, "[ui] keep this iMac ready as a display: %s\n", keep ? "on" : "off");
}

void ImacFirstRun::installHelperFromWalk() {
    if (gated()) return;
    // Set before showPage(4), which reads it to show the installing row, and before the start
    // call, in case that reports its outcome before returning. With no installer in the table the
    // attempt ends as failed (2).
    helperAttempt_ = 1;
    showPage(4);
    if (ops().helper_install_start)
        ops().helper_install_start(helperDone);
    else
        helperFinished(2);
}

// The callback carries no context, so the controller is found through the state. After
// mw_first_run_reset there is none and the outcome is dropped.
void ImacFirstRun::helperDone(int outcome) {
    if (state().walk) state().walk->helperFinished(outcome);
}

void ImacFirstRun::helperFinished(int outcome) {
    // Replaces the 1 even when page 4 is not on view, so the attempt no longer counts as running;
    // only the redraw depends on the page.
    helperAttempt_ = outcome;
    if (mw_ui_session_busy() || !isVisible() || currentPage_ != 4) return;
    showPage(4);
    if (!helperCurrent() || !state().app) return;
    std::weak_ptr<ImacFirstRun> weak = weak_from_this();
    // The installed page stays up for 1.5 seconds before the walk goes on by itself. In that time
    // the user may have left the page or started another attempt, or a session may have begun, so
    // every condition is tested again.
    state().app->addTimer(1.5, 0, [weak] {
        auto self = weak.lock();
        if (self && !mw_ui_session_busy() && self->isVisible() && self->currentPage_ == 4 &&
            self->helperAttempt_ != 1 && self->helperCurrent())
            self->showPage(5);
    });
}

// Cuts the ways back into the controller before the window goes: the poll, the content view's
// owner and the delegate, which was set as a plain this. The window's motion is stopped while the
// window still exists.
void ImacFirstRun::teardown() {
    if (poll_ && state().app) state().app->invalidateTimer(poll_);
    poll_ = 0;
    if (contentRoot_) contentRoot_->setOwner({});
    if (window_) {
        mw_imac_motion_window_stop(window_.get());
        window_->setDelegate(nullptr);
        window_->orderOut();
        window_.reset();
    }
}

// --- the process's walk-through ---

void mw_first_run_use_app(mw::ui::Application *app) {
    FirstRunState &s = state();
    if (s.app == app) return;
    // The reset has to run while s.app is still the old application, because teardown uses it to
    // cancel the poll. The early return for the same application keeps its observer from being
    // added twice.
    mw_first_run_reset();
    s.app = app;
    // The observer calls through the process's controller, so it outlives nothing it uses.
    if (app)
        app->addObserver([](mw::ui::Application::Notice n) {
            if (n == mw::ui::Application::Notice::didBecomeActive) mw_first_run_activated();
        });
}

void mw_first_run_use_ops(const mw_first_run_ops *o) {
    state().ops = o;
}

void mw_first_run_set_home(const char *home) {
    state().home = home ? home : "";
}

bool mw_first_run_pending(void) {
    // A key that was never written counts as not done.
    return !mw_defaults_bool(kDone, false);
}

void mw_first_run_session_state(bool idle, bool busy) {
    FirstRunState &s = state();
    if (!s.app) return;
    // Busy wins over idle. A walk hidden here without being finished starts again from page 0 at
    // the next idle report.
    if (busy) {
        if (s.walk) s.walk->hide();
        return;
    }
    if (!idle || s.doneSeen || mw_first_run_visible()) return;
    if (!mw_first_run_pending()) {
        s.doneSeen = true;
        return;
    }
    ImacFirstRun::shared()->show();
}

void mw_first_run_again(void) {
    state().doneSeen = false;
    mw_defaults_set_bool(kDone, false);
    // During a session only the default is changed; the next idle report then finds the walk
    // pending and shows it.
    if (state().app && !mw_ui_session_busy()) ImacFirstRun::shared()->show();
}

void mw_first_run_activated(void) {
    if (state().walk) state().walk->refreshPermissionsOnActivation();
}

bool mw_first_run_visible(void) {
    return state().walk && state().walk->isVisible();
}

void mw_first_run_reset(void) {
    FirstRunState &s = state();
    s.doneSeen = false;
    if (!s.walk) return;
    // Moved out of the state first, so a callback that arrives during teardown finds no walk.
    // Application, ops and home stay set for the next one.
    std::shared_ptr<ImacFirstRun> w = std::move(s.walk);
    w->teardown();
}
