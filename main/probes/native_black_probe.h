// The native-black probe as a mode of corvex's executable: started by the app with
// "--native-black-probe --parent <pid>" or by hand, it gathers its facts, refuses when the run
// could not prove anything, otherwise tries the 36 variants, logs a line for each and a summary,
// and keeps the verdict for this Mac under "corvex.nativeBlack.verdict", where the overlay reads
// its route. Exit status: 0 a route, 2 refused, 3 nothing readable or the receiver's picture
// covered the screen, 4 nothing verified, 5 verified only at levels the overlay does not use.
#pragma once

#include "main/correction/date.h"
#include "main/probes/native_black_model.h"
#include "main/probes/probe_harness.h"
#include "main/probes/probe_stage.h"
#include "platform/defaults/defaults_store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvex::NativeBlackProbe {

inline constexpr std::string_view logRelativePath = "Library/Logs/CorVex-native-black-probe.txt";

bool isRequested(std::span<const std::string> arguments);
// The 32-bit decimal (optional sign) after the first "--parent"; none when absent or malformed.
std::optional<std::int32_t> parentPID(std::span<const std::string> arguments);

std::optional<std::string> refusal(const Inputs &inputs);
std::vector<std::string> refusalLines(const Inputs &inputs);

std::string headerLine(const NativeBlack::MacKey &key);
std::string refusedLine(const std::string &reasons);
std::string trialLine(const Variant &variant, const Samples &samples, Verdict verdict);
std::string summaryLine(const Outcome &outcome);
inline constexpr std::string_view coveredLine =
    "[corvex] native-black probe: Marlowave Display's picture covered the screen during the run, "
    "so no verdict is kept; CorVex looks again at its next start.";

// This copy of the app as the refusal lines describe it; `others` are the other running copies.
Facts facts(std::span<const mw_running_app> others);
// The session's screen lock as the login manager says it.
bool screenLocked();

// What a run needs besides its inputs.
struct RunContext {
    ProbeStage &stage;
    KeepBlackProbe::ProbeLog &log;
    mw::DefaultsDomain defaults;
    Date now;
    // Whether the receiver's picture covers the built-in screen now.
    std::function<bool()> receiverCoversNow;
    // One trial; the stage's by default (tests may count or change them).
    std::function<Samples(const Variant &)> measure;
};

std::int32_t perform(const Inputs &inputs, RunContext &context);

// The mode's main: never returns.
[[noreturn]] void run(std::span<const std::string> arguments);

} // namespace corvex::NativeBlackProbe
