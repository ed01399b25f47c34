// What the receiver knows of its two input permissions (listening to input, posting it): a
// poll that reads them often while one is missing or an ask is open and every ten seconds
// otherwise, the status line in the user's language, the input path for the log, the watch
// that follows an open System Settings ask until it is granted, closed or five minutes old,
// and the banner's decision whether to show over the picture. The poll may run on any thread;
// the rest on the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct mw_receiver;

#define MW_PERMISSION_LINE 160
#define MW_ASK_SETTLE_MS 4999
#define MW_ASK_GIVE_UP_MS 299999

// The aside state's permission-request flags (mw_receiver.permission_bits).
enum : uint32_t { MW_ASIDE_ACCESSIBILITY = 1, MW_ASIDE_INPUT_MONITORING = 2, MW_ASIDE_PICTURE = 4 };

// The process-wide values the poll writes.
struct mw_permission_poll {
    std::atomic<int> fast{1};
    std::atomic<uint64_t> last_ms{0};
    std::atomic<bool> read{false};
    std::atomic<int> input_monitoring{-1}, accessibility{-1};
};

struct mw_permission_watch {
    mw_permission_poll *poll = nullptr;
    int input_monitoring = -1, accessibility = -1; // as last taken over
    uint64_t ask_ms = 0;
    int path_code = -1;
    char line[MW_PERMISSION_LINE] = {};
    // System Settings is running on this machine; null: it never is.
    bool (*settings_running)(void *ctx) = nullptr;
    void *settings_ctx = nullptr;
    // The banner.
    bool live_seen = false, armed = false, not_now = false, shown = false;
    int banner_kind = 0; // 1 Accessibility missing, 2 Input Monitoring missing
};

// Whether a poll now reads: fast, never read, or the last read is 10 s old.
bool mw_permission_poll_due(const mw_permission_poll *p, uint64_t now_ms);
// Keeps what a read found.
void mw_permission_poll_store(mw_permission_poll *p, uint64_t now_ms, bool input_monitoring,
                              bool accessibility);
// One poll: reads both when due.
void mw_permission_poll_tick(mw_permission_poll *p, uint64_t now_ms, bool (*input_monitoring)(void),
                             bool (*accessibility)(void));

// The status line in the language in use ("it", "de", "zh" have their own; English otherwise).
void mw_status_permission_line_set(char *out, size_t size, const char *language,
                                   bool input_monitoring, bool accessibility);

// The language line: the chosen language's name, or for "auto" the localised
// "receiver.language.auto", " · " and the name of the language in use.
#define MW_LANGUAGE_LINE 96
void mw_status_language_line_set(char *out, size_t size, const char *choice);

// 0 "checking", 1 "enabled", 2 "needs permission" (pane: 1 Accessibility, 2 Input
// Monitoring), 3 "off".
struct mw_input_path {
    int code;
    const char *note_key; // null unless code 2
    int pane;
};
mw_input_path mw_input_path_of(const char *mode, int accessibility, int input_monitoring);
const char *mw_input_path_name(int code);

// Every 250 ms from the loop.
// The ribbon alone is wanted: a live session, System Settings open for a permission the Mac
// asked for, and the picture not stepped aside.
bool mw_permission_ribbon_wanted(const mw_receiver *r);
void mw_permission_watch_step(mw_receiver *r, mw_permission_watch *w, uint64_t now_ms);
// Ends an open ask: clears the request flags, shows the picture's own state again.
void mw_permission_ask_end(mw_receiver *r, mw_permission_watch *w, const char *reason);
// Opens an ask for pane 1 (Accessibility) or 2 (Input Monitoring): there is no pane to open
// here, so only the flag, the time and the log line.
void mw_permission_ask_open(mw_receiver *r, mw_permission_watch *w, int pane, uint64_t now_ms,
                            const char *reason);

// The banner over the picture, every 250 ms: whether it shows now (and its kind).
// touched: a key or left/right button went down in the last 0.5 s; button_held: left or right
// is down now; share_input: the input-sharing preference.
bool mw_permission_banner_step(mw_receiver *r, mw_permission_watch *w, bool touched,
                               bool button_held, bool share_input);
void mw_permission_banner_not_now(mw_permission_watch *w);
