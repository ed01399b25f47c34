// How often the idle screen draws: a still scene waits, a moving one follows the panel's
// refresh through the idle display link (or SDL vsync where that is safe), else a software
// frame clock; and the draw list is presented only when it changed.
#include "receiver/display/picture_window.h"
#include "receiver/display/ready/ready_record.h"

#include "platform/display/display.h"

#include <SDL.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>

namespace {

// Integer division gives 16,666,666 ns, the period used wherever no believable refresh is known.
constexpr int64_t kDefaultPeriodNs = MW_NS_PER_SEC / 60;

// Stores the newest tick for the draw pass; atomics let the link call from another thread. The
// count is raised last with release order, so a reader that loads the new count with acquire order
// also sees the output time stored before it.
void link_tick(void *ctx, const mw_display_link_time *time) {
    auto *rw = static_cast<mw_ready_window *>(ctx);
    const mw_clock *clock = rw->panel ? mw_display_clock(rw->panel) : nullptr;
    rw->link_now_ns.store(mw_clock_now_ns(clock), std::memory_order_relaxed);
    rw->link_out_ns.store(time ? time->host_time_ns : 0, std::memory_order_relaxed);
    rw->link_period_ns.store(time ? time->period_ns : 0, std::memory_order_relaxed);
    rw->link_ticks.fetch_add(1, std::memory_order_release);
}

// The panel's refresh as the window's display reports it (60 Hz when unknown).
int64_t window_period_ns(mw_disp *d) {
    SDL_DisplayMode mode{};
    int index = d && d->window ? SDL_GetWindowDisplayIndex(d->window) : 0;
    // A rate outside 20 to 250 Hz, such as the 0 SDL reports for an unspecified rate, is not used.
    // 120 Hz gives 8,333,333 ns.
    if (SDL_GetCurrentDisplayMode(index < 0 ? 0 : index, &mode) == 0 && mode.refresh_rate >= 20 &&
        mode.refresh_rate <= 250)
        return MW_NS_PER_SEC / mode.refresh_rate;
    return kDefaultPeriodNs;
}

// Exact comparison without a tolerance: the smallest change in one of these values makes the whole
// list be drawn and presented again.
bool same_item(const mw_scene_item &a, const mw_scene_item &b) {
    return a.id == b.id && a.blend == b.blend && a.x == b.x && a.y == b.y && a.w == b.w &&
           a.h == b.h && a.u == b.u && a.v == b.v && a.uw == b.uw && a.vh == b.vh &&
           a.angle == b.angle && a.alpha == b.alpha && a.r == b.r && a.g == b.g && a.b == b.b;
}

int ceil_ms(int64_t ns) {
    // Rounds up so that a wait does not end before its time: 11,666,666 ns becomes 12 ms. A time
    // already past gives 0.
    return int(std::max<int64_t>(0, (ns + MW_NS_PER_MS - 1) / MW_NS_PER_MS));
}

} // namespace

void mw_disp_idle_link_tick(mw_ready_window *rw, const mw_display_link_time *time) {
    link_tick(rw, time);
}

// Safe to call on each pass: a running link is left alone, and the panel and link are made once
// and kept when stopped. A panel made here is marked as owned so that destroy frees it, while one
// from deps stays its giver's.
void mw_idle_link_run(mw_ready_window *rw, mw_disp *d, int on) {
    if (!rw) return;
    if (!on) {
        if (rw->link && rw->link_running) mw_display_link_stop(rw->link);
        rw->link_running = 0;
        return;
    }
    if (rw->link_running) return;
    if (!rw->link) {
        if (!rw->panel) {
            rw->panel = rw->deps.panel;
            if (!rw->panel) {
                mw_display_options options;
                options.period_ns = window_period_ns(d);
                rw->panel = mw_display_create_offscreen(&options);
                rw->own_panel = rw->panel ? 1 : 0;
            }
        }
        if (rw->panel) rw->link = mw_display_link_create(rw->panel, link_tick, rw);
        if (!rw->link) return; // software pacing
    }
    // A failed start leaves link_running at 0, so the frame is paced in software and the next
    // moving pass tries again.
    rw->link_running = mw_display_link_start(rw->link) == 0 ? 1 : 0;
}

void mw_idle_vsync(mw_ready_window *rw, mw_disp *d, int on) {
    if (!rw || !d || !d->renderer) return;
    if (!on) {
        // Only vsync that was switched on here is switched off again; a renderer created with it
        // keeps it.
        if (rw->vsync_on_here) SDL_RenderSetVSync(d->renderer, rw->vsync_before);
        rw->vsync_on_here = 0;
        return;
    }
    if (rw->vsync_on_here || d->idle.vsync_choice == 0) return;
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(d->renderer, &info);
    // Below 0 the choice is still open. It is asked for once, stored as 0 or 1 in the display
    // record and logged; later passes reuse it.
    if (d->idle.vsync_choice < 0) {
        int refused = 0;
        const mw_ready_renderer_ops *ops = rw->deps.renderer;
        int choice = ops && ops->pacing_vsync
                         ? ops->pacing_vsync(info.name, getenv("MW_RECEIVER_SCENE_VSYNC"), &refused)
                         : 0;
        d->idle.vsync_choice = choice ? 1 : 0;
        mw_ready_log(rw, "[disp] idle screen pacing: %s%s\n",
                     choice ? "SDL vsync" : "display link, no SDL vsync",
                     refused ? " (MW_RECEIVER_SCENE_VSYNC=1 refused on OpenGL: SDL 2.30's GL swap "
                               "can hang near display sleep)"
                             : "");
    }
    if (d->idle.vsync_choice != 1 || (info.flags & SDL_RENDERER_PRESENTVSYNC)) return;
    if (SDL_RenderSetVSync(d->renderer, 1) == 0) {
        rw->vsync_on_here = 1;
        rw->vsync_before = 0;
    }
}

