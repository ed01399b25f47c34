/*
 * Moves a full-screen picture out of the way while macOS asks something, then puts it back.
 * Requests set reason bits in one record, whose phase goes from idle through leaving, aside,
 * returning and restoring to idle again; mw_aside_tick drives the steps after the first, so it has
 * to be called regularly. Clearing a reason only drops its bit, and the tick starts the return
 * once none is left. Reasons that come on the way back are deferred and raised again at the end.
 * The effects go through the host's calls, so mw_aside_setup comes first.
 */
#include "receiver/windows/step_aside.h"

#include "platform/ui/animation.h"
#include "platform/ui/window.h"
#include "receiver/base/time_stamp.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/windows/step_aside_texts.h"
#include "receiver/windows/step_aside_window.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

using namespace mw::ui;

constexpr uint64_t kReadyWaitMs = 1500;  // leaving or entering full screen, at the latest
constexpr uint64_t kSettleMs = 520;      // the camera's and Bluetooth's questions come up
constexpr uint64_t kAsideMinMs = 800;    // the card stays at least this long
// Compared with >, so in whole milliseconds the limit is passed at 300000, five minutes after the
// start.
constexpr uint64_t kAsideCapMs = 299999; // a reason never cleared ends here
constexpr uint64_t kPromptGoneMs = 1000; // a prompt off this long is gone
constexpr uint8_t kPacketType = 0x3E;

// Takes one reason at a time; zero or several bits together are refused.
bool is_reason(uint32_t r) {
    return r == MW_ASIDE_CAMERA || r == MW_ASIDE_SETTINGS || r == MW_ASIDE_PROMPT ||
           r == MW_ASIDE_BLUETOOTH;
}

uint64_t now(const mw_step_aside *s) {
    return s->host->now_ms(s->host->ctx);
}

// Op 3 says the picture stepped aside, op 4 that it is back or never left. The 4 in front counts
// the bytes after it: the type, then 1, op and reason, the same three-byte payload that
// mw_aside_on_packet reads.
void answer(mw_step_aside *s, uint8_t op) {
    const uint8_t packet[8] = {0, 0, 0, 4, kPacketType, 1, op, 0};
    if (s->host->send(s->host->ctx, packet, sizeof packet) != 0)
        fprintf(stderr, "[main] %s step aside: the answer to the Mac did not go out\n",
                mw_main_time_stamp());
}

// Copies the relay and empties the slot before the call, so a host that comes back in from
// deliver_relay finds nothing held and cannot overwrite the bytes being delivered.
void deliver_held(mw_step_aside *s) {
    if (s->rec.held_len == 0) return;
    const size_t len = static_cast<size_t>(s->rec.held_len);
    uint8_t copy[MW_ASIDE_RELAY_MAX];
    memcpy(copy, s->rec.held_relay, len);
    s->rec.held_len = 0;
    s->host->deliver_relay(s->host->ctx, copy, len);
}

// The window lets go of the scene's root layer before the scene itself is destroyed.
void close_scene(mw_step_aside *s) {
    if (s->overlay) {
        s->overlay->orderOut();
        s->overlay->setContentView(nullptr);
        s->overlay.reset();
    }
    s->scene.reset();
}

// Without a server the scene is still made and timed, but no window shows it.
void open_scene(mw_step_aside *s, LayerRef content) {
    close_scene(s);
    Rect frame;
    double scale = 1;
    if (!s->host->screen(s->host->ctx, &frame, &scale)) frame = Rect{};
    s->scene = std::make_unique<IMStepAsideScene>(
        frame.size, scale, std::move(content), mw_aside_text("receiver.step_aside.paused"),
        mw_aside_text("receiver.ribbon.title"), mw_aside_text("receiver.step_aside.detail"));
    if (s->server) {
        s->overlay = mw_aside_clear_window(*s->server, frame, s->scene->root());
        s->overlay->setFrame(frame, false);
        s->overlay->orderFront();
    }
}

// What the picture window reports now stands for its full-screen notices: leaving is done
// once it is out of full screen, restoring once it is back in (or at once when it was not).
bool window_ready(mw_step_aside *s) {
    const bool full = s->host->picture_full_screen(s->host->ctx) == 1;
    if (s->rec.phase == MW_ASIDE_LEAVING) return !full;
    return !s->was_full_screen || full;
}

void busy_off(mw_step_aside *s) {
    if (!s->host->set_busy(s->host->ctx, false)) s->host->set_system_cursor(s->host->ctx, false);
    s->host->apply_input_capture(s->host->ctx);
}

