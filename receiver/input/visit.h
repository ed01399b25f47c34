// The desktop visit: the Mac asks this machine to switch its desktop away from the picture for
// a while, posts its input here meanwhile, and ends the visit to have the picture back. Two
// fixed 12-byte messages (the Mac's control, this machine's answer), the visit's state machine
// with its timers, and the actions it asks of the core. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_VISIT_MESSAGE 12
#define MW_VISIT_TIMEOUT_MS 1500
#define MW_VISIT_HINT_MS 700

enum mw_visit_state : int {
    MW_VISIT_NONE = 0,
    MW_VISIT_REQUESTED = 1,
    MW_VISIT_VISITING = 2,
    MW_VISIT_RETURNING = 3,
};

struct mw_visit_message {
    int direction; // 0 from the Mac, 1 this machine's answer
    uint8_t state, side, detail;
    uint64_t token;
};

struct mw_visit {
    int state = MW_VISIT_NONE;
    uint64_t token = 0;
    int side = 0, detail = 0;
    uint64_t since_ms = 0;
    int swipe_reported = -1;
    bool hint_given = false;
};

struct mw_visit_actions {
    int space_switch; // 0 none, 1 left, 2 right
    bool bring_back, started, ended, picture_back;
    bool answer;
    uint8_t answer_state, answer_reason;
    uint64_t answer_token;
};

// 0 when the message is valid in its direction, -1 otherwise.
int mw_visit_read_packet(int direction, const uint8_t *payload, size_t len, mw_visit_message *out);
// Packs a valid answer; -1 when it is not one (nothing is sent then).
int mw_visit_check(const mw_visit_message *m, uint8_t out[MW_VISIT_MESSAGE]);
void mw_visit_init(mw_visit *v);
// refusal: 0, or the reason a request is refused (1 no Accessibility, 3 busy).
void mw_visit_on_packet(mw_visit_actions *a, mw_visit *v, const mw_visit_message *m,
                        uint64_t now_ms, int refusal);
void mw_visit_tick(mw_visit_actions *a, mw_visit *v, uint64_t now_ms, bool picture_in_front,
                   bool swipe_key_held);
bool mw_visit_active(const mw_visit *v);