void mw_ready_stop_pacing(mw_ready_window *rw, mw_disp *d) {
    mw_idle_link_run(rw, d, 0);
    mw_idle_vsync(rw, d, 0);
    if (d) mw_ready_force_redraw(rw, d);
}

int mw_ready_pace_and_draw(mw_ready_window *rw, mw_disp *d, double now) {
    int result;
    double draw_time = now;
    // A still scene needs neither link nor vsync. The list is still built and compared below, so a
    // forced or changed picture comes out even then.
    if (mw_scene_is_still(&rw->scene, now)) {
        mw_idle_link_run(rw, d, 0);
        mw_idle_vsync(rw, d, 0);
        result = rw->scene.kind == MW_SCENE_WINDOW ? 100 : 250;
    } else {
        mw_idle_link_run(rw, d, 1);
        mw_idle_vsync(rw, d, 1);
        int64_t period = rw->link_period_ns.load(std::memory_order_relaxed);
        // The bounds match 250 and 20 Hz. Before the first tick the stored period is 0 and becomes
        // the 60 Hz default.
        if (period < 4 * MW_NS_PER_MS || period > 50 * MW_NS_PER_MS) period = kDefaultPeriodNs;
        int64_t link_now = rw->link_now_ns.load(std::memory_order_relaxed);
        int64_t panel_now = rw->panel ? mw_clock_now_ns(mw_display_clock(rw->panel)) : 0;
        int wait;
        // The link paces only while its last tick is under three periods old, about 50 ms at 60
        // Hz. A link that has just started or gone quiet falls through to the software clock.
        if (rw->link_running && link_now > 0 && panel_now - link_now < 3 * period) {
            wait = std::max(1, ceil_ms(period - (panel_now - link_now)));
            uint32_t ticks = rw->link_ticks.load(std::memory_order_acquire);
            // Without a new tick this frame was already handled, so no list is built. A forced
            // redraw does not wait for the tick.
            if (ticks == rw->ticks_seen && !d->idle.force_redraw) return wait;
            rw->ticks_seen = ticks;
            int64_t out = rw->link_out_ns.load(std::memory_order_relaxed);
            // The scene is drawn for the moment the frame reaches the panel: with output 8 ms
            // ahead, draw_time is now + 0.008. An output time of 0 or one in the past gives now.
            draw_time = std::max(now, now + double(out - panel_now) * 1e-9);
        } else {
            int64_t now_us = mw_ready_clock_ns(rw) / MW_NS_PER_US;
            int64_t period_us = period / MW_NS_PER_US;
            if (now_us < rw->next_frame_us && !d->idle.force_redraw)
                return int((rw->next_frame_us - now_us + 999) / 1000);
            // Keeps the beat when less than a period late, else starts afresh. With a period of
            // 16,666 us at 100,000, a frame due at 90,000 puts the next at 106,666 (wait 7 ms);
            // one due at 80,000 puts it at 116,666 (wait 17 ms).
            int64_t base = rw->next_frame_us > now_us - period_us ? rw->next_frame_us : now_us;
            rw->next_frame_us = base + period_us;
            wait = int((rw->next_frame_us - now_us + 999) / 1000);
        }
        // With vsync switched on here no wait is asked for, because SDL's present itself holds
        // until the refresh.
        result = rw->vsync_on_here ? 0 : wait;
    }

    mw_scene_item items[MW_SCENE_LIST_CAPACITY]{};
    int n = mw_scene_build(&rw->scene, &rw->layout, items, MW_SCENE_LIST_CAPACITY, draw_time);
    // A window the server showed or exposed again holds nothing of the last list: drawn anew.
    bool same = !d->idle.force_redraw && n == rw->last_count;
    for (int i = 0; same && i < n; ++i)
        same = same_item(items[i], rw->last[i]);
    if (same) return result;
    if (n > 0 && rw->deps.renderer && rw->deps.renderer->draw) {
        rw->deps.renderer->draw(d->scene_renderer, items, n);
        mw_disp_present_drawn(d);
        ++rw->draws;
    }
    // Remembered even when nothing was drawn, so that the next pass compares against this list.
    // Both arrays have the same capacity.
    memcpy(rw->last, items, sizeof items);
    rw->last_count = n;
    d->idle.force_redraw = 0;
    return result;
}
