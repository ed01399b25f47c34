// What the app shell will do about black levels beyond the overlay, until the shell exists:
// it starts the native-black probe child once its conditions hold (3 s later, when they still
// do) and re-applies the overlay when it ends; and where screen recording is not allowed it asks
// with its window, waits for a grant with a check child every 2 s for at most ten minutes, and
// arranges to reopen when the settings quit the app soon after a grant. Main thread only.
#pragma once

#include "main/probes/child_processes.h"
#include "main/probes/screen_capture_ask.h"
#include "main/probes/screen_capture_window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace corvex {

class ProbeDriver {
  public:
    struct Hooks {
        // The main loop's clock, in nanoseconds, and its delayed work.
        std::function<int64_t()> nowNs;
        std::function<void(double seconds, std::function<void()> work)> after;
        // A built-in display of a corrected model is attached.
        std::function<bool()> affected;
        // Neither the stored verdict nor the built-in list has this Mac's key.
        std::function<bool()> needsVerdict;
        std::function<bool()> receiverCovers;
        // The overlay: taken away for the probe, built afresh, shown as the settings say.
        std::function<void()> stopOverlay;
        std::function<void()> applyOverlay;
        std::function<void()> refresh;
        // The diagnostic log.
        std::function<void(const std::string &)> log;
        // The children; null when they cannot start (their completions then never run).
        std::function<std::shared_ptr<ChildProcess>(std::function<void(int32_t)>)> launchProbe;
        std::function<std::shared_ptr<ChildProcess>(std::function<void(bool)>)> launchCheck;
        // Asks for access and opens the settings.
        std::function<void()> openSettings;
        std::function<bool()> macOS13OrLater;
        // The ask window for these texts, and showing it (again).
        std::function<std::shared_ptr<ScreenCaptureWindow>(const ScreenCaptureAsk::Copy &)>
            makeWindow;
        std::function<void(ScreenCaptureWindow &)> showWindow;
        // The program's path for a sender pid, and the reopen of this process.
        std::function<std::optional<std::string>(pid_t)> senderPath;
        std::function<void()> arrangeReopen;
    };

    ProbeDriver(Hooks hooks, bool captureAllowed);
    ~ProbeDriver();
    ProbeDriver(const ProbeDriver &) = delete;
    ProbeDriver &operator=(const ProbeDriver &) = delete;

    // The end of a refresh in which the receiver does not cover the screen and no probe runs.
    void considerAfterRefresh();
    // Shows the ask window (again).
    void askScreenCapture();
    // The app is asked to quit by `sender` (0: unknown): reopens when the settings asked it to
    // soon after a grant. The running probe child is the caller's to end.
    void willQuit(pid_t sender);

    bool probing() const { return static_cast<bool>(probing_); }
    bool probeTried() const { return probeTried_; }
    bool probeStartPending() const { return probeStartPending_; }
    bool captureAllowed() const { return captureAllowed_; }
    bool captureAsked() const { return captureAsked_; }
    bool waiting() const { return waitSince_.has_value(); }
    bool checking() const { return static_cast<bool>(captureCheck_); }
    ScreenCaptureWindow *window() const { return captureWindow_.get(); }
    ScreenCaptureAsk::Moment moment(bool affected, bool correctionShows) const;

  private:
    double now() const;
    template <class F> void later(double seconds, F work);
    void considerNativeBlackProbe();
    void startNativeBlackProbe();
    void nativeBlackProbeEnded(int32_t status);
    void considerCaptureAsk(bool affected);
    void captureAskFired(bool affected);
    void notNow();
    void open();
    void retireWindow();
    void startCaptureWait();
    void scheduleTick(uint64_t generation);
    void captureWaitTick();
    void stopCaptureWait();
    void captureCheckEnded(bool allowed);

    Hooks hooks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    bool probeTried_ = false;
    bool probeStartPending_ = false;
    std::shared_ptr<ChildProcess> probing_;

    bool captureAllowed_;
    bool captureAsked_ = false;
    bool askPending_ = false;
    uint64_t askGeneration_ = 0;
    std::shared_ptr<ScreenCaptureWindow> captureWindow_;
    std::optional<double> waitSince_;
    uint64_t timerGeneration_ = 0;
    std::shared_ptr<ChildProcess> captureCheck_;
    std::optional<double> grantedAt_;
};

} // namespace corvex
