// The Mac's trackpad choices written into this machine's own trackpad settings while its
// trackpad drives the Mac, and this machine's own entries put back afterwards. Before the first
// change the nine entries are saved in the state file "trackpad-restore"; the file exists
// exactly while the entries may differ from their originals, so a crash is mended at the next
// launch. One job at a time (the caller's queue or thread).
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_TRACKPAD_ENTRIES 9
#define MW_GLOBAL_DOMAIN "NSGlobalDomain"

struct mw_trackpad_choices {
    int clicking, dragging, drag_lock, three_finger_drag, natural_scroll; // 0 or 1
};
bool operator==(const mw_trackpad_choices &a, const mw_trackpad_choices &b);

struct mw_trackpad_entry {
    const char *domain, *key;
};
// The nine entries in their fixed order: the built-in trackpad's four, the Bluetooth one's
// four, then the global scroll direction.
extern const mw_trackpad_entry mw_trackpad_entries[MW_TRACKPAD_ENTRIES];

// Where the entries live. read: the value (numbers as integers, booleans 0/1, else 0), *present
// set; write and remove 0 or -1.
struct mw_trackpad_prefs {
    void *ctx;
    int (*read)(void *ctx, const char *domain, const char *key, int *present);
    int (*write)(void *ctx, const char *domain, const char *key, int value);
    int (*remove)(void *ctx, const char *domain, const char *key);
    void (*sync)(void *ctx, const char *domain);
    void (*notify)(void *ctx, const char *name);
};

struct mw_trackpad_sync {
    const mw_trackpad_prefs *prefs = nullptr;
    char state_path[1024] = {}; // empty: no support folder, and nothing is ever changed
    bool saved = false, applied = false;
    mw_trackpad_choices last{};
    int present[MW_TRACKPAD_ENTRIES] = {}, value[MW_TRACKPAD_ENTRIES] = {};
};

// The choices of a control-mode message; sync: "trackpadSync" was true. 0, -1 without input.
int mw_trackpad_sync_parse(const uint8_t *payload, size_t len, mw_trackpad_choices *out,
                           bool *sync);

// The state file's line: "2" then nine "present value" pairs. Parse: true only for exactly
// that, every number 0 or 1.
int mw_trackpad_state_format(const int present[MW_TRACKPAD_ENTRIES],
                             const int value[MW_TRACKPAD_ENTRIES], char *out, size_t size);
bool mw_trackpad_state_parse(const char *text, int present[MW_TRACKPAD_ENTRIES],
                             int value[MW_TRACKPAD_ENTRIES]);

// The two jobs; 0 or -1.
int mw_trackpad_apply(mw_trackpad_sync *s, const mw_trackpad_choices *choices);
int mw_trackpad_restore(mw_trackpad_sync *s);
// At start-up, before any session: 1 when there is no state file, 0 restored, -1 otherwise.
int mw_trackpad_restore_at_launch(mw_trackpad_sync *s);
// At exit: restores when the choices are applied, the originals saved or the file exists.
int mw_trackpad_restore_at_exit(mw_trackpad_sync *s);
