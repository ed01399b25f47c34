// The pairing card: a floating card above everything, the full-screen picture included, that
// shows the six-character code and the Mac's name with Confirm and Cancel, the two-minute wait
// after the user opened pairing here, and then the outcome. One record per process, driven by
// the core on the main thread; the card hands Confirm, Cancel and Pair a Mac back through hooks.
// Without a window layer the state machine runs alone (nothing is drawn).
#pragma once

#include "platform/clock/clock.h"
#include "platform/ui/application.h"
#include "platform/ui/event.h"

#include <cstdint>
#include <string>

// The card's events; the numbers are also the buttons' tags.
enum : int {
    MW_PAIRCARD_SHOW_CODE = 0,
    MW_PAIRCARD_CONFIRM = 1,
    MW_PAIRCARD_CANCEL = 2,
    MW_PAIRCARD_ENDED_CANCELLED = 3,
    MW_PAIRCARD_PAIRED = 4,
    MW_PAIRCARD_ENDED_FAILED = 5,
    MW_PAIRCARD_TICK = 6,
    MW_PAIRCARD_DISMISS = 7,
    MW_PAIRCARD_WAITING = 8,
    MW_PAIRCARD_ENDED_SAVE_FAILED = 9,
};

// States: 0 hidden, 1 code, 2 ended, 3 waiting. Ended reasons: 0 expired, 1 cancelled, 2 failed,
// 3 save failed.
enum : int {
    MW_PAIRCARD_HIDDEN = 0,
    MW_PAIRCARD_CODE = 1,
    MW_PAIRCARD_ENDED = 2,
    MW_PAIRCARD_WAIT = 3
};

void mw_pair_card_show_code(const char *mac_name, const char *code);
void mw_pair_card_signal(int event);
// 0 expired, 1 cancelled, 3 save failed, anything else failed.
void mw_pair_card_end(int outcome);
void mw_pair_card_tick(void);
void mw_pair_card_tick_at(uint64_t uptime_ms);
void mw_pair_card_wait(void);
void mw_pair_card_wake(void);
void mw_pair_card_settle(void);
// Queues the settle for the next pass of the main loop; safe from any thread.
void mw_pair_card_settle_async(void);
bool mw_pair_card_active(void);
int mw_pair_card_shown(void); // any thread
bool mw_pair_card_waiting(void);

void mw_pair_card_set_answers(void (*confirm)(void), void (*cancel)(void));
void mw_pair_card_set_quiet(int (*quiet)(void));
// The pair action gets the triggering event (may be null).
void mw_pair_card_set_pair_action(int (*allowed)(void), void (*action)(const mw::ui::Event *));
bool mw_pair_card_pairing_offered(void);
bool mw_pair_card_can_pair(void);
bool mw_pair_card_pair_a_mac(const mw::ui::Event *event);

// The window layer's application the card lives on (null: none); installs the P monitor when a
// pair action is set. The layer must outlive its use or be detached first.
void mw_pair_card_use_app(mw::ui::Application *app);
// The clock of the uptime (null: the real monotonic clock).
void mw_pair_card_set_clock(const mw_clock *clock);
// Runs a settle queued from another thread (the loop calls it each pass).
void mw_pair_card_run_queued(void);

// What the card holds, for tests and the look tool.
struct mw_pair_card_look {
    int state;
    int end_reason;
    bool confirmed;
    bool closing;
    bool paired_look;
    bool confirm_dimmed;
    uint32_t generation;
    char code[7];
    std::string title, body; // as drawn (as they would be, without a panel)
};
mw_pair_card_look mw_pair_card_peek(void);
// The panel (null before the first show).
mw::ui::Window *mw_pair_card_panel(void);
// Forgets everything: state, hooks, views and the monitor (tests).
void mw_pair_card_reset_all(void);
