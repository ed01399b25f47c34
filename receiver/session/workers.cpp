/*
 * Runs the slow or blocking side jobs of the receiver on three threads: sending queued clipboard
 * data, checking lock, display and mute state, and looking for system prompt windows. The two
 * polling threads publish their findings through atomics, which other code reads without waiting
 * for a check. Starting and stopping go through one flag per thread in the receiver record.
 * Incoming clipboard text and the callbacks of the lock probe are handled here too.
 */
#include "receiver/session/workers.h"

#include "platform/power/console.h"
#include "platform/power/power.h"
#include "receiver/base/audio_stats.h"
#include "receiver/base/clocks.h"
#include "receiver/base/input_log.h"
#include "receiver/base/json_scan.h"
#include "receiver/base/pasteboard_tools.h"
#include "receiver/base/stall_write.h"
#include "shared/support_paths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The macOS prompt owners, then the programs that play their role here (matched on WM_CLASS):
// polkit authentication agents, the keyring prompter and pinentry.
const char *const mw_system_prompt_names[] = {
    "SecurityAgent",
    "UserNotificationCenter",
    "universalAccessAuthWarn",
    "coreautha",
    "CoreServicesUIAgent",
    "SoftwareUpdateNotificationManager",
    "loginwindow",
    "Polkit-gnome-authentication-agent-1",
    "Polkit-mate-authentication-agent-1",
    "polkit-kde-authentication-agent-1",
    "Lxpolkit",
    "Gcr-prompter",
    "Pinentry",
    "Pinentry-gtk-2",
    "pinentry-qt",
};
const int mw_system_prompt_name_count =
    static_cast<int>(sizeof mw_system_prompt_names / sizeof mw_system_prompt_names[0]);

namespace {

// Index of "loginwindow" in mw_system_prompt_names; it must move with that entry, or the
// full-screen exception applies to the wrong owner.
constexpr int kLoginWindow = 6;

int clipboard_socket(void *ctx) {
    auto *r = static_cast<mw_receiver *>(ctx);
    return r->broken.load() ? -1 : r->sock;
}

// A failed send sets broken, and from then on clipboard_socket hands out -1 instead of the
// descriptor.
int clipboard_write(void *ctx, int fd, const void *bytes, size_t len) {
    auto *r = static_cast<mw_receiver *>(ctx);
    if (mw_net_send_stall_limited(fd, bytes, len) == 0) return 0;
    fprintf(stderr, "[main] clipboard send failed (reverse link stalled or gone); closing\n");
    r->broken.store(1);
    return -1;
}

bool env_is(const char *name, const char *value) {
    const char *v = getenv(name);
    return v && strcmp(v, value) == 0;
}

bool support_exists(const char *name) {
    const char *home = getenv("HOME");
    char path[1024];
    struct stat st;
    return home && mw_cfg_support_path(home, name, path, sizeof path) == 0 && stat(path, &st) == 0;
}

} // namespace

// The loop ends as soon as the wait returns anything but 1; mw_workers_stop closes the outbox to
// bring that about before it joins the thread.
void mw_clipboard_worker(mw_receiver *r) {
    while (mw_outbox_wait(&r->outbox) == 1)
        mw_outbox_send(&r->outbox, &r->send_lock, clipboard_socket, clipboard_write, r);
}

namespace {

void *clipboard_thread(void *r) {
    mw_clipboard_worker(static_cast<mw_receiver *>(r));
    return nullptr;
}
void *condition_thread(void *r) {
    mw_condition_worker(static_cast<mw_receiver *>(r));
    return nullptr;
}
void *prompt_thread(void *pw) {
    mw_prompt_watcher(static_cast<mw_prompt_watch *>(pw));
    return nullptr;
}

} // namespace

// Can be called again: a running worker is left alone, and one whose thread could not be created
// is tried again. The stop flags are cleared before the thread starts, since a flag left from an
// earlier stop would end the new loop at once.
void mw_workers_start(mw_receiver *r) {
    if (!r->clipboard_worker_on) {
        r->clipboard_worker_on =
            pthread_create(&r->clipboard_thread, nullptr, clipboard_thread, r) == 0;
        if (!r->clipboard_worker_on)
            fprintf(stderr, "[main] clipboard worker unavailable: clipboard updates stay on the "
                            "event loop\n");
    }
    if (!r->condition_worker_on) {
        r->condition_stop.store(false);
        r->condition_worker_on =
            pthread_create(&r->condition_thread, nullptr, condition_thread, r) == 0;
        if (!r->condition_worker_on) fprintf(stderr, "[main] condition worker unavailable\n");
    }
    if (!r->prompt_watcher_on) {
        mw_prompt_watch *pw = mw_prompt_watch_default();
        pw->stop.store(false);
        r->prompt_watcher_on = pthread_create(&r->prompt_thread, nullptr, prompt_thread, pw) == 0;
    }
}

