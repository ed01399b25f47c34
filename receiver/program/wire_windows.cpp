#include "receiver/program/wire_windows.h"

#include "receiver/display/corvex_app.h"
#include "receiver/display/picture_window.h"
#include "receiver/intake/pink_edge.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/pair_card_tty.h"
#include "receiver/program/quit_signal.h"
#include "receiver/session/blanking.h"
#include "receiver/session/pair_handlers.h"
#include "receiver/session/permission_watch.h"
#include "receiver/session/receiver.h"
#include "receiver/uikit/host/window_layer.h"
#include "receiver/uikit/palette.h"
#include "receiver/windows/first_run.h"
#include "receiver/windows/helper_install.h"
#include "receiver/windows/login_item.h"
#include "receiver/windows/menus.h"
#include "receiver/windows/over_picture.h"
#include "receiver/windows/pair_card.h"
#include "receiver/windows/prefs_window.h"
#include "receiver/windows/watch_chooser.h"
#include "receiver/windows/window_bridge.h"
#include "shared/cable_link.h"

#include "platform/clock/clock.h"
#include "platform/input/post_marks.h"
#include "receiver/base/cfg_language.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

const mw_windows_ops &tty() {
    return *mw_tty_card_ops();
}

// The terminal keeps the code and the outcome lines; the drawn card shows them too.
void show_code(const char *mac_name, const char *code) {
    tty().paircard_show_code(mac_name, code);
    mw_pair_card_show_code(mac_name, code);
}

void step(int s) {
    tty().paircard_step(s);
    mw_pair_card_signal(s);
}

void end(int outcome) {
    tty().paircard_end(outcome);
    mw_pair_card_end(outcome);
}

void mac_confirmed(void) {
    tty().paircard_mac_confirmed();
    mw_pair_card_wake();
}

void window_opened(void) {
    tty().paircard_window_opened();
    mw_pair_card_wait();
}

bool card_shown(void) {
    return mw_pair_card_shown() != 0;
}

void display_uuid(char *buf, size_t size) {
    if (size) snprintf(buf, size, "%s", mw_display_uuid());
}

mw_permission_watch *watch() {
    mw_receiver *r = mw_main_receiver();
    return r && r->input_capture ? &r->input_capture->perm : nullptr;
}

} // namespace

// The alert's buttons: the missing pane (Accessibility first), or Not Now for this session. The
// share-input setting is read again first: the switch may have changed since it was kept, and
// the capture path follows it.
void mw_permission_alert_allow(void) {
    mw_receiver *r = mw_main_receiver();
    mw_permission_watch *w = watch();
    if (r && strcmp(r->control_mode, "receiverMaster") == 0) mw_share_input_reread();
    mw_over_picture_dismiss_alert();
    if (!r || !w || (w->accessibility == 1 && w->input_monitoring == 1)) return;
    mw_permission_ask_open(r, w, w->accessibility != 1 ? 1 : 2, mw_receiver_now_ms(r),
                           "the permission alert");
}

void mw_permission_alert_not_now(void) {
    if (mw_permission_watch *w = watch()) mw_permission_banner_not_now(w);
    mw_over_picture_dismiss_alert();
}

