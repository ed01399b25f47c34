/*
 * Joins the step-aside, show-on-iMac and ribbon flows to the receiver in both directions. A call
 * from the windows table passes through running() into a flow; the flow calls back through a host
 * table whose context is the single wire record, and the receiver's display, presenter, relay and
 * input table are looked up from it at each call. Apart from the attach, which is the start
 * itself, the table's members do nothing or answer 0 until the start has finished and again after
 * the stop.
 */
#include "receiver/program/wire_step_aside.h"

#include "platform/display/picture_layer.h"
#include "platform/memory/never_destroyed.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/surface.h"
#include "platform/workspace/workspace.h"
#include "receiver/base/packet_types.h"
#include "receiver/display/picture_window.h"
#include "receiver/link/relay_session.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/media_roads.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/permission_watch.h"
#include "receiver/session/receiver.h"
#include "receiver/uikit/host/window_layer.h"
#include "receiver/windows/ribbon_window.h"
#include "receiver/windows/show_on_imac.h"
#include "receiver/windows/step_aside.h"

#include <SDL.h>

#include <cstdio>
#include <memory>

namespace {

using namespace mw::ui;

// host and show_host are handed to the flows' setups by address, and the record's own address is
// the context in both, so it has to stay in one place.
struct wire {
    mw_receiver *r = nullptr;
    Application *app = nullptr;
    mw_step_aside_host host{};
    mw_show_on_imac_host show_host{};
    mw_step_aside aside;
    mw_show_on_imac show;
    mw_ribbon_alone ribbon;
    bool started = false;
};

// Never destroyed: its windows must not outlive the layer's server at exit; stop takes them
// down while the server is still there.
wire &the_wire() {
    static mw::NeverDestroyed<wire> w;
    return w.get();
}

mw_receiver *rec(void *ctx) {
    return static_cast<wire *>(ctx)->r;
}

mw_disp *display(void *ctx) {
    return static_cast<mw_disp *>(rec(ctx)->display);
}

uint64_t now_ms(void *ctx) {
    return mw_receiver_now_ms(rec(ctx));
}

// Folds every failure into -1, so the flows see only 0 or -1 whatever the sender returned.
int send(void *ctx, const uint8_t *packet, size_t len) {
    return mw_main_send_packet(rec(ctx), packet, len) == 0 ? 0 : -1;
}

// Three answers: -1 with no display or no window, 1 in full screen, 0 otherwise. A missing window
// can so be told from one that is merely not full screen.
int picture_full_screen(void *ctx) {
    mw_disp *d = display(ctx);
    if (!d || !mw_disp_window(d)) return -1;
    return mw_disp_window_in_fullscreen(d) ? 1 : 0;
}

void picture_show(void *ctx, bool shown) {
    mw_disp *d = display(ctx);
    SDL_Window *w = d ? mw_disp_window(d) : nullptr;
    if (!w) return;
    if (shown)
        SDL_ShowWindow(w);
    else
        SDL_HideWindow(w);
}

void set_stepped_aside(void *ctx, bool on) {
    if (mw_disp *d = display(ctx)) mw_disp_set_stepped_aside(d, on ? 1 : 0);
}

// Asks for the main screen at each call, so nothing stale is kept. Without an app or a screen the
// answer is false, and frame and scale are left as they were.
bool screen(void *ctx, Rect *frame, double *scale) {
    Application *app = static_cast<wire *>(ctx)->app;
    std::optional<Screen> s = app ? app->server().mainScreen() : std::nullopt;
    if (!s) return false;
    *frame = s->frame;
    *scale = s->backingScaleFactor;
    return true;
}

// The lent picture: a copy of the window's newest picture, shown by the scene while the picture
// window is hidden; returning it drops the copy.
LayerRef lend_picture(void *ctx) {
    // Null is an ordinary result here: no media roads yet, no picture layer, or no picture that
    // could be copied.
    mw_receiver *r = rec(ctx);
    auto *roads = static_cast<mw_media_roads *>(r->media);
    mw_picture_layer *layer = roads ? mw_media_roads_layer(roads) : nullptr;
    mw_picture_bgra copy;
    if (!layer || !mw_picture_layer_copy_bgra(layer, &copy)) return nullptr;
    // The last argument is the row length in bytes, four for each BGRA pixel: a picture 1920 wide
    // has rows of 7680 bytes.
    auto surface = std::make_shared<Surface>(
        Surface::fromBgra(copy.pixels.data(), static_cast<int>(copy.width),
                          static_cast<int>(copy.height), size_t(copy.width) * 4));
    LayerRef content = Layer::make("lent picture");
    content->setContents(Image::fromSurface(std::move(surface)));
    content->setContentsGravity(ContentsGravity::resize);
    return content;
}

// Empty because lend_picture keeps nothing of its own: the layer it gave out holds the copy.
void return_picture(void *) {}

// Touches only the MW_ASIDE_PICTURE bit and answers whether any bit is set afterwards. If another
// bit is set too, turning this one off still returns true.
bool set_busy(void *ctx, bool on) {
    mw_receiver *r = rec(ctx);
    if (on)
        r->permission_bits |= MW_ASIDE_PICTURE;
    else
        r->permission_bits &= ~uint32_t(MW_ASIDE_PICTURE);
    return r->permission_bits != 0;
}

void set_system_cursor(void *ctx, bool on) {
    mw_receiver *r = rec(ctx);
    if (r->presenter) MW_OPV(r->ops.presenter, set_system_cursor, r->presenter, on);
}

void apply_input_capture(void *ctx) {
    mw_main_apply_input_capture(rec(ctx));
}

// The payload enters the relay as a device move packet; with no relay it is dropped.
void deliver_relay(void *ctx, const uint8_t *payload, size_t len) {
    mw_receiver *r = rec(ctx);
    if (r->relay) mw_relay_on_packet(r->relay, MW_PKT_DEVICE_MOVE, payload, len);
}

// The permissions as the input table knows them; without its member, nothing is pending.
bool camera_undetermined(void *ctx) {
    return MW_OP(rec(ctx)->ops.input, camera_undetermined, false);
}
uint32_t camera_answers(void *ctx) {
    return MW_OP(rec(ctx)->ops.input, camera_answers, 0u);
}
int bluetooth_state(void *ctx) {
    return MW_OP(rec(ctx)->ops.input, bluetooth_authorization, 0);
}
// Nothing here puts a Bluetooth question to the user: access to BlueZ is the permission.
void bluetooth_ask(void *) {
    fprintf(stderr, "[trackpad] no Bluetooth question on this machine: the system bus's policy "
                    "for BlueZ decides\n");
}
void trackpad_resume(void *ctx) {
    MW_OPV(rec(ctx)->ops.input, trackpad_follows_resume);
}

// Only kind 1 opens file sharing; any other value, 0 or 2 for instance, opens the camera pane.
bool open_pane(void *, int kind, const char *) {
    const mw_workspace_ops *ws = mw_workspace();
    return ws->open_pane(ws->ctx, kind == 1 ? MW_PANE_FILE_SHARING : MW_PANE_CAMERA);
}

bool settings_running(void *) {
    const mw_workspace_ops *ws = mw_workspace();
    return ws->settings_running(ws->ctx);
}

bool product_version(void *, char *buf, size_t size) {
    return mw_sysctl_text("kern.osproductversion", buf, size) == 0;
}

// The windows table's members: nothing happens before the start.
wire *running() {
    wire &w = the_wire();
    return w.started ? &w : nullptr;
}

void on_packet(mw_receiver *, const uint8_t *payload, size_t len) {
    if (wire *w = running()) mw_aside_on_packet(&w->aside, payload, len);
}

// 1 only when the flow takes hold of the move; 0 when it declines, and 0 before the start.
int take_device_move(mw_receiver *, const uint8_t *payload, size_t len) {
    wire *w = running();
    return w && mw_aside_hold_relay_begin(&w->aside, payload, len) ? 1 : 0;
}

void clear_device_move(mw_receiver *) {
    if (wire *w = running()) mw_aside_relay_closed(&w->aside);
}

void show_on_packet(mw_receiver *, const uint8_t *payload, size_t len) {
    if (wire *w = running()) mw_show_on_imac_on_packet(&w->show, payload, len);
}

void session_end(mw_receiver *) {
    if (wire *w = running()) mw_aside_session_end(&w->aside);
}

void show_reset(void) {
    if (wire *w = running()) mw_show_on_imac_reset(&w->show);
}

void for_bluetooth(mw_receiver *) {
    if (wire *w = running()) mw_aside_bluetooth_hook(&w->aside);
}

void prompt_tick(mw_receiver *r, bool prompt_up, uint64_t now) {
    wire *w = running();
    if (!w) return;
    // Read afresh at each tick. A socket of 0 counts as open, -1 does not. When one condition
    // fails the step still runs, with false, so the flow learns that the ground for the prompt is
    // gone.
    const bool conditions = r->prompt_relay.on && r->sock >= 0 && r->stream_active;
    mw_aside_prompt_step(&w->aside, conditions, prompt_up, now);
}

void aside_tick(mw_receiver *) {
    if (wire *w = running()) mw_aside_tick(&w->aside);
}

void show_tick(mw_receiver *) {
    if (wire *w = running()) mw_show_on_imac_tick(&w->show);
}

void ribbon_update(mw_receiver *, bool up) {
    if (wire *w = running()) mw_ribbon_update(&w->ribbon, up);
}

} // namespace

