/*
 * Wraps each window in a small adapter that turns port calls into window calls, and fills the
 * app's table with functions that make these adapters or answer questions about the terms and the
 * receiver. Filling the table builds no window: each is made when its function is called, and the
 * caller owns the result. The functions that make windows share one pointer to the window server,
 * which must outlive them.
 */
#include "main/program/windows_live.h"

#include "main/windows/about_window.h"
#include "main/windows/first_run_card.h"
#include "main/windows/preferences.h"
#include "main/windows/receiver_installed.h"
#include "main/windows/terms_changed.h"
#include "platform/bundle/bundle_info.h"

namespace corvex {
namespace {

// Holds its window by value, so the window object lives exactly as long as the port.
class LivePreferences : public PreferencesPort {
  public:
    LivePreferences(const mw::DefaultsDomain &defaults, mw::ui::WindowServer &server)
        : window_(defaults, &server) {}
    void setActions(const MenuActions &actions) override { window_.actions = actions; }
    void setOnClose(std::function<void()> onClose) override {
        window_.onClose = std::move(onClose);
    }
    void show(std::optional<PreferencesPane> pane) override { window_.show(pane); }
    void update(const MenuState &state) override { window_.update(state); }
    bool isVisible() const override { return window_.isVisible(); }
    void close() override { window_.close(); }
    void raiseAboveOverlay(bool above) override { window_.raiseAboveOverlay(above); }

  private:
    PreferencesWindow window_;
};

// Takes over a window whose callbacks are already set; its own part is choosing the screen.
class LiveTermsChanged : public TermsChangedPort {
  public:
    explicit LiveTermsChanged(std::unique_ptr<TermsChangedWindow> window)
        : window_(std::move(window)) {}
    void present(const std::optional<mw::ui::Screen> &screen) override {
        std::optional<mw::ui::Screen> on = screen;
        // The caller's screen wins, then the server's main screen. When neither is there the
        // window is still brought forward, just not fitted or centred.
        if (!on && window_->server()) on = window_->server()->mainScreen();
        if (on) window_->fitAndCentre(on->frame);
        window_->makeKeyAndOrderFront();
    }

  private:
    std::unique_ptr<TermsChangedWindow> window_;
};

class LiveAbout : public AboutPort {
  public:
    // Both document addresses are looked up here, once, from the bundle path.
    LiveAbout(const std::string &app, mw::ui::WindowServer &server)
        : about_(app, AboutWindow::resourceURL("acknowledgements", app),
                 AboutWindow::resourceURL("eula", app), AboutWindow::defaultOpener, &server) {}
    void show() override { about_.show(); }

  private:
    AboutWindow about_;
};

class LiveFirstRunCard : public FirstRunCardPort {
  public:
    // The initializer list runs before the body, so the card is built from the request before the
    // actions are moved out of it. An offer other than `calibrate` is shown as not needed.
    LiveFirstRunCard(FirstRunCardRequest r, mw::ui::WindowServer &server)
        : card_(r.offer == FirstRunOffer::calibrate ? FirstRun::Offer::calibrate
                                                    : FirstRun::Offer::notNeeded,
                r.screen, r.receiverAppInstalled, r.correctionOn, r.page, &server) {
        card_.actions.onCalibrate = std::move(r.actions.calibrate);
        card_.actions.onDismiss = std::move(r.actions.dismiss);
        card_.onDone = std::move(r.actions.done);
        card_.acceptTerms = std::move(r.actions.acceptTerms);
        card_.setLogin = std::move(r.actions.setLogin);
        card_.setCare = std::move(r.actions.setCare);
    }
    void show() override { card_.show(); }
    void hide() override { card_.hide(); }

  private:
    FirstRunCard card_;
};

// The running bundle's path, or an empty string when the lookup fails, whatever it left in the
// local.
std::string mainApp() {
    std::string app;
    return mw_bundle_main(&app) ? app : std::string();
}

} // namespace

void fillWindowNeighbours(AppNeighbours &n, mw::ui::WindowServer &server,
                          const mw::DefaultsDomain &defaults) {
    mw::ui::WindowServer *s = &server;
    // A copy, captured by value below, so the preferences function does not hold on to the
    // caller's reference.
    mw::DefaultsDomain domain = defaults;
    n.makePreferences = [s, domain]() -> std::unique_ptr<PreferencesPort> {
        return std::make_unique<LivePreferences>(domain, *s);
    };
    n.makeFirstRunCard = [s](FirstRunCardRequest request) -> std::unique_ptr<FirstRunCardPort> {
        return std::make_unique<LiveFirstRunCard>(std::move(request), *s);
    };
    n.receiverAppInstalled = [] { return receiverAppInstalled(); };
    n.termsNeedAcceptance = [](const mw::DefaultsDomain &d, bool receiverNotInstalled) {
        return TermsChanged::needsAcceptance(TermsChanged::store(d), receiverNotInstalled,
                                             CorVexTerms::current());
    };
    // Writes to the same store that the check above reads, which is how an acceptance reaches the
    // next check.
    n.acceptTerms = [](const mw::DefaultsDomain &d) {
        TermsChanged::store(d).save(CorVexTerms::currentVersion);
    };
    n.makeTermsChanged = [s](std::function<void()> onAccept,
                             std::function<void()> onQuit) -> std::unique_ptr<TermsChangedPort> {
        std::optional<std::string> text =
            TermsChanged::changeText(CorVexTerms::current().changeKey);
        // With no text for the current terms' change key no window is made, so callers must be
        // ready for null.
        if (!text) return nullptr;
        auto window = TermsChangedWindow::make(*text, s);
        // Set before wrapping, since the adapter gives no way to reach the callbacks later.
        window->onAccept = std::move(onAccept);
        window->onQuit = std::move(onQuit);
        return std::make_unique<LiveTermsChanged>(std::move(window));
    };
    n.makeAbout = [s]() -> std::unique_ptr<AboutPort> {
        return std::make_unique<LiveAbout>(mainApp(), *s);
    };
}

} // namespace corvex
