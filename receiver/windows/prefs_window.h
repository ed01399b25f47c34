// The preferences window: four tabs (General, Display, Keyboard & Mouse, Sharing) of the kit's
// rows, groups, pills and switches, kept in step with the machine while the window is shown
// (a poll every 2 s that changes only what changed), writing the user's choices (defaults, the
// panel-care file, the language setting) and fitting the window's height to the selected tab
// with its top edge kept. One controller for the process, made on first use. Main thread.
//
// What the window asks of the rest of the receiver goes through `mw_prefs_ops`; a null member
// is a service not here yet (the helper counts as absent, open at login as not possible).
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/pop_up_button.h"
#include "platform/ui/window.h"
#include "receiver/uikit/controls.h"
#include "receiver/uikit/prefs_views.h"
#include "receiver/uikit/rows.h"
#include "receiver/windows/share_rows.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct mw_prefs_ops {
    // A Mac on the cable.
    bool (*cable_present)(void);
    // The wake helper: 0 absent, 1 old, 2 current.
    int (*helper_state)(void);
    bool (*helper_installing)(void);
    // Starts the helper's installation; `done` comes later on the main thread with the outcome
    // (0 installed or cancelled, 2 failed).
    void (*helper_install_start)(void (*done)(int outcome));
    bool (*login_can_register)(void);
    bool (*login_agent_active)(void);
    // true only when it was turned on and written.
    bool (*login_agent_set)(bool on);
    bool (*pink_enabled)(void);
    void (*pink_set_enabled)(bool on);
    bool (*corvex_has_scheme)(void);
    void (*corvex_calibrate)(void);
    void (*computer_name)(char *buf, size_t size);
    // What the camera nodes allow (mw_camera_access); null: the V4L2 nodes under the camera root.
    int (*camera_access)(void);
    bool (*first_run_pending)(void);
    void (*first_run_again)(void);
};

