// The app's main loop: one thread that polls the window server, the tray's bus connection, the
// single-instance socket, the children's pidfds, a signalfd for SIGTERM and SIGINT, the main
// queue's wake and its readers (such as the Downloads watch's folder events), and runs what each
// has ready. RandR screen changes reach `screensChanged`.
//
// The signals must be blocked in every thread for the signalfd to get them: `blockQuitSignals`
// is called first thing in main, before any thread exists, and the loop takes them from there.
#pragma once

#include "main/app/instance.h"
#include "main/probes/child_processes.h"
#include "platform/tray/status_item.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

#include <functional>
#include <sys/types.h>

struct mw_main_queue;

namespace corvex {

// Blocks SIGTERM and SIGINT in the calling thread (and the threads it starts from now on).
void blockQuitSignals();

struct RunLoopSources {
    mw::ui::WindowServer *server = nullptr;
    // Its main-loop timers fire here too.
    mw::ui::Application *application = nullptr;
    mw_main_queue *queue = nullptr;
    mw::StatusItem *tray = nullptr;
    Instance *instance = nullptr;
    ChildProcesses *children = nullptr;
    // Whether to watch the X root for RandR screen changes (platform/screen's connection).
    bool watchScreens = false;
    std::function<void()> screensChanged;
};

class RunLoop {
  public:
    explicit RunLoop(RunLoopSources sources);
    ~RunLoop();
    RunLoop(const RunLoop &) = delete;
    RunLoop &operator=(const RunLoop &) = delete;

    // Runs passes until a quit signal arrives or `quit` is called.
    void run();
    // One pass, waiting at most `maxWaitMs` for something to do.
    void pass(int maxWaitMs);
    // Ends the loop after the pass under way (the application's terminate).
    void quit() { quitting_ = true; }
    bool quitting() const { return quitting_; }
    // The process whose signal ended the loop (0: none, or the app quit by itself).
    pid_t quitSender() const { return quitSender_; }

  private:
    void readSignals();

    RunLoopSources s_;
    int signalFd_ = -1;
    int wakeFd_ = -1;
    bool quitting_ = false;
    pid_t quitSender_ = 0;
};

} // namespace corvex
