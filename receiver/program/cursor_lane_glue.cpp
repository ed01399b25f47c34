/*
 * Filters the Mac's cursor samples as they arrive over UDP and moves this machine's cursor with
 * those that pass. Opening ties the glue to the receiver, installs the hooks and starts the lane;
 * each sample then runs through session, admission, source, applicability and sequence checks
 * before the presenter sees it. The receiver's sequence word is shared with the cursor states that
 * come over TCP, so whichever path brings the newer number wins. Closing stops the lane before the
 * pointers that the callback uses are cleared.
 */
#include "receiver/program/cursor_lane_glue.h"

#include "platform/clock/clock.h"
#include "receiver/base/clocks.h"
#include "receiver/link/secure_session.h"
#include "receiver/program/input_capture.h"

#include <cstdio>

namespace {

constexpr int64_t kAgeMaxUs = 60LL * 1000 * 1000; // a clock far off is no age

// Null before the lane is opened and after it is closed; the callers then do nothing or report
// zero or false.
mw_lane_glue *glue_of(const mw_receiver *r) {
    return r ? r->lane : nullptr;
}

int64_t wall_now(const mw_lane_glue *g) {
    return g->wall_ms ? g->wall_ms() : mw_perf_wall_ms();
}

// Relaxed order is enough: the counters are plain tallies, and no other data is published through
// them.
void count(mw_lane_glue *g, int which) {
    g->counts[which].fetch_add(1, std::memory_order_relaxed);
}

int crypt_unseal(void *ctx, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                 size_t *out_len) {
    return mw_session_lane_unseal(ctx, in, len, out, cap, out_len);
}
int crypt_seal(void *ctx, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
               size_t *out_len) {
    return mw_session_lane_seal(ctx, in, len, out, cap, out_len);
}

// The sample is newer than the lane's last sequence, of the lane's generation when it has one,
// and not older than the floor the hello set; then it becomes the last sequence. A lost race
// with the TCP cursor state is tried again on the new word.
bool take_sample(mw_receiver *r, const mw_lane_cursor *s) {
    // A sample sent exactly at the floor still passes.
    if (s->sent_at < r->lane_time_floor.load()) return false;
    uint64_t word = r->lane_seq_word.load();
    for (;;) {
        // The upper 32 bits hold the generation and the lower 32 the last sequence. Generation 0
        // lets a sample of any generation through.
        uint32_t generation = static_cast<uint32_t>(word >> 32);
        if (generation != 0 && static_cast<uint16_t>(generation) != s->generation) return false;
        // The signed difference survives wrap-around: after 0xFFFFFFFE, sequence 1 differs by 3
        // and is newer. A duplicate differs by 0 and is refused.
        if (static_cast<int32_t>(s->sequence - static_cast<uint32_t>(word)) <= 0) return false;
        uint64_t next = (word & 0xFFFFFFFF00000000ULL) | s->sequence;
        // A failed exchange loads the current value into word, so both checks run again on it.
        if (r->lane_seq_word.compare_exchange_weak(word, next)) return true;
    }
}

// The Mac's place moves this machine's cursor unless the predictor or the smoother drive it;
// false when the local pointer holds it back.
bool apply_sample(mw_receiver *r, const mw_lane_cursor *s) {
    const mw_presenter_ops *p = r->ops.presenter;
    void *pres = r->presenter;
    int x = s->x, y = s->y, w = s->width, h = s->height;
    // The predictor is offered the sample before the local pointer is asked, so it also gets the
    // samples held back below.
    bool predicted = MW_OP(p, cursor_predictor_take, false, pres, s->kind, s->sample_time,
                           s->state, static_cast<double>(x), static_cast<double>(y), w, h);
    if (!MW_OP(p, local_pointer_take_mac_position, true, pres, x, y, w, h)) return false;
    bool smoothed = false;
    if (MW_OP(p, cursor_smoothing_active, false, pres))
        smoothed = MW_OP(p, cursor_smoother_take, false, pres, static_cast<double>(x),
                         static_cast<double>(y), w, h);
    if (!predicted && !smoothed) MW_OPV(p, warp_system_cursor, pres, x, y, w, h);
    return true;
}

} // namespace

// Refuses everything once the glue has lost its receiver; otherwise both the session's rule and
// the peer match must hold.
bool mw_lane_admit(uint32_t source, bool sealed, void *ctx) {
    auto *g = static_cast<mw_lane_glue *>(ctx);
    if (!g || !g->r) return false;
    mw_receiver *r = g->r;
    return mw_session_lane_allowed(&r->session, sealed) &&
           mw_lane_peer_matches(source, r->lane_peer.load(), g->admits.load());
}