// Each worker is told to stop before its join, which would otherwise wait forever. The polling
// loops look at their flag between 50 ms sleeps, so a join waits for about one sleep plus any
// check still running.
void mw_workers_stop(mw_receiver *r) {
    if (r->prompt_watcher_on) {
        mw_prompt_watch_default()->stop.store(true);
        pthread_join(r->prompt_thread, nullptr);
        r->prompt_watcher_on = false;
    }
    if (r->clipboard_worker_on) {
        mw_outbox_close(&r->outbox);
        pthread_join(r->clipboard_thread, nullptr);
        r->clipboard_worker_on = false;
    }
    if (r->condition_worker_on) {
        r->condition_stop.store(true);
        pthread_join(r->condition_thread, nullptr);
        r->condition_worker_on = false;
    }
}

// The generation is read before the checks and packed into the upper 32 bits of the result. If it
// changes while they run, mw_condition_current sees the mismatch and rejects the outdated answer.
// Bit 0 means locked or display asleep, bit 1 muted.
void mw_condition_check_once(mw_receiver *r) {
    uint32_t gen = r->condition_generation.load();
    uint64_t req = r->condition_request.load();
    uint64_t result = static_cast<uint64_t>(gen) << 32 | MW_CONDITION_PRESENT;
    if (req & MW_CONDITION_SCREEN) {
        if (!env_is("MW_RECEIVER_FULLSCREEN_WAIT_UNLOCK", "0")) {
            bool asleep = MW_OP(r->ops.display, display_asleep, false);
            if (mw_console_locked() || asleep) result |= 1u;
        }
        if (req & MW_CONDITION_SOUND) {
            char volume[32] = {}, mute[32] = {};
            // The upper half of the request selects the audio device; the lower half holds the
            // request flags.
            mw_audio_device_volume_text(static_cast<uint32_t>(req >> 32), volume, mute);
            if (strchr(mute, '1')) result |= 2u;
        }
    }
    r->condition_result.store(result);
}

