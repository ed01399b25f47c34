// The receiver's main loop: one pass services the display's events, the session (read within
// the drain budget, watchdogs, or accept), the periodic steps and the once-a-second block, then
// waits in the way that keeps a streaming picture prompt and an idle receiver cheap. Every time
// comes from one clock source (virtual in tests). Main thread only.
#pragma once

#include "platform/clock/clock.h"
#include "platform/dispatch/main_queue.h"
#include "receiver/program/loop_reports.h"
#include "receiver/program/loop_upkeep.h"
#include "receiver/program/loop_wait.h"
#include "receiver/program/prompt_relay_step.h"
#include "receiver/session/receiver.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#define MW_READ_SLICE_SECURE 1048576u // once the session is secure
#define MW_READ_SLICE_PLAIN 4096u     // before: nothing unauthenticated makes us buffer much
#define MW_DRAIN_BUDGET_DEFAULT_MS 8

// What the loop asks of the window system and of the pieces that run beside it. Absent members
// do nothing (no display: never quit, a wait is a plain sleep).
struct mw_loop_ops {
    // Opens a fresh pool for the pass's temporary objects (nothing to do where there are none).
    void (*renew_pool)(void *ctx);
    // Pumps the display's events; true when quit was asked (window closed, Esc held).
    bool (*poll_events)(void *ctx);
    // Lets the system's own event sources run once without waiting.
    void (*run_loop_once)(void *ctx);
    // One pass of the window layer: the longest the loop may wait afterwards in ms, -1 no bound.
    int (*layer_pump)(void *ctx);
    // Waits for a display event (or the socket reader's wake) at most ms.
    void (*wait_event)(void *ctx, int ms);
    // Sleeps ms (tests move their virtual clock here).
    void (*sleep_ms)(void *ctx, int ms);
    // Polls the session socket or the reader's wake descriptor, with the self-pipe; the result
    // of mw_wait_socket_or_pipe. Null: the real poll.
    int (*poll_socket)(void *ctx, int fd, int pipe_fd, int ms);
    // One pass of the pairing card's own input (the terminal card reads its lines here).
    void (*card_tick)(void *ctx);
    // The windows' per-pass tick and the standby drawing: the wait the drawing asks for.
    int (*draw_standby)(void *ctx);
    // Extra light steps every 500 ms with the session past its handshake (the warmth step).
    void (*light_report)(void *ctx, mw_receiver *r);
    void *ctx;
};

struct mw_loop {
    mw_receiver *r = nullptr;
    mw_loop_ops ops{};
    const mw_clock *clock = nullptr; // null: the record's clock (see mw_loop_clock)
    const std::atomic<int> *quit = nullptr;
    // Run in the pass's run-loop step; caps the pass's wait by its next due item. Null: none.
    mw_main_queue *main_queue = nullptr;

    int drain_budget_ms = MW_DRAIN_BUDGET_DEFAULT_MS;
    bool socket_poll = true;
    bool rest_wait_input_wake = false;
    int self_pipe[2] = {-1, -1};

    // Per pass.
    uint64_t passes = 0;
    uint64_t pass_start_us = 0;
    bool busy_pass = false;
    int requested_wait_ms = 0;
    int layer_wait_ms = -1; // the window layer's bound on the pass's wait, -1 none
    mw_wait_plan last_wait{MW_WAIT_NONE, 0};

    // Periodic marks (0: runs in the first pass that reaches it).
    uint64_t stats_mark = 0;
    uint64_t light_mark = 0;
    uint64_t ribbon_mark = 0;
    uint64_t frames_at_stats = 0;
    int last_socket_poll_logged = -1;
    mw_loop_upkeep upkeep{}; // the once-a-second block's settings

    // What the loop sends unasked and what it sent last.
    mw_reports reports{};
    mw_prompt_relay_pass prompt_relay{};
};

// The loop's clock: its own when set, else the record's, else the real monotonic clock.
const mw_clock *mw_loop_clock(const mw_loop *l);
// Now on the loop's clock.
uint64_t mw_loop_now_ms(const mw_loop *l);
uint64_t mw_loop_now_us(const mw_loop *l);

// Reads within the budget (ms, 0 no limit): 1 bytes were taken, 0 none waited, -1 the
// connection ended or failed. Before the session is secure each slice is at most 4 KiB and the
// first unfinished packet is judged by its header after each framing.
int mw_main_read_socket(mw_receiver *r, int budget_ms, const mw_clock *clock);

// One pass; false when the loop must end (quit asked by the display or the quit flag).
bool mw_main_loop_pass(mw_loop *l);
// Passes until quit.
void mw_main_loop_run(mw_loop *l);
