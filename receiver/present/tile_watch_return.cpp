/*
 * Keeps the picture view hidden during a return until a fresh frame has been presented, then
 * reveals it and tells the registered caller once. The order is begin, which arms a mark with a
 * token, then note_frame and on_shown with that same token, then repeated polls until the mark is
 * ready; clear abandons the whole thing. The mark and registration live in the presenter's way
 * state. The rest are separate rules that decide, from facts passed in, whether near copies and
 * kept screens can be offered.
 */
#include "receiver/present/tile_watch_return.h"

#include "receiver/base/time_stamp.h"
#include "receiver/present/tile_present.h"
#include "receiver/present/tile_way.h"

#include <mutex>

namespace {

constexpr uint64_t kFloor = 209715200ull; // 200 MiB of working set always left

// Records the state even without a window; the none table then stands in, so the call needs no
// check.
void set_view_hidden(mw_tile_presenter *p, bool hidden) {
    p->way.view_hidden = hidden;
    const mw_tile_window_ops *w = p->way.window ? p->way.window : mw_tile_window_ops_none();
    w->view_set_hidden(w->ctx, hidden ? 1 : 0);
}

void reset_watch_stats(mw_tile_presenter *p) {
    std::lock_guard<std::mutex> lock(p->stats_lock);
    p->stats.watched_claim = mw_tile_latency{};
}

void clear_registration(mw_tile_way &w) {
    w.return_token = 0;
    w.return_callback = nullptr;
    w.return_user = nullptr;
}

// Whether a frame has been made pending and not presented yet (the planner's flag).
bool present_pending(mw_tile_presenter *p) {
    if (!p->intake) return false;
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    return p->planned.planned != 0;
}

} // namespace

// Drops the registration without calling its callback, so a caller waiting for the picture hears
// nothing after this.
void mw_tile_watch_return_clear(mw_tile_presenter *p) {
    if (!p) return;
    if (p->way.sunset_running) mw_tile_sunset_over(p, 1);
    mw_tile_hand_over_clear(p, 0);
    set_view_hidden(p, true);
    mw_tile_window_update(p, 0);
    reset_watch_stats(p);
    mw_once_mark_reset(&p->way.return_mark);
    clear_registration(p->way);
}

// Showing goes on while the view stays hidden: presents happen only while showing, and poll
// returns early without it. An earlier registration is dropped, so on_shown must follow this call.
void mw_tile_watch_return_begin(mw_tile_presenter *p, uint64_t token) {
    if (!p) return;
    mw_tile_set_showing(p, true);
    p->way.woke_hidden = false;
    if (p->output) p->output->route_logged.store(false);
    set_view_hidden(p, true);
    {
        std::lock_guard<std::mutex> lock(p->cursor_lock);
        p->cursor_layer.hidden = true;
    }
    reset_watch_stats(p);
    mw_once_mark_arm(&p->way.return_mark, token);
    clear_registration(p->way);
}

// Stores the number of presents issued so far along with the frame, giving poll's later count
// something to be measured against.
void mw_tile_watch_return_note_frame(mw_tile_presenter *p, uint64_t token, int whole) {
    if (!p) return;
    mw_once_mark_set(&p->way.return_mark, token, whole, mw_tile_presents_issued(p));
}

// Returns -1 for token 0, a token other than the armed one, or a cancelled mark. Registering again
// before the picture is shown replaces the earlier callback.
int mw_tile_watch_return_on_shown(mw_tile_presenter *p, uint64_t token,
                                  mw_tile_watch_return_fn callback, void *user) {
    if (!p) return -1;
    const mw_once_mark &m = p->way.return_mark;
    if (token == 0 || m.id != token || m.cancelled) return -1;
    p->way.return_token = token;
    p->way.return_callback = callback;
    p->way.return_user = user;
    return 0;
}

void mw_tile_watch_return_poll(mw_tile_presenter *p) {
    if (!p || !p->way.return_token || !p->showing.load()) return;
    mw_tile_way &w = p->way;
    // present_pending releases pending_lock before the count is fetched; the counter belongs to
    // the statistics, whose stats_lock must be taken before pending_lock, not inside it.
    bool pending = present_pending(p);
    uint64_t issued = mw_tile_presents_issued(p);
    if (!mw_once_mark_ready(&w.return_mark, w.return_token, issued, pending ? 0 : 1)) return;
    // The registration is copied and cleared before the callback runs, so a callback that begins a
    // new return does not have its state wiped afterwards.
    uint64_t token = w.return_token;
    mw_tile_watch_return_fn callback = w.return_callback;
    void *user = w.return_user;
    clear_registration(w);
    set_view_hidden(p, false);
    mw_once_mark_cancel(&w.return_mark); // used: a second registration is refused
    fprintf(p->log, "[tile] %s watch return: fresh picture shown\n", mw_main_time_stamp());
    if (callback) callback(user, token);
}

// Residual rules near copies out in every case, while either warmth fact does so only outside the
// pool kinds. The log line appears once per process, however often the rule is asked.
int mw_tile_near_copies_rule(const mw_near_copies_facts *f, FILE *log) {
    static bool logged = false;
    bool on = f->scroll_copy == 1 && !f->residual_on &&
              (f->pool || (!f->warmth_on && !f->warmth_lut)) && f->support_file_present;
    if (on && !logged) {
        logged = true;
        fprintf(log ? log : stderr, "[tile] near copies advertised (support file near-copies)\n");
    }
    return on ? 1 : 0;
}

// Twelve bytes a pixel is three pictures of four bytes each. For 1920 x 1080 that is 24883200 +
// 209715200 = 234598400 bytes. Widening the width first keeps the product from overflowing 32
// bits.
uint64_t mw_tile_kept_screens_need(uint32_t width, uint32_t height) {
    return uint64_t(width) * height * 12 + kFloor;
}

int mw_tile_kept_screens_rule(const mw_kept_screens_facts *f, uint32_t width, uint32_t height,
                              const char **reason) {
    const char *why = nullptr;
    // Allocation can exceed the working set; the unsigned subtraction would then wrap to a huge
    // free amount, so it counts as 0.
    uint64_t free_bytes = f->allocated > f->working_set ? 0 : f->working_set - f->allocated;
    // The first matching cause is the one reported, so memory is blamed only when nothing else
    // stands in the way.
    if (f->motion_screens_off)
        why = "MW_RECEIVER_MOTION_SCREENS=0";
    else if (!f->exact_picture)
        why = "no exact picture (scroll copy off)";
    else if (f->residual_on)
        why = "residual on (its history isn't kept with the screens)";
    else if (free_bytes < mw_tile_kept_screens_need(width, height))
        why = "VRAM below the floor plus three pictures";
    // The reason is a string literal the caller must not free, and is empty when screens are kept.
    if (reason) *reason = why ? why : "";
    return why ? 0 : 3;
}

int mw_tile_supports_kept_screens(mw_tile_presenter *p, uint32_t width, uint32_t height,
                                  const mw_kept_screens_facts *facts) {
    // Starts at a value the rule cannot return, so the first call logs; later ones log only when
    // the number changes. It is shared by all presenters in the process.
    static int last = -1;
    const char *reason = "";
    int n = mw_tile_kept_screens_rule(facts, width, height, &reason);
    if (n != last) {
        FILE *log = p && p->log ? p->log : stderr;
        if (n == 0)
            fprintf(log, "[tile] kept screens off (%s)\n", reason);
        else
            fprintf(log,
                    "[tile] kept screens: %d (the exact frame after motion may put one back)\n", n);
        last = n;
    }
    return n;
}
