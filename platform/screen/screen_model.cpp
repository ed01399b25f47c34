// The screen model: answers from a record that tests set, and notes what was asked.
#include "platform/screen/screen.h"

#include <cstdio>

namespace {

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

} // namespace

mw_screen_model *mw_screen_model_install(void) {
    g_model = mw_screen_model{};
    g_model.on_active_space = 1;
    g_model.has_panel = 1;
    g_model.panel = mw_screen_panel{2560, 1440, 2560, 1440, 60.0, "model"};
    g_model.edr_headroom = 1.0;
    const mw_screen_ops ops = {m_cursor_hide, m_on_active_space, m_panel, m_asleep,
                               m_place,       m_headroom,        m_warp,  &g_model};
    mw_screen_use(&ops);
    return &g_model;
}
