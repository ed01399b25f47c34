/*
 * Carries one connection through its way in, a step per tick, by asking the display's way where it
 * stands and passing that on to the presenter. A session starts undecided, then either gets a way
 * in (result 1), which runs until the sheet is ready or the window turns plain, or goes without
 * one (-1). The queries read the record the tick keeps, so the tick must run for their answers to
 * move on. A lost connection clears the record for the next session.
 */
#include "receiver/display/way/way_session.h"

#include "receiver/base/text_read.h"
#include "receiver/display/text_cut.h"

#include <cstdio>
#include <string>

namespace {

bool has_presenter(const mw_way_session_in *in) {
    return in->presenter && in->presenter_ops;
}

} // namespace

void mw_way_in_session_tick(const mw_way_session_in *in, uint64_t now_ms) {
    if (!in || !in->display || !in->way) return;
    mw_way *w = in->way;
    mw_way_session &s = w->session;
    const mw_way_presenter_ops *p = in->presenter_ops;
    if (in->socket < 0 || !in->connected) {
        // light_armed is the only note that the presenter was armed, so it is read before the
        // record is cleared; later ticks without a connection find 0 and do not tell it again.
        if (s.light_armed && has_presenter(in) && p->session_ended) p->session_ended(in->presenter);
        s = mw_way_session{};
        return;
    }
    if (s.start == 0) s.start = now_ms ? now_ms : 1;
    if (s.light_running && !s.sheet_told) {
        if (mw_way_is_plain(w, in->display)) {
            if (s.light_armed && has_presenter(in) && p->windowed) p->windowed(in->presenter);
            s.light_running = 0;
            s.decided = 1;
            s.result = -1;
            fprintf(stderr, "[main] way in: the window stays a window for this session: its "
                            "picture shows in it\n");
        } else if (mw_way_sheet_ready(w, in->display, nullptr, nullptr)) {
            if (has_presenter(in) && p->space) p->space(in->presenter);
            s.sheet_told = 1;
        }
        return;
    }
    // A way in that runs leaves decided at 0, so result is tested too; otherwise the presenter
    // would be armed again after the sheet was told.
    if (s.decided || s.result != 0) return;
    if (mw_way_is_plain(w, in->display)) {
        s.decided = 1;
        s.result = -1;
        fprintf(stderr, "[main] way in: no full screen for this session: its picture shows in the "
                        "window\n");
        return;
    }
    uint32_t colour = 0;
    if (mw_way_in_running(w, in->display, &colour, nullptr)) {
        if (has_presenter(in)) {
            // Nothing is recorded while the presenter reports itself covered, so the next tick
            // tries again from here.
            if (p->covered && p->covered(in->presenter)) return;
            char title[MW_WAY_TITLE_SIZE];
            mw_way_connecting_title(in, title);
            if (p->arm) p->arm(in->presenter, colour, title);
            if ((in->picture_waiting || in->stream_active) && p->cover_at_once)
                p->cover_at_once(in->presenter);
            s.light_armed = 1;
            // A rise handed over is tried first, and the cover only when that is absent or
            // refused. If both fail, the arming is taken back below.
            if ((p->hand_over_rise && p->hand_over_rise(in->presenter)) ||
                (p->cover && p->cover(in->presenter))) {
                s.result = 1;
                s.light_running = 1;
                s.light_began = now_ms;
                return;
            }
            if (p->session_ended) p->session_ended(in->presenter);
            s.light_armed = 0;
        }
        // Without a light the way in still counts as running, so the picture is held until the
        // sheet is ready here too.
        mw_way_no_light(w, in->display);
        s.result = 1;
        s.light_running = 1;
        s.light_began = now_ms;
        fprintf(stderr, "[main] way in: no tile light for this session: the display's own cover "
                        "stays until its picture\n");
        return;
    }
    // start can be 1 while now_ms is still 0; without the first test the unsigned difference would
    // wrap and give up at once.
    if (now_ms >= s.start && now_ms - s.start >= MW_WAY_GIVE_UP_MS) {
        s.decided = 1;
        s.result = -1;
        fprintf(stderr,
                "[main] way in: the display began no way in after %u ms (its idle "
                "screens are not drawn, so the window does not move): the picture shows "
                "without one\n",
                MW_WAY_GIVE_UP_MS);
    }
}

int mw_way_in_pending(const mw_way_session_in *in) {
    if (!in || !in->way) return 0;
    return !in->way->session.decided && !mw_way_is_plain(in->way, in->display) ? 1 : 0;
}

int mw_way_in_holds_picture(const mw_way_session_in *in) {
    if (!in || !in->way || in->stream_active) return 0;
    const mw_way_session &s = in->way->session;
    // Undecided counts as held, so when no way in begins it is the tick's giving up that lets the
    // picture go.
    if (s.result == 0) return 1;
    return s.light_running && !s.sheet_told ? 1 : 0;
}

void mw_way_connecting_title(const mw_way_session_in *in, char out[MW_WAY_TITLE_SIZE]) {
    if (!out) return;
    out[0] = '\0';
    const char *name = in ? in->sender_name : nullptr;
    char tpl[MW_WAY_TITLE_SIZE];
    if (name && name[0]) {
        // The name goes in as it is, repaired to whole characters; its own text is never
        // scanned for placeholders.
        mw_text_tr(tpl, sizeof tpl, "receiver.connecting.waiting", "Connecting to %{name}\u2026");
        mw_text_fill_one(out, MW_WAY_TITLE_SIZE, tpl, "name", name, MW_WAY_TITLE_SIZE - 1);
        return;
    }
    mw_text_tr(tpl, sizeof tpl, "receiver.connecting.title_generic", "Connecting to your Mac");
    const std::string text = std::string(tpl) + "\u2026";
    mw_text_copy_cut(out, MW_WAY_TITLE_SIZE, text.data(), text.size(), MW_WAY_TITLE_SIZE - 1);
}
