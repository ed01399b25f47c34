// Present audit: a diagnostic that finds who presents a drawable twice. While it is on it
// watches every present of every drawable (through the display layer's present observer),
// remembers the first present of each drawable with its thread, time, method and callers, and
// logs both presents side by side when the same drawable is presented again. It also catches
// the layer's own "presented once" warning through the layer's log hook. It only watches.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_display_layer;
struct mw_drawable;

struct mw_present_mark {
    uint64_t id = 0;
    int32_t used = 0;
};

struct mw_audit_info {
    uint64_t thread = 0;
    double at = 0;
    const char *how = nullptr;
    void *frames[6] = {};
    int32_t nframes = 0;
};

// Installs the observer and the log hook, once per process; 0 (it cannot fail here).
int mw_present_audit_install(void);
bool mw_present_audit_installed(void);
void mw_present_audit_set_on(bool on);
bool mw_present_audit_on(void);
uint32_t mw_present_audit_presents(void);
uint32_t mw_present_audit_repeats(void);

// What the audit asks of the presenter: its picture layer, and the path under which its
// first-present guard recorded a drawable (null: none recorded). Either may be absent.
using mw_present_audit_guard_fn = const char *(*)(void *ctx, uint64_t drawable_id);
void mw_present_audit_set_presenter(const mw_display_layer *picture_layer,
                                    mw_present_audit_guard_fn guard, void *ctx);

// The observer's two halves (the observer calls them; tests may too).
void mw_present_audit_drawable(mw_drawable *drawable, const char *method);
void mw_present_audit_command_buffer(mw_drawable *drawable, const char *method);
// The log hook: prints the line and traces a "presented once" warning.
void mw_present_audit_log_hook(void *ctx, const char *text, size_t length);

// Callers as "symbol(image+0xoffset)" separated by " < ", innermost first.
void mw_present_audit_describe_caller(void *const *addresses, int count, char *buf, size_t size);
