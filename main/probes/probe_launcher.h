// The app's side of the native-black probe: it starts its own program as a child with
// "--native-black-probe --parent <pid>", reports the child's status on the main loop and ends
// a child that runs too long.
#pragma once

#include "main/probes/child_processes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvex::NativeBlackProbe {

// Seconds a probe child may run.
inline constexpr double watchdog = 40.0;
// After the watchdog's SIGTERM, seconds before a child that ignores it gets SIGKILL.
inline constexpr double watchdogKillGrace = 5.0;

// Runs work on the main loop once `seconds` have passed.
using After = std::function<void(double seconds, std::function<void()> work)>;

// This process's own program as it runs ("/proc/self/exe"); none when it cannot be run.
std::optional<std::string> executableURL();

// Starts `executable --native-black-probe --parent <parentPID>`, sharing our output. The
// completion runs once, on the main loop after this call has returned, with the child's exit
// status or the number of the signal that ended it. A child still running `watchdogSeconds`
// after the start is terminated; the watchdog holds the child weakly and never signals one
// already reaped. Null (and no completion ever) without an executable or when it cannot start.
std::shared_ptr<ChildProcess> launch(int32_t parentPID,
                                     const std::optional<std::string> &executable,
                                     std::function<void(int32_t status)> completion,
                                     ChildProcesses &children, const After &after,
                                     double watchdogSeconds = watchdog);

} // namespace corvex::NativeBlackProbe
