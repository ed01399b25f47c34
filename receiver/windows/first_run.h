// The first-run walk-through: six pages in one window (welcome and terms, Accessibility, Input
// Monitoring, keep ready and open at login, the wake helper, done), shown on the ready screen
// until it has been finished once. It records the accepted terms, stores `firstRunDone` and the
// permission states, and applies the keep-ready and login choices. One controller for the
// process; its window is built on first use and kept. Main thread; timers are the window
// layer's, on the media clock.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "receiver/uikit/controls.h"
#include "receiver/uikit/rows.h"
#include "receiver/uikit/setup_art.h"
#include "receiver/uikit/setup_views.h"
#include "receiver/windows/first_run_views.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

struct mw_first_run_ops {
    // The wake helper: 0 absent, 1 old, 2 current.
    int (*helper_state)(void);
    bool (*helper_installing)(void);
    // Starts the install; `done` comes later on the main thread (0 done or cancelled, 2 failed).
    void (*helper_install_start)(void (*done)(int outcome));
    bool (*login_can_register)(void);
    bool (*login_agent_active)(void);
    bool (*login_agent_set)(bool on);
    // Opens a settings pane (MW_PANE_…); null: the workspace's.
    void (*open_pane)(int pane);
    // The time the terms are agreed at; null: now.
    time_t (*now)(void);
};

class ImacFirstRun : public ImacSetupCancelOwner,
                     public mw::ui::WindowDelegate,
                     public std::enable_shared_from_this<ImacFirstRun> {
  public:
    static std::shared_ptr<ImacFirstRun> shared();

    void show();
    void hide();
    void refreshPermissions();
    void refreshPermissionsOnActivation();
    void applyPage(int page);
    void showPage(int page);
    void primaryPressed();
    void laterPressed();
    void backPressed();
    void cancelOperation(mw::ui::View *sender) override;
    bool windowShouldClose(mw::ui::Window &) override;
    void done();
    void installHelperFromWalk();
    void reloadChoices(bool keep, bool login);
    void applyKeepReadyChoices();
    // Lays out the current page for a content height.
    void layoutPageViews(double height);
    void stopMotion();
    // Stops the poll and lets the window go (the layer is going away).
    void teardown();

    int currentPage() const { return currentPage_; }
    int helperAttempt() const { return helperAttempt_; }
    int helperPageState() const;
    bool isVisible() const { return window_ && window_->isVisible(); }
    const std::shared_ptr<mw::ui::Window> &window() const { return window_; }
    const std::shared_ptr<ImacSetupContentView> &contentRoot() const { return contentRoot_; }
    const std::shared_ptr<ImacSetupFooterView> &footer() const { return footerView_; }
    const std::shared_ptr<ImacSetupBodyView> &body() const { return bodyContainer_; }
    const std::shared_ptr<ImacSetupArtView> &art() const { return artView_; }
    const std::shared_ptr<FirstRunLabel> &titleLabel() const { return titleLabel_; }
    const std::shared_ptr<FirstRunLabel> &bodyLabel() const { return bodyLabel_; }
    const std::shared_ptr<ImacStatusCapsule> &allowedCapsule() const { return allowedCapsule_; }
    const std::shared_ptr<ImacStatusCapsule> &helperStatus() const { return helperStatus_; }
    const std::shared_ptr<MVGroupView> &group() const { return groupView_; }
    const std::shared_ptr<MVSwitch> &loginSwitch() const { return loginSwitch_; }
    const std::shared_ptr<MVSwitch> &keepSwitch() const { return keepSwitch_; }
    const std::shared_ptr<ImacTermsLine> &termsLine() const { return termsLine_; }
    const std::shared_ptr<FirstRunTextButton> &backButton() const { return backButton_; }
    const std::shared_ptr<FirstRunTextButton> &laterButton() const { return laterButton_; }
    const std::shared_ptr<MVPrimaryButton> &primaryButton() const { return primaryButton_; }

  private:
    ImacFirstRun() = default;
    void build();
    void centerOnMainScreen();
    void setWindowHeight(int page);
    void setTitleText(const std::string &title, const std::string &body);
    void setLabel(const std::shared_ptr<FirstRunLabel> &label, const std::string &text);
    void applyInputMonitoringVariant();
    void applyHelperPage();
    void applyTerms();
    void changeInPlace(const std::function<void()> &block);
    std::vector<mw::ui::ViewRef> motionParts() const;
    int motionMode() const;
    bool gated() const;
    bool helperCurrent() const;
    std::string openSettingsTitle() const;
    void helperFinished(int outcome);
    static void helperDone(int outcome);

    std::shared_ptr<mw::ui::Window> window_;
    std::shared_ptr<ImacSetupContentView> contentRoot_;
    std::shared_ptr<ImacSetupTitleBand> titleBand_;
    std::shared_ptr<FirstRunTextButton> backButton_, laterButton_;
    std::shared_ptr<ImacSetupBodyView> bodyContainer_;
    std::shared_ptr<ImacSetupArtView> artView_;
    std::shared_ptr<FirstRunLabel> titleLabel_, bodyLabel_;
    std::shared_ptr<ImacStatusCapsule> allowedCapsule_, helperStatus_;
    std::shared_ptr<MVGroupView> groupView_;
    std::shared_ptr<MVSwitch> loginSwitch_, keepSwitch_;
    std::shared_ptr<ImacSetupFooterView> footerView_;
    std::shared_ptr<ImacTermsLine> termsLine_;
    std::shared_ptr<MVPrimaryButton> primaryButton_;

    int currentPage_ = 0;
    bool page4Reached_ = false;
    bool helperPageShown_ = false;
    int helperAttempt_ = 0;
    int poll_ = 0;
    uint32_t motionRun_ = 0;
    bool swapWords_ = false;
};

// The window layer's application (null: none; the window goes with it).
void mw_first_run_use_app(mw::ui::Application *app);
// The services the walk-through asks (null: none of them); the table must outlive its use.
void mw_first_run_use_ops(const mw_first_run_ops *ops);
// The home the terms record goes under (null: HOME).
void mw_first_run_set_home(const char *home);

// The session rule, every pass: on the ready screen with `firstRunDone` not set the walk-through
// shows (unless it already does); while a Mac's session is busy it hides.
void mw_first_run_session_state(bool idle, bool busy);
// `firstRunDone` is not set.
bool mw_first_run_pending(void);
// "Set up again": clears `firstRunDone` and shows the walk-through when no session is busy.
void mw_first_run_again(void);
// The receiver became active: a poll step.
void mw_first_run_activated(void);
bool mw_first_run_visible(void);
// Forgets the controller and its window (tests; the layer going away).
void mw_first_run_reset(void);
