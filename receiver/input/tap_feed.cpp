/*
 * Turns raw local input into Mac-style events and queues them for a reader. Each raw event enters
 * through mw_tap_feed_raw, which sets aside this program's own posts, converts the rest and pushes
 * them on a ring that mw_tap_feed_pop empties. The converter carries modifier and button state
 * from one event to the next, so events must arrive in order. One mutex guards that state and the
 * ring.
 */
#include "receiver/input/tap_feed.h"

#include "receiver/input/input_walk.h"

#include "platform/clock/clock.h"

namespace {

uint64_t modifier_flag(int evdev) {
    switch (evdev) {
    case 42:
    case 54:
        return MW_FLAG_SHIFT;
    case 29:
    case 97:
        return MW_FLAG_CONTROL;
    case 56:
    case 100:
        return MW_FLAG_OPTION;
    case 125:
    case 126:
        return MW_FLAG_COMMAND;
    default:
        return 0;
    }
}

} // namespace

// Returns 1 with the event in out, or 0 with out and the state untouched when the input has no Mac
// counterpart. It takes no lock itself, so the caller must hold the one that guards s.
int mw_tap_convert(mw_tap_state *s, const mw_raw_input *raw, mw_keyboard_family family,
                   uint64_t now_ns, mw_input_event *out) {
    mw_input_event e{};
    e.event_time_ns = raw->time_ms * 1000000u;
    e.tap_time_ns = now_ns;
    e.x = raw->x;
    e.y = raw->y;
    switch (raw->kind) {
    case MW_RAW_KEY: {
        if (raw->code == 225 || raw->code == 224) { // brightness up / down
            e.type = MW_EV_SYSTEM;
            e.key_code = raw->code == 225 ? 2 : 3;
            // dx carries the key state here: 1 for a press, 0 for a release.
            e.dx = raw->down ? 1 : 0;
            break;
        }
        int mac = mw_keymap_mac_of_evdev(raw->code, family);
        if (mac < 0) return 0;
        e.key_code = mac;
        uint64_t f = modifier_flag(raw->code);
        if (raw->code == 58) { // Caps Lock toggles on its press
            // The release also yields a flags event, with the flags unchanged.
            if (raw->down) s->flags ^= MW_FLAG_CAPS;
            e.type = MW_EV_FLAGS;
        } else if (f) {
            if (raw->down) s->flags |= f;
            else s->flags &= ~f;
            e.type = MW_EV_FLAGS;
        } else {
            e.type = raw->down ? MW_EV_KEY_DOWN : MW_EV_KEY_UP;
        }
        break;
    }
    case MW_RAW_BUTTON:
        e.click_state = 1;
        switch (raw->code) {
        case 1:
            s->left = raw->down;
            e.type = raw->down ? MW_EV_LEFT_DOWN : MW_EV_LEFT_UP;
            break;
        case 3:
            s->right = raw->down;
            e.type = raw->down ? MW_EV_RIGHT_DOWN : MW_EV_RIGHT_UP;
            break;
        case 2:
            s->other = raw->down;
            e.type = raw->down ? MW_EV_OTHER_DOWN : MW_EV_OTHER_UP;
            break;
        case 4:
        case 5:
        case 6:
        case 7:
            // X sends a press and a release for each wheel step, and counting both would double
            // the scroll.
            if (!raw->down) return 0;
            e.type = MW_EV_SCROLL;
            e.click_state = 0;
            e.scroll_line_y = raw->code == 4 ? 1 : raw->code == 5 ? -1 : 0;
            e.scroll_line_x = raw->code == 6 ? 1 : raw->code == 7 ? -1 : 0;
            break;
        default:
            return 0;
        }
        break;
    case MW_RAW_MOTION:
        // With several buttons held, left wins over right and right over other.
        e.type = s->left ? MW_EV_LEFT_DRAG
                 : s->right ? MW_EV_RIGHT_DRAG
                 : s->other ? MW_EV_OTHER_DRAG
                            : MW_EV_MOVED;
        e.precise_dx = raw->has_dx ? raw->dx : 0;
        e.precise_dy = raw->has_dy ? raw->dy : 0;
        // Integer deltas are the processed ones truncated, as the Mac's own integer fields are.
        e.dx = static_cast<int32_t>(e.precise_dx);
        e.dy = static_cast<int32_t>(e.precise_dy);
        break;
    default:
        return 0;
    }
    e.flags = s->flags;
    *out = e;
    return 1;
}