namespace {

// Without a window layer the terminal says what the alert would.
void banner_show(int x, int y, int width, int height, int kind) {
    if (!mw_over_picture_available()) {
        tty().banner_show(x, y, width, height, kind);
        return;
    }
    mw_over_picture_set_primary_action(mw_permission_alert_allow);
    mw_over_picture_set_secondary_action(mw_permission_alert_not_now);
    mw_over_picture_show_alert(x, y, width, height, kind);
}

void banner_hide(void) {
    if (!mw_over_picture_available()) {
        tty().banner_hide();
        return;
    }
    mw_over_picture_dismiss_alert();
}

void session_state(bool standby_shown, bool session_or_handover) {
    mw_ui_session_state(standby_shown, session_or_handover);
    mw_first_run_session_state(standby_shown, session_or_handover);
    mw_pair_card_run_queued();
}

int picture_up(void) {
    return mw_bridge_picture_shown() ? 1 : 0;
}

int pair_allowed(void) {
    return mw_bridge_pairing_card_wanted() ? 1 : 0;
}

void pair_open(const mw::ui::Event *) {
    mw_main_pair_window_opened();
}

// What the preferences ask of the rest of the receiver. Open at login and the helper's
// installation come with their own module; until then the switch is refused and the helper
// reads as the upkeep table says.
const mw_prefs_ops kPrefs = [] {
    mw_prefs_ops o{};
    o.cable_present = mw_cable_xdomain_link_present;
    o.helper_state = [] {
        mw_receiver *r = mw_main_receiver();
        return r ? MW_OP(r->ops.upkeep, helper_install_state, 0) : 0;
    };
    o.pink_enabled = mw_pink_enabled;
    o.pink_set_enabled = [](bool on) { mw_pink_set_enabled(on); };
    o.corvex_has_scheme = mw_corvex_app_has_scheme;
    o.corvex_calibrate = mw_corvex_upkeep_calibrate;
    o.computer_name = mw_local_computer_name;
    o.helper_installing = mw_helper_install_in_progress;
    o.helper_install_start = [](void (*done)(int outcome)) {
        mw_helper_install_start(mw_helper_pkexec_runner, done);
    };
    o.login_can_register = mw_login_can_register;
    o.login_agent_active = mw_login_agent_active;
    o.login_agent_set = mw_login_agent_set;
    o.first_run_pending = mw_first_run_pending;
    o.first_run_again = mw_first_run_again;
    return o;
}();

// What the first run asks: the same helper and login services as the preferences.
const mw_first_run_ops kFirstRun = [] {
    mw_first_run_ops o{};
    o.helper_state = kPrefs.helper_state;
    o.helper_installing = mw_helper_install_in_progress;
    o.helper_install_start = kPrefs.helper_install_start;
    o.login_can_register = mw_login_can_register;
    o.login_agent_active = mw_login_agent_active;
    o.login_agent_set = mw_login_agent_set;
    return o;
}();

// Once after the display: the bridge's values and the card's hooks; the terminal's lines go
// through the card, so y is the card's Confirm and both agree.
void windows_start(void) {
    mw_login_agent_rewrite(); // an autostart entry of an older form, brought to the current one
    mw_bridge_start();
    mw_pair_card_set_answers(mw_main_pair_confirmed, mw_main_pair_cancelled);
    mw_pair_card_set_quiet(picture_up);
    mw_pair_card_set_pair_action(pair_allowed, pair_open);
    // The share-input switch takes the capture path along at once, not at the next pass.
    mw_prefs_use_ops(&kPrefs);
    mw_first_run_use_ops(&kFirstRun);
    mw_ui_set_language_hook(mw_bridge_language_chosen);
    mw_ui_set_share_input_hook([](bool) {
        if (mw_receiver *r = mw_main_receiver()) mw_main_apply_input_capture(r);
    });
    mw_tty_card_set_answers([] { mw_pair_card_pair_a_mac(nullptr); },
                            [] { mw_pair_card_signal(MW_PAIRCARD_CONFIRM); },
                            [] { mw_pair_card_signal(MW_PAIRCARD_CANCEL); });
}

// The menus act through the record's tables; pairing adds its item once the record says it
// is on.
void menus_install(void) {
    if (mw_receiver *r = mw_main_receiver()) {
        mw_menus_use_ops(r->ops.windows, r->ops.upkeep);
        if (r->pairing_ui_on && r->session.has_identity)
            mw_menus_set_pair_hooks(pair_allowed, [] { mw_pair_card_pair_a_mac(nullptr); });
    }
    mw_menus_install();
}

const mw_windows_ops kOps = [] {
    mw_windows_ops o{};
    o.paircard_show_code = show_code;
    o.paircard_step = step;
    o.paircard_end = end;
    o.paircard_mac_confirmed = mac_confirmed;
    o.paircard_window_opened = window_opened;
    o.paircard_tick = mw_pair_card_tick;
    o.pairing_card_shown = card_shown;
    o.pairing_card_picture_came = mw_pair_card_settle_async;
    o.keep_ready_enabled = mw_keep_ready_enabled;
    o.display_uuid = display_uuid;
    o.banner_show = banner_show;
    o.banner_hide = banner_hide;
    o.over_picture_dismiss_alert = mw_over_picture_dismiss_alert;
    o.force_graphite_accent = mw_force_graphite_accent;
    o.set_session_state = session_state;
    o.windows_start = windows_start;
    o.share_input_enabled = mw_share_input_enabled;
    o.watch_local_hold = mw_watch_local_hold;
    o.watch_local_hold_set = mw_watch_local_hold_set;
    o.set_permission_state = mw_ui_set_permission_state;
    o.menus_install = menus_install;
    o.prefs_show = mw_prefs_show;
    o.prefs_take_language = mw_prefs_take_language;
    return o;
}();

} // namespace

