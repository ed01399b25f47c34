/*
 * Builds and runs the preferences window: one shared object owns the controls, four tabbed panes
 * and the window, and plain functions at the end drive it from outside. Showing it builds the
 * views once, then refreshes them on a timer until the window closes. A refresh compares each
 * reading with a stored key or value, remakes only the rows that differ, and marks that a new fit
 * is needed; measuring then sizes the panes and moves the window. A language change rebuilds the
 * views inside the same window. The application and the operations table must be set before
 * showing for the window and its hooks to work.
 */
#include "receiver/windows/prefs_window.h"

#include "platform/camera/camera.h"
#include "platform/memory/never_destroyed.h"
#include "platform/smb/smb_shares.h"
#include "platform/workspace/workspace.h"
#include "receiver/base/cfg_language.h"
#include "receiver/base/lang.h"
#include "receiver/uikit/glyphs/glyphs.h"
#include "receiver/uikit/motion/motion_window.h"
#include "receiver/uikit/palette.h"
#include "receiver/windows/prefs_button.h"
#include "receiver/windows/prefs_status_rows.h"
#include "receiver/windows/window_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using mw::ui::Rect;
using mw::ui::ViewRef;

namespace {

// Shared by the plain functions and the object. Both raw pointers are borrowed: the application
// and the operations table must outlive their use here. A null app means there is no window layer.
struct PrefsState {
    mw::ui::Application *app = nullptr;
    const mw_prefs_ops *ops = nullptr;
    std::string cameraRoot;
    std::shared_ptr<ImacPrefs> prefs;
};

PrefsState &state() {
    static mw::NeverDestroyed<PrefsState> s;
    return s.get();
}

// Before a table is given this returns one whose members are all null, so callers need to test
// only the member they use and never the table.
const mw_prefs_ops &ops() {
    static const mw_prefs_ops kNone{};
    return state().ops ? *state().ops : kNone;
}

// R is deduced from both the function and the default, so the two types must match exactly; a
// missing function yields the default.
template <typename R, typename... A> R call(R (*fn)(A...), R dflt, A... args) {
    return fn ? fn(args...) : dflt;
}

bool cable_present() {
    return call(ops().cable_present, false);
}

// The hook in the table wins over the built-in backend. An empty root is passed on as null, and a
// backend that cannot answer counts as no access node, which the row shows as not asked yet.
int camera_access() {
    if (ops().camera_access) return ops().camera_access();
    const std::string &root = state().cameraRoot;
    mw_camera_backend b = mw_camera_v4l2(root.empty() ? nullptr : root.c_str());
    return b.access ? b.access(b.ctx) : MW_CAMERA_ACCESS_NONE;
}

// The format must hold exactly one %s, since value is the only argument passed on.
void log_line(const char *format, const char *value) {
    fprintf(stderr, format, value);
}

const char *on_off(bool on) {
    return on ? "on" : "off";
}

// A missing pane function and one that reports failure end the same way: a line on stderr and no
// change in the window.
void open_pane(int pane, const char *what) {
    const mw_workspace_ops *w = mw_workspace();
    if (!w->open_pane || !w->open_pane(w->ctx, pane))
        fprintf(stderr, "[ui] no settings pane for %s here; nothing opened\n", what);
}

// Declared ahead because installHelper() hands it over as a plain function pointer; the body needs
// the finished class.
void helper_done(int outcome);
// Looks at the stored object instead of calling shared(), so a session starting or ending does not
// create the preferences.
void busy_changed(bool) {
    if (state().prefs) state().prefs->sessionBusyChanged();
}

} // namespace

// --- making ---

std::shared_ptr<ImacPrefs> ImacPrefs::shared() {
    // Made on first use and again after a reset. It must be owned by a shared_ptr, because the
    // control actions and timers below take weak_from_this(). The busy listener is registered
    // along with each new object.
    PrefsState &s = state();
    if (!s.prefs) {
        s.prefs = std::shared_ptr<ImacPrefs>(new ImacPrefs());
        mw_ui_set_busy_listener(busy_changed);
    }
    return s.prefs;
}

ImacPrefs::ImacPrefs() = default;

double ImacPrefs::paneHeight(int tab) const {
    // A tab that is out of range or not yet measured gives 0 instead of an error.
    if (tab < 0 || tab >= static_cast<int>(paneHeights_.size())) return 0;
    return paneHeights_[static_cast<size_t>(tab)];
}

mw::ui::Control::Action ImacPrefs::act(void (ImacPrefs::*action)()) {
    // This object owns the controls and they own their actions, so a strong pointer here would
    // form a cycle and keep all of them alive. With a weak one, an action that fires after the
    // object is gone does nothing.
    std::weak_ptr<ImacPrefs> weak = weak_from_this();
    return [weak, action](mw::ui::Control &) {
        if (auto self = weak.lock()) ((*self).*action)();
    };
}