void mw_lane_cursor_sample(const mw_lane_cursor *s, uint32_t source, void *user) {
    auto *g = static_cast<mw_lane_glue *>(user);
    if (!g || !g->r || !s) return;
    mw_receiver *r = g->r;
    // Samples refused here are not counted at all. Each one counted below adds to MW_LANE_SAMPLES
    // and to at most one of the refusal counters.
    if (!mw_session_lane_allowed(&r->session, s->sealed)) return;
    count(g, MW_LANE_SAMPLES);
    if (!g->admits.load()) {
        count(g, MW_LANE_NOT_ADMITTED);
        return;
    }
    uint32_t peer = r->lane_peer.load();
    // Peer 0 means no Mac to compare with, so it must not match a source of 0.
    if (peer == 0 || source != peer) {
        count(g, MW_LANE_WRONG_SOURCE);
        return;
    }
    // The input capture is there before the lane opens and goes only after it closed.
    if (r->input_capture)
        mw_input_stats_note_transit(&r->input_capture->stats,
                                    static_cast<uint64_t>(mw_clock_monotonic_ns()));
    void *pres = r->presenter;
    // These tests come before take_sample, so a sample that cannot be applied leaves the shared
    // sequence as it was.
    if (g->video_owns.load() || !s->visible || !pres ||
        !MW_OP(r->ops.presenter, hardware_cursor_on, false, pres)) {
        count(g, MW_LANE_NOT_APPLIED);
    } else if (!take_sample(r, s)) {
        count(g, MW_LANE_OLD);
    } else {
        bool applied = apply_sample(r, s);
        // A sample held back by the local pointer is traced as 'h'; its sequence is already taken
        // and no refusal is counted.
        MW_OPV(r->ops.presenter, trace_cursor, s->x, s->y, s->width, s->height, applied ? 'u' : 'h',
               static_cast<double>(s->sent_at), static_cast<double>(s->sample_time) / 1000.0);
    }
    // The lane is live and the cursor is not silent, whatever became of the sample.
    int64_t now = wall_now(g);
    g->last_ms.store(now);
    mw_note_cursor_update(r, mw_receiver_now_ms(r));
    if (s->sent_at > 0) {
        // Both times are in milliseconds: 12 ms between sending and now gives 12000 us. A sender's
        // clock running ahead gives a negative age, which is left out.
        int64_t age_us = (now - static_cast<int64_t>(s->sent_at)) * 1000;
        if (age_us >= 0 && age_us <= kAgeMaxUs) {
            // The receiver reaches these ages through the pointers set at opening, so they change
            // only under the lock it was given with them.
            std::lock_guard<std::mutex> hold(g->age_lock);
            g->ages.count++;
            g->ages.total += age_us;
            if (age_us > g->ages.largest) g->ages.largest = age_us;
        }
    }
}

bool mw_cursor_lane_open(mw_lane_glue *g, mw_receiver *r, uint16_t port) {
    // Set before the lane starts, since the callback drops samples while g->r is null.
    g->r = r;
    r->lane = g;
    mw_lane_set_seal_hooks(crypt_unseal, crypt_seal, &r->session);
    bool open = mw_lane_start(port, 0, mw_lane_cursor_sample, g) == 0;
    if (open) {
        mw_lane_set_admit_hook(mw_lane_admit, g);
        r->lane_cursor_age = &g->ages;
        r->lane_age_lock = &g->age_lock;
    } else {
        // Only the seal hooks are undone here; r->lane and g->r stay set until
        // mw_cursor_lane_close clears them.
        mw_lane_set_seal_hooks(nullptr, nullptr, nullptr);
    }
    r->lane_open = open;
    fprintf(stderr, "[main] cursor lane %s (UDP %d)\n", open ? "listening" : "unavailable",
            static_cast<int>(port));
    return open;
}

void mw_cursor_lane_close(mw_lane_glue *g) {
    if (!g || !g->r) return;
    mw_receiver *r = g->r;
    if (r->lane_open) {
        mw_lane_set_admit_hook(nullptr, nullptr);
        mw_lane_stop(); // joined: no sample is inside the callback after this
        mw_lane_set_seal_hooks(nullptr, nullptr, nullptr);
    }
    // Cleared only after the lane's thread has been joined, because the callback uses the receiver
    // until then.
    r->lane_open = false;
    r->lane_cursor_age = nullptr;
    r->lane_age_lock = nullptr;
    if (r->lane == g) r->lane = nullptr;
    g->r = nullptr;
}

void mw_cursor_lane_admit_samples(mw_receiver *r, bool on) {
    if (mw_lane_glue *g = glue_of(r)) {
        g->admits.store(on);
        // Forgetting the last datagram ends the live state at once instead of letting it run out
        // its window.
        if (!on) g->last_ms.store(0);
    }
}

void mw_cursor_lane_video_owns(mw_receiver *r, bool on) {
    if (mw_lane_glue *g = glue_of(r)) g->video_owns.store(on);
}

bool mw_cursor_lane_live(const mw_receiver *r, int64_t now_wall_ms) {
    const mw_lane_glue *g = glue_of(r);
    if (!g || !r->lane_open) return false;
    int64_t last = g->last_ms.load();
    // With the last datagram at 5000, the lane is live at 5099 and not at 5100. A wall clock set
    // back gives a negative difference, which also counts as not live.
    return last != 0 && now_wall_ms - last >= 0 && now_wall_ms - last <= MW_LANE_LIVE_WINDOW_MS;
}

// Works on the same word as take_sample but checks neither generation nor time floor; a race
// between the two is settled by the exchange.
bool mw_cursor_lane_take_sequence(mw_receiver *r, uint32_t s) {
    uint64_t word = r->lane_seq_word.load();
    for (;;) {
        if (static_cast<int32_t>(s - static_cast<uint32_t>(word)) <= 0) return false;
        uint64_t next = (word & 0xFFFFFFFF00000000ULL) | s;
        if (r->lane_seq_word.compare_exchange_weak(word, next)) return true;
    }
}

void mw_cursor_lane_take_counts(mw_receiver *r, uint32_t out[MW_LANE_COUNTS]) {
    mw_lane_glue *g = glue_of(r);
    // Reading and clearing are one atomic step, so a count added meanwhile goes to this take or
    // the next and is not lost.
    for (int i = 0; i < MW_LANE_COUNTS; i++)
        out[i] = g ? g->counts[i].exchange(0, std::memory_order_relaxed) : 0;
}
