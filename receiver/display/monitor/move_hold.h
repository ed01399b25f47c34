// The move hold: while the window manager moves the picture window into or out of full screen,
// the whole screen is held in the cover's colour, and given back when the move is over: 250 ms
// after its end, or at the latest 4 s after the hold began (5.5 s when moves keep extending it),
// inside a 6 s reservation that ends the hold by itself even when the main loop stalls.
//
// The system is reached through six operations. The system's own: the screen layer's fade
// window (shown and taken away at once, synced before the calls return; fades over time are
// logged, not shown), the monotonic clock, the switch below and the main queue for the checks.
// Main thread only.
#pragma once

#include <cstdint>

struct mw_main_queue;

struct mw_move_hold_ops {
    // A reservation of the screen for that long: 1 with its token, 0 when refused.
    int (*reserve)(void *ctx, double seconds, uint64_t *token);
    // To solid (1): the screen in the colour (0xRRGGBB) when the call returns; back (0): the
    // screen shown again, over `seconds`. 1, or 0 when refused.
    int (*fade)(void *ctx, uint64_t token, int to_solid, uint32_t colour, double seconds);
    void (*release)(void *ctx, uint64_t token);
    double (*now)(void *ctx); // monotonic seconds
    int (*enabled)(void *ctx);
    // mw_move_hold_check on the main queue after that many seconds.
    void (*schedule)(void *ctx, double seconds);
    void *ctx;
};

// Installs ops (copied; a test's); null puts the system's back.
void mw_move_hold_use(const mw_move_hold_ops *ops);
// The main queue the system's checks run on (null: none run; the reservation still ends the
// hold). Set back to null before the queue goes.
void mw_move_hold_set_queue(mw_main_queue *queue);

// Holds the screen in the colour while `text` (logged; "macOS moves the window" when none). 1
// when held (or already holding: the deadline moves on), 0 when switched off or refused.
int mw_move_hold_take(uint32_t colour, const char *text);
// Gives the screen back over `seconds` (reason logged; "the move is over" when none). Nothing
// when not holding.
void mw_move_hold_give_back(const char *reason, double seconds);
// Gives the screen back once the hold's time is over (a move's end gives it back through the
// way's window moves).
void mw_move_hold_check(void);
int mw_move_hold_holding(void);

// MW_RECEIVER_MOVE_HOLD when set and not empty (on unless it starts with "0"), else the
// receiver's integer default "moveHold" (off only when present and 0); on by default.
int mw_move_hold_enabled(void);
// MW_RECEIVER_MOVE_NOTES likewise, else the default "moveNotes" (on when present and not 0);
// off by default.
int mw_move_notes_enabled(void);

// Forgets any hold without giving it back, and puts the system's ops back (a test's start).
void mw_move_hold_reset(void);
