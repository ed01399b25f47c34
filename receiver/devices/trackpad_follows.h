// Trackpad follows: the Mac borrows this machine's Bluetooth trackpad or mouse and hands it
// back. Owns the per-session state, the job queue's rules, the devices away with the Mac, the
// getting back once the picture stops, and the ready screen's line about a device still away.
// Everything here runs on the main thread; the Bluetooth work runs on the worker behind
// `enqueue`, and each job comes back through mw_trackpad_follows_job_done.
#pragma once

#include "receiver/devices/bt_moves.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

using mw_tf_send_fn = int (*)(void *ctx, const uint8_t *packet, size_t size);

struct mw_tf_ops {
    void *ctx;
    // Hands a job to the worker's ring; 0, or -1 when it is full or cannot start.
    int (*enqueue)(void *ctx, std::unique_ptr<mw_tf_job> &job);
    // Runs fn(arg, token) on the main queue after ms.
    void (*after)(void *ctx, int64_t ms, void (*fn)(void *arg, uint64_t token), void *arg,
                  uint64_t token);
    int64_t (*now_ms)(void *ctx); // monotonic
};

enum mw_tf_auth : int { MW_TF_AUTH_GO = 0, MW_TF_AUTH_NOT_ASKED = 1, MW_TF_AUTH_REFUSED = 2 };

#define MW_TF_AWAY_MAX 4
#define MW_TF_IN_FLIGHT_MAX 14

struct mw_tf_away {
    char address[32];
    char name[128];
    char mac_name[128];
    int32_t kind;
};

struct mw_tf_pending {
    bool held;
    uint64_t session;
    int code;
    char op[32];
    char address[32];
    char method[8];
    int64_t seq;
};

struct mw_tf_session {
    bool active;
    bool switch_on;
    bool requests_seen;
    bool op_started;
    bool question_logged;
    mw_tf_pending pending;
    mw_tf_send_fn send;
    void *send_ctx;
    char mac_name[128];
    uint64_t number;
};

struct mw_tf_getback {
    int64_t stopped_ms;
    uint64_t pass;
    bool retry_scheduled;
    int running;
    int64_t backoff_ms;
    int not_back_logged; // in this pass
    bool stopped;        // the picture has stopped at least once
};

struct mw_trackpad_follows {
    mw_tf_ops ops{};
    const mw_bt_ops *bt = nullptr;
    // The system's Bluetooth permission (mw_tf_auth); null: go ahead.
    int (*authorization)(void *ctx) = nullptr;
    void *auth_ctx = nullptr;
    void (*step_aside)(void *ctx) = nullptr;
    void *step_aside_ctx = nullptr;
    // The switch file; empty: off.
    char switch_path[1024] = "";
    // Localised text by key; null or a miss: the built-in English.
    const char *(*lookup)(const char *key) = nullptr;
    const char *(*language)(void) = nullptr;
    // One log line (with its line feed); null: standard error.
    void (*log)(void *ctx, const char *line) = nullptr;
    void *log_ctx = nullptr;

    mw_tf_session session{};
    std::atomic<uint64_t> generation{0};
    int in_flight = 0;
    mw_tf_away away[MW_TF_AWAY_MAX]{};
    int away_count = 0;
    mw_tf_getback getback{};
    // The ready screen's line.
    bool line_shown = false;
    uint32_t line_counter = 0;
    uint32_t cached_counter = UINT32_MAX;
    char cached_lang[32] = "";
    char line[512] = "";
};

// Called while the core builds the display profile; the first call of a session starts it.
// Inserts "pointerHome":1 before the final brace when the switch is on and it fits; the new
// length.
size_t mw_trackpad_follows_hello(mw_trackpad_follows *tf, char *profile, size_t size, size_t len);
// Whether the switch is on for the active session.
bool mw_trackpad_follows_offered(const mw_trackpad_follows *tf);
// One 0x4B packet: 0 when trackpad follows is off for this session, else 1.
int mw_trackpad_follows_request(mw_trackpad_follows *tf, const uint8_t *payload, size_t len,
                                bool session_ready, const char *mac_name, mw_tf_send_fn send,
                                void *ctx);
// Every tick of the picture's step aside: a request waiting for the Bluetooth question goes on.
void mw_trackpad_follows_resume(mw_trackpad_follows *tf);
void mw_trackpad_follows_picture_stopped(mw_trackpad_follows *tf);
// The ready screen's line, or null; counter (may be null) gets its change counter.
const char *mw_trackpad_follows_ready_line(mw_trackpad_follows *tf, uint32_t *counter);
void mw_trackpad_follows_set_step_aside(mw_trackpad_follows *tf, void (*fn)(void *ctx), void *ctx);
// A job's completion, back on the main thread.
void mw_trackpad_follows_job_done(mw_trackpad_follows *tf, std::unique_ptr<mw_tf_job> job);
// For the worker: whether the job is no longer current.
bool mw_trackpad_follows_superseded(void *tf, const mw_tf_job *job);
