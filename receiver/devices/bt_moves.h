// The Bluetooth work of trackpad follows, run on its worker: releasing a trackpad or mouse so
// the Mac can take it, taking it back (connect, or pair again what this receiver released) and
// listing the paired input devices. The Bluetooth stack is a table of eleven operations, so the
// rules run the same over BlueZ and over a test double.
#pragma once

#include <cstddef>
#include <cstdint>

enum mw_bt_kind : int32_t {
    MW_BT_KIND_NONE = 0,
    MW_BT_KIND_TRACKPAD = 1,
    MW_BT_KIND_MOUSE = 2,
    MW_BT_KIND_KEYBOARD = 3,
};

struct mw_bt_device {
    char address[32];
    char name[128];
    char model[48]; // "0x%04x" of the product id, else the name cut
    int32_t kind;
    int32_t connected;
    int32_t cable; // the same product is plugged in by USB
    int32_t paired;
    uint16_t product_id; // 0: not an Apple device, or unknown
};

#define MW_BT_RESULT_DEVICES 8

struct mw_bt_result {
    bool ok;
    char reason[32];
    int64_t ms; // since the job's start, never negative
    bool released;
    bool connected;
    int32_t kind;
    char name[128];
    mw_bt_device devices[MW_BT_RESULT_DEVICES];
    int count;
};

// Every operation answers -1 when Bluetooth cannot be used.
struct mw_bt_ops {
    void *ctx;
    int (*power)(void *ctx); // 1 on, 0 off
    // The paired devices that have a kind, at most max; their count.
    int (*list)(void *ctx, mw_bt_device *out, int max);
    int (*device)(void *ctx, const char *address, mw_bt_device *out); // paired or not; 0
    int (*is_connected)(void *ctx, const char *address);
    int (*close)(void *ctx, const char *address);
    int (*remove)(void *ctx, const char *address); // -2: the stack cannot remove pairings
    int (*connect)(void *ctx, const char *address, int ms);
    int (*pair)(void *ctx, const char *address, int ms);
    int (*cable)(void *ctx, uint16_t product_id);
    int64_t (*now)(void *ctx); // monotonic ms
    int (*wait)(void *ctx, int ms);
};

enum mw_tf_op : int {
    MW_TF_RELEASE = 1,
    MW_TF_TAKE_BACK = 2,
    MW_TF_LIST = 3,
    MW_TF_GET_BACK = 100,
};

// One Bluetooth operation, carrying copies of everything it needs.
struct mw_tf_job {
    int op;
    char method[8]; // "A", "B", or another text (an unknown method)
    char address[32];
    int32_t kind;  // remembered from the away list
    bool away;     // released by this receiver
    int64_t start; // ms
    int64_t deadline;
    int attempt_ms; // per connection attempt
    bool want_list;
    const mw_bt_ops *bt;
    uint64_t session;
    uint64_t generation;
    uint64_t pass;
    int64_t seq;
    char mac_name[128];
    mw_bt_result result;
};

// Whether the job has been overtaken by a newer one.
using mw_bt_superseded_fn = bool (*)(void *ctx, const mw_tf_job *job);

void mw_bt_run_job(const mw_bt_ops *ops, const mw_tf_job *job, mw_bt_superseded_fn superseded,
                   void *ctx, mw_bt_result *out);
// Completes a result: ok, reason, elapsed ms and, when the job lists (a get back only once
// connected), up to 8 paired devices with their cable flags.
void mw_bt_finish(const mw_bt_ops *ops, const mw_tf_job *job, mw_bt_result *out, bool ok,
                  const char *reason);
// Waits in steps of at most 50 ms until the device is no longer connected: 1 gone, 0 deadline.
int mw_bt_wait_gone(const mw_bt_ops *ops, const char *address, int64_t deadline);
