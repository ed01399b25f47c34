// Marlowave Display: the receiver program. The core runs start-up, the loop and shutdown; this
// file only hands it the services that live outside the core.
#include "receiver/core/program/startup.h"
#include "receiver/light_services_link.h"
#include "receiver/input/input_ops.h"
#include "receiver/picture_window_link.h"
#include "receiver/window_input_link.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

uint32_t positive(int v) {
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// The core's display facts, from the picture window's.
int window_info(void *d, mw_disp_info *out) {
    mw_picture_window_facts f{};
    if (mw_picture_window_facts_of(d, &f) != 0 || f.mode_width <= 0 || f.mode_height <= 0)
        return -1;
    *out = mw_disp_info{};
    out->mode_width = positive(f.mode_width);
    out->mode_height = positive(f.mode_height);
    out->pixel_width = positive(f.panel_width);
    out->pixel_height = positive(f.panel_height);
    out->output_width = positive(f.drawable_width);
    out->output_height = positive(f.drawable_height);
    snprintf(out->name, sizeof out->name, "%s", f.name);
    return 0;
}

const mw_display_ops kPictureWindow = [] {
    mw_display_ops o{};
    o.get_info = window_info;
    mw_light_services_fill(&o);
    o.set_input_capture = mw_picture_window_set_capture;
    o.set_window_forwarding = mw_picture_window_set_forwarding;
    o.take_input = mw_picture_window_take_input;
    return o;
}();

} // namespace

int main(int argc, char **argv) {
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
    p.ops.wake_register = mw_picture_window_wake_register;
    p.ops.wake_push = mw_picture_window_wake_push;
    p.neighbours.display = &kPictureWindow;
    p.neighbours.input = &mw_input_service_ops;
    return mw_receiver_program(argc, argv, &p);
}
