/*
 * Turns the Mac's JSON input messages into pointer, button, wheel and key events on a poster, and
 * records what those events hold down so it can be let go later. A message is read by kind and
 * reaches small post helpers that share one budget per main-loop pass. Movement and wheel lines
 * over the budget wait in the owed fields until mw_input_post_pass runs, so that has to be called
 * once a pass. Control-mode messages open, renew or end the watch lease, while the key sweep and
 * mw_input_release_held let go of recorded input.
 */
#include "receiver/input/posting.h"

#include "platform/clock/clock.h"
#include "receiver/base/input_log.h"
#include "receiver/base/json_scan.h"
#include "receiver/base/log_names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *text_of(const uint8_t *p) { return reinterpret_cast<const char *>(p); }

uint64_t now(const mw_input_post *s) {
    return mw_input_post_now_ms(s);
}

bool number(const uint8_t *p, size_t len, const char *key, double *out) {
    return mw_json_get_number(text_of(p), len, key, out) != 0;
}

int x_button(int button) { return button == 0 ? 1 : button == 1 ? 3 : 2; }

// A double outside the range of int has no defined conversion, so the value is bounded first and
// NaN or infinity becomes 0. The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
int clamp_int(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 1e6) return 1000000;
    if (v < -1e6) return -1000000;
    return static_cast<int>(v);
}

// Posts the summed movement as one event even when the budget is spent, because the callers need
// it to land first. Without poster ops the sum is discarded.
void flush_move(mw_input_post *s) {
    if (!s->owed_move) return;
    s->owed_move = false;
    if (s->poster.ops) s->poster.ops->move(s->poster.ctx, s->owed_dx, s->owed_dy);
    s->owed_dx = s->owed_dy = 0;
    s->pass_posts++;
}

// A button or key must land after what came before it and before what follows: a carried
// movement goes first, carried wheel lines are dropped (they would scroll after it).
void before_ordered_post(mw_input_post *s) {
    flush_move(s);
    if (s->owed_lines_x || s->owed_lines_y) {
        s->dropped_lines += static_cast<uint64_t>(std::abs(s->owed_lines_x)) +
                            static_cast<uint64_t>(std::abs(s->owed_lines_y));
        s->owed_lines_x = s->owed_lines_y = 0;
    }
}

// A key with no evdev code returns before before_ordered_post, so it leaves carried movement and
// wheel lines alone. Keys and buttons count towards pass_posts but never wait for the budget.
void post_key(mw_input_post *s, int mac, bool down) {
    int evdev = mw_keymap_evdev_of_mac(mac, s->family);
    if (evdev < 0 || !s->poster.ops) return;
    before_ordered_post(s);
    s->poster.ops->key(s->poster.ctx, evdev, down);
    s->pass_posts++;
}

void post_button(mw_input_post *s, int button, bool down) {
    if (!s->poster.ops) return;
    before_ordered_post(s);
    s->poster.ops->button(s->poster.ctx, x_button(button), down);
    s->pass_posts++;
}

// Within the budget the movement is posted; past it, movements are summed into one for the
// next pass (relative moves add up to the same place).
void post_move(mw_input_post *s, int dx, int dy) {
    if (!s->poster.ops) return;
    if (s->pass_posts < MW_POST_PASS_BUDGET && !s->owed_move) {
        s->poster.ops->move(s->poster.ctx, dx, dy);
        s->pass_posts++;
        return;
    }
    // With the budget spent, moves of (3, 1) and (4, -2) become one owed move of (7, -1).
    s->owed_move = true;
    s->owed_dx = clamp_int(double(s->owed_dx) + dx);
    s->owed_dy = clamp_int(double(s->owed_dy) + dy);
}

// Adds wheel lines to those owed and counts what exceeds the carry bound as dropped. 60 owed plus
// 70 gives 130, of which 100 are kept and 30 dropped. Lines of opposite sign cancel each other
// without counting as dropped.
int32_t carry(int32_t owed, int add, uint64_t *dropped) {
    int64_t sum = int64_t(owed) + add;
    int64_t kept = std::clamp<int64_t>(sum, -MW_SCROLL_CARRY_MAX, MW_SCROLL_CARRY_MAX);
    *dropped += static_cast<uint64_t>(std::llabs(sum - kept));
    return static_cast<int32_t>(kept);
}