std::shared_ptr<MVSwitch> ImacPrefs::switchOn(bool on, void (ImacPrefs::*action)(MVSwitch &)) {
    auto s = std::make_shared<MVSwitch>();
    s->setFrame(Rect::make(0, 0, 32, 19));
    // The value is set before the action is attached, so making a switch cannot run its toggle
    // method and write a setting back.
    s->setOn(on);
    std::weak_ptr<ImacPrefs> weak = weak_from_this();
    s->setAction([weak, action](mw::ui::Control &c) {
        // The cast relies on the control handed to the action being the switch it was attached to.
        if (auto self = weak.lock()) ((*self).*action)(static_cast<MVSwitch &>(c));
    });
    return s;
}

std::shared_ptr<PrefsPane>
ImacPrefs::paneWithSections(std::vector<std::pair<std::string, ViewRef>> sections) {
    // Items and gaps run in parallel: gaps[i] is the space above items[i]. The header comes first
    // with no gap, and each push to one list is matched in the other.
    std::vector<ViewRef> items{headerGroup()};
    std::vector<double> gaps{0};
    for (auto &[title, content] : sections) {
        bool footnote = dynamic_cast<MVFootnote *>(content.get()) != nullptr;
        // A titled section puts 20 above its header and 6 between header and content. Without a
        // title, a footnote sits 6 below what it explains and any other content 20 below.
        double gap = !title.empty() ? 20 : footnote ? 6 : 20;
        if (!title.empty()) {
            items.push_back(std::make_shared<MVSectionHeader>(title));
            gaps.push_back(gap);
            gap = 6;
        }
        items.push_back(content);
        gaps.push_back(gap);
    }
    auto pane = std::make_shared<PrefsPane>();
    // The height is only a starting value; measureTabs() gets the real one from arrange().
    pane->setFrame(Rect::make(0, 0, 620, 100));
    pane->setItems(std::move(items));
    pane->setGaps(std::move(gaps));
    return pane;
}

ViewRef ImacPrefs::headerGroup() {
    auto pill =
        cablePresent_
            ? MVPill::okPill(mw_ui_text("receiver.standby.cable_connected", "Cable connected"))
            : MVPill::neutralPill(
                  mw_ui_text("receiver.standby.cable_not_connected", "Cable not connected"));
    // Each pane has its own header, so there are several pills for one cable. They are collected
    // here so that refresh() can restyle them all without remaking the panes.
    cablePills_.push_back(pill);
    // Starts empty, so without the hook the row simply has an empty name.
    char name[256] = "";
    if (ops().computer_name) ops().computer_name(name, sizeof name);
    auto row = std::make_shared<PrefsHeaderRow>(
        name,
        mw_ui_text_imac("receiver.prefs.name_line", "Your Mac lists this Mac by this name.",
                        "Your Mac lists this iMac by this name."),
        pill);
    return std::make_shared<MVGroupView>(std::vector<ViewRef>{row});
}

void ImacPrefs::applyCablePill(MVPill &pill) {
    pill.setStyle(cablePresent_ ? MVPill::ok : MVPill::neutral);
    pill.setText(cablePresent_
                     ? mw_ui_text("receiver.standby.cable_connected", "Cable connected")
                     : mw_ui_text("receiver.standby.cable_not_connected", "Cable not connected"));
    pill.setNeedsDisplay(true);
}

std::shared_ptr<mw::ui::PopUpButton> ImacPrefs::languageMenu() {
    auto pop = std::make_shared<mw::ui::PopUpButton>();
    std::vector<std::string> langs = mw_lang_preferred();
    // These pointers look into the strings of langs, which must therefore stay alive and unchanged
    // until the pick below is done. At most 16 are passed.
    std::vector<const char *> list;
    for (const std::string &l : langs)
        if (list.size() < 16) list.push_back(l.c_str());
    const char *system = mw_lang_pick("auto", list.data(), list.size());
    std::string name = mw_language_display_name(system);
    char title[256];
    mw_lang_pair pair{"language", name.c_str()};
    mw_lang_format(title, sizeof title, "receiver.prefs.language_system", &pair, 1);
    std::string systemTitle = title;
    // An empty result or one starting with [[ is treated as a missing translation, and the title
    // is put together in English, as in System (English).
    if (systemTitle.empty() || systemTitle.rfind("[[", 0) == 0)
        systemTitle = "System (" + name + ")";
    pop->addItem(systemTitle, "auto");
    pop->addSeparator();
    // The table has no count to ask for; the loop ends at the first index it rejects.
    for (int i = 0;; ++i) {
        const char *code = nullptr;
        if (!mw_language_entry(i, &code, nullptr)) break;
        pop->addItem(mw_language_display_name(code), code);
    }
    // Holds auto beforehand, so a read that writes nothing selects the system entry.
    char current[16] = "auto";
    mw_cfg_read_language(current, sizeof current);
    int at = pop->indexOfItemWithRepresented(current);
    // Index 0 is the system entry. A stored code that is not in the menu is not found and falls
    // back to it as well.
    pop->selectItemAtIndex(at > 0 ? at : 0);
    pop->setAction(act(&ImacPrefs::chooseLanguage));
    pop->sizeToFit();
    return pop;
}

ViewRef ImacPrefs::corvexIcon() {
    // The correction app ships no icon of its own here: the display glyph stands for it.
    return std::make_shared<MVTile>(1);
}

