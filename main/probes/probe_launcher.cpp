/*
 * Spawns the probe through the caller's ChildProcesses, then arms a two-stage watchdog on the
 * caller's timer function. The second stage is armed inside the first, so SIGKILL can only follow
 * a SIGTERM already sent. Each stage looks the child up again through a weak pointer, since it may
 * have ended in between.
 */
#include "main/probes/probe_launcher.h"

#include "main/probes/screen_capture_ask.h"

#include <csignal>

namespace corvex::NativeBlackProbe {

std::optional<std::string> executableURL() {
    return ScreenCaptureAsk::executableURL();
}

std::shared_ptr<ChildProcess> launch(int32_t parentPID,
                                     const std::optional<std::string> &executable,
                                     std::function<void(int32_t status)> completion,
                                     ChildProcesses &children, const After &after,
                                     double watchdogSeconds) {
    if (!executable || executable->empty()) return nullptr;
    std::shared_ptr<ChildProcess> child =
        children.spawn({*executable, "--native-black-probe", "--parent", std::to_string(parentPID)},
                       true, [completion = std::move(completion)](ChildEnd end) {
                           if (completion) completion(end.status);
                       });
    if (!child || !after) return child;
    std::weak_ptr<ChildProcess> weak = child;
    // `after` is copied into the closure because the reference may be gone when the timer fires.
    // With the defaults, SIGTERM comes at 40 s and SIGKILL at 45 s.
    after(watchdogSeconds, [weak, after] {
        std::shared_ptr<ChildProcess> c = weak.lock();
        if (!c || !c->isRunning()) return;
        c->signal(SIGTERM);
        after(watchdogKillGrace, [weak] {
            if (std::shared_ptr<ChildProcess> late = weak.lock(); late && late->isRunning())
                late->signal(SIGKILL);
        });
    });
    return child;
}

} // namespace corvex::NativeBlackProbe