// Starts a step aside from idle with a fresh record. The camera's answer count, which
// mw_aside_request has just taken, and a held relay are carried over the reset.
void begin(mw_step_aside *s, uint32_t reason) {
    mw_step_aside_record &a = s->rec;
    const uint32_t answers = a.camera_answers;
    const uint64_t held = a.held_len;
    uint8_t relay[MW_ASIDE_RELAY_MAX];
    memcpy(relay, a.held_relay, sizeof relay);
    a = mw_step_aside_record{};
    a.camera_answers = answers;
    a.held_len = held;
    memcpy(a.held_relay, relay, sizeof relay);
    // The phase is set before the host is called, so a request raised from inside those calls
    // joins this step aside instead of starting a second one.
    a.phase = MW_ASIDE_LEAVING;
    a.reasons = reason;
    a.started_ms = a.phase_ms = now(s);

    if (s->host->picture_full_screen(s->host->ctx) == 1) {
        open_scene(s, s->host->lend_picture(s->host->ctx));
        s->was_full_screen = true;
        s->host->set_busy(s->host->ctx, true);
        s->host->set_system_cursor(s->host->ctx, true);
        s->host->apply_input_capture(s->host->ctx);
        s->host->set_stepped_aside(s->host->ctx, true);
        answer(s, 3);
        fprintf(stderr,
                "[main] %s step aside: the picture is a card while macOS asks on this iMac\n",
                mw_main_time_stamp());
        return;
    }
    // In a window (or with none) the question shows anyway: nothing steps aside.
    a = mw_step_aside_record{};
    // The reset back to idle wiped the relay, so it is put back for deliver_held below to hand
    // over at once.
    a.held_len = held;
    memcpy(a.held_relay, relay, sizeof relay);
    // Only the camera and the settings are reasons the Mac can send, so only these get an answer
    // here.
    if (reason == MW_ASIDE_CAMERA || reason == MW_ASIDE_SETTINGS) answer(s, 4);
    if (reason == MW_ASIDE_BLUETOOTH) {
        fprintf(stderr,
                "[main] %s step aside: the picture is in a window, so macOS asks for Bluetooth at "
                "once\n",
                mw_main_time_stamp());
        s->host->bluetooth_ask(s->host->ctx);
    }
    deliver_held(s);
}

// Ends the step aside. The phase is idle before the deferred reasons are raised, so the first one
// starts anew through begin().
void finish(mw_step_aside *s) {
    mw_step_aside_record &a = s->rec;
    a.phase = MW_ASIDE_IDLE;
    a.reasons = 0;
    s->host->return_picture(s->host->ctx);
    close_scene(s);
    busy_off(s);
    answer(s, 4);
    fprintf(stderr, "[main] %s step aside: the picture is back\n", mw_main_time_stamp());
    // Taken out first because begin() replaces the record. With camera and settings deferred, the
    // camera starts a new step aside and the settings join it while it is leaving.
    const uint32_t deferred = a.deferred;
    a.deferred = 0;
    for (uint32_t bit : {MW_ASIDE_CAMERA, MW_ASIDE_SETTINGS, MW_ASIDE_PROMPT, MW_ASIDE_BLUETOOTH})
        if (deferred & bit) mw_aside_request(s, bit);
}

// Rounds up so that the phase does not end before the animation: 0.2504 s gives 251. The small
// subtraction keeps rounding noise from adding one, so 250.0000000001 stays 250. Zero, negative or
// non-finite times give 0, no wait.
uint64_t end_ms(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<uint64_t>(std::ceil(seconds * 1000 - 1e-9));
}

} // namespace

mw_step_aside::mw_step_aside() = default;
mw_step_aside::~mw_step_aside() {
    close_scene(this);
}

void mw_aside_setup(mw_step_aside *s, const mw_step_aside_host *host, WindowServer *server) {
    s->host = host;
    s->server = server;
}

// Changes no phase: the tick sees the empty reasons and begins the return, after the minimum time
// aside.
void mw_aside_clear(mw_step_aside *s, uint32_t bits) {
    s->rec.reasons &= ~bits;
    s->rec.deferred &= ~bits;
}

