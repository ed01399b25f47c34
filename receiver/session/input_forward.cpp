/*
 * Turns local input events into small JSON messages and sends them to the Mac while the control
 * mode is receiverMaster. mw_input_forward_event picks the path by event type: modifiers are
 * brought in line first for keys, buttons and motion, motion is then shaped, and scrolls and dock
 * swipes may become switch commands instead. The paths meet in send_text, which checks mode and
 * connection, frames the text and notes a broken connection. Keys and buttons sent with result 0
 * are recorded in held, from which mw_input_release_all_to_mac works. All state sits in
 * mw_input_fwd without a lock, so calls on one object must not overlap.
 */
#include "receiver/session/input_forward.h"

#include "receiver/base/input_log.h"
#include "receiver/base/packet_types.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/receiver.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Pairs a flag bit of an event with the key code sent for it. The position in kMods is also the
// index into mods, so the order of the two must stay the same.
struct modifier {
    uint64_t flag;
    int code;
};
// In the order they are compared and sent.
constexpr modifier kMods[5] = {{MW_FLAG_COMMAND, 55}, {MW_FLAG_SHIFT, 56}, {MW_FLAG_OPTION, 58},
                               {MW_FLAG_CONTROL, 59}, {MW_FLAG_CAPS, 57}};

const char *mode_of(const mw_input_fwd *f) { return f->r ? f->r->control_mode : f->mode; }

// With a receiver attached, its control mode and socket decide; without one, the object's own mode
// and connected fields do.
bool may_send(const mw_input_fwd *f) {
    if (strcmp(mode_of(f), "receiverMaster")) return false;
    if (f->r) return f->r->sock >= 0;
    return f->connected;
}

// Returns 1 when mode or connection forbids sending, -1 for a text over 383 characters, else the
// sender's result. Neither of the first two marks the connection broken.
int send_text(mw_input_fwd *f, const char *kind, const char *text) {
    if (!may_send(f)) return 1;
    size_t len = strlen(text);
    uint8_t pkt[5 + 384];
    if (len > 383) return -1;
    // The length covers the type byte and the text but not its own four bytes, and goes out high
    // byte first. A text of 300 characters gives 301, the bytes 0, 0, 1, 45, and a packet of 305
    // bytes.
    uint32_t n = static_cast<uint32_t>(len + 1);
    pkt[0] = static_cast<uint8_t>(n >> 24);
    pkt[1] = static_cast<uint8_t>(n >> 16);
    pkt[2] = static_cast<uint8_t>(n >> 8);
    pkt[3] = static_cast<uint8_t>(n);
    pkt[4] = MW_PKT_INPUT;
    memcpy(pkt + 5, text, len);
    // A send callback takes precedence over the receiver. With neither, the -1 is handled like a
    // failed send.
    int rc = f->send ? f->send(f->send_ctx, pkt, len + 5)
             : f->r  ? mw_main_send_packet(f->r, pkt, len + 5)
                     : -1;
    if (rc < 0) {
        f->broken = true;
        if (f->r) f->r->broken.store(1);
        return rc;
    }
    f->sent++;
    // The first 20 sends are logged, then numbers 100, 200 and so on, so that a stream of moves
    // does not fill the log.
    if (f->sent <= 20 || f->sent % 100 == 0)
        mw_input_log("[input][receiver->sender] send #%llu kind=%s mode=%s\n",
                     static_cast<unsigned long long>(f->sent), kind, mode_of(f));
    return rc;
}

// Callers come here only after a result of 0, so held lists what has gone out as pressed and not
// yet as released. Kinds other than keys and buttons leave it alone.
void after_send(mw_input_fwd *f, const char *kind, int key_code) {
    if (!strcmp(kind, "keyDown")) mw_input_keys_set(&f->held, static_cast<uint32_t>(key_code), true);
    else if (!strcmp(kind, "keyUp"))
        mw_input_keys_set(&f->held, static_cast<uint32_t>(key_code), false);
    static const struct {
        const char *kind;
        int button;
        bool down;
    } kButtons[] = {{"leftDown", 0, true},  {"leftUp", 0, false},  {"rightDown", 1, true},
                    {"rightUp", 1, false},  {"otherDown", 2, true}, {"otherUp", 2, false}};
    for (const auto &b : kButtons)
        if (!strcmp(kind, b.kind)) mw_input_buttons_set(&f->held, b.button, b.down);
}