// Wheel lines owed, one line (a press and a release) at a time while the budget lasts: 4 up,
// 5 down, 6 left (positive x), 7 right; the vertical wheel first.
void post_owed_lines(mw_input_post *s) {
    if (!s->poster.ops) return;
    int32_t *owed[2] = {&s->owed_lines_y, &s->owed_lines_x};
    for (int axis = 0; axis < 2; axis++) {
        int32_t &n = *owed[axis];
        // A line takes two posts: at 198 spent it still goes out, at 199 it waits, so a press and
        // its release are never split between passes.
        while (n != 0 && s->pass_posts + 2 <= MW_POST_PASS_BUDGET) {
            int b = axis == 0 ? (n > 0 ? 4 : 5) : (n > 0 ? 6 : 7);
            s->poster.ops->button(s->poster.ctx, b, true);
            s->poster.ops->button(s->poster.ctx, b, false);
            s->pass_posts += 2;
            n += n > 0 ? -1 : 1;
        }
    }
}

int find_key(const mw_input_post *s, int code) {
    for (uint32_t i = 0; i < s->key_count; i++)
        if (s->keys[i].code == code) return static_cast<int>(i);
    return -1;
}

// The last entry fills the gap, so order is not kept, and a loop that removes at i must look at i
// again.
void remove_key(mw_input_post *s, int i) {
    s->keys[i] = s->keys[s->key_count - 1];
    s->key_count--;
}

void note_untracked(mw_input_post *s, const char *what) {
    if (s->untracked_logged) return;
    s->untracked_logged = true;
    mw_input_log("[input] a %s press from the Mac was not posted: too many held to let it go "
                 "again\n",
                 what);
}

// Brings one modifier key to a state without posting what is already so.
void modifier_to(mw_input_post *s, int code, bool down, uint64_t t) {
    int i = find_key(s, code);
    if (down) {
        if (i >= 0) {
            // The new time stamp keeps the key sweep from letting go a modifier that the Mac still
            // reports as held.
            s->keys[i].last_ms = t;
            return;
        }
        // A press that cannot be recorded is not posted, because mw_input_release_held and the
        // sweep let go only what the table lists.
        if (s->key_count >= MW_HELD_KEYS) {
            note_untracked(s, "key");
            return;
        }
        s->keys[s->key_count++] = {static_cast<uint16_t>(code), 0, t};
        post_key(s, code, true);
    } else if (i >= 0) {
        remove_key(s, i);
        post_key(s, code, false);
    }
}

bool flag(const uint8_t *p, size_t len, const char *key) {
    int v = 0;
    return mw_json_get_bool(text_of(p), len, key, &v) && v != 0;
}

// One wheel click a line, at most 100 a message and axis, as before; what this pass's budget
// cannot take is carried, within its own bound.
void post_scroll(mw_input_post *s, int x, int y) {
    if (!s->poster.ops) return;
    // The wheel acts where the pointer is, so carried movement goes out first.
    flush_move(s);
    s->owed_lines_y = carry(s->owed_lines_y, std::clamp(y, -100, 100), &s->dropped_lines);
    s->owed_lines_x = carry(s->owed_lines_x, std::clamp(x, -100, 100), &s->dropped_lines);
    post_owed_lines(s);
}

bool watch_switch_on() {
    const char *w = getenv("MW_WATCH_ON_IMAC");
    return w && strcmp(w, "1") == 0;
}

} // namespace

void mw_input_post_mouse_move(mw_input_post *s, double dx, double dy, int event_type, int button) {
    // A drag is a move while the button is held, which the button message has posted.
    (void)event_type;
    (void)button;
    if (s) post_move(s, clamp_int(dx), clamp_int(dy));
}

void mw_input_post_mouse_button(mw_input_post *s, int event_type, int button) {
    // The odd types are the presses; any other type counts as a release.
    const bool down = event_type == 1 || event_type == 3 || event_type == 25;
    if (s) post_button(s, button, down);
}

bool mw_input_test_no_post(void) { return getenv("MW_RECEIVER_TEST_NO_POST") != nullptr; }

