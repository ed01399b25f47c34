// The watch-local lease and the wake helper's watch status, compiled into the receiver and the
// wake helper alike.
//
// While a user watches something on the iMac itself, the receiver holds a lease file
// ("watch-local" in the user's receiver folder); the wake helper reads it every pass and echoes
// its counter in its 120-byte status file. The receiver counts its nap guard as held only once
// the helper's status echoes it. Everything here happens only in watch mode (MW_WATCH_ON_IMAC
// exactly "1"); outside it the receiver's lease calls succeed without touching a file.
//
// Records are little-endian, of a fixed size, read only when regular, owned by the expected user
// and of the exact size, and replaced through a temporary file and a rename.
#pragma once

#include "platform/logind/logind.h"

#include <cstddef>
#include <cstdint>

#define MW_WATCH_LEASE_NAME "watch-local"
#define MW_WATCH_LEASE_SIZE 72
#define MW_WATCH_STATUS_SIZE 120
#define MW_WATCH_STATUS_PATH "/var/run/marlowave-waked.watch-status"

struct mw_console_identity {
    char boot_session[40]; // zero-filled text
    uint32_t uid;
    uint8_t reserved[4];
    int64_t login_time; // wall-clock seconds of the console login
};
static_assert(sizeof(mw_console_identity) == 56);

struct mw_watch_lease {
    uint32_t version; // 1
    uint32_t held;
    uint64_t counter; // never wraps
    mw_console_identity holder;
};
static_assert(sizeof(mw_watch_lease) == MW_WATCH_LEASE_SIZE);

struct mw_watch_status {
    uint32_t version; // 1
    uint32_t nap_pending;
    uint64_t lease_counter;
    int64_t wake_due; // continuous-clock ms, 0 when none
    char boot_session[40];
    mw_console_identity holder;
};
static_assert(sizeof(mw_watch_status) == MW_WATCH_STATUS_SIZE);

// 1 when this boot's session id was read into buf (zero-filled first).
int mw_boot_session_id(char buf[40]);
// 1 when the uid is the user of seat0's active local session (identity filled), else 0. The
// login time is the session's Timestamp in seconds.
int mw_console_identity_from(mw_logind *l, uint32_t uid, mw_console_identity *out);
int mw_console_identity_get(uint32_t uid, mw_console_identity *out);

// 1 answered (buf holds the record, or zeros when it is absent or not acceptable), 0 cannot tell
// (buf zeroed).
int mw_record_read(const char *path, uint32_t owner, void *buf, size_t len);
// The same for a file under a folder reached by a chain of openat calls from `dir`: every
// component of `rel` is opened without following links, folders as folders.
int mw_record_read_under(const char *dir, const char *rel, uint32_t owner, void *buf, size_t len);
// 1 when written to "<path>.tmp" and renamed over path, else 0.
int mw_record_write(const char *path, const void *data, size_t len);

// The receiver's side.
struct mw_lease_ops {
    int (*read_lease)(void *ud, mw_watch_lease *out);        // as mw_record_read
    int (*write_lease)(void *ud, const mw_watch_lease *rec); // 1 written
    int (*read_status)(void *ud, mw_watch_status *out);      // as mw_record_read
    int (*helper_present)(void *ud);                         // 1, 0, -1
};
// The user data of the default ops.
struct mw_lease_files {
    char support_dir[1024]; // the receiver folder
    uint32_t uid;
    char status_path[1024];
    char helper_path[1024];
};
extern const mw_lease_ops mw_lease_file_ops;
// The installed helper's path (tested for presence).
const char *mw_waked_installed_path(void);

struct mw_lease_client {
    const mw_lease_ops *ops;
    void *ud;
    mw_console_identity identity;
    bool have_identity;
    bool watch;
};

// action +1 hold, -1 release, 0 query -> 0 held and acknowledged (or nothing to acknowledge),
// 1 not held or not yet acknowledged, 2 an error.
int mw_watch_lease_update_with(const mw_lease_client *c, int action);
int mw_watch_lease_update(const char *home, int action);
// 1 when the record belongs to the identity, is held, and the helper's status echoes it (or the
// helper is not installed); 0 otherwise.
int mw_watch_lease_confirmed(const mw_lease_client *c, const mw_watch_lease *rec);
// on: 0 held and acknowledged, 1 written and awaiting the helper's echo, -1 failed (released).
// off: 0 released, -1 failed.
int mw_watch_nap_guard_set_with(const mw_lease_client *c, bool on);
int mw_watch_nap_guard_set(const char *home, bool on);
bool mw_watch_nap_guard_held_with(const mw_lease_client *c);
bool mw_watch_nap_guard_held(const char *home);

// The helper's side.
struct mw_lease_helper_ops {
    void *ud;
    int (*identity)(void *ud, uint32_t uid, mw_console_identity *out); // 1 found, 0 none
};
struct mw_lease_pass_ctx {
    uint32_t uid;
    char home[512]; // empty: none
};

// 1 held, 0 not held, 2 cannot tell.
int mw_watch_lease_read_for(const char *home, uint32_t owner, const mw_console_identity *identity,
                            const char *boot_session, uint64_t *counter);
// The pass's lease check; true when the lease holds or cannot be read.
bool mw_watch_status_fill(const mw_lease_pass_ctx *ctx, const mw_lease_helper_ops *ops,
                          mw_watch_status *status);
int mw_watch_status_read(const char *path, mw_watch_status *out);
// 1 when the file already held these bytes or was replaced, 0 when the write failed.
int mw_watch_status_write(const char *path, const mw_watch_status *status);
int mw_watch_status_pending_wake(const mw_watch_status *status, const char boot_session[40],
                                 int64_t *wake_due);
bool mw_console_user_same(bool check, uint32_t uid_a, const char *home_a, uint32_t uid_b,
                          const char *home_b);
bool mw_watch_env_on(const char *value);