// The census's product members, as the messages carry them.
void product_members(char *out, size_t size, uint64_t products) {
    // The low half is the mouse's id, the high half the trackpad's; a half of 0 adds no member.
    // Each member brings its own leading comma, and two ten-digit ids take 69 characters, within
    // the callers' 80.
    uint32_t mouse = static_cast<uint32_t>(products), pad = static_cast<uint32_t>(products >> 32);
    int n = 0;
    out[0] = 0;
    if (mouse) n = snprintf(out, size, ",\"appleMouseProductID\":%u", mouse);
    if (pad && n >= 0 && static_cast<size_t>(n) < size)
        snprintf(out + n, size - static_cast<size_t>(n), ",\"appleTrackpadProductID\":%u", pad);
}

int send_key(mw_input_fwd *f, bool down, int code) {
    char members[112], products[80];
    product_members(products, sizeof products, f->products);
    snprintf(members, sizeof members, "%s,\"keyCode\":%d", products, code);
    const char *kind = down ? "keyDown" : "keyUp";
    int rc = mw_input_send_kind(f, kind, members);
    if (rc == 0) after_send(f, kind, code);
    return rc;
}

// Compares the event's flags with mods and sends a key message for each difference. If Shift was
// recorded and the flags now show only Command, code 55 goes down first and then 56 goes up.
void sync_modifiers(mw_input_fwd *f, uint64_t flags, bool always) {
    bool any = (flags & (MW_FLAG_COMMAND | MW_FLAG_SHIFT | MW_FLAG_OPTION | MW_FLAG_CONTROL |
                         MW_FLAG_CAPS)) != 0;
    for (bool m : f->mods) any = any || m;
    if (!any && !always) return;
    for (int i = 0; i < 5; i++) {
        bool on = (flags & kMods[i].flag) != 0;
        if (on == f->mods[i]) continue;
        send_key(f, on, kMods[i].code);
        f->mods[i] = on;
    }
}

// The range of a 32-bit int, so the casts to int that follow this check are defined. NaN and
// infinity fail it.
bool fits(double v) { return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0; }

const char *motion_kind(uint32_t type) {
    switch (type) {
    case MW_EV_LEFT_DRAG:
        return "leftDrag";
    case MW_EV_RIGHT_DRAG:
        return "rightDrag";
    case MW_EV_OTHER_DRAG:
        return "otherDrag";
    default:
        return "move";
    }
}

const char *button_kind(uint32_t type) {
    switch (type) {
    case MW_EV_LEFT_DOWN:
        return "leftDown";
    case MW_EV_LEFT_UP:
        return "leftUp";
    case MW_EV_RIGHT_DOWN:
        return "rightDown";
    case MW_EV_RIGHT_UP:
        return "rightUp";
    case MW_EV_OTHER_DOWN:
        return "otherDown";
    default:
        return "otherUp";
    }
}

constexpr uint64_t kTargetSwitchGapMs = 450;
constexpr double kEdgePoints = 2;

// The edge switch, then the smoother and the gain. False when the move became a switch or
// nothing of it is left to send.
bool shape_motion(mw_input_fwd *f, mw_input_event *e, uint64_t now_ms) {
    double dx = f->precise ? e->precise_dx : e->dx, dy = f->precise ? e->precise_dy : e->dy;
    if (!fits(dx) || !fits(dy)) return true; // the message drops it
    bool two = f->receivers >= 2;
    // A last switch time of 0 means no switch yet, so the first one need not wait. After a switch
    // at 1000 the next is possible from 1451.
    bool allowed = two && (f->last_target_switch_ms == 0 ||
                           now_ms - f->last_target_switch_ms > kTargetSwitchGapMs);
    int edge = 0;
    const double *b = f->bounds;
    if (f->virtual_pointer) {
        // The step runs even while a switch is not allowed, unlike the plain edge test below, and
        // is told so through its argument.
        edge = mw_edge_switch_step(&f->vp, allowed, e->x, e->y, b[0], b[1], b[2], b[3], dx, dy);
    } else if (allowed && b[2] > 4) {
        // The pointer must be at the edge and still push outwards. With x from 0 and a width of
        // 1920, a left move at x 2 or less gives -1 and a right move at 1918 or more gives 1.
        if (dx < 0 && e->x <= b[0] + kEdgePoints) edge = -1;
        if (dx > 0 && e->x >= b[0] + b[2] - kEdgePoints) edge = 1;
    }
    if (edge) {
        mw_input_send_kind(f, edge < 0 ? "switchPrevTarget" : "switchNextTarget", nullptr);
        f->last_target_switch_ms = now_ms;
        return false;
    }
    double sx, sy, gx, gy;
    // The gain works on the smoothed delta, so the order matters. The results go into both the
    // precise and the whole-number fields, because the message reads either pair depending on
    // precise.
    if (!mw_pointer_smooth_step(&f->smoother, &sx, &sy, e->event_time_ns, dx, dy)) return false;
    if (!mw_input_gain_apply(&f->gain, sx, sy, &gx, &gy)) return false;
    e->precise_dx = gx;
    e->precise_dy = gy;
    e->dx = static_cast<int32_t>(std::fmax(std::fmin(gx, 2147483647.0), -2147483648.0));
    e->dy = static_cast<int32_t>(std::fmax(std::fmin(gy, 2147483647.0), -2147483648.0));
    return true;
}

