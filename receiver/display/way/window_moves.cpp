/*
 * Turns move notes into work on the cover and the hold. A "will" note stamps the start, takes the
 * hold and marks the cover as moving; a "did" note clears the stamp, records which way the window
 * went and queues the hold's return. Each accepted note raises the generation, which is how a
 * queued give-back learns that it was overtaken. The queued job keeps a plain pointer to the
 * struct, so stop must run before the struct is freed.
 */
#include "receiver/display/way/window_moves.h"

#include "platform/clock/clock.h"
#include "receiver/display/monitor/move_hold.h"

#include <cstdlib>

namespace {

// The hold goes back after a move ends, unless another note came meanwhile.
void give_back_unless_moved(mw_window_moves *m, uint64_t generation) {
    // Say an entry's end is note 2 and an exit starts 100 ms later as note 3: the job queued with
    // 2 finds 3 and leaves the hold to the new move.
    if (m->generation != generation) return;
    if (m->cover) mw_light_note(m->cover, "the display given back");
    if (m->hold.give_back)
        m->hold.give_back(m->hold.ctx, "macOS's move is over", MW_MOVE_GIVE_BACK_FADE_S);
}

} // namespace

void mw_window_moves_init(mw_window_moves *m, mw_light_backdrop *cover, mw_main_queue *queue,
                          const mw_way_hold_ops *hold) {
    if (!m) return;
    *m = mw_window_moves{};
    m->cover = cover;
    m->queue = queue;
    if (hold) m->hold = *hold;
    m->alive = std::make_shared<int>(0);
}

void mw_window_moves_stop(mw_window_moves *m) {
    if (m) m->alive.reset();
}

double mw_window_moves_now(const mw_window_moves *m) {
    const int64_t ns = m && m->queue ? mw_main_queue_now_ns(m->queue) : mw_clock_monotonic_ns();
    return static_cast<double>(ns) / 1e9;
}

void mw_window_watch_moves(mw_window_moves *m, const void *window, int full) {
    // The same window changes nothing here, so calling this at every look does not wipe out a
    // running move.
    if (!m || !window || m->watched == window) return;
    m->watched = window;
    m->started_at = 0;
    m->full = full ? 1 : 0;
}

void mw_window_move_note(mw_window_moves *m, int note) {
    if (!m || note < MW_MOVE_WILL_ENTER || note > MW_MOVE_DID_EXIT) return;
    const bool enter = note == MW_MOVE_WILL_ENTER || note == MW_MOVE_DID_ENTER;
    const bool will = note == MW_MOVE_WILL_ENTER || note == MW_MOVE_WILL_EXIT;
    mw_light_backdrop *cover = m->cover;
    m->generation++;
    if (will) {
        // A zero start means "no move", so a move at the clock's very start counts from 1 ns.
        const double now = mw_window_moves_now(m);
        m->started_at = now > 0 ? now : 1e-9;
        // Without a cover the move is still timed, but no hold is taken.
        if (!cover) return;
        mw_light_note(cover, enter ? "macOS starts its move into the Space"
                                   : "macOS starts its move out of the Space");
        uint32_t colour = 0;
        // The hold is shown in the cover's colour, so it is not taken when the cover reports none.
        if (mw_light_backdrop_colour(cover, &colour) && m->hold.take)
            m->hold.take(m->hold.ctx, colour,
                         enter ? "macOS moves the window into its Space"
                               : "macOS moves the window out of its Space");
        mw_light_set_moving(cover, 1);
        if (mw_move_notes_enabled()) mw_light_move_watch(cover, 1);
        return;
    }
    m->started_at = 0;
    m->full = enter ? 1 : 0;
    if (cover) {
        mw_light_move_watch(cover, 0);
        mw_light_set_moving(cover, 0);
        mw_light_space_check(cover, enter ? "after the move into the Space"
                                          : "after the move out of the Space");
        mw_light_note(cover, enter ? "macOS ended its move into the Space"
                                   : "macOS ended its move out of the Space");
    }
    // Taken after the increment above, so it is this note's own number.
    const uint64_t generation = m->generation;
    // With no token, the weak pointer would be expired from the start and the queued job would do
    // nothing.
    if (!m->alive) m->alive = std::make_shared<int>(0);
    const std::weak_ptr<int> alive = m->alive;
    // Without a queue, or when it refuses the job, the hold goes back at once; otherwise it would
    // never go back.
    if (!m->queue || mw_main_queue_after(m->queue, static_cast<int64_t>(MW_MOVE_GIVE_BACK_S * 1e9),
                                         [m, generation, alive] {
                                             // The token is tested before m is touched, since m
                                             // may be gone by then.
                                             if (!alive.expired())
                                                 give_back_unless_moved(m, generation);
                                         }) != 0)
        give_back_unless_moved(m, generation);
}

int mw_window_moving(const mw_window_moves *m, const void *window) {
    if (!m || !window || m->watched != window || m->started_at <= 0) return 0;
    // A move begun at 10.0 s counts as running until 13.0 s, so one whose end is never seen cannot
    // block callers for good. The start stays set, so a late end can still be noted.
    return mw_window_moves_now(m) - m->started_at < MW_MOVE_RUNS_S ? 1 : 0;
}