std::string ImacPrefs::setupAgainSubtitle() const {
    // Asked both while building and on each refresh, so the row can follow a setup that is waiting
    // for the Mac to disconnect.
    return call(ops().first_run_pending, false)
               ? mw_ui_text("receiver.setup.pending", "Opens when the Mac disconnects.")
               : mw_ui_text("receiver.setup.set_up_again_detail",
                            "Show the setup assistant again from the first step.");
}

void ImacPrefs::build() {
    // Takes the folders and file sharing from live readings, where rebuild() reuses the ones
    // already on show.
    std::vector<ShareRow> folders = mw_share_rows_read();
    bool on = mw_smb_enabled();
    buildWithShares(std::move(folders), on, cable_present());
}

void ImacPrefs::buildWithShares(std::vector<ShareRow> folders, bool fileSharingOn,
                                bool macOnCable) {
    PrefsState &s = state();
    // Replaces all controls, rows and panes but keeps an existing window. The order matters: the
    // cable state comes before the panes, whose headers read it, and the share button and group
    // come before applyShares(), which fills them.
    counts_.builds++;
    // 1-2.
    int remembered = tabs_ ? std::max(0, tabs_->selectedIndex()) : 0;
    cablePresent_ = cable_present();
    // The old pills belong to the panes being replaced; headerGroup() adds the new ones.
    cablePills_.clear();

    // 3. General.
    bool canRegister = call(ops().login_can_register, false);
    // When the app cannot register for login, the switch is off and disabled, and the row made
    // further down explains why.
    loginSwitch_ =
        switchOn(canRegister && call(ops().login_agent_active, false), &ImacPrefs::toggleLogin);
    loginSwitch_->setEnabled(canRegister);
    keepSwitch_ = switchOn(mw_keep_ready_enabled(), &ImacPrefs::toggleKeep);
    languagePopUp_ = languageMenu();
    setupAgain_ =
        PrefsButton::make(mw_ui_text("receiver.prefs.set_up_again_button", "Set Up Again…"),
                          act(&ImacPrefs::setUpAgain));
    setupAgainRow_ = std::make_shared<MVRowView>(
        mw_ui_text("receiver.setup.set_up_again", "Set up again"), setupAgainSubtitle(), nullptr,
        std::vector<ViewRef>{setupAgain_});
    helperGroup_ = std::make_shared<MVGroupView>();
    // No row has been made for the new, empty group yet. Without this reset an unchanged key would
    // make applyHelper() return early and leave the group empty; the permission and camera keys
    // are reset for the same reason.
    helperRowKey_ = -1;
    applyHelper();

    // 4. Display.
    pinkSwitch_ = switchOn(call(ops().pink_enabled, false), &ImacPrefs::togglePink);
    calibrateButton_ = PrefsButton::make(mw_ui_text("receiver.prefs.calibrate", "Calibrate…"),
                                         act(&ImacPrefs::calibrate));
    calibrateButton_->setEnabled(call(ops().corvex_has_scheme, false));
    pinkRow_ = std::make_shared<MVRowView>(
        mw_ui_text("receiver.prefs.pink", "Even out the pink edges"),
        mw_ui_text_imac("receiver.prefs.pink_line",
                        "Uses this Mac’s CorVex calibration while your Mac is on screen.",
                        "Uses this iMac’s CorVex calibration while your Mac is on screen."),
        corvexIcon(), std::vector<ViewRef>{calibrateButton_, pinkSwitch_});
    pinkRow_->setTagView(std::make_shared<MVTag>(
        mw_ui_text("receiver.prefs.corvex_tag", "CorVex™ · Included while streaming")));
    careSwitch_ = switchOn(mw_panel_care_enabled(), &ImacPrefs::toggleCare);
    gpuSwitch_ = switchOn(mw_defaults_bool("gpuBudget", true), &ImacPrefs::toggleGPUBudget);

    // 5. Keyboard & Mouse.
    shareInputSwitch_ = switchOn(mw_share_input_enabled(), &ImacPrefs::toggleShareInput);
    permissionGroup_ = std::make_shared<MVGroupView>();
    permissionKey_ = -1;
    lostHint_.reset();
    applyPermissions();

    // 6. Sharing.
    shareButton_ =
        PrefsButton::make(mw_ui_text("receiver.prefs.open_file_sharing", "Open File Sharing…"),
                          act(&ImacPrefs::openFileSharing));
    shareGroup_ = std::make_shared<MVGroupView>();
    cameraGroup_ = std::make_shared<MVGroupView>();
    // Drops the labels of the old rows. The folders to show are in the argument, which is why
    // rebuild() copies them before calling.
    shareItems_.clear();
    cameraKey_ = -1;
    applyCamera();

    // 7. Panes and tabs.
    auto group = [](std::vector<ViewRef> rows) -> ViewRef {
        return std::make_shared<MVGroupView>(std::move(rows));
    };
    loginRow_ = std::make_shared<MVRowView>(
        mw_ui_text("receiver.prefs.open_at_login", "Open at login"),
        canRegister ? std::string()
                    : mw_ui_text("receiver.prefs.open_at_login_move",
                                 "Move Marlowave Display to the Applications folder to open it "
                                 "at login."),
        nullptr, std::vector<ViewRef>{loginSwitch_});
    auto keepRow = std::make_shared<MVRowView>(
        mw_ui_text_imac("receiver.prefs.keep_ready", "Keep this Mac ready as a display",
                        "Keep this iMac ready as a display"),
        mw_ui_text("receiver.prefs.keep_ready_line",
                   "Stays awake on the ready screen while plugged in."),
        nullptr, std::vector<ViewRef>{keepSwitch_});
    auto languageRow =
        std::make_shared<MVRowView>(mw_ui_text("receiver.ui.language", "Language"), "", nullptr,
                                    std::vector<ViewRef>{languagePopUp_});
    auto careRow = std::make_shared<MVRowView>(
        mw_ui_text("receiver.prefs.care", "Rest the screen when away"),
        mw_ui_text("receiver.prefs.care_note",
                   "After 10 minutes away, gently cycles the panel to help fade ghosting."),
        nullptr, std::vector<ViewRef>{careSwitch_});
    auto gpuRow = std::make_shared<MVRowView>(
        mw_ui_text("receiver.prefs.gpu", "Use the graphics processor for the picture"),
        mw_ui_text("receiver.prefs.gpu_line",
                   "Leave this on unless support asks you to turn it off."),
        nullptr, std::vector<ViewRef>{gpuSwitch_});
    auto shareInputRow = std::make_shared<MVRowView>(
        mw_ui_text_imac("receiver.prefs.km_share", "Let your Mac use this Mac’s keyboard and mouse",
                        "Let your Mac use this iMac’s keyboard and mouse"),
        "", std::make_shared<MVTile>(2), std::vector<ViewRef>{shareInputSwitch_});

    auto general = paneWithSections({
        {mw_ui_text("receiver.prefs.startup", "Startup"), group({loginRow_, keepRow})},
        {mw_ui_text("receiver.helper.section", "Cable"), helperGroup_},
        {"", group({languageRow})},
        {"", group({setupAgainRow_})},
    });
    auto display = paneWithSections({
        {mw_ui_text("receiver.prefs.colour_edges", "Colour and edges"), group({pinkRow_})},
        {mw_ui_text("receiver.prefs.panel_care", "Panel care"), group({careRow})},
        {mw_ui_text("receiver.prefs.performance", "Performance"), group({gpuRow})},
    });
    auto keyboard = paneWithSections({
        {"", group({shareInputRow})},
        {mw_ui_text("receiver.prefs.permissions", "Permissions"), permissionGroup_},
    });
    auto sharing = paneWithSections({
        {mw_ui_text("receiver.prefs.shared_with_mac", "Shared with your Mac"), shareGroup_},
        {mw_ui_text("receiver.prefs.camera", "Camera"), cameraGroup_},
        {"",
         std::make_shared<MVFootnote>(mw_ui_text("receiver.prefs.cable_only_note",
                                                 "Connections are accepted over the cable only."))},
    });
    auto tabs = std::make_shared<PrefsTabs>();
    tabs->setItems({
        {mw_ui_text("receiver.prefs.tab_general", "General"), mw_glyph_image(0, 22), general},
        {mw_ui_text("receiver.prefs.tab_display", "Display"), mw_glyph_image(1, 22), display},
        {mw_ui_text("receiver.prefs.tab_keyboard_mouse", "Keyboard & Mouse"), mw_glyph_image(2, 22),
         keyboard},
        {mw_ui_text("receiver.prefs.tab_sharing", "Sharing"), mw_glyph_image(3, 22), sharing},
    });
    // The new panes have not been measured, so the old heights must not be used for them.
    paneHeights_.assign(tabs->items().size(), 0);
    // 8.
    tabs->setSelectedIndex(std::min(remembered, static_cast<int>(tabs->items().size()) - 1));

    // 9. The window, once.
    bool made = false;
    // Made only once and only with an application. Later builds swap the content, so the window
    // keeps its place and stays open through a language change.
    if (!window_ && s.app) {
        window_ = std::make_shared<mw::ui::Window>(Rect::make(0, 0, 620, 300),
                                                   mw::ui::StyleMask::titled |
                                                       mw::ui::StyleMask::closable |
                                                       mw::ui::StyleMask::miniaturizable,
                                                   &s.app->server());
        // A closed window is kept, since show() builds only when there is none and otherwise
        // brings this one back.
        window_->setReleasedWhenClosed(false);
        window_->setDelegate(this);
        window_->setLevel(mw::ui::WindowLevel::status);
        window_->setBackgroundColour(
            mw_ui_colour_resolve(MW_UI_WINDOW, window_->effectiveAppearance()));
        made = true;
    }
    // 10.
    if (tabs_) tabs_->setOwner({});
    // The old tabs have let go of this object by now. The new ones get it as owner only once tabs_
    // points at them and the window holds their view.
    tabs_ = tabs;
    if (window_) window_->setContentView(tabs_->view());
    tabs_->setOwner(weak_from_this());
    // 11.
    applyShares(std::move(folders), fileSharingOn, macOnCable);
    measureTabs();
    if (made) {
        // Only a new window is placed; later builds leave it where the user put it.
        std::optional<mw::ui::Screen> screen = s.app->server().mainScreen();
        if (screen) {
            Rect f = window_->frame();
            Rect v = screen->visibleFrame;
            // Centred across and raised by a sixth of the visible height. On a visible area of
            // 1440 × 900 at the origin, a window of 620 × 400 goes to x 410 and y 450 - 200 + 150
            // = 400.
            window_->setFrame(Rect::make(std::round(v.midX() - f.width() / 2),
                                         std::round(v.midY() - f.height() / 2 + v.height() / 6),
                                         f.width(), f.height()));
        }
    }
}