void mw_tap_feed_raw(void *ctx, const mw_raw_input *raw) {
    auto *feed = static_cast<mw_tap_feed *>(ctx);
    uint64_t now = static_cast<uint64_t>(mw_clock_monotonic_ns());
    // The marks are consulted only for XTEST motion that is not ours, so keys, buttons and real
    // pointer motion cannot use one up.
    bool walk_move = raw->kind == MW_RAW_MOTION && raw->xtest && !raw->ours &&
                     mw_post_marks_take(&feed->walk_marks, MW_POST_MOTION, 0, now / 1000000u);
    // Only the first input that counts is noted: once walk_real_input is non-zero, later input
    // does not replace it here.
    if (feed->walk_running.load() && feed->walk_real_input.load() == 0) {
        uint32_t type = raw->kind == MW_RAW_KEY ? MW_EV_KEY_DOWN
                        : raw->kind == MW_RAW_BUTTON ? MW_EV_LEFT_DOWN
                                                     : MW_EV_MOVED;
        if (mw_input_walk_counts(type, raw->ours || walk_move))
            feed->walk_real_input = static_cast<int>(type);
    }
    if (raw->ours) {
        // Own posts also skip the converter, so modifiers pressed for the Mac do not enter the
        // flags of local events.
        feed->own_posts_seen++;
        return; // the Mac's input posted here: never forwarded back to it
    }
    if (!walk_move) feed->presence_events++;
    mw_input_event e;
    bool wake = false;
    bool stalled = false;
    {
        std::lock_guard<std::mutex> hold(feed->lock);
        // Converting first keeps the modifier state true while the loop is stalled.
        if (!mw_tap_convert(&feed->state, raw, feed->family, now, &e)) return;
        if (feed->valve) {
            uint64_t now_ms = static_cast<uint64_t>(mw_clock_now_ns(feed->clock) / MW_NS_PER_MS);
            stalled = mw_loop_is_late(now_ms, feed->heartbeat_ms.load(), kMwLoopStallMs);
        }
    }
    if (stalled) {
        feed->passed_through = true;
        // The exchange lets only the first stalled event ask for the hold, until reattach is
        // cleared again. Stalled events are not queued.
        if (!feed->reattach.exchange(true) && raw->tap) mw_input_tap_hold(raw->tap, {});
        return;
    }
    {
        std::lock_guard<std::mutex> hold(feed->lock);
        e.capture_active = feed->capture_active.load() ? 1 : 0;
        bool was_empty = feed->ring.count == 0;
        if (!mw_input_ring_push(&feed->ring, &e)) {
            // A full ring loses this event and ends capture, so later events are marked as not
            // captured until capture_active is set again.
            feed->capture_active = false;
            return;
        }
        if (walk_move) feed->walk_heard++;
        // Only a push into an empty ring wakes the reader, so the reader has to pop until nothing
        // is left.
        wake = was_empty;
    }
    // The lock is released by now, so a wake that leads straight to mw_tap_feed_pop cannot block
    // on it.
    if (wake && feed->wake) {
        feed->last_wake_ns = static_cast<uint64_t>(mw_clock_now_ns(feed->clock));
        feed->wake(feed->wake_ctx);
    }
}

int mw_tap_feed_pop(mw_tap_feed *feed, mw_input_event *out) {
    std::lock_guard<std::mutex> hold(feed->lock);
    return mw_input_ring_pop(&feed->ring, out);
}
