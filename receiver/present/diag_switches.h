// The receiver's diagnostic switches, re-read by the periodic poller on the main thread: the
// trace marker, the present audit, GPU staging, motion scale, cursor pace and drag sync. The
// values are published through atomics; the cursor values go to the presenter through hooks
// it applies under its cursor lock.
#pragma once

#include "platform/clock/clock.h"

#include <cstddef>

// What the reload asks of the presenter and the cursor; each may be absent.
struct mw_diag_hooks {
    void *ctx = nullptr;
    // Writes the J,M line (the presenter knows its frame-store mode and stage trace); absent
    // while there is no presenter.
    void (*state_line)(void *ctx) = nullptr;
    // The presenter's device wants shared reads by default (a discrete "R9 M380").
    bool (*staging_default_shared)(void *ctx) = nullptr;
    // Pointer smoothing override in ms (-1 none) and whether smoothing stays allowed.
    void (*cursor_pace)(void *ctx, int override_ms, bool allowed) = nullptr;
    void (*drag_sync)(void *ctx, bool on) = nullptr;
    const mw_clock *media = nullptr; // for the audit's summary interval; null: monotonic
};

void mw_diag_set_hooks(const mw_diag_hooks *hooks);
void mw_diagnostic_switches_reload(void);

// The values the last reload found.
int mw_diag_cursor_pace_override(void); // 0, 4, 8 ms or -1
bool mw_diag_cursor_pace_allowed(void);
bool mw_diag_drag_sync(void);

// Forgets every value and the hooks (tests only).
void mw_diag_reset_for_test(void);

// Parsers of the switch files' texts.
bool mw_diag_motion_scale_text(const char *text, size_t length);
int mw_diag_cursor_pace_text(const char *text, size_t length); // 0, 4, 8 or -1