void mw_aside_on_packet(mw_step_aside *s, const uint8_t *payload, size_t len) {
    if (!payload || len != 3 || payload[0] != 1) return;
    const uint8_t op = payload[1], reason = payload[2];
    const bool mac_reason = reason == MW_ASIDE_CAMERA || reason == MW_ASIDE_SETTINGS;
    if (op == 2 && mac_reason) {
        mw_aside_clear(s, reason);
    } else if (op == 1 && reason == MW_ASIDE_SETTINGS) {
        mw_aside_request(s, MW_ASIDE_SETTINGS);
    } else if (op == 1 && reason == MW_ASIDE_CAMERA) {
        // With the camera already decided no question will come, so nothing steps aside. Op 4 goes
        // out only from idle; during a step aside finish() sends it when the picture is really
        // back.
        if (s->host->camera_undetermined(s->host->ctx))
            mw_aside_request(s, MW_ASIDE_CAMERA);
        else if (s->rec.phase == MW_ASIDE_IDLE)
            answer(s, 4);
    }
    // Ops 3 and 4 with reason 0 are the receiver's own words: accepted, nothing to do; any
    // other combination is ignored.
}

// Holds the relay while the camera's turn is still to come, and returns false when it was not
// taken. There is one slot, so a later relay replaces the held one.
bool mw_aside_hold_relay_begin(mw_step_aside *s, const uint8_t *payload, size_t len) {
    const mw_step_aside_record &a = s->rec;
    if (!payload || len == 0 || len > MW_ASIDE_RELAY_MAX || a.phase == MW_ASIDE_IDLE) return false;
    const bool camera_waits =
        (a.deferred & MW_ASIDE_CAMERA) || ((a.reasons & MW_ASIDE_CAMERA) && !a.camera_settled);
    if (!camera_waits) return false;
    memcpy(s->rec.held_relay, payload, len);
    s->rec.held_len = len;
    return true;
}

// Before the camera has settled, a closed relay means its question will not come, so the reason
// goes too. Afterwards the tick waits for the answer count to change.
void mw_aside_relay_closed(mw_step_aside *s) {
    s->rec.held_len = 0;
    if (!s->rec.camera_settled) mw_aside_clear(s, MW_ASIDE_CAMERA);
}

void mw_aside_request(mw_step_aside *s, uint32_t reason) {
    if (!is_reason(reason)) return;
    mw_step_aside_record &a = s->rec;
    // A newly raised Bluetooth reason gets its own question; raising it again while it is active
    // must not ask twice.
    if (reason == MW_ASIDE_BLUETOOTH && !(a.reasons & MW_ASIDE_BLUETOOTH))
        s->bluetooth_asked = false;
    // The count before the question; the tick takes any different count as the answer.
    if (reason == MW_ASIDE_CAMERA) a.camera_answers = s->host->camera_answers(s->host->ctx);
    switch (a.phase) {
    case MW_ASIDE_LEAVING:
    case MW_ASIDE_ASIDE:
        a.reasons |= reason;
        return;
    case MW_ASIDE_RETURNING:
    case MW_ASIDE_RESTORING:
        // The way back is not turned round: finish() raises these once the picture is restored.
        a.deferred |= reason;
        return;
    default:
        begin(s, reason);
        return;
    }
}

void mw_aside_request_for_mac(mw_step_aside *s, uint32_t reason) {
    if (reason == MW_ASIDE_CAMERA || reason == MW_ASIDE_SETTINGS) mw_aside_request(s, reason);
}

void mw_aside_bluetooth_hook(mw_step_aside *s) {
    fprintf(stderr,
            "[main] %s step aside: trackpad-follows needs Bluetooth and macOS has not asked yet\n",
            mw_main_time_stamp());
    mw_aside_request(s, MW_ASIDE_BLUETOOTH);
}

// Raises the prompt reason when a prompt appears and clears it once the prompt has been off for a
// second, so a short gap does not bring the picture back. Seen last at 5000, it counts as gone
// from 6000; -1 means none seen.
void mw_aside_prompt_step(mw_step_aside *s, bool conditions_hold, bool prompt_up, uint64_t now_ms) {
    if (!conditions_hold) {
        mw_aside_clear(s, MW_ASIDE_PROMPT);
        s->prompt_seen_ms = -1;
        s->prompt_noticed = false;
        return;
    }
    if (prompt_up) {
        s->prompt_seen_ms = static_cast<int64_t>(now_ms);
        // A deferred prompt counts as raised too, or each pass on the way back would log it again.
        const bool raised = ((s->rec.reasons | s->rec.deferred) & MW_ASIDE_PROMPT) != 0;
        if (!s->prompt_noticed && !raised) {
            fprintf(stderr,
                    "[main] %s step aside: macOS asks something on this iMac; the Mac's keyboard "
                    "and trackpad may answer it\n",
                    mw_main_time_stamp());
            // Noticed once raised: a request that cannot step aside (a windowed picture) must
            // not be raised and logged again on every pass.
            s->prompt_noticed = true;
            mw_aside_request(s, MW_ASIDE_PROMPT);
        }
        return;
    }
    if (s->prompt_seen_ms >= 0 &&
        now_ms >= static_cast<uint64_t>(s->prompt_seen_ms) + kPromptGoneMs) {
        s->prompt_seen_ms = -1;
        s->prompt_noticed = false;
        mw_aside_clear(s, MW_ASIDE_PROMPT);
    }
}

