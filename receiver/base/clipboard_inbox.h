// The clipboard inbox: the Mac's clipboard texts on their way to this machine's clipboard. The
// clipboard tool takes tens of milliseconds a run, so the main loop only drops the text here and
// a worker of the inbox's own runs the tool: one run at a time, and a text that was not yet
// written is replaced by a newer one (only the newest text matters). The main loop learns of
// finished runs by taking them, so it can note the clipboard's change as its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Hands text[0..len) to the clipboard; its result is not looked at.
using mw_clipboard_tool = int (*)(const char *text, size_t len);

struct mw_clipboard_inbox {
    std::mutex lock;
    std::condition_variable wake;
    std::string pending;
    mw_clipboard_tool pending_tool = nullptr;
    bool has_pending = false;
    bool running = false; // a tool run is under way
    bool closed = false;
    uint64_t posted = 0, written = 0, replaced = 0, taken = 0;
    std::string last_written; // the text of the last finished run
    std::thread worker;

    mw_clipboard_inbox() = default;
    mw_clipboard_inbox(const mw_clipboard_inbox &) = delete;
    mw_clipboard_inbox &operator=(const mw_clipboard_inbox &) = delete;
    ~mw_clipboard_inbox(); // closes and joins
};

// Makes text the one to write next, through tool (replacing one still waiting), starting the
// worker at the first post. Never waits for the tool. 0 posted; 1 closed, -1 no worker could
// be started (nothing done: the caller may run the tool itself).
int mw_clipboard_inbox_post(mw_clipboard_inbox *box, const char *text, mw_clipboard_tool tool);
// Runs finished since the last take (their count), with the last one's text in *text when not
// null. Main thread.
uint64_t mw_clipboard_inbox_take_written(mw_clipboard_inbox *box, std::string *text);
// True while a text waits or the tool runs.
bool mw_clipboard_inbox_busy(mw_clipboard_inbox *box);
// Drops a waiting text, lets a running tool finish and ends the worker. Safe to call twice.
void mw_clipboard_inbox_close(mw_clipboard_inbox *box);
