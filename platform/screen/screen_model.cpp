// The screen model: answers from a record that tests set, and notes what was asked.
#include "platform/screen/screen.h"

#include <cstdio>

namespace {

// The one record behind the model: install passes its address as ctx, so the callbacks and the
// test look at the same fields.
mw_screen_model g_model;

int m_cursor_hide(void *ctx, int hide) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    m->cursor_hidden = hide ? 1 : 0;
    ++m->cursor_calls;
    return 0;
}

int m_on_active_space(void *ctx, unsigned long) {
    return static_cast<mw_screen_model *>(ctx)->on_active_space;
}

int m_panel(void *ctx, unsigned long, mw_screen_panel *out) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    // On failure the caller's struct is left as it was; the X backend clears it first.
    if (!out || !m->has_panel) return -1;
    *out = m->panel;
    return 0;
}

int m_asleep(void *ctx) {
    return static_cast<mw_screen_model *>(ctx)->asleep;
}

int m_place(void *ctx, unsigned long, int x, int y, int width, int height) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    ++m->place_calls;
    m->place_x = x;
    m->place_y = y;
    m->place_width = width;
    m->place_height = height;
    // Answers as if there were no window manager and the window had been placed.
    return 1;
}

double m_headroom(void *ctx) {
    return static_cast<mw_screen_model *>(ctx)->edr_headroom;
}

int m_warp(void *ctx, int x, int y) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    ++m->warp_calls;
    m->warp_x = x;
    m->warp_y = y;
    return 0;
}

int m_desktop_of(void *ctx, unsigned long, long *window_desktop, long *current) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    if (window_desktop) *window_desktop = m->window_desktop;
    if (current) *current = m->current_desktop;
    return 0;
}

int m_watch(void *ctx, unsigned long xwindow) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    ++m->watch_calls;
    m->watched = xwindow;
    return 0;
}

int m_next_event(void *ctx, mw_screen_event *out) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    if (m->event_count <= 0 || !out) return 0;
    *out = m->events[0];
    // Moves the rest down so the oldest stays at index 0: with three queued, 1 goes to 0, 2 goes
    // to 1, and the count drops to 2.
    for (int i = 1; i < m->event_count; ++i)
        m->events[i - 1] = m->events[i];
    --m->event_count;
    return 1;
}

int m_keep_above(void *ctx, unsigned long, int on) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    ++m->above_calls;
    // Reduced to 0 or 1 before comparing, so 5 after 1 is no change. The call is counted either
    // way.
    on = on ? 1 : 0;
    if (m->above == on) return 0;
    m->above = on;
    return 1;
}

int m_activate(void *ctx, unsigned long xwindow) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    ++m->activate_calls;
    m->activated = xwindow;
    return 0;
}

int m_hide_until_moves(void *ctx) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    ++m->hide_until_moves_calls;
    m->hidden_until_moves = 1;
    return 0;
}

int m_saver_suspend(void *ctx, int suspend) {
    auto *m = static_cast<mw_screen_model *>(ctx);
    ++m->saver_suspend_calls;
    m->saver_suspended = suspend ? 1 : 0;
    return 0;
}

int m_display_sleep_seconds(void *ctx) {
    return static_cast<mw_screen_model *>(ctx)->display_sleep_seconds;
}

} // namespace

int mw_screen_model_push(const mw_screen_event *e) {
    constexpr int kMax = sizeof g_model.events / sizeof g_model.events[0];
    // A full queue refuses the new event and keeps the 32 it has, so their order is undisturbed.
    if (!e || g_model.event_count >= kMax) return -1;
    g_model.events[g_model.event_count++] = *e;
    return 0;
}

mw_screen_model *mw_screen_model_install(void) {
    // Resets the record in place: a pointer from an earlier install still points here, but its
    // counts, settings and queued events are gone.
    g_model = mw_screen_model{};
    g_model.on_active_space = 1;
    g_model.has_panel = 1;
    g_model.panel = mw_screen_panel{2560, 1440, 2560, 1440, 60.0, "model"};
    g_model.edr_headroom = 1.0;
    // Filled by position, so the entries must follow the order of mw_screen_ops, with ctx between
    // activate and the later additions. The table may be local because mw_screen_use copies it.
    const mw_screen_ops ops = {
        m_cursor_hide, m_on_active_space,  m_panel,         m_asleep,
        m_place,       m_headroom,         m_warp,          m_desktop_of,
        m_watch,       m_next_event,       m_keep_above,    m_activate,
        &g_model,      m_hide_until_moves, m_saver_suspend, m_display_sleep_seconds};
    mw_screen_use(&ops);
    return &g_model;
}