void mw_input_from_sender(mw_input_post *s, const uint8_t *payload, size_t len) {
    if (!s || !payload) return;
    char kind[32];
    mw_json_get_string(text_of(payload), len, "\"kind\"", kind, sizeof kind);
    if (!kind[0]) return;
    if (!s->prompt_active)
        mw_input_log("[input][sender->receiver] received kind=%s len=%zu\n",
                     mw_log_escaped(kind).text, len);
    double v = 0;
    struct move_kind {
        const char *name;
        int type, button;
    };
    static const move_kind kMoves[] = {
        {"move", 5, 0}, {"leftDrag", 6, 0}, {"rightDrag", 7, 1}, {"otherDrag", 27, 2}};
    const move_kind *move = nullptr;
    for (const move_kind &m : kMoves)
        if (!strcmp(kind, m.name)) move = &m;
    if (move) {
        uint32_t seq = 0;
        if (mw_json_get_uint(text_of(payload), len, "\"seq\"", &seq)) {
            // The signed difference keeps the order right when the counter wraps: 0 after
            // 4294967295 gives 1 and is accepted, while a repeat gives 0 and is discarded. A
            // message without a seq is posted unchecked.
            if (s->seq_seen && static_cast<int32_t>(seq - s->last_seq) < 1) {
                mw_input_log("[input] discarded out-of-order pointer seq=%u\n", seq);
                return;
            }
            s->last_seq = seq;
            s->seq_seen = true;
        }
        double dx = 0, dy = 0;
        number(payload, len, "\"dx\"", &dx);
        number(payload, len, "\"dy\"", &dy);
        mw_input_post_mouse_move(s, dx, dy, move->type, move->button);
        return;
    }
    struct button_kind {
        const char *name;
        int button;
        bool down;
        int release_type;
    };
    static const button_kind kButtons[] = {
        {"leftDown", 0, true, 2},   {"rightDown", 1, true, 4},  {"otherDown", 2, true, 26},
        {"leftUp", 0, false, 2},    {"rightUp", 1, false, 4},   {"otherUp", 2, false, 26},
    };
    for (const button_kind &b : kButtons) {
        if (strcmp(kind, b.name)) continue;
        int found = -1;
        for (uint32_t i = 0; i < s->button_count; i++)
            if (s->buttons[i].button == b.button && s->buttons[i].release_type == b.release_type)
                found = static_cast<int>(i);
        // The press type is the release type less one, as 26 gives 25. A repeated press is posted
        // again but recorded once, and a release is posted even when no press was recorded.
        if (b.down) {
            if (found < 0 && s->button_count >= MW_HELD_BUTTONS) {
                note_untracked(s, "button");
                return;
            }
            mw_input_post_mouse_button(s, b.release_type - 1, b.button);
            if (found < 0) s->buttons[s->button_count++] = {b.button, b.release_type};
        } else {
            mw_input_post_mouse_button(s, b.release_type, b.button);
            if (found >= 0) s->buttons[found] = s->buttons[--s->button_count];
        }
        return;
    }
    if (!strcmp(kind, "scroll")) {
        double x = 0, y = 0;
        number(payload, len, "\"scrollX\"", &x);
        number(payload, len, "\"scrollY\"", &y);
        post_scroll(s, clamp_int(x), clamp_int(y));
        return;
    }
    if (!strcmp(kind, "modifierSync") || !strcmp(kind, "modifierState")) {
        uint64_t t = now(s);
        // These messages carry the state of all four modifiers, so a flag that reads as false lets
        // its key go if it was held.
        modifier_to(s, 56, flag(payload, len, "\"shift\""), t);
        modifier_to(s, 59, flag(payload, len, "\"control\""), t);
        modifier_to(s, 58, flag(payload, len, "\"option\""), t);
        modifier_to(s, 55, flag(payload, len, "\"command\""), t);
        return;
    }
    if (!strcmp(kind, "keyDown") || !strcmp(kind, "keyUp")) {
        // The range keeps the code within the 16 bits of the table entry, so later find_key calls
        // can match it.
        if (!number(payload, len, "\"keyCode\"", &v) || v < 0 || v > 65535) return;
        int code = static_cast<int>(v);
        int i = find_key(s, code);
        // The fourth letter tells keyDown from keyUp. A repeated keyDown refreshes the time stamp
        // and is posted as another press; a keyUp is posted even if the sweep has already removed
        // the entry.
        if (kind[3] == 'D') {
            if (i >= 0) {
                s->keys[i].repeats++;
                s->keys[i].last_ms = now(s);
            } else if (s->key_count < MW_HELD_KEYS) {
                s->keys[s->key_count++] = {static_cast<uint16_t>(code), 0, now(s)};
            } else {
                note_untracked(s, "key");
                return;
            }
            post_key(s, code, true);
        } else {
            if (i >= 0) remove_key(s, i);
            post_key(s, code, false);
        }
    }
}

