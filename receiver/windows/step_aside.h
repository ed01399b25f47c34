// Step aside: while the Mac's picture fills the screen, anything this machine must ask its
// user (the camera or Bluetooth question, a system prompt, a settings pane opened for the Mac)
// would stay hidden under it. On a request the picture leaves full screen and shows as a card
// in the top-right corner with a ribbon (the step-aside scene), until every reason is gone;
// then it comes back. The Mac asks and hears through packet 0x3E: [version 1, op, reason].
//
// Plain functions over one record, driven by the main loop's passes; what they do to the
// picture window, the presenter, the input path and the Mac goes through the host table, which
// the program fills. Main thread only.
#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"
#include "receiver/windows/step_aside_scene.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mw::ui {
class Window;
class WindowServer;
} // namespace mw::ui

// The reasons for a step aside (bits; it lasts while any is set).
enum : uint32_t {
    MW_ASIDE_CAMERA = 1,    // the Mac asks while the camera permission is undecided
    MW_ASIDE_SETTINGS = 2,  // a settings pane opened for the Mac
    MW_ASIDE_PROMPT = 4,    // a system prompt is up
    MW_ASIDE_BLUETOOTH = 8, // trackpad-follows needs the Bluetooth question asked
};

// Phases: idle, leaving full screen, aside, returning (the play-out runs), restoring (full
// screen again).
enum : uint32_t {
    MW_ASIDE_IDLE = 0,
    MW_ASIDE_LEAVING = 1,
    MW_ASIDE_ASIDE = 2,
    MW_ASIDE_RETURNING = 3,
    MW_ASIDE_RESTORING = 4,
};

#define MW_ASIDE_RELAY_MAX 16

// The step-aside record; all zero when idle.
struct mw_step_aside_record {
    uint32_t phase;
    uint32_t reasons;
    uint32_t deferred; // arrived while returning or restoring: raised again once back
    uint32_t camera_settled;
    uint64_t started_ms;
    uint64_t phase_ms;
    uint64_t out_end_ms;
    uint32_t camera_answers; // the camera's answered-question count when its reason came
    uint8_t held_relay[MW_ASIDE_RELAY_MAX];
    uint64_t held_len;
};

// What step aside asks of the rest of the receiver. Every member is required.
struct mw_step_aside_host {
    void *ctx;
    uint64_t (*now_ms)(void *ctx); // monotonic
    // A framed packet to the Mac; 0 when it went out.
    int (*send)(void *ctx, const uint8_t *packet, size_t len);
    // The picture window: -1 none, 0 in a window, 1 in (normal or desktop) full screen.
    int (*picture_full_screen)(void *ctx);
    void (*picture_show)(void *ctx, bool shown);
    void (*set_stepped_aside)(void *ctx, bool on);
    // The screen of the picture window, else the main one; false without a screen.
    bool (*screen)(void *ctx, mw::ui::Rect *frame, double *scale);
    // The presenter lends its picture as the scene's content (null: none) and takes it back.
    mw::ui::LayerRef (*lend_picture)(void *ctx);
    void (*return_picture)(void *ctx);
    // The core's busy flag 4 (stepped aside); answers whether any busy flag is left set.
    bool (*set_busy)(void *ctx, bool on);
    void (*set_system_cursor)(void *ctx, bool on);
    void (*apply_input_capture)(void *ctx);
    // A relay-begin (0x42) handed to the camera relay.
    void (*deliver_relay)(void *ctx, const uint8_t *payload, size_t len);
    bool (*camera_undetermined)(void *ctx);
    uint32_t (*camera_answers)(void *ctx);
    int (*bluetooth_state)(void *ctx); // 1 while the question was not asked yet
    void (*bluetooth_ask)(void *ctx);
    void (*trackpad_resume)(void *ctx); // trackpad-follows' resume step, every tick
};

struct mw_step_aside {
    mw_step_aside_record rec{};
    const mw_step_aside_host *host = nullptr;
    mw::ui::WindowServer *server = nullptr; // where the overlay window shows; null: none
    std::unique_ptr<IMStepAsideScene> scene;
    std::unique_ptr<mw::ui::Window> overlay;
    bool was_full_screen = false;
    bool bluetooth_asked = false;
    int64_t prompt_seen_ms = -1; // when a system prompt was last up, -1 none
    bool prompt_noticed = false;

    mw_step_aside();
    ~mw_step_aside();
    mw_step_aside(const mw_step_aside &) = delete;
    mw_step_aside &operator=(const mw_step_aside &) = delete;
};

void mw_aside_setup(mw_step_aside *s, const mw_step_aside_host *host, mw::ui::WindowServer *server);

// Packet 0x3E from the Mac (the dispatcher calls it while a session is live).
void mw_aside_on_packet(mw_step_aside *s, const uint8_t *payload, size_t len);
// Packet 0x42: true when it is held back until the camera reason settles.
bool mw_aside_hold_relay_begin(mw_step_aside *s, const uint8_t *payload, size_t len);
// Packet 0x43: the held relay-begin goes; an unsettled camera reason too.
void mw_aside_relay_closed(mw_step_aside *s);
// Raises a reason (1, 2, 4 or 8; others are ignored).
void mw_aside_request(mw_step_aside *s, uint32_t reason);
// The same for the Mac's reasons only (1 and 2).
void mw_aside_request_for_mac(mw_step_aside *s, uint32_t reason);
// Trackpad-follows needs Bluetooth and macOS has not asked yet.
void mw_aside_bluetooth_hook(mw_step_aside *s);
// The system prompt, every pass before the tick: whether the relay is on with a live stream,
// whether a prompt is up, and now (ms).
void mw_aside_prompt_step(mw_step_aside *s, bool conditions_hold, bool prompt_up, uint64_t now_ms);
void mw_aside_tick(mw_step_aside *s);
// Clears reason bits in both reason words.
void mw_aside_clear(mw_step_aside *s, uint32_t bits);
// The session ended: everything back at once, nothing sent.
void mw_aside_session_end(mw_step_aside *s);
