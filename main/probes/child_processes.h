// The app's own child processes (the native-black probe and the screen-capture check): started
// through the platform's process layer and watched by the main loop, which polls their pidfds.
// An ended child is reaped there and its handler runs on the main thread, so a handler never
// runs inside the call that started the child. Signals reach only a child not yet reaped, so a
// reused process identifier is never hit.
#pragma once

#include "platform/process/process.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvex {

// How a child ended: its exit status, or the number of the signal that ended it.
struct ChildEnd {
    bool exited = false; // false: ended by a signal (or its status was lost: -1)
    int status = -1;

    bool exitedWithZero() const { return exited && status == 0; }
};

class ChildProcesses;

// One started child. The registry keeps it until it is reaped; callers may keep it longer as
// their marker of a running child, or hold it weakly.
class ChildProcess {
  public:
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const { return !ended_; }
    // Sends the signal to the child's process group while it is not reaped; false otherwise.
    bool signal(int sig);

  private:
    friend class ChildProcesses;
    ChildProcess() = default;

    mw_process *process_ = nullptr;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::function<void(ChildEnd)> onEnd_;
};

class ChildProcesses {
  public:
    ChildProcesses() = default;
    // Children still running are ended (SIGTERM, a short grace, SIGKILL) and reaped; their
    // handlers do not run.
    ~ChildProcesses();
    ChildProcesses(const ChildProcesses &) = delete;
    ChildProcesses &operator=(const ChildProcesses &) = delete;

    // Starts `argv[0]` with that argument vector (no shell, no PATH search). `shareOutput`: the
    // child writes to our standard output and error; otherwise to /dev/null. Its input is
    // /dev/null either way. Null when it cannot be started; `onEnd` then never runs.
    std::shared_ptr<ChildProcess> spawn(const std::vector<std::string> &argv, bool shareOutput,
                                        std::function<void(ChildEnd)> onEnd);

    // What the loop polls for readability besides its own descriptors.
    std::vector<int> pollFds() const;
    // Whether a child cannot be polled and must be looked at now and then instead.
    bool needsLooking() const;
    // Reaps every child that has ended and runs its handler, in start order. The count reaped.
    int service();
    // Children not yet reaped.
    size_t running() const { return children_.size(); }

  private:
    std::vector<std::shared_ptr<ChildProcess>> children_;
};

} // namespace corvex
