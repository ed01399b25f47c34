/*
 * Ties the trackpad sync to this machine's preferences store and X pointer devices, and hooks it
 * into the input posting. Setup fills the table of preference calls, puts back what an earlier run
 * left, and only then installs the hooks. From then on the posting's apply and restore calls go
 * through g->sync, which reaches the store through that table, and the notify call carries the
 * result on to the X devices.
 */
#include "receiver/program/trackpad_glue.h"

#include "platform/defaults/defaults_api.h"
#include "platform/input/device_props.h"
#include "receiver/base/input_log.h"
#include "receiver/input/posting.h"
#include "receiver/session/receiver.h"
#include "shared/support_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kBuiltIn = "com.apple.AppleMultitouchTrackpad";

mw_trackpad_glue *glue(void *ctx) {
    return static_cast<mw_trackpad_glue *>(ctx);
}

// A result of -ENOMSG still counts as present, though the value is then given as 0. Any other
// error reads as an absent entry.
int pref_read(void *, const char *domain, const char *key, int *present) {
    int v = 0;
    int rc = mw_defaults_read_int(domain, key, &v);
    *present = rc == 0 || rc == -ENOMSG;
    return rc == 0 ? v : 0;
}
int pref_write(void *, const char *domain, const char *key, int value) {
    return mw_defaults_write_int(domain, key, value) == 0 ? 0 : -1;
}
// An entry that is already gone counts as removed, so removing it twice is no failure.
int pref_remove(void *, const char *domain, const char *key) {
    int rc = mw_defaults_remove(domain, key);
    return rc == 0 || rc == -ENOENT ? 0 : -1;
}
void pref_sync(void *, const char *domain) {
    mw_defaults_synchronize(domain);
}
// The absent value is returned for any failed read, not just for a missing entry.
int entry(const char *domain, const char *key, int absent) {
    int v = absent;
    return mw_defaults_read_int(domain, key, &v) == 0 ? v : absent;
}
// The last of the notes that follow every change: the X devices take the built-in trackpad's
// entries and the scroll direction.
void pref_notify(void *ctx, const char *name) {
    mw_trackpad_glue *g = glue(ctx);
    if (!g->push_to_x || !name || strcmp(name, "com.apple.swipescrolldirection.preferenceChanged"))
        return;
    // Missing entries give tapping, dragging and drag lock off, and natural scrolling on.
    mw_trackpad_props p{entry(kBuiltIn, "Clicking", 0), entry(kBuiltIn, "Dragging", 0),
                        entry(kBuiltIn, "DragLock", 0),
                        entry(MW_GLOBAL_DOMAIN, "com.apple.swipescrolldirection", 1)};
    int n = mw_input_trackpad_props_set(nullptr, &p);
    if (n > 0)
        mw_input_log("[input] trackpad settings set on %d X pointer device%s\n", n, n == 1 ? "" : "s");
    // The flag lives in the glue, so the line appears once however often the settings change.
    if (entry(kBuiltIn, "TrackpadThreeFingerDrag", 0) && !g->three_finger_logged) {
        g->three_finger_logged = true;
        mw_input_log("[input] three-finger drag has no setting on this machine's pointer devices\n");
    }
}

void apply(void *ctx, const mw_trackpad_choices *c) {
    mw_trackpad_apply(&glue(ctx)->sync, c);
}
void restore(void *ctx) {
    mw_trackpad_restore(&glue(ctx)->sync);
}

void natural_scroll_read(mw_receiver *r) {
    int v = 1; // missing means natural
    mw_defaults_synchronize(MW_GLOBAL_DOMAIN);
    if (mw_defaults_read_bool(MW_GLOBAL_DOMAIN, "com.apple.swipescrolldirection", &v) != 0) v = 1;
    // The value is stored before the reading mark is cleared, so a thread that sees the mark drop
    // to 0 finds the new value.
    r->natural_scroll.store(v);
    r->natural_scroll_reading.store(0);
}

} // namespace

// The table's context and g->sync.prefs both point into g, and post keeps g as well, so g must
// stay at its address for as long as the hooks are in use.
void mw_trackpad_glue_setup(mw_trackpad_glue *g, mw_receiver *r, mw_input_post *post) {
    if (!g->prefs.read) {
        g->prefs = mw_trackpad_prefs{g, pref_read, pref_write, pref_remove, pref_sync, pref_notify};
    }
    g->sync.prefs = &g->prefs;
    // No "/tmp" stand-in: without the support folder nothing is ever changed.
    if (mw_cfg_support_path(getenv("HOME"), "trackpad-restore", g->sync.state_path,
                            sizeof g->sync.state_path) != 0)
        g->sync.state_path[0] = 0;
    // Done before the hooks below are set, so the old entries are dealt with before the posting
    // can ask for new choices.
    mw_trackpad_restore_at_launch(&g->sync);
    post->trackpad_apply = apply;
    post->trackpad_restore = restore;
    post->trackpad_ctx = g;
    if (r) r->hooks.natural_scroll_read = natural_scroll_read;
}

void mw_trackpad_glue_exit(mw_trackpad_glue *g) {
    // Setup is what sets this pointer; while it is null there is nothing to put back.
    if (g->sync.prefs) mw_trackpad_restore_at_exit(&g->sync);
}
