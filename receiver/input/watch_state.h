// Watching on the iMac: the Mac hands a video over to this machine. The exchange runs over
// 16-byte watch messages (0x3C from the Mac, 0x3D back) through this state machine; every
// effect on the picture, the input, the control mode, the launcher and the wake helper's nap
// guard goes through the host's table. Only in watch mode (MW_WATCH_ON_IMAC exactly "1" at
// start-up), and only for a session whose hello said "watchOnIMac":1. Main thread only; times
// are monotonic ms.
#pragma once

#include <cstddef>
#include <cstdint>

enum mw_watch_phase : uint32_t {
    MW_WATCH_IDLE = 0,
    MW_WATCH_ASKED = 1,
    MW_WATCH_WAITING = 2,      // for the launcher's answer
    MW_WATCH_WATCHING = 3,
    MW_WATCH_HANDING_BACK = 4, // until a fresh picture with the hand-back count is shown
};

// Refusal codes (kind 5 from here).
enum : uint8_t {
    MW_WATCH_BUSY = 1,
    MW_WATCH_NO_INPUT = 2,
    MW_WATCH_NO_GUARD = 3,
    MW_WATCH_NOT_OPENED = 4,
    MW_WATCH_NOT_NOW = 5,
    MW_WATCH_TOO_LATE = 6,
};

#define MW_WATCH_GO_WINDOW_MS 5000
#define MW_WATCH_RESEND_MS 2000
#define MW_WATCH_MODE_BYTES 32

// The host's side; null members are skipped (a null send sends nothing, null answers are
// false, mode_get null reads as "off").
struct mw_watch_state_ops {
    void *ud;
    int (*send)(void *ud, const uint8_t msg[16]);
    bool (*input_allowed)(void *ud); // trusted to post input here
    bool (*guard_held)(void *ud);    // the nap guard is held and the wake helper echoed it
    // on: 0 held and echoed, 1 written and awaiting the echo, -1 failed; off: 0 or -1.
    int (*guard_set)(void *ud, bool on);
    bool (*prepare)(void *ud, uint64_t token, uint32_t service); // arms the launcher
    void (*begin)(void *ud);                                      // opens the video here
    void (*dismiss)(void *ud);                                    // withdraws the launcher
    void (*local_begin)(void *ud);
    void (*local_end)(void *ud);
    void (*mac_gone)(void *ud);
    void (*return_clear)(void *ud);
    void (*return_begin)(void *ud, uint64_t count);
    void (*return_on_shown)(void *ud, uint64_t count);
    void (*lease_release)(void *ud);
    void (*lease_set)(void *ud, int64_t session, uint32_t value, uint64_t token);
    void (*mode_set)(void *ud, const char *mode);
    const char *(*mode_get)(void *ud);
};

struct mw_watch_state {
    const mw_watch_state_ops *ops = nullptr;
    bool enabled = false, allowed = false;
    int64_t session_count = 0;
    uint32_t state = MW_WATCH_IDLE;
    uint64_t token = 0;
    uint32_t value = 0, service = 0;
    uint64_t deadline = 0, resend_at = 0;
    bool watching = false;   // local watching runs; outlives the session
    bool guard_held = false; // this machine wrote the nap guard and must release it
    bool go_waiting = false; // a timely go waits for the wake helper's echo
    bool mode_saved = false; // a go was taken: saved_mode is to be put back
    uint64_t hand_back_count = 0;
    char saved_mode[MW_WATCH_MODE_BYTES] = "off";
};

void mw_watch_init(mw_watch_state *s, bool watch_mode, const mw_watch_state_ops *ops);
// Start-up found its watch-local hold: watching goes on (and its guard, when still echoed).
void mw_watch_restore_watching(mw_watch_state *s, bool hold_present);
void mw_watch_set_allowed(mw_watch_state *s, int hello_value);
// ",\"watchOnIMac\":1" in watch mode, else nothing; its length, -1 when it does not fit.
int mw_watch_hello_field(bool enabled, char *buf, size_t size);

// ready: a connection is open and its sender hello was taken.
void mw_watch_on_packet(mw_watch_state *s, uint8_t type, const uint8_t *payload, size_t len,
                        bool ready, uint64_t now_ms);
void mw_watch_on_local_answer(mw_watch_state *s, bool yes, uint64_t now_ms);
void mw_watch_tick(mw_watch_state *s, uint64_t now_ms);
void mw_watch_on_fresh_picture(mw_watch_state *s, uint64_t count, uint64_t now_ms);
void mw_watch_sync_mode(mw_watch_state *s);
void mw_watch_end(mw_watch_state *s, uint64_t now_ms);
void mw_watch_reset(mw_watch_state *s);
void mw_watch_stop(mw_watch_state *s);
// A stream about to become active is not shown: watch mode, no exchange past its go, and the
// hold flag or watching set.
bool mw_watch_holds_picture(const mw_watch_state *s, bool hold);
