// The native-black verdict: which routes a probe verified on this Mac, kept as JSON under
// "corvex.nativeBlack.verdict" in the app's defaults domain, and the decisions read from it:
// the route to draw with, whether a probe is wanted, and the line that reports it. A verdict
// counts only for the Mac it was made on (model, system, build and graphics device).
#pragma once

#include "main/correction/date.h"
#include "main/correction/native_black_route.h"
#include "platform/defaults/defaults_store.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::NativeBlack {

struct MacKey {
    std::string model;
    std::string osVersion;
    std::string osBuild;
    std::string gpu;
    bool operator==(const MacKey &) const = default;

    // This machine, asked afresh: "hw.model", the kernel release's three numbers,
    // "kern.osversion" and the default graphics device's name ("none" without one).
    static MacKey current();
    // "model=… os=… build=… gpu=…".
    std::string description() const;
};

struct Verdict {
    static constexpr std::string_view defaultsKey = "corvex.nativeBlack.verdict";

    MacKey key;
    std::optional<std::string> route; // the chosen route's text; none when none was chosen
    std::vector<std::string> verified;
    Date probedAt;
    bool operator==(const Verdict &) const = default;

    // None when probedAt is not a finite number (JSON has no form for it).
    std::optional<std::string> json() const;
    // None for anything but an object with the four members of their types ("route" may be
    // absent or null; unknown members are ignored).
    static std::optional<Verdict> fromJson(std::string_view text);

    // None when nothing is stored or it does not decode.
    static std::optional<Verdict> load(const mw::DefaultsDomain &domain);
    // Nothing is written when the verdict cannot be encoded. False when nothing was written.
    bool save(const mw::DefaultsDomain &domain) const;
    // The same in the app's own domain of the standard store.
    static std::optional<Verdict> load();
    bool save() const;
};

// What to draw with on this Mac.
struct Choice {
    enum class Kind { route, stepAside, unverified };
    Kind kind = Kind::unverified;
    std::optional<Route> route; // with kind route only
    bool operator==(const Choice &) const = default;
};

// The verdicts shipped with the program, consulted after the stored one. Empty.
const std::vector<Verdict> &builtInVerdicts();

// stepAside when skip; else the route named by the stored verdict for this key, else by the
// first built-in one for it; unverified without one or when its route text is absent or does
// not parse.
Choice route(bool skip, const MacKey &key, const std::optional<Verdict> &stored,
             std::span<const Verdict> builtIn);
bool hasNoVerdict(const MacKey &key, const std::optional<Verdict> &stored,
                  std::span<const Verdict> builtIn);
bool shouldProbe(const MacKey &key, const std::optional<Verdict> &stored,
                 std::span<const Verdict> builtIn, bool captureAllowed, bool alreadyTried);

// "[corvex] native black: <route or 'none verified, black untouched'> (<key>)".
std::string logLine(const std::optional<Route> &route, const MacKey &key);

// A text fact of the system by name; empty when it cannot be read.
std::string sysctlString(const char *name);
// The bytes before the first zero (all when there is none) as UTF-8, bad sequences replaced.
std::string stringFromCBuffer(std::span<const std::uint8_t> bytes);
// "major.minor.patch" from a kernel release such as "6.1.0-18-amd64"; missing numbers are 0.
std::string releaseNumbers(std::string_view release);

} // namespace corvex::NativeBlack
