/*
 * Runs a desktop visit as a state machine that carries out nothing itself: mw_visit_on_packet and
 * mw_visit_tick clear the action set, then fill in what the caller is to do and answer. A request
 * starts the visit, ticks notice when the picture leaves the front, an end message asks for it
 * back, and ticks close the visit when it returns or time runs out. Packets come in through
 * mw_visit_read_packet and answers are packed by mw_visit_check; both apply the same validity
 * rules.
 */
#include "receiver/input/visit.h"

namespace {

uint64_t token_of(const uint8_t *p) {
    uint64_t t = 0;
    for (int i = 0; i < 8; i++)
        t = (t << 8) | p[4 + i];
    return t;
}

bool valid(const mw_visit_message &m) {
    if (m.token == 0) return false;
    if (m.direction == 0) {
        if (m.state == 1) return (m.side == 1 || m.side == 2) && m.detail <= 2;
        if (m.state == 2) return m.side == 0 && m.detail == 0;
        return false;
    }
    if (m.direction != 1 || m.side != 0) return false;
    switch (m.state) {
    case 1:
    case 2:
        return m.detail == 0;
    case 3:
        return m.detail >= 1 && m.detail <= 4;
    case 4:
        return m.detail <= 1;
    default:
        return false;
    }
}

void answer(mw_visit_actions *a, uint8_t state, uint8_t reason, uint64_t token) {
    a->answer = true;
    a->answer_state = state;
    a->answer_reason = reason;
    a->answer_token = token;
}

// Wipes the token too, so the answer has to be filled in before this is called.
void end_visit(mw_visit_actions *a, mw_visit *v) {
    mw_visit_init(v);
    a->ended = true;
}

} // namespace

int mw_visit_read_packet(int direction, const uint8_t *p, size_t len, mw_visit_message *out) {
    if (!p || !out || len != MW_VISIT_MESSAGE || p[0] != 1) return -1;
    mw_visit_message m{direction, p[1], p[2], p[3], token_of(p)};
    if (!valid(m)) return -1;
    *out = m;
    return 0;
}

int mw_visit_check(const mw_visit_message *m, uint8_t out[MW_VISIT_MESSAGE]) {
    if (!m || m->direction != 1 || !valid(*m)) return -1;
    out[0] = 1;
    out[1] = m->state;
    out[2] = m->side;
    out[3] = m->detail;
    for (int i = 0; i < 8; i++)
        out[4 + i] = static_cast<uint8_t>(m->token >> (56 - 8 * i));
    return 0;
}

void mw_visit_init(mw_visit *v) {
    if (v) *v = mw_visit{};
}

void mw_visit_on_packet(mw_visit_actions *a, mw_visit *v, const mw_visit_message *m,
                        uint64_t now_ms, int refusal) {
    *a = mw_visit_actions{};
    if (!v || !m || m->direction != 0) return;
    if (m->state == 1) {
        if (v->state != MW_VISIT_NONE) {
            // A repeat of the running request is ignored, while another token is told 3 (busy) and
            // the running visit goes on.
            if (m->token != v->token) answer(a, 3, 3, m->token);
            return;
        }
        if (refusal) {
            answer(a, 3, static_cast<uint8_t>(refusal), m->token);
            return;
        }
        *v = mw_visit{MW_VISIT_REQUESTED, m->token, m->side, m->detail, now_ms, -1, false};
        a->started = true;
        a->space_switch = m->side;
        return;
    }
    // The end is taken once, from either earlier state. since_ms restarts here so that the hint
    // and the timeout count from the end message.
    if (m->state == 2 && m->token == v->token &&
        (v->state == MW_VISIT_REQUESTED || v->state == MW_VISIT_VISITING)) {
        v->state = MW_VISIT_RETURNING;
        v->since_ms = now_ms;
        v->hint_given = false;
        a->bring_back = true;
        a->picture_back = true;
    }
}

void mw_visit_tick(mw_visit_actions *a, mw_visit *v, uint64_t now_ms, bool picture_in_front,
                   bool swipe_key_held) {
    *a = mw_visit_actions{};
    if (!v) return;
    // A clock that reads earlier than since_ms gives age 0 instead of a huge unsigned difference
    // that would time out at once.
    uint64_t age = now_ms >= v->since_ms ? now_ms - v->since_ms : 0;
    switch (v->state) {
    case MW_VISIT_REQUESTED:
        if (!picture_in_front) {
            v->state = MW_VISIT_VISITING;
            v->since_ms = now_ms;
            answer(a, 1, 0, v->token);
        } else if (age >= MW_VISIT_TIMEOUT_MS) {
            answer(a, 3, 2, v->token);
            end_visit(a, v);
        }
        return;
    case MW_VISIT_VISITING:
        if (picture_in_front) {
            a->picture_back = true;
            answer(a, 2, 0, v->token);
            end_visit(a, v);
        } else if (v->swipe_reported != (swipe_key_held ? 1 : 0)) {
            // swipe_reported starts at -1, so the first look reports the key either way; later
            // ones report changes.
            v->swipe_reported = swipe_key_held ? 1 : 0;
            answer(a, 4, static_cast<uint8_t>(v->swipe_reported), v->token);
        }
        return;
    case MW_VISIT_RETURNING:
        if (picture_in_front) {
            answer(a, 2, 0, v->token);
            end_visit(a, v);
        } else if (age >= MW_VISIT_TIMEOUT_MS) {
            answer(a, 3, 2, v->token);
            end_visit(a, v);
        } else if (age >= MW_VISIT_HINT_MS && !v->hint_given) {
            // A return still pending after 700 ms gets one nudge the opposite way: a visit that
            // went left (side 1) asks for a switch right (2).
            v->hint_given = true;
            a->space_switch = v->side == 1 ? 2 : 1;
        }
        return;
    default:
        return;
    }
}

bool mw_visit_active(const mw_visit *v) {
    return v && v->state == MW_VISIT_VISITING;
}