const mw_windows_ops *mw_windows_with_step_aside(const mw_windows_ops *base) {
    // One table for the process: a second call refills the same storage, so pointers given out
    // earlier see the new contents. With a null base the members not set below stay null.
    static mw_windows_ops ops;
    ops = base ? *base : mw_windows_ops{};
    ops.step_aside_on_packet = on_packet;
    ops.step_aside_take_device_move = take_device_move;
    ops.step_aside_clear_device_move = clear_device_move;
    ops.show_on_imac_on_packet = show_on_packet;
    ops.step_aside_end = session_end;
    ops.show_on_imac_reset = show_reset;
    ops.step_aside_for_bluetooth = for_bluetooth;
    ops.prompt_tick = prompt_tick;
    ops.step_aside_tick = aside_tick;
    ops.show_on_imac_tick = show_tick;
    ops.ribbon_update = ribbon_update;
    // Takes the place of the attach member that came with base; the start is reached through the
    // table this way.
    ops.windows_attach = mw_step_aside_wire_start;
    return &ops;
}

void mw_step_aside_wire_start(mw_receiver *r, void *window_layer) {
    wire &w = the_wire();
    // A second start is ignored, even with another receiver or layer, until the stop has run.
    if (w.started) return;
    w.r = r;
    // Without a window layer the app stays null: screen() then answers false and the step aside is
    // set up with a null server.
    w.app = window_layer ? mw_uikit_host_app(static_cast<mw_uikit_host *>(window_layer)) : nullptr;
    // Filled by position, so the entries must keep the order of the struct's members. Two
    // neighbours of the same type, such as lend_picture's kin camera_answers and bluetooth_state,
    // are easily swapped by mistake.
    w.host = mw_step_aside_host{&w,
                                now_ms,
                                send,
                                picture_full_screen,
                                picture_show,
                                set_stepped_aside,
                                screen,
                                lend_picture,
                                return_picture,
                                set_busy,
                                set_system_cursor,
                                apply_input_capture,
                                deliver_relay,
                                camera_undetermined,
                                camera_answers,
                                bluetooth_state,
                                bluetooth_ask,
                                trackpad_resume};
    w.show_host =
        mw_show_on_imac_host{&w, now_ms, send, open_pane, settings_running, product_version};
    // The host tables must be filled before the setups that receive them, and the step aside comes
    // first because show on iMac is given a pointer to it.
    mw_aside_setup(&w.aside, &w.host, w.app ? &w.app->server() : nullptr);
    mw_show_on_imac_setup(&w.show, &w.show_host, &w.aside);
    w.ribbon.app = w.app;
    // Set last, so running() does not hand out the record before the flows are set up.
    w.started = true;
}

void mw_step_aside_wire_stop(void) {
    wire &w = the_wire();
    // Makes a second stop, or a stop without a start, do nothing.
    if (!w.started) return;
    // At shutdown the session has ended already: only the windows go, nothing else is told.
    if (w.aside.overlay) w.aside.overlay->orderOut();
    w.aside.overlay.reset();
    w.aside.scene.reset();
    w.aside.rec = mw_step_aside_record{};
    // The timer has to go while ribbon.app is still known, since it is cleared below; left
    // running, it could fire for a ribbon whose window is gone.
    if (w.ribbon.app && w.ribbon.timer) w.ribbon.app->invalidateTimer(w.ribbon.timer);
    w.ribbon.timer = 0;
    if (w.ribbon.window) w.ribbon.window->orderOut();
    w.ribbon.window.reset();
    w.ribbon.shown = false;
    w.ribbon.app = nullptr;
    // From here late calls through the windows table do nothing. r and app keep their old values
    // until the next start overwrites them.
    w.started = false;
}