void mw_input_post_key_with_flags(mw_input_post *s, int mac_code, bool down, uint64_t flags) {
    static constexpr struct {
        uint64_t flag;
        int code;
    } kMods[] = {{0x100000, 55}, {0x20000, 56}, {0x80000, 58}, {0x40000, 59}};
    // Marks the modifiers changed here, so that only those are put back, in reverse order. None of
    // these posts enters the held table. With Shift held and flags 0x100000 the order is Command
    // down, Shift up, the key, Shift down, Command up.
    bool changed[4] = {};
    for (int i = 0; i < 4; i++) {
        bool want = (flags & kMods[i].flag) != 0;
        bool held = find_key(s, kMods[i].code) >= 0;
        if (want == held) continue;
        changed[i] = true;
        post_key(s, kMods[i].code, want);
    }
    post_key(s, mac_code, down);
    for (int i = 3; i >= 0; i--)
        if (changed[i]) post_key(s, kMods[i].code, (flags & kMods[i].flag) == 0);
}

bool mw_input_mode_admits(const mw_input_post *s, bool watch_switch) {
    if (!watch_switch) return true;
    return s->lease.active && !strcmp(s->control_mode, "senderMaster");
}

void mw_input_from_sender_gated(mw_input_post *s, const uint8_t *payload, size_t len) {
    if (watch_switch_on() && !s->lease.active) {
        mw_input_log("[input] dropped input event outside active watch lease\n");
        return;
    }
    mw_input_from_sender(s, payload, len);
}

void mw_input_release_held(mw_input_post *s) {
    if (!s) return;
    if (s->trackpad_restore) s->trackpad_restore(s->trackpad_ctx);
    // The next sender may start its numbering anywhere, so its first seq has to be accepted.
    s->seq_seen = false;
    s->last_seq = 0;
    // What was carried belongs to the input that is let go now.
    s->owed_move = false;
    // This must come before the loops, whose posts would otherwise send the carried movement and
    // count the wheel lines as dropped.
    s->owed_dx = s->owed_dy = 0;
    s->owed_lines_x = s->owed_lines_y = 0;
    while (s->button_count) {
        const mw_held_button b = s->buttons[--s->button_count];
        mw_input_log("[input] synthetic mouse-up on reset button=%u\n",
                     static_cast<unsigned>(b.button));
        mw_input_post_mouse_button(s, b.release_type, b.button);
    }
    while (s->key_count) post_key(s, s->keys[--s->key_count].code, false);
}

void mw_input_post_pass(mw_input_post *s) {
    if (!s) return;
    // The reset comes first so that carried input can use the new budget. A carried movement takes
    // 1 of the 200, which leaves room for 99 wheel lines.
    s->pass_posts = 0;
    flush_move(s);
    post_owed_lines(s);
}

void mw_input_key_timeout_sweep(mw_input_post *s, uint64_t now_ms, uint64_t timeout_ms) {
    bool exempt_modifiers = s->lease.active || s->visit_active || s->prompt_active;
    for (uint32_t i = 0; i < s->key_count;) {
        mw_held_key &k = s->keys[i];
        bool modifier = k.code == 54 || k.code == 55 || k.code == 56 || (k.code >= 58 && k.code <= 62);
        // A key stamped 5000 with a timeout of 1000 is kept at 5999 and let go at 6000. After a
        // removal i stays put, because the last entry has moved into its place.
        if ((exempt_modifiers && modifier) || k.last_ms + timeout_ms > now_ms) {
            i++;
            continue;
        }
        mw_input_log("[input] synthetic key-up timeout dispatch\n");
        // k refers to the slot that remove_key overwrites, so the code is copied first.
        int code = k.code;
        remove_key(s, static_cast<int>(i));
        post_key(s, code, false);
    }
}

uint64_t mw_input_post_now_ms(const mw_input_post *s) {
    if (s->now_ms) return s->now_ms();
    uint64_t ms = static_cast<uint64_t>(mw_clock_now_ns(s->clock) / MW_NS_PER_MS);
    // Only the clock path lifts 0 to 1; a value from the now_ms hook is returned as it is.
    return ms ? ms : 1;
}

void mw_input_key_timeout_tick(mw_input_post *s, uint64_t now_ms) {
    mw_input_key_timeout_sweep(s, now_ms, MW_KEY_UP_TIMEOUT_MS);
}

bool mw_input_key_held(const mw_input_post *s, int mac_code) { return find_key(s, mac_code) >= 0; }

void mw_input_set_watch_lease(mw_input_post *s, const mw_watch_lease *lease) {
    // An active lease replaces the current one without letting anything go. A null or inactive one
    // ends it, and its session and generation are kept so that mw_input_control_mode can refuse a
    // stale claim.
    if (lease && lease->active) {
        s->lease = *lease;
        return;
    }
    bool was = s->lease.active;
    if (was) {
        s->ended_session = s->lease.session;
        s->ended_generation = s->lease.generation;
    }
    s->lease = {};
    if (was) mw_input_release_held(s);
}

