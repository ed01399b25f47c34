// Marlowave Display: the receiver program. The core runs start-up, the loop and shutdown; this
// file only hands it the services that live outside the core.
#include "platform/memory/never_destroyed.h"
#include "receiver/display/corvex_app.h"
#include "receiver/display/cursor_scale.h"
#include "receiver/input/input_ops.h"
#include "receiver/intake/media_ops.h"
#include "receiver/program/media_roads.h"
#include "receiver/program/pair_card_tty.h"
#include "receiver/program/startup.h"
#include "receiver/program/wire_bluetooth.h"
#include "receiver/program/wire_camera.h"
#include "receiver/program/wire_disks.h"
#include "receiver/program/wire_light_services.h"
#include "receiver/program/wire_picture_window.h"
#include "receiver/program/wire_presenter.h"
#include "receiver/program/wire_standby.h"
#include "receiver/program/wire_step_aside.h"
#include "receiver/program/wire_trackpad_follows.h"
#include "receiver/program/wire_upkeep.h"
#include "receiver/program/wire_window_input.h"
#include "receiver/program/wire_window_layer.h"
#include "receiver/program/wire_windows.h"
#include "receiver/upkeep/helper_state.h"
#include "receiver/windows/helper_install.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const mw_display_ops kPictureWindow = [] {
    mw_display_ops o{};
    o.get_info = mw_picture_window_info;
    mw_light_services_fill(&o);
    o.set_input_capture = mw_picture_window_set_capture;
    o.set_window_forwarding = mw_picture_window_set_forwarding;
    o.take_input = mw_picture_window_take_input;
    o.set_streaming = mw_picture_window_set_streaming;
    o.upload_nv12 = mw_picture_window_upload_nv12;
    o.set_aside_auto = mw_picture_window_set_aside_auto;
    o.set_pair_hint = mw_picture_window_set_pair_hint;
    o.ms_since_input = mw_picture_window_ms_since_input;
    o.animating = mw_tile_program_animating;
    o.needs_redraw = mw_picture_window_needs_redraw;
    o.frame_ms = mw_picture_window_frame_ms;
    o.set_mac_cursor = mw_picture_window_set_mac_cursor;
    o.clear_mac_cursor = mw_picture_window_clear_mac_cursor;
    o.hardware_cursor_used = mw_picture_window_set_presenter_cursor;
    o.set_night = mw_picture_window_set_night;
    o.watch_mode = mw_picture_window_watch_mode;
    o.computer_name = mw_picture_window_computer_name;
    o.keep_awake = mw_picture_window_keep_awake;
    o.allow_sleep = mw_picture_window_allow_sleep;
    o.set_show_on_imac = mw_picture_window_set_show_on_imac;
    o.on_active_space = mw_picture_window_on_active_space;
    o.mark_paired = mw_picture_window_mark_paired;
    o.fill = mw_picture_window_fill;
    o.set_ready_window = mw_picture_window_set_ready_window;
    o.set_session = mw_picture_window_set_session;
    mw_standby_fill_ops(&o);
    o.window_frame = mw_wire_windows_picture_frame;
    // No cursor scale for the whole screen here: the scale is this process's, by which the
    // hardware cursor (the Mac's image) is made.
    o.cursor_scale_begin = [] { mw_cursor_scale_begin(); };
    o.cursor_set_large = [](bool large) { mw_cursor_scale_apply(large ? 1 : 0); };
    o.cursor_scale_restore_at_exit = mw_cursor_scale_end;
    return o;
}();

// The correction app, found and started the way the hello and the Mac's settings ask.
const mw_upkeep_ops kUpkeep = [] {
    mw_upkeep_ops o{};
    o.corvex_app_version = mw_corvex_app_version;
    o.corvex_app_has_scheme = mw_corvex_app_has_scheme;
    o.corvex_app_open = mw_corvex_upkeep_open;
    o.corvex_open_calibrate = mw_corvex_upkeep_calibrate;
    o.helper_install_state = [] { return mw_helper_install_state(nullptr); };
    o.helper_install_argv = mw_helper_install_argv;
    mw_wire_upkeep_fill(&o); // the updater and the support report
    return o;
}();

const mw_media_ops kMedia = [] {
    mw_media_ops o{};
    mw_intake_fill_media_ops(&o);
    mw_media_roads_fill_ops(&o);
    return o;
}();

void attach_layer(void *display, mw_picture_layer *layer, uint32_t wake_event) {
    mw_picture_window_attach_layer(display, layer, wake_event);
}