// A dock swipe reuses the motion fields: dx is the axis, dy the phase and precise_dx the delta.
void forward_dock_swipe(mw_input_fwd *f, const mw_input_event *e, uint64_t now_ms) {
    if (mw_modifier_flag_down(e->flags, f->swipe_key)) return;
    int axis = e->dx, phase = e->dy;
    double delta = e->precise_dx;
    int action = MW_DOCK_NONE;
    if (f->swipe_end_decides && mw_gesture_phase_valid(phase)) {
        // The tracker takes in each event with a valid phase and reports an action when it has
        // one; only then is the throttle asked. Axis and delta are replaced by the tracker's
        // values so that the log shows what decided.
        mw_dock_track_result t = mw_dock_swipe_track(&f->dock, axis, phase, delta);
        if (t.ended_without_action)
            mw_input_log("[input] swipe %s without an action axis=%d progress=%.3f\n",
                         phase == 8 ? "cancelled" : "ended", t.axis, t.delta);
        if (t.action && mw_gesture_fire_throttled(&f->gesture, now_ms, true)) {
            action = t.action;
            axis = t.axis;
            delta = t.delta;
        }
    } else {
        if (f->swipe_end_decides && !f->unknown_phase_logged) {
            f->unknown_phase_logged = true;
            mw_input_log("[input] swipe phase %d is not one this build knows: the first-event "
                         "rule applies\n", phase);
        }
        int wanted = mw_dock_swipe_action(axis, delta);
        // Called without a wanted action as well, so the gesture state sees every event that takes
        // this rule.
        if (mw_gesture_fire_once(&f->gesture, now_ms, wanted != MW_DOCK_NONE)) action = wanted;
    }
    if (action == MW_DOCK_NONE) return;
    const char *kind = mw_dock_swipe_action_name(action);
    mw_input_log("[input] gesture %s axis=%d delta=%.3f\n", kind, axis, delta);
    mw_input_send_kind(f, kind, nullptr);
}

bool forward_scroll(mw_input_fwd *f, const mw_input_event *e, uint64_t now_ms) {
    bool continuous = e->scroll_continuous != 0;
    // A continuous scroll under smooth scroll skips both space-switch rules and goes out as a
    // scroll. The others can switch spaces in two ways: at once with Option held, or by summed
    // horizontal pixels.
    if (!(f->smooth_scroll && continuous)) {
        double hx = e->scroll_pixel_x ? e->scroll_pixel_x : e->scroll_line_x;
        // Sideways has to be more than twice the vertical amount, in pixels or in lines: 30
        // against 14 counts, 30 against 15 does not.
        bool dominant = std::abs(e->scroll_pixel_x) > 2 * std::abs(e->scroll_pixel_y) ||
                        std::abs(e->scroll_line_x) > 2 * std::abs(e->scroll_line_y);
        if ((e->flags & MW_FLAG_OPTION) && dominant && now_ms - f->last_space_switch_ms > 300 &&
            hx != 0) {
            mw_input_send_kind(f, hx > 0 ? "switchNextSpace" : "switchPrevSpace", nullptr);
            f->last_space_switch_ms = now_ms;
            f->hscroll_sum = 0;
            return true;
        }
        if (continuous && std::abs(e->scroll_pixel_x) > 2 * std::abs(e->scroll_pixel_y)) {
            // A pause of more than 250 ms starts a new swipe, so old pixels do not count towards
            // it.
            if (now_ms - f->last_hscroll_ms > 250) f->hscroll_sum = 0;
            f->last_hscroll_ms = now_ms;
            f->hscroll_sum += e->scroll_pixel_x;
            // Three events of 20 pixels sum to 20, 40 and 60, and the third switches. Until 450 ms
            // have passed since the last switch the sum goes on growing. These events are consumed
            // whether or not they switch, so no horizontal scroll reaches the Mac from here.
            if (std::abs(f->hscroll_sum) > 44 && now_ms - f->last_space_switch_ms > 450) {
                mw_input_send_kind(f, f->hscroll_sum > 0 ? "switchNextSpace" : "switchPrevSpace",
                                   nullptr);
                f->last_space_switch_ms = now_ms;
                f->hscroll_sum = 0;
            }
            return true;
        }
        // A scroll that is not mainly sideways drops only a stale sum and leaves last_hscroll_ms
        // alone, so a brief wobble inside a swipe does not lose its pixels.
        if (now_ms - f->last_hscroll_ms > 250) f->hscroll_sum = 0;
    }
    // With smooth scroll a continuous scroll carries its pixels and phases (empty otherwise).
    char phases[96];
    // A failure here returns false, which leaves the event to the caller instead of consuming it.
    if (mw_trackpad_point_fields(f->smooth_scroll, continuous, e->scroll_pixel_x,
                                 e->scroll_pixel_y, e->scroll_phase, e->momentum_phase, phases,
                                 sizeof phases) < 0)
        return false;
    char text[384];
    if (!mw_input_message(text, sizeof text, "scroll", e, f->precise, f->natural, f->products,
                          phases))
        return false;
    send_text(f, "scroll", text);
    return true;
}

} // namespace