void mw_condition_worker(mw_receiver *r) {
    while (!r->condition_stop.load()) {
        mw_condition_check_once(r);
        for (int i = 0; i < 10 && !r->condition_stop.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// False means unknown, not "all clear": either no result has been stored yet or it belongs to
// another generation. In that case *bits is left untouched.
bool mw_condition_current(mw_receiver *r, uint32_t *bits) {
    uint64_t res = r->condition_result.load();
    if (!(res & MW_CONDITION_PRESENT)) return false;
    if (static_cast<uint32_t>(res >> 32) != r->condition_generation.load()) return false;
    if (bits) *bits = static_cast<uint32_t>(res & 3u);
    return true;
}

mw_prompt_watch *mw_prompt_watch_default(void) {
    static mw_prompt_watch watch;
    return &watch;
}

// Returns the index in the name table, or -1. Names must match exactly, including case, and an
// own_pid of 0 turns off the test for our own windows. A loginwindow window counts only if it is
// smaller than the screen in at least one dimension: on 1920x1080, one of 1920x1080 is refused and
// one of 400x300 accepted.
int mw_system_prompt_owner(const mw_window_info *w, int own_pid, int screen_w, int screen_h) {
    if (!w->owner[0] || (own_pid && w->pid == own_pid)) return -1;
    if (w->width < 40 || w->height < 40) return -1;
    for (int i = 0; i < mw_system_prompt_name_count; i++) {
        if (strcmp(w->owner, mw_system_prompt_names[i]) != 0) continue;
        // The full-screen login is the lock screen itself, not a dialog.
        if (i == kLoginWindow && !(w->width < screen_w || w->height < screen_h)) return -1;
        return i;
    }
    return -1;
}

// Picks the prompt on the lowest layer; on a tie the earlier window stays, so layers 8, 3 and 3
// give the second one. Without a match the layer is set to 0.
int mw_system_prompt_pick(const mw_window_info *w, int count, int own_pid, int screen_w,
                          int screen_h, int *layer) {
    int best = -1, best_layer = 2147483647;
    for (int i = 0; i < count; i++) {
        int owner = mw_system_prompt_owner(&w[i], own_pid, screen_w, screen_h);
        if (owner < 0 || w[i].layer >= best_layer) continue;
        best = owner;
        best_layer = w[i].layer;
    }
    if (layer) *layer = best >= 0 ? best_layer : 0;
    return best;
}

// layer1 holds the layer plus one, so that 0 can mean no prompt: layer 8 is stored as 9, layer 0
// as 1. An empty or failed window list, like the "system-prompts-off" file, publishes no prompt.
void mw_prompt_watch_once(mw_prompt_watch *pw) {
    int owner = -1, layer = 0;
    if (!support_exists("system-prompts-off")) {
        constexpr int kMax = 256;
        auto list = std::make_unique<mw_window_info[]>(kMax);
        int sw = 0, sh = 0;
        int n = mw_window_list(list.get(), kMax, &sw, &sh);
        if (n > 0) owner = mw_system_prompt_pick(list.get(), n, getpid(), sw, sh, &layer);
    }
    pw->owner.store(owner);
    pw->layer1.store(owner >= 0 ? layer + 1 : 0);
}

void mw_prompt_watcher(mw_prompt_watch *pw) {
    while (!pw->stop.load()) {
        mw_prompt_watch_once(pw);
        for (int i = 0; i < 10 && !pw->stop.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The lowered level is held until the prompt has been gone for 1000 ms, so it does not jump back
// between two prompts in quick succession. With normal 25, a prompt value of 7 gives 7, one of 30
// gives 25, and 0 is raised to 1.
int mw_prompt_level(int normal, bool prompt_up, int prompt_layer_minus_1, uint64_t ms_since_gone) {
    if (!prompt_up && ms_since_gone >= 1000) return normal;
    int level = prompt_layer_minus_1 < normal ? prompt_layer_minus_1 : normal;
    return level < 1 ? 1 : level;
}

// Text is limited by the 4096-byte buffer, which starts zeroed and so reads as an empty string if
// nothing is written to it. If the inbox refuses the text, the copy runs right here and the caller
// waits for it.
void mw_clipboard_take_text(mw_receiver *r, const uint8_t *payload, size_t len) {
    auto text = std::make_unique<char[]>(4096);
    mw_json_get_text(reinterpret_cast<const char *>(payload), len, "\"text\"", text.get(), 4096);
    if (r->clipboard_popen) {
        // The tool runs on the inbox's worker: tens of milliseconds a run must not hold the loop.
        auto tool = [](const char *t, size_t) { return mw_pb_copy(t); };
        if (mw_clipboard_inbox_post(&r->clipboard_inbox, text.get(), tool) < 0)
            mw_pb_copy(text.get());
        return;
    }
    MW_OPV(&r->hooks, clipboard_write, r, text.get());
    snprintf(r->clipboard_last, sizeof r->clipboard_last, "%s", text.get());
}

namespace {

// Without a hook the count stays 0, so probe_still then depends on the lock state alone.
uint64_t probe_counter(void *ctx) {
    auto *r = static_cast<mw_receiver *>(ctx);
    return r && r->hooks.local_input_counter ? r->hooks.local_input_counter(r) : 0;
}
int64_t probe_since_input(void *) {
    mw_console_state st;
    mw_console_read(&st);
    return st.idle_ms;
}
bool probe_locked(void *) {
    return mw_console_locked();
}
uint64_t probe_now(void *ctx) {
    return mw_receiver_now_ms(static_cast<mw_receiver *>(ctx));
}
// The request file is consumed: the answer is true only if the file was there, was removed and is
// confirmed gone. A file that cannot be deleted therefore never counts as a request, instead of
// triggering again on each call.
bool probe_take_request(void *) {
    const char *home = getenv("HOME");
    char path[1024];
    if (!home || mw_cfg_support_path(home, "lock-key-probe", path, sizeof path) != 0) return false;
    struct stat st;
    if (stat(path, &st) != 0) return false;
    return unlink(path) == 0 && stat(path, &st) != 0;
}
void probe_declare(void *) {
    mw_power_assertion_id id = 0;
    mw_power_declare_user_activity("Marlowave Display lock probe", &id);
}
bool probe_still(void *ctx, uint64_t counter_at_start) {
    return mw_console_locked() && probe_counter(ctx) == counter_at_start;
}
// Posting keys into the lock screen would type a password attempt, and there is no login
// window process to post to here.
int probe_post_key(void *, int, int, bool) {
    fprintf(stderr, "[input] lock probe: no loginwindow process found\n");
    return -1;
}

// The entries are positional, so their order must follow the fields of mw_lock_probe_ops.
const mw_lock_probe_ops kProbeOps = {probe_counter, probe_since_input,  probe_locked,
                                     probe_now,     probe_take_request, probe_declare,
                                     probe_still,   probe_post_key};

} // namespace

const mw_lock_probe_ops *mw_lock_probe_host_ops(void) {
    return &kProbeOps;
}
