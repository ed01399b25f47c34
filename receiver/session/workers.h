// The three worker threads that keep slow or blocking work off the main thread: the clipboard
// worker (writes the sealed clipboard packet under the send lock), the condition worker (is the
// screen locked or asleep, is the sound muted) and the system-prompt watcher (is a system
// dialog on the iMac's screen). Also the picture window's level under a prompt, the Mac's
// clipboard text and the host operations of the lock probe.
#pragma once

#include "platform/display/window_list.h"
#include "receiver/session/receiver.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Clipboard worker: until the outbox closes.
void mw_clipboard_worker(mw_receiver *r);

// Start-up's three threads: the clipboard worker, the condition worker and the system-prompt
// watcher (on the process's default watch). One that cannot start logs its line; its work stays
// with the main loop (the clipboard) or is not done.
void mw_workers_start(mw_receiver *r);
// Shutdown: stops and joins the watcher, closes the outbox and joins the clipboard worker, then
// stops and joins the condition worker. Safe when none runs.
void mw_workers_stop(mw_receiver *r);

// Condition request: bit 0 the screen, bit 1 the sound, upper 32 bits the device (0 default).
// Result: upper 32 bits the generation of the check, bit 8 present, bit 0 locked or asleep,
// bit 1 muted.
#define MW_CONDITION_SCREEN 1u
#define MW_CONDITION_SOUND 2u
#define MW_CONDITION_PRESENT 0x100u
void mw_condition_check_once(mw_receiver *r);
void mw_condition_worker(mw_receiver *r); // until r->condition_stop
// The bits of a result of the current generation; false for none or an older one.
bool mw_condition_current(mw_receiver *r, uint32_t *bits);

// System prompts.
struct mw_prompt_watch {
    std::atomic<int> owner{-1}; // index into mw_system_prompt_names, -1 none
    std::atomic<int> layer1{0}; // layer + 1, 0 none
    std::atomic<bool> stop{false};
};
mw_prompt_watch *mw_prompt_watch_default(void);
// The owner names that make a window a system prompt; the count.
extern const char *const mw_system_prompt_names[];
extern const int mw_system_prompt_name_count;
// The name's index when the window is a prompt (not ours, at least 40 x 40, a known owner; a
// login window only when smaller than the screen), else -1.
int mw_system_prompt_owner(const mw_window_info *w, int own_pid, int screen_w, int screen_h);
// The prompt with the lowest layer below 2147483647 (the first wins a tie); its index or -1.
int mw_system_prompt_pick(const mw_window_info *w, int count, int own_pid, int screen_w,
                          int screen_h, int *layer);
// One round of the watcher: the "system-prompts-off" switch, the window list, the atomics.
void mw_prompt_watch_once(mw_prompt_watch *pw);
void mw_prompt_watcher(mw_prompt_watch *pw); // until pw->stop
int mw_prompt_level(int normal, bool prompt_up, int prompt_layer_minus_1, uint64_t ms_since_gone);

// The Mac's clipboard text (packet 0x36 with a live session).
void mw_clipboard_take_text(mw_receiver *r, const uint8_t *payload, size_t len);

// The lock probe's host operations.
struct mw_lock_probe_ops {
    uint64_t (*local_input_counter)(void *ctx);
    int64_t (*ms_since_input)(void *ctx);
    bool (*screen_locked)(void *ctx);
    uint64_t (*now_ms)(void *ctx);
    bool (*take_request_file)(void *ctx);
    void (*declare_activity)(void *ctx);
    bool (*still_probing)(void *ctx, uint64_t counter_at_start);
    int (*post_one_key)(void *ctx, int pid, int key, bool down);
};
const mw_lock_probe_ops *mw_lock_probe_host_ops(void);