const mw_windows_ops *mw_wire_windows_ops(void) {
    return &kOps;
}

int mw_wire_windows_picture_frame(void *d, int *x, int *y, int *width, int *height) {
    return mw_disp_get_window_frame(static_cast<mw_disp *>(d), x, y, width, height);
}

// Whether this process's own poster made the key or click lately (any thread's post).
bool posted_here(int kind, int code) {
    mw_receiver *r = mw_main_receiver();
    if (!r || !r->input_capture) return false;
    uint64_t now = static_cast<uint64_t>(mw_clock_monotonic_ns()) / 1000000u;
    return mw_post_marks_seen(&r->input_capture->marks, kind, code, now);
}

namespace {

mw_disp *picture(void) {
    mw_receiver *r = mw_main_receiver();
    return r ? static_cast<mw_disp *>(r->display) : nullptr;
}

// Keys or the pointer are the Mac's: the picture forwards its keys or holds the input.
bool mac_input(void) {
    mw_disp *d = picture();
    return d && (mw_disp_window_forwarding(d) || mw_disp_input_capture(d));
}

// SDL's global position is X's (y down from the first display's top); window frames are y-up
// with the first display's bottom at 0.
bool pointer(double *x, double *y, bool *pressed) {
    SDL_Rect first{};
    if (SDL_GetDisplayBounds(0, &first) != 0) return false;
    int px = 0, py = 0;
    uint32_t buttons = SDL_GetGlobalMouseState(&px, &py);
    *x = px;
    *y = first.y + first.h - py;
    *pressed = buttons != 0;
    return true;
}

void minimise_picture(bool minimise) {
    mw_disp *d = picture();
    SDL_Window *w = d ? mw_disp_window(d) : nullptr;
    if (!w) return;
    if (minimise)
        SDL_MinimizeWindow(w);
    else
        SDL_RestoreWindow(w);
}

void language_chosen(const char *code) {
    mw_cfg_write_language(code);
    mw_bridge_language_chosen(code);
}

void attach_menus(mw::ui::Application *app) {
    if (!app) {
        mw_menus_attach(nullptr);
        return;
    }
    mw_menus_env env;
    env.app = app;
    env.mac_input = mac_input;
    env.pointer = pointer;
    env.quit = [] { mw_quit_flag().store(1); };
    env.minimise_picture = minimise_picture;
    env.language_chosen = language_chosen;
    mw_menus_attach(&env);
}

} // namespace

void mw_wire_windows_attach(void *host) {
    auto *h = static_cast<mw_uikit_host *>(host);
    mw_uikit_host_set_posted_test(h, h ? posted_here : nullptr);
    mw::ui::Application *app = mw_uikit_host_app(h);
    mw_pair_card_use_app(app);
    mw_over_picture_use_app(app);
    attach_menus(app);
    mw_watch_chooser_use_app(app);
    mw_prefs_use_app(app);
    mw_first_run_use_app(app);
}