void ImacPrefs::rebuild() {
    // Copies name and path only, because the labels belong to rows about to be replaced. The copy
    // is needed since buildWithShares() clears shareItems_ before it uses the folders.
    std::vector<ShareRow> folders;
    for (const ShareRow &r : shareItems_)
        folders.push_back({r.name, r.path, nullptr});
    buildWithShares(std::move(folders), shareFileSharingOn_, shareMacOnCable_);
    // The build used stored sharing values, so this catches up with what has changed since.
    refresh();
}

// --- showing ---

void ImacPrefs::show() {
    PrefsState &s = state();
    // Without an application there is no window to build, and the code below would use a null
    // pointer.
    if (!s.app) {
        fprintf(stderr, "[ui] preferences: no window layer here; nothing shown\n");
        return;
    }
    if (!window_) build();
    refresh();
    measureTabs();
    applyWindowLevel();
    s.app->activate();
    window_->makeKeyAndOrderFront();
    // Showing an open window again replaces its timer, so there is never more than one poll
    // running for it.
    if (poll_) s.app->invalidateTimer(poll_);
    std::weak_ptr<ImacPrefs> weak = weak_from_this();
    // Grants, sharing and the cable can change outside this window, so they are read again on a
    // timer. The weak pointer lets the object go while the timer is still set.
    poll_ = s.app->addTimer(2.0, 2.0, [weak] {
        if (auto self = weak.lock()) {
            self->counts_.polls++;
            self->refresh();
        }
    });
}

