// Watching on this machine: the launcher opens the streaming service the Mac named in the
// default web browser (the desktop entry that handles https links), or starts that browser
// without an address and offers a chooser when the Mac named none, and reports whether it
// opened. The watch host calls arm, open and cancel (their ctx is the launcher). Results and
// chooser answers reach the launcher's state only from the main loop's later pass (enqueue),
// and only for the cycle they belong to: every cancel moves the generation on. Main thread.
#pragma once

#include "platform/workspace/workspace.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

inline constexpr uint32_t kMwWatchServiceCount = 5; // 0: none named, 1-4 the services

enum mw_watch_launch_result {
    MW_WATCH_OPENED = 0,
    MW_WATCH_NO_BROWSER = 1,
    MW_WATCH_OPEN_FAILED = 2,
};

struct mw_watch_launcher_ops {
    void *ctx = nullptr;
    // Hands the result to the watch state (one of mw_watch_launch_result).
    void (*report)(void *ctx, int result) = nullptr;
    // Runs fn(arg) at a later pass of the main loop; null runs it at once.
    void (*enqueue)(void *ctx, void (*fn)(void *arg), void *arg) = nullptr;
    // Shows the chooser for the cycle `generation`; its answer comes back through
    // mw_watch_launcher_choose with that generation. Null: there is no chooser here.
    void (*chooser_show)(void *ctx, uint64_t generation) = nullptr;
    // Closes the chooser without an answer.
    void (*chooser_dismiss)(void *ctx) = nullptr;
};

struct mw_watch_launcher {
    mw_watch_launcher_ops ops;
    const mw_workspace_ops *workspace = nullptr; // null: the system's
    // The home page of each service (settings; none for 0).
    const char *sites[kMwWatchServiceCount] = {};
    uint64_t generation = 0;
    uint32_t service = 0;
    bool ready = false, begun = false, choosing = false;
    // Every token ever accepted: a token opens once per run of the receiver.
    std::set<uint64_t> tokens;
    // Results and answers waiting for the main loop's pass.
    struct pending {
        uint64_t generation;
        bool answer; // a chooser answer (value: its service), else an open (value: ok)
        uint32_t value;
        bool then_choose;
    };
    std::vector<pending> waiting;
    bool delivery_queued = false;
};

// Sets the table and the services' home pages from the watched sites' list.
void mw_watch_launcher_init(mw_watch_launcher *l, const mw_watch_launcher_ops *ops,
                            const mw_workspace_ops *workspace);
// Ends the current cycle (as cancel).
void mw_watch_launcher_destroy(mw_watch_launcher *l);

// Accepts a request: a service below 5 and a token never accepted before. The current cycle
// ends, the new one is ready.
bool mw_watch_launcher_arm(void *launcher, uint64_t token, uint32_t service);
// Opens the accepted request once: the service's home page, or the browser without one and then
// the chooser.
void mw_watch_launcher_open(void *launcher);
void mw_watch_launcher_cancel(void *launcher);
// The chooser's answer for its cycle: 1-4 a service, 0 cancel (Escape, closed).
void mw_watch_launcher_choose(mw_watch_launcher *l, uint64_t generation, uint32_t service);
// Delivers what waits (the enqueued work; tests call it to stand for the loop's pass).
void mw_watch_launcher_deliver(void *launcher);