// Builds one message in out and returns false if it does not fit or a delta is out of range. The
// fields follow the event's type, not kind, and a null event gives only kind and product ids.
bool mw_input_message(char *out, size_t size, const char *kind, const mw_input_event *e,
                      bool precise, bool natural, uint64_t products, const char *scroll_phases) {
    int n = snprintf(out, size, "{\"kind\":\"%s\"", kind);
    auto add = [&](const char *fmt, auto... v) {
        // snprintf returns the length it wanted to write, so a cut text pushes n to size or
        // beyond. Further additions are then skipped, and the last line reports the failure.
        if (n >= 0 && static_cast<size_t>(n) < size)
            n += snprintf(out + n, size - static_cast<size_t>(n), fmt, v...);
    };
    if (e) {
        bool motion = e->type == MW_EV_MOVED || e->type == MW_EV_LEFT_DRAG ||
                      e->type == MW_EV_RIGHT_DRAG || e->type == MW_EV_OTHER_DRAG;
        if (motion) {
            double dx = precise ? e->precise_dx : e->dx, dy = precise ? e->precise_dy : e->dy;
            if (!fits(dx) || !fits(dy)) return false;
            add(",\"dx\":%d,\"dy\":%d", static_cast<int>(dx), static_cast<int>(dy));
            // Seventeen digits bring a double back exactly. A dx of 1.75 is sent as dx 1 with
            // preciseDX 1.75.
            if (precise) add(",\"preciseDX\":%.17g,\"preciseDY\":%.17g", dx, dy);
        }
        if (e->type == MW_EV_SCROLL) {
            add(",\"scrollX\":%d,\"scrollY\":%d", e->scroll_line_x, e->scroll_line_y);
            add(",\"isNatural\":%s", natural ? "true" : "false");
            add(",\"isContinuous\":%s", e->scroll_continuous ? "true" : "false");
            if (scroll_phases) add("%s", scroll_phases);
        }
    }
    char members[80];
    product_members(members, sizeof members, products);
    add("%s}", members);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// members is placed right after the kind's value, so it must be null, empty or begin with a comma,
// and neither text is escaped.
int mw_input_send_kind(mw_input_fwd *f, const char *kind, const char *members) {
    char text[384];
    int n = snprintf(text, sizeof text, "{\"kind\":\"%s\"%s}", kind, members ? members : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return -1;
    return send_text(f, kind, text);
}

int mw_input_send_button(mw_input_fwd *f, const char *kind, int clicks) {
    char members[112], products[80];
    product_members(products, sizeof products, f->products);
    // The click count is held between 1 and 3: 0 is sent as 1, and 5 as 3.
    snprintf(members, sizeof members, ",\"clickCount\":%d%s", clicks < 1 ? 1 : clicks > 3 ? 3 : clicks,
             products);
    int rc = mw_input_send_kind(f, kind, members);
    if (rc == 0) after_send(f, kind, 0);
    return rc;
}

int mw_input_send_key(mw_input_fwd *f, bool down, int code) {
    return send_key(f, down, code);
}

void mw_input_release_all_to_mac(mw_input_fwd *f) {
    // Modifiers are covered too, since they also go out through send_key. A release sent with
    // result 0 clears its entry; one that fails stays in held, and a later call tries it again.
    for (uint32_t code = 0; code < 65536; code++)
        if (mw_input_keys_test(&f->held, code)) send_key(f, false, static_cast<int>(code));
    if (mw_input_buttons_test(&f->held, 0)) mw_input_send_button(f, "leftUp", 1);
    if (mw_input_buttons_test(&f->held, 1)) mw_input_send_button(f, "rightUp", 1);
    if (mw_input_buttons_test(&f->held, 2)) mw_input_send_button(f, "otherUp", 1);
}

// True means the event is consumed, even when nothing was sent, for example because the connection
// is down.
bool mw_input_forward_event(mw_input_fwd *f, const mw_input_event *e, uint64_t now_ms) {
    if (!f || !e || strcmp(mode_of(f), "receiverMaster")) return false;
    switch (e->type) {
    case MW_EV_LEFT_DOWN:
    case MW_EV_LEFT_UP:
    case MW_EV_RIGHT_DOWN:
    case MW_EV_RIGHT_UP:
    case MW_EV_OTHER_DOWN:
    case MW_EV_OTHER_UP:
        // Modifiers go first, so that a click with Shift reaches the Mac after the Shift press.
        sync_modifiers(f, e->flags, false);
        mw_input_send_button(f, button_kind(e->type), e->click_state);
        return true;
    case MW_EV_MOVED:
    case MW_EV_LEFT_DRAG:
    case MW_EV_RIGHT_DRAG:
    case MW_EV_OTHER_DRAG: {
        sync_modifiers(f, e->flags, false);
        // Shaping rewrites the deltas, so it works on a copy and leaves the caller's event as it
        // was.
        mw_input_event shaped = *e;
        if (!shape_motion(f, &shaped, now_ms)) return true;
        char text[384];
        if (!mw_input_message(text, sizeof text, motion_kind(e->type), &shaped, f->precise,
                              f->natural, f->products))
            return true; // a delta out of range: dropped
        // Without precise deltas a move of 0.4 has been cut to 0 and would tell the Mac nothing.
        if (!f->precise && shaped.dx == 0 && shaped.dy == 0) return true;
        send_text(f, motion_kind(e->type), text);
        return true;
    }
    case MW_EV_KEY_DOWN:
    case MW_EV_KEY_UP: {
        sync_modifiers(f, e->flags, false);
        bool down = e->type == MW_EV_KEY_DOWN;
        uint64_t cmd_opt_ctl = MW_FLAG_COMMAND | MW_FLAG_OPTION | MW_FLAG_CONTROL;
        // The mask test lets Shift or Caps be down as well. Press and release are both consumed
        // but only the press sends the command, so the key itself never goes out or enters held.
        if ((e->flags & cmd_opt_ctl) == cmd_opt_ctl && e->key_code == 40) {
            if (down) mw_input_send_kind(f, "deactivateInputControl", nullptr);
            return true;
        }
        uint64_t cmd_ctl = MW_FLAG_COMMAND | MW_FLAG_CONTROL;
        if ((e->flags & cmd_ctl) == cmd_ctl && (e->key_code == 123 || e->key_code == 124)) {
            if (down)
                mw_input_send_kind(f, e->key_code == 123 ? "switchPrevTarget" : "switchNextTarget",
                                   nullptr);
            return true;
        }
        send_key(f, down, e->key_code);
        return true;
    }
    case MW_EV_FLAGS:
        sync_modifiers(f, e->flags, true);
        return true;
    case MW_EV_SYSTEM:
        // An event with dx 0 is consumed without a message.
        if (e->dx) {
            mw_input_log("[input] brightness key %s to the Mac\n", e->key_code == 2 ? "up" : "down");
            char members[32];
            snprintf(members, sizeof members, ",\"keyCode\":%d", e->key_code);
            mw_input_send_kind(f, "brightnessKey", members);
        }
        return true;
    case MW_EV_SCROLL:
        return forward_scroll(f, e, now_ms);
    case MW_EV_DOCK_SWIPE:
        forward_dock_swipe(f, e, now_ms);
        return true;
    case MW_EV_GESTURE:
        return true; // swallowed while forwarding; nothing the Mac needs
    default:
        return false;
    }
}