void ImacPrefs::windowWillClose(mw::ui::Window &) {
    // Polling is only for an open window. Zero in poll_ means that no timer is set, and show()
    // starts a new one.
    if (poll_ && state().app) state().app->invalidateTimer(poll_);
    poll_ = 0;
}

void ImacPrefs::helperDone(int outcome) {
    // The outcome is part of the helper row's key, so storing it is what makes applyHelper() draw
    // a new row; 2 brings the Try Again button and the failure text.
    helperAttempt_ = outcome;
    applyHelper();
    measureTabs();
}

void ImacPrefs::teardown() {
    // Cuts the ties back to this object before the window goes: first the timer, then the tabs'
    // owner, the running motion and the delegate, which is a raw pointer. It can run twice, as
    // each step tests what is left.
    if (poll_ && state().app) state().app->invalidateTimer(poll_);
    poll_ = 0;
    if (tabs_) tabs_->setOwner({});
    if (window_) {
        mw_imac_motion_window_stop(window_.get());
        window_->setDelegate(nullptr);
        window_->orderOut();
        window_.reset();
    }
}

void ImacPrefs::applyWindowLevel() {
    // The window needs a higher level while a session is busy. The level set when the window is
    // made is replaced here before it first comes forward.
    if (window_) window_->setLevel(mw_ui_session_busy() ? 101 : 25);
}

void ImacPrefs::sessionBusyChanged() {
    // Runs first because busy is part of the helper row's key and may change its height, which the
    // last line then fits. Before the first build there is no group, and it returns at once.
    applyHelper();
    if (window_ && window_->isVisible() && window_->isKeyWindow()) applyWindowLevel();
    if (needsFit_) measureTabs();
}

// Needs the views of a finished build: the switches below are used without a null test, which
// holds because show() builds first. Each part only marks that the size may have changed, and one
// measurement at the end serves them all.
void ImacPrefs::refresh() {
    applyHelper();
    applyPermissions();
    applyCamera();
    shareInputSwitch_->setOn(mw_share_input_enabled());
    // A disabled switch stands for an app that cannot register, and stays as the build left it.
    if (loginSwitch_->isEnabled()) loginSwitch_->setOn(call(ops().login_agent_active, false));
    keepSwitch_->setOn(mw_keep_ready_enabled());
    pinkSwitch_->setOn(call(ops().pink_enabled, false));
    careSwitch_->setOn(mw_panel_care_enabled());
    calibrateButton_->setEnabled(call(ops().corvex_has_scheme, false));
    bool cable = cable_present();
    if (cable != cablePresent_) {
        cablePresent_ = cable;
        for (const std::shared_ptr<MVPill> &p : cablePills_)
            applyCablePill(*p);
        needsFit_ = true;
    }
    refreshShares();
    std::string sub = setupAgainSubtitle();
    // The subtitle is set on the row and in the field that shows it, and only when it differs, so
    // a quiet poll causes no new measurement.
    if (setupAgainRow_->subtitle() != sub) {
        setupAgainRow_->setSubtitle(sub);
        if (setupAgainRow_->subtitleField()) setupAgainRow_->subtitleField()->setText(sub);
        needsFit_ = true;
    }
    if (needsFit_) measureTabs();
}