class ImacPrefs : public PrefsTabsOwner,
                  public mw::ui::WindowDelegate,
                  public std::enable_shared_from_this<ImacPrefs> {
  public:
    static std::shared_ptr<ImacPrefs> shared();

    void show();
    void build();
    void buildWithShares(std::vector<ShareRow> folders, bool fileSharingOn, bool macOnCable);
    void rebuild();
    void refresh();
    void measureTabs();
    void fitWindowToSelectedTab() override;
    void takeLanguage(const std::string &code);
    void sessionBusyChanged();
    // The helper's installation ended with this outcome (0, or 2 after a failure).
    void helperDone(int outcome);
    // Stops the poll and lets the window go (the layer is going away).
    void teardown();

    // PrefsTabsOwner
    bool isWindowVisible() const override { return window_ && window_->isVisible(); }
    void setFitMode(int policy) override { fitMode_ = policy; }
    void setFitAnimates(bool on) override { fitAnimates_ = on; }
    // WindowDelegate
    void windowWillClose(mw::ui::Window &) override;

    // What the window shows, for tests and the look tool.
    const std::shared_ptr<mw::ui::Window> &window() const { return window_; }
    const std::shared_ptr<PrefsTabs> &tabs() const { return tabs_; }
    const std::shared_ptr<MVSwitch> &loginSwitch() const { return loginSwitch_; }
    const std::shared_ptr<MVSwitch> &keepSwitch() const { return keepSwitch_; }
    const std::shared_ptr<MVSwitch> &careSwitch() const { return careSwitch_; }
    const std::shared_ptr<MVSwitch> &gpuSwitch() const { return gpuSwitch_; }
    const std::shared_ptr<MVSwitch> &shareInputSwitch() const { return shareInputSwitch_; }
    const std::shared_ptr<mw::ui::PopUpButton> &languagePopUp() const { return languagePopUp_; }
    const std::shared_ptr<MVRowView> &loginRow() const { return loginRow_; }
    const std::shared_ptr<MVRowView> &setupAgainRow() const { return setupAgainRow_; }
    const std::shared_ptr<MVGroupView> &helperGroup() const { return helperGroup_; }
    const std::shared_ptr<mw::ui::Button> &helperButton() const { return helperButton_; }
    const std::shared_ptr<MVGroupView> &permissionGroup() const { return permissionGroup_; }
    const std::shared_ptr<MVGroupView> &cameraGroup() const { return cameraGroup_; }
    const std::shared_ptr<MVGroupView> &shareGroup() const { return shareGroup_; }
    const std::vector<ShareRow> &shareItems() const { return shareItems_; }
    const std::vector<std::shared_ptr<MVPill>> &cablePills() const { return cablePills_; }
    // The tab's content height as last measured (the pane's `arrange`).
    double paneHeight(int tab) const;
    int helperAttempt() const { return helperAttempt_; }
    // The helper button's action, also when the button is disabled (tests).
    void installHelperForTest() { installHelper(); }

    struct Counts {
        int builds = 0, helper = 0, permissions = 0, camera = 0, shares = 0, shareStates = 0;
        int measures = 0, moves = 0, polls = 0;
    };
    const Counts &counts() const { return counts_; }

  private:
    ImacPrefs();
    std::shared_ptr<MVSwitch> switchOn(bool on, void (ImacPrefs::*action)(MVSwitch &));
    mw::ui::Control::Action act(void (ImacPrefs::*action)());
    std::shared_ptr<PrefsPane>
    paneWithSections(std::vector<std::pair<std::string, mw::ui::ViewRef>> sections);
    mw::ui::ViewRef headerGroup();
    void applyCablePill(MVPill &pill);
    std::shared_ptr<mw::ui::PopUpButton> languageMenu();
    mw::ui::ViewRef corvexIcon();
    void applyWindowLevel();
    std::string setupAgainSubtitle() const;

    void applyHelper();
    void applyPermissions();
    void applyCamera();
    void applyShares(std::vector<ShareRow> folders, bool fileSharingOn, bool macOnCable);
    void updateShareStates();
    void refreshShares();
    bool sameFolders(const std::vector<ShareRow> &folders) const;

    void toggleLogin(MVSwitch &s);
    void toggleKeep(MVSwitch &s);
    void togglePink(MVSwitch &s);
    void toggleCare(MVSwitch &s);
    void toggleGPUBudget(MVSwitch &s);
    void toggleShareInput(MVSwitch &s);
    void calibrate();
    void openAX();
    void openIM();
    void openCamera();
    void openFileSharing();
    void installHelper();
    void setUpAgain();
    void chooseLanguage();

    std::shared_ptr<mw::ui::Window> window_;
    std::shared_ptr<PrefsTabs> tabs_;
    std::shared_ptr<MVSwitch> loginSwitch_, keepSwitch_, pinkSwitch_, careSwitch_, gpuSwitch_;
    std::shared_ptr<mw::ui::Button> calibrateButton_, setupAgain_;
    std::shared_ptr<mw::ui::PopUpButton> languagePopUp_;
    std::shared_ptr<MVRowView> loginRow_, pinkRow_, setupAgainRow_;
    std::shared_ptr<MVGroupView> helperGroup_;
    std::shared_ptr<mw::ui::Button> helperButton_;
    int helperAttempt_ = 0;
    int64_t helperRowKey_ = -1;
    std::vector<std::shared_ptr<MVPill>> cablePills_;
    bool cablePresent_ = false;
    bool needsFit_ = false;
    bool fitAnimates_ = false;
    int fitMode_ = 2;
    int poll_ = 0;
    std::shared_ptr<MVSwitch> shareInputSwitch_;
    std::shared_ptr<MVGroupView> permissionGroup_;
    std::shared_ptr<MVRowView> axRow_, imRow_;
    std::shared_ptr<MVHintRow> lostHint_;
    int64_t permissionKey_ = -1;
    std::shared_ptr<mw::ui::Button> shareButton_;
    std::shared_ptr<MVGroupView> shareGroup_, cameraGroup_;
    std::shared_ptr<MVRowView> cameraRow_;
    int64_t cameraKey_ = -1;
    std::vector<ShareRow> shareItems_;
    bool shareFileSharingOn_ = false, shareMacOnCable_ = false;
    std::vector<double> paneHeights_;
    Counts counts_;
};

// The window layer's application (null: none; the window goes with it).
void mw_prefs_use_app(mw::ui::Application *app);
// The services the window asks (null: none of them); the table must outlive its use.
void mw_prefs_use_ops(const mw_prefs_ops *ops);
// The folder the camera nodes are looked for in (null: "/dev").
void mw_prefs_set_camera_root(const char *root);

// Shows the window (built on first use), brings it to the front and starts the poll.
void mw_prefs_show(void);
// The language chosen elsewhere (the menu bar): nothing for none or an empty code.
void mw_prefs_take_language(const char *code);
bool mw_prefs_visible(void);
// Forgets the controller and its window (tests; the layer going away).
void mw_prefs_reset(void);
