// The picture window's moves into and out of full screen, as the way and the cover see them:
// "will enter/exit" when the receiver asks for the switch, "did enter/exit" when the window is
// found settled. A move that has begun notes the cover, takes the move hold in the cover's
// colour and tells the cover it stands alone; its end checks the cover's place and, 250 ms
// later unless another move came, gives the hold back. Main thread; time is the cover's queue.
#pragma once

#include "platform/dispatch/main_queue.h"
#include "receiver/display/light/light_backdrop.h"

#include <cstdint>
#include <memory>

// The move hold, held elsewhere; a null member does nothing (take answers 0).
struct mw_way_hold_ops {
    int (*take)(void *ctx, uint32_t colour, const char *text);
    void (*give_back)(void *ctx, const char *reason, double seconds);
    void (*check)(void *ctx);
    void *ctx;
};

enum {
    MW_MOVE_WILL_ENTER = 0,
    MW_MOVE_DID_ENTER = 1,
    MW_MOVE_WILL_EXIT = 2,
    MW_MOVE_DID_EXIT = 3,
};

#define MW_MOVE_RUNS_S 3.0
#define MW_MOVE_GIVE_BACK_S 0.25
#define MW_MOVE_GIVE_BACK_FADE_S 0.12 // the give-back's fade

struct mw_window_moves {
    const void *watched; // the window whose moves are noted
    double started_at;   // media seconds; 0 when no move runs
    uint64_t generation; // counts every note; a delayed give-back overtaken by one does nothing
    int full;            // settled in full screen: the last move that ended went in
    mw_light_backdrop *cover;
    mw_main_queue *queue; // the cover's
    mw_way_hold_ops hold;
    // Shared with the delayed give-back, which does nothing once this is gone (stop, or the
    // struct freed), so a give-back queued by a destroyed window never reaches it.
    std::shared_ptr<int> alive;
};

void mw_window_moves_init(mw_window_moves *m, mw_light_backdrop *cover, mw_main_queue *queue,
                          const mw_way_hold_ops *hold);
// Cancels any delayed give-back; the owner calls it before the struct goes.
void mw_window_moves_stop(mw_window_moves *m);
// Watches this window from now on; another window starts over, settled as full says.
void mw_window_watch_moves(mw_window_moves *m, const void *window, int full);
// One of the four notes (MW_MOVE_*).
void mw_window_move_note(mw_window_moves *m, int note);
// The window is the watched one and a move into or out of full screen began less than 3 s ago.
int mw_window_moving(const mw_window_moves *m, const void *window);
// The moves' clock: the cover's queue, else the monotonic clock (seconds).
double mw_window_moves_now(const mw_window_moves *m);