// --- measuring ---

void ImacPrefs::measureTabs() {
    if (!tabs_) return;
    counts_.measures++;
    const std::vector<mw::ui::TabItem> &items = tabs_->items();
    paneHeights_.resize(items.size(), 0);
    // Measures all panes and not just the selected one, so that paneHeight() has an answer for a
    // tab before it is chosen.
    for (size_t i = 0; i < items.size(); ++i)
        if (auto *pane = dynamic_cast<PrefsPane *>(items[i].view.get())) {
            double h = pane->arrange();
            if (paneHeights_[i] != h) paneHeights_[i] = h;
        }
    // Cleared here for whoever asked, so the callers that test the flag do not measure a second
    // time.
    needsFit_ = false;
    fitWindowToSelectedTab();
}

void ImacPrefs::fitWindowToSelectedTab() {
    PrefsState &s = state();
    if (!window_ || !tabs_) return;
    int sel = tabs_->selectedIndex();
    if (sel < 0 || sel >= static_cast<int>(tabs_->items().size())) return;
    window_->setTitle(tabs_->items()[static_cast<size_t>(sel)].label);
    // The target content height is the selected pane plus the toolbar; the width is the same for
    // all tabs.
    double th = paneHeight(sel) + mw::ui::TabViewController::toolbarHeight, tw = 620;
    if (!window_->contentView() || !(th > 0) || !(tw > 0)) return;
    // While the window is still moving, the change is counted from where it will end. Starting
    // from its position halfway would add the rest of the first move to the second.
    Rect base = mw_imac_motion_window_moving(window_.get())
                    ? mw_imac_motion_window_target(window_.get())
                    : window_->frame();
    Rect frame = window_->frame(), content = window_->contentRect();
    // What the frame adds around the content, so a wanted content size can be turned into a frame
    // size.
    double chromeH = frame.height() - content.height(), chromeW = frame.width() - content.width();
    double dh = th + chromeH - base.height(), dw = tw + chromeW - base.width();
    // Differences under a quarter point are ignored, so repeated fits do not start moves nobody
    // can see.
    if (std::fabs(dh) < 0.25 && std::fabs(dw) < 0.25) return;
    // The y axis points up, so lowering the origin by the added height keeps the top edge still. A
    // frame at y 500 and 300 high that needs 422 has dh 122 and goes to y 378; the top stays at
    // 800.
    Rect target = Rect::make(base.minX(), base.minY() - dh, base.width() + dw, base.height() + dh);
    counts_.moves++;
    if (s.app)
        mw_imac_motion_move_window(*s.app, window_, 1, fitAnimates_ ? fitMode_ : 2, 0, target);
    else
        window_->setFrame(target);
}

// --- status rows ---

void ImacPrefs::applyHelper() {
    // The clamp keeps an unexpected state within the last digit of the key and within the states
    // the row knows.
    int st = std::clamp(call(ops().helper_state, 0), 0, 2);
    bool installing = call(ops().helper_installing, false);
    bool busy = mw_ui_session_busy();
    int64_t key = mw_prefs_helper_key(helperAttempt_, installing, busy, st);
    // Leaving an unchanged row alone keeps the same button through the polls, so one being pressed
    // is not swapped under the pointer.
    if (key == helperRowKey_ || !helperGroup_) return;
    helperRowKey_ = key;
    counts_.helper++;
    MwHelperRow row =
        mw_prefs_helper_row(st, helperAttempt_, installing, busy, act(&ImacPrefs::installHelper));
    // Null when the helper is current.
    helperButton_ = row.button;
    helperGroup_->setRows({row.row});
    needsFit_ = true;
}

void ImacPrefs::applyPermissions() {
    int ax = mw_ui_accessibility_grant(), im = mw_ui_input_monitoring_grant();
    // These records tell a permission that was switched off again from one that was not given
    // before. They are only read here.
    bool axRec = mw_defaults_bool("setupAccessibilityGranted", false);
    bool imRec = mw_defaults_bool("setupInputMonitoringGranted", false);
    int axState = mw_prefs_permission_state(ax, axRec);
    int imState = mw_prefs_permission_state(im, imRec);
    int lost = mw_prefs_permission_lost(ax, axRec, im, imRec);
    int64_t key = mw_prefs_permission_key(axState, imState, lost);
    // The key covers both states and the hint, so a change in either permission remakes both rows.
    if (key == permissionKey_ || !permissionGroup_) return;
    permissionKey_ = key;
    counts_.permissions++;
    MwPermissionRows rows = mw_prefs_permission_rows(
        axState, imState, lost, act(&ImacPrefs::openAX), act(&ImacPrefs::openIM));
    axRow_ = rows.ax;
    imRow_ = rows.im;
    lostHint_ = rows.hint;
    std::vector<ViewRef> list{axRow_, imRow_};
    // The hint goes below both rows and names the lost one in its own text. Leaving it out of the
    // list removes an earlier hint.
    if (lostHint_) list.push_back(lostHint_);
    permissionGroup_->setRows(std::move(list));
    needsFit_ = true;
}