void mw_input_end_watch_lease(mw_input_post *s) {
    if (!s) return;
    if (s->lease.active) {
        s->ended_session = s->lease.session;
        s->ended_generation = s->lease.generation;
    }
    s->lease = {};
    // Unlike mw_input_set_watch_lease, this lets held input go even when no lease was active.
    mw_input_release_held(s);
}

bool mw_input_control_mode(mw_input_post *s, const uint8_t *payload, size_t len,
                           bool watch_switch) {
    const char *t = text_of(payload);
    char mode[32];
    mw_json_get_string(t, len, "\"mode\"", mode, sizeof mode);
    if (!mode[0]) snprintf(mode, sizeof mode, "off");
    if (watch_switch && !strcmp(mode, "senderMaster")) {
        double tok = 0, ses = 0, gen = 0;
        bool has = number(payload, len, "\"watchToken\"", &tok) &&
                   number(payload, len, "\"watchSession\"", &ses) &&
                   number(payload, len, "\"watchGeneration\"", &gen);
        bool well = has && tok > 0 && ses > 0;
        // A negative double has no defined conversion to an unsigned type, so anything not above
        // zero becomes 0.
        auto T = static_cast<uint64_t>(tok > 0 ? tok : 0);
        auto S = static_cast<uint64_t>(ses > 0 ? ses : 0);
        bool conflict = false;
        // With no lease, a claim opens one unless it is stale: after session 7 ended at generation
        // 3, another claim for 7 at generation 3 turns the mode to off, while generation 4 is
        // accepted.
        if (well && !s->lease.active) {
            if (gen <= 0) snprintf(mode, sizeof mode, "off");
            else if (S == s->ended_session && static_cast<uint64_t>(gen) <= s->ended_generation)
                snprintf(mode, sizeof mode, "off");
            else s->lease = {S, static_cast<uint64_t>(gen), T, true};
        } else if (well) {
            // An active lease accepts the same session and token with an equal or higher
            // generation; anything else is a conflict.
            if (gen > 0 && S == s->lease.session && T == s->lease.token &&
                static_cast<uint64_t>(gen) >= s->lease.generation)
                s->lease.generation = static_cast<uint64_t>(gen);
            else conflict = true;
        } else if (!s->lease.active) {
            snprintf(mode, sizeof mode, "off");
        } else {
            conflict = true;
        }
        // A conflict returns before any field changes, so the running lease, the mode and the held
        // input stay as they are.
        if (conflict) {
            mw_input_log("[input] rejected conflicting watch lease claim\n");
            return false;
        }
    }
    snprintf(s->control_mode, sizeof s->control_mode, "%s", mode);
    // mode_out is a plain pointer, so the bound is taken from control_mode and the buffer must
    // hold 32 bytes.
    if (s->mode_out) snprintf(s->mode_out, sizeof s->control_mode, "%s", mode);
    if (watch_switch && strcmp(mode, "senderMaster")) {
        if (s->lease.active) mw_input_end_watch_lease(s);
        else s->lease = {};
    }
    double n = 0;
    if (number(payload, len, "\"receivers\"", &n) ||
        number(payload, len, "\"connectedReceivers\"", &n) ||
        number(payload, len, "\"receiverCount\"", &n))
        s->receivers = static_cast<int>(n);
    char key[32];
    mw_json_get_string(t, len, "\"desktopSwipeKey\"", key, sizeof key);
    snprintf(s->swipe_key, sizeof s->swipe_key, "%s", key[0] ? key : "option");
    mw_input_log("[input] control mode updated to %s\n", mw_log_escaped(s->control_mode).text);
    // Every accepted message with a mode other than receiverMaster, senderMaster included, lets
    // held input go and puts the trackpad back.
    if (strcmp(s->control_mode, "receiverMaster")) {
        mw_input_release_held(s);
    } else {
        mw_trackpad_choices c{};
        bool sync = false;
        mw_trackpad_sync_parse(payload, len, &c, &sync);
        if (sync && s->trackpad_apply) s->trackpad_apply(s->trackpad_ctx, &c);
        else if (!sync && s->trackpad_restore) s->trackpad_restore(s->trackpad_ctx);
    }
    // The hook runs last, once the mode, the lease and the held input are settled.
    if (s->mode_changed) s->mode_changed(s->mode_ctx);
    return true;
}