// Lives as long as the program and is never destroyed: the decoder threads and the window's
// layer point into it, and its worker's condition variable must not be destroyed under a waiter
// while exit() runs the static destructors.
mw_media_roads &media_roads() {
    static mw::NeverDestroyed<mw_media_roads> roads;
    return roads.get();
}

// The decoders, presenters and sound: made once the receiver record and the window exist.
bool media_start(mw_receiver *r, void *) {
    mw_media_window w;
    w.window = static_cast<SDL_Window *>(r->display ? mw_picture_window_sdl(r->display) : nullptr);
    w.attach_layer = attach_layer;
    if (!mw_media_roads_start(&media_roads(), r, r->display, &w)) return false;
    // The tile presenter draws on the same picture layer as video (one session is either).
    const char *tiles = getenv("MW_RECEIVER_TILES");
    mw_picture_layer *layer = mw_media_roads_layer(&media_roads());
    bool tile_path =
        !(tiles && strcmp(tiles, "0") == 0) && layer && mw_tile_program_start(r, layer);
    fprintf(stderr, "[main] tile presenter %s\n", tile_path ? "on" : "off");
    mw_media_roads_motion_start(&media_roads(), r);
    return true;
}

// The main queue for the light and the way in; null once the loop is over, before the cover goes.
void main_queue_ready(mw_main_queue *queue, void *ctx) {
    mw_tile_program_main_queue(queue, ctx);
    mw_standby_main_queue(queue, queue ? mw_tile_program_cover() : nullptr);
    mw_wire_trackpad_main_queue(queue);
    mw_helper_install_use(&kUpkeep, queue, nullptr); // the helper install completes there
    mw_wire_upkeep_main_queue(queue);
}

void media_stop(mw_receiver *r, void *) {
    mw_media_roads_motion_stop(&media_roads()); // it feeds the presenter's frame store
    mw_tile_program_stop(r);                    // before the layer it draws on goes
    mw_media_roads_stop(&media_roads());
}

} // namespace

// With no session bus named and none at its usual place, the window system's bus library tries
// to start one: it forks a helper from this already threaded process, and a fork taken while
// another thread holds a lock can leave start-up waiting on that helper for ever. Such a
// machine has no session bus to talk to, so none is named; set before any thread starts.
static void no_session_bus_autostart() {
    if (getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string bus = std::string(runtime) + "/bus";
        if (access(bus.c_str(), F_OK) == 0) return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

int main(int argc, char **argv) {
    no_session_bus_autostart();
    mw_program p;
    // Another port for tests and for a second receiver on one machine.
    if (const char *port = getenv("MW_RECEIVER_PORT")) {
        long n = strtol(port, nullptr, 10);
        if (n > 0 && n < 65536) p.port = static_cast<unsigned short>(n);
    }
    p.ops.disp_create = mw_picture_window_create;
    p.ops.disp_show = mw_picture_window_show;
    p.ops.disp_poll_events = mw_picture_window_poll;
    p.ops.disp_wait_event = mw_picture_window_wait;
    p.ops.disp_destroy = mw_picture_window_destroy;
    p.ops.layer_create = mw_window_layer_create;
    p.ops.layer_pump = mw_window_layer_pump;
    p.ops.layer_destroy = [](void *layer, void *display, void *ctx) {
        mw_step_aside_wire_stop(); // its windows go before the layer's server
        mw_window_layer_destroy(layer, display, ctx);
    };
    p.ops.wake_register = mw_picture_window_wake_register;
    p.ops.wake_push = mw_picture_window_wake_push;
    p.ops.dec_create = media_start;
    p.ops.dec_destroy = media_stop;
    p.ops.main_queue_ready = main_queue_ready;
    p.ops.run_loop_once = mw_tile_program_scenes_step;
    p.neighbours.display = &kPictureWindow;
    p.neighbours.input = mw_wire_trackpad_input(
        mw_wire_disks_input(mw_wire_camera_input(&mw_input_service_ops)), mw_wire_bluetooth());
    mw_wire_trackpad_authorization(mw_wire_bluetooth_authorization, nullptr);
    p.neighbours.media = &kMedia;
    p.neighbours.upkeep = &kUpkeep;
    p.neighbours.windows = mw_windows_with_step_aside(mw_wire_windows_ops());
    mw_standby_set_neighbours(&kUpkeep, p.neighbours.input); // the ready window's trackpad line
    return mw_receiver_program(argc, argv, &p);
}