void ImacPrefs::applyCamera() {
    int st = mw_prefs_camera_state(camera_access());
    // The state itself serves as the key. It is 0 to 2, so the -1 set by a build always leads to a
    // new row.
    if (st == cameraKey_ || !cameraGroup_) return;
    cameraKey_ = st;
    counts_.camera++;
    cameraRow_ = mw_prefs_camera_row(st, act(&ImacPrefs::openCamera));
    cameraGroup_->setRows({cameraRow_});
    needsFit_ = true;
}

void ImacPrefs::applyShares(std::vector<ShareRow> folders, bool fileSharingOn, bool macOnCable) {
    shareFileSharingOn_ = fileSharingOn;
    shareMacOnCable_ = macOnCable;
    // Only marks the need; the callers measure afterwards, together with their other changes.
    needsFit_ = true;
    counts_.shares++;
    shareItems_.clear();
    std::vector<ViewRef> rows;
    // The placeholder row has no entry in shareItems_, so it gets no state text.
    if (folders.empty())
        rows.push_back(std::make_shared<MVRowView>(
            mw_ui_text("receiver.prefs.share_no_folders", "No folders are shared yet."), "",
            nullptr, std::vector<ViewRef>{}));
    for (ShareRow &f : folders) {
        auto label = std::make_shared<CellSizedLabel>("", mw::ui::Font::system(13),
                                                      mw_ui_colour(MW_UI_TEXT2));
        auto row = std::make_shared<MVRowView>(f.name, "", std::make_shared<MVTile>(3),
                                               std::vector<ViewRef>{label});
        row->setToolTip(f.path);
        // Keeping the label lets updateShareStates() change the text later without remaking the
        // row. It is set before the folder is moved into the list.
        f.state = label;
        shareItems_.push_back(std::move(f));
        rows.push_back(row);
    }
    rows.push_back(std::make_shared<PrefsLineRow>(
        mw_ui_text("receiver.prefs.share_files_line",
                   "Your Mac shows these folders in Finder over the cable. Turning on File "
                   "Sharing asks for an administrator password."),
        shareButton_));
    shareGroup_->setRows(std::move(rows));
    // The labels start out empty, so this first pass gives them their text and size.
    updateShareStates();
}

void ImacPrefs::updateShareStates() {
    std::string text = mw_prefs_share_state_text(shareFileSharingOn_);
    for (ShareRow &f : shareItems_) {
        // Labels already showing the text are skipped, so an unchanged poll neither lays out rows
        // nor asks for a fit.
        if (!f.state || f.state->text() == text) continue;
        counts_.shareStates++;
        f.state->setText(text);
        mw::ui::Size size = f.state->intrinsicContentSize();
        // The label keeps the old text's size until it is set here. The row's layout has to
        // follow, as it places the label by its new width.
        f.state->setFrame(
            Rect::make(f.state->frame().minX(), f.state->frame().minY(), size.width, size.height));
        if (mw::ui::View *row = f.state->superview()) row->layout();
        needsFit_ = true;
    }
}

bool ImacPrefs::sameFolders(const std::vector<ShareRow> &folders) const {
    // The comparison goes by position, so the same folders in another order count as changed and
    // the rows are made again. The state labels are not compared.
    if (folders.size() != shareItems_.size()) return false;
    for (size_t i = 0; i < folders.size(); ++i)
        if (folders[i].name != shareItems_[i].name || folders[i].path != shareItems_[i].path)
            return false;
    return true;
}

void ImacPrefs::refreshShares() {
    std::vector<ShareRow> folders = mw_share_rows_read();
    bool on = mw_smb_enabled();
    bool cable = cable_present();
    // File sharing turned on or off changes only the state texts; new folders rebuild.
    if (cable == shareMacOnCable_ && sameFolders(folders)) {
        shareFileSharingOn_ = on;
        updateShareStates();
        return;
    }
    // Also reached when only the cable has changed.
    applyShares(std::move(folders), on, cable);
}

// --- actions ---

void ImacPrefs::toggleLogin(MVSwitch &s) {
    // The switch ends up showing what the hook reports and not what was clicked; without a hook it
    // goes back to off.
    bool r = call(ops().login_agent_set, false, s.isOn());
    if (s.isOn() != r) s.setOn(r);
}

void ImacPrefs::toggleKeep(MVSwitch &s) {
    mw_keep_ready_set(s.isOn());
    log_line("[ui] keep this iMac ready as a display: %s\n", on_off(s.isOn()));
}

void ImacPrefs::togglePink(MVSwitch &s) {
    // Without the hook nothing is stored, and the next refresh turns the switch off again.
    if (ops().pink_set_enabled) ops().pink_set_enabled(s.isOn());
}

void ImacPrefs::toggleCare(MVSwitch &s) {
    // A failure is only logged here; the next refresh sets the switch from the stored state.
    if (!mw_panel_care_set(s.isOn()))
        fprintf(stderr, "[ui] panel care: the switch file could not be %s\n",
                s.isOn() ? "written" : "removed");
}