// Runs one pass: reasons that were answered are cleared first, then the phase moves by at most one
// step. The trackpad call comes before the idle check because it is needed in every phase.
void mw_aside_tick(mw_step_aside *s) {
    s->host->trackpad_resume(s->host->ctx);
    mw_step_aside_record &a = s->rec;
    if (a.phase == MW_ASIDE_IDLE) return;
    const uint64_t t = now(s);

    // Counts only after settling, when the held relay has been delivered; an earlier change of the
    // count does not end the reason.
    if ((a.reasons & MW_ASIDE_CAMERA) && a.camera_settled &&
        s->host->camera_answers(s->host->ctx) != a.camera_answers)
        mw_aside_clear(s, MW_ASIDE_CAMERA);

    // Asks once the card has been aside for 520 ms, then keeps the reason for as long as the state
    // stays 1.
    if (a.reasons & MW_ASIDE_BLUETOOTH) {
        if (s->bluetooth_asked && s->host->bluetooth_state(s->host->ctx) != 1) {
            fprintf(stderr, "[main] %s step aside: macOS's Bluetooth question is answered\n",
                    mw_main_time_stamp());
            mw_aside_clear(s, MW_ASIDE_BLUETOOTH);
        } else if (!s->bluetooth_asked && a.phase == MW_ASIDE_ASIDE &&
                   t - a.phase_ms >= kSettleMs) {
            s->bluetooth_asked = true;
            s->host->bluetooth_ask(s->host->ctx);
        }
    }

    const uint64_t d = t - a.phase_ms;
    switch (a.phase) {
    case MW_ASIDE_LEAVING:
        // Goes on after 1500 ms even when the window has not reported the change, so a missing
        // report cannot hold up the step aside.
        if (window_ready(s) || d >= kReadyWaitMs) {
            a.phase = MW_ASIDE_ASIDE;
            a.phase_ms = t;
            s->host->picture_show(s->host->ctx, false);
            if (s->scene) s->scene->playInAt(mediaTime(), mw_imac_motion_reduce_setting());
        }
        break;
    case MW_ASIDE_ASIDE:
        // The camera gets 520 ms for its relay to arrive. A held one is delivered now and the
        // reason stays until an answer; with none held there is nothing to ask, so the reason is
        // dropped.
        if (!a.camera_settled && (a.reasons & MW_ASIDE_CAMERA) && d >= kSettleMs) {
            a.camera_settled = 1;
            if (a.held_len)
                deliver_held(s);
            else
                mw_aside_clear(s, MW_ASIDE_CAMERA);
            break;
        }
        // Measured from the start of the step aside, so a reason that joins later does not extend
        // the limit.
        if (t - a.started_ms > kAsideCapMs) a.reasons = 0;
        if (a.reasons == 0 && d >= kAsideMinMs) {
            a.phase = MW_ASIDE_RETURNING;
            // Without a scene the end is now, and the next tick goes on to restoring.
            a.phase_ms = a.out_end_ms = t;
            if (s->scene)
                a.out_end_ms =
                    t + end_ms(s->scene->playOutAt(mediaTime(), mw_imac_motion_reduce_setting()));
        }
        break;
    case MW_ASIDE_RETURNING:
        if (t >= a.out_end_ms) {
            a.phase = MW_ASIDE_RESTORING;
            a.phase_ms = t;
            // The picture window comes back under a scene that is still open; finish() closes it
            // when the window is ready or the wait runs out.
            s->host->picture_show(s->host->ctx, true);
            s->host->set_stepped_aside(s->host->ctx, false);
        }
        break;
    case MW_ASIDE_RESTORING:
        if (window_ready(s) || d >= kReadyWaitMs) finish(s);
        break;
    default:
        break;
    }
}

// Puts everything back at once, with no leaving animation, no answer to the Mac and no raising of
// deferred reasons. The record is idle again before busy_off, so the host's input calls already
// see the step aside as over.
void mw_aside_session_end(mw_step_aside *s) {
    if (s->rec.phase != MW_ASIDE_IDLE) {
        s->host->return_picture(s->host->ctx);
        close_scene(s);
        s->host->picture_show(s->host->ctx, true);
        s->host->set_stepped_aside(s->host->ctx, false);
        s->rec = mw_step_aside_record{};
        busy_off(s);
    }
    s->rec = mw_step_aside_record{};
}
