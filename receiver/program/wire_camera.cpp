/*
 * Wires one camera backend into a copy of the caller's input table. The backend sits in the
 * lender, where the source table and the status reader both get it, so lending and status concern
 * the same cameras. The table's functions take no context: they find their objects through
 * g_wiring, which is set as the last step of mw_wire_camera_input, so none of them may run before
 * that call has returned.
 */
#include "receiver/program/wire_camera.h"

#include "platform/camera/camera_pattern.h"
#include "receiver/devices/camera_encoder.h"
#include "receiver/devices/camera_source.h"
#include "receiver/devices/camera_status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Wiring {
    mw_camera_pattern *pattern = nullptr;
    mw_camera_lender lender{};
    mw_camera_source_ops source{};
    mw_camera_encoder_ops encoder{};
    mw_camera_status *status = nullptr;
    mw_input_ops ops{};
};

// Made on first use and never freed: the relay, the status thread and the core's table point
// into it until the process ends, whichever way it ends.
Wiring *g_wiring = nullptr;

const mw_camera_source_ops *camera_source() {
    return &g_wiring->source;
}
const mw_camera_encoder_ops *camera_encoder() {
    return &g_wiring->encoder;
}

void status_start() {
    mw_camera_status_start(g_wiring->status);
}
void status_stop() {
    mw_camera_status_stop(g_wiring->status);
}
void status_enable(bool on) {
    mw_camera_status_enable(g_wiring->status, on);
}
uint64_t status_generation() {
    return mw_camera_status_generation(g_wiring->status);
}
size_t status_text(char *buf, size_t size, uint64_t *generation) {
    return mw_camera_status_read(g_wiring->status, buf, size, generation);
}

// Nothing here asks the user about the camera: undecided only if the status ever says so,
// and no answer is ever counted.
bool undetermined() {
    // One byte more than the longest text, for the terminator strstr relies on. On a result of 0
    // the buffer is not searched, since it may never have been written.
    char text[MW_CAMERA_STATUS_TEXT_MAX + 1];
    return status_text(text, sizeof text, nullptr) > 0 && strstr(text, "\"notAsked\"");
}
uint32_t answers() {
    return 0;
}

mw_camera_backend backend_from_environment(Wiring *w) {
    const char *test = getenv("MW_RECEIVER_TEST_CAMERA");
    // Just the two exact names select the pattern. Another value, or a pattern that could not be
    // made, falls through to the V4L2 cameras below.
    if (test && (strcmp(test, "pattern") == 0 || strcmp(test, "pattern-mjpeg") == 0)) {
        mw_camera_pattern_config c;
        if (strcmp(test, "pattern-mjpeg") == 0) c.format = MW_CAMERA_MJPEG;
        w->pattern = mw_camera_pattern_new(&c);
        if (w->pattern) {
            fprintf(stderr,
                    "[camera] the pattern camera stands in for this machine's cameras "
                    "(MW_RECEIVER_TEST_CAMERA=%s)\n",
                    test);
            return mw_camera_pattern_backend(w->pattern);
        }
    }
    return mw_camera_v4l2(nullptr);
}

} // namespace

const mw_input_ops *mw_wire_camera_input(const mw_input_ops *base) {
    // A later call ignores its base and gets the first call's table back.
    if (g_wiring) return &g_wiring->ops;
    auto *w = new Wiring;
    w->lender.backend = backend_from_environment(w);
    w->source = mw_camera_source_table(&w->lender);
    w->encoder = mw_camera_encoder_table();
    w->status = mw_camera_status_new(&w->lender.backend);
    // The base goes in first, so that the camera members set below replace its own. It is a copy:
    // changes made to the base afterwards do not show here.
    if (base) w->ops = *base;
    w->ops.camera_source = camera_source;
    w->ops.camera_encoder = camera_encoder;
    w->ops.camera_status_enable = status_enable;
    w->ops.camera_generation = status_generation;
    w->ops.camera_state_text = status_text;
    w->ops.camera_undetermined = undetermined;
    w->ops.camera_answers = answers;
    w->ops.camera_status_start = status_start;
    w->ops.camera_status_stop = status_stop;
    g_wiring = w;
    return &w->ops;
}