void ImacPrefs::toggleGPUBudget(MVSwitch &s) {
    mw_defaults_set_bool("gpuBudget", s.isOn());
    log_line("[ui] GPU budget: %s\n", on_off(s.isOn()));
}

void ImacPrefs::toggleShareInput(MVSwitch &s) {
    // The bridge stores the value and calls the core's hook after it.
    log_line("[ui] let the Mac use this Mac's keyboard and mouse: %s\n", on_off(s.isOn()));
    mw_share_input_set(s.isOn());
}

void ImacPrefs::calibrate() {
    if (ops().corvex_calibrate) ops().corvex_calibrate();
}

void ImacPrefs::openAX() {
    // Nothing is read back here: a grant given in the settings shows up through the poll while
    // this window is open.
    open_pane(MW_PANE_ACCESSIBILITY, "Accessibility");
}

void ImacPrefs::openIM() {
    open_pane(MW_PANE_INPUT_MONITORING, "Input Monitoring");
}

void ImacPrefs::openCamera() {
    open_pane(MW_PANE_CAMERA, "the camera");
}

void ImacPrefs::openFileSharing() {
    open_pane(MW_PANE_FILE_SHARING, "file sharing");
}

void ImacPrefs::installHelper() {
    // Tested again although the button is disabled in both cases, because the row may be older
    // than the latest change.
    if (mw_ui_session_busy() || call(ops().helper_installing, false)) return;
    if (!ops().helper_install_start) {
        fprintf(stderr, "[helper] no installer here; nothing started\n");
        return;
    }
    ops().helper_install_start(helper_done);
    // Does not wait for the poll, so a started install disables the button at once.
    applyHelper();
    measureTabs();
}

void ImacPrefs::setUpAgain() {
    if (ops().first_run_again) ops().first_run_again();
    // Shows the pending subtitle right away if the setup has to wait.
    refresh();
}

void ImacPrefs::chooseLanguage() {
    const mw::ui::PopUpItem *item = languagePopUp_ ? languagePopUp_->selectedItem() : nullptr;
    // An item without a code is ignored, so nothing is written for it.
    if (item && !item->represented.empty()) takeLanguage(item->represented);
}

void ImacPrefs::takeLanguage(const std::string &code) {
    // Checked before anything is written, since the code can also come from outside through
    // mw_prefs_take_language(). The log prints at most 16 characters of a bad one.
    if (!mw_cfg_language_valid(code.c_str())) {
        fprintf(stderr, "[ui] language: \"%.16s\" is not a language here; nothing written\n",
                code.c_str());
        return;
    }
    // Written first and then announced, so the hook runs with the choice already stored. The texts
    // of the new views are looked up only after both.
    mw_cfg_write_language(code.c_str());
    mw_ui_call_language_hook(code.c_str());
    log_line("[ui] language: %s\n", code.c_str());
    PrefsState &s = state();
    if (window_ && s.app) {
        std::weak_ptr<ImacPrefs> weak = weak_from_this();
        // The call may come from the pop-up's own action, and a rebuild replaces that pop-up along
        // with the string code refers to. The timer lets the action return first.
        s.app->addTimer(0, 0, [weak] {
            if (auto self = weak.lock()) self->rebuild();
        });
    }
}

namespace {

void helper_done(int outcome) {
    // The local pointer keeps the object alive through the call. If the preferences were reset
    // during the install, the outcome is dropped.
    std::shared_ptr<ImacPrefs> p = state().prefs;
    if (!p) return;
    p->helperDone(outcome);
}

} // namespace

// --- plain functions ---

void mw_prefs_use_app(mw::ui::Application *app) {
    PrefsState &s = state();
    if (s.app == app) return;
    // Must come before the new pointer is stored: teardown stops the poll timer through
    // state().app, which has to be the application that set it.
    mw_prefs_reset();
    s.app = app;
}

void mw_prefs_use_ops(const mw_prefs_ops *ops) {
    // Keeps the pointer and copies nothing, so the table must stay valid. Rows on show follow a
    // new table at the next refresh.
    state().ops = ops;
}

void mw_prefs_set_camera_root(const char *root) {
    state().cameraRoot = root ? root : "";
}

void mw_prefs_show(void) {
    ImacPrefs::shared()->show();
}

void mw_prefs_take_language(const char *code) {
    if (!code || !code[0]) return;
    // Works without a window too: the language is stored and the hook called, and a later build
    // uses it.
    ImacPrefs::shared()->takeLanguage(code);
}

bool mw_prefs_visible(void) {
    // Asks only an existing object, so the question does not create one.
    return state().prefs && state().prefs->isWindowVisible();
}

void mw_prefs_reset(void) {
    PrefsState &s = state();
    if (!s.prefs) return;
    // Taken out of the shared state before the teardown, so a callback during it finds no
    // preferences. The local pointer keeps the object alive until the teardown is done, and the
    // next shared() makes a new one.
    std::shared_ptr<ImacPrefs> p = std::move(s.prefs);
    p->teardown();
}
