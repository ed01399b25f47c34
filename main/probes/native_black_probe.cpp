/*
 * Runs the native-black probe as a process of its own and stores what it found. run gathers the
 * Inputs on the live stage and hands them with a RunContext to perform, which either refuses or
 * measures and classifies each variant, logs the lines and saves a verdict to the defaults. The
 * refusal comes before the first trial and a second check of the receiver's picture after the
 * last, so a result is stored only when neither objected and some level was readable. The exit
 * status tells the caller how it ended.
 */
#include "main/probes/native_black_probe.h"

#include "main/correction/receiver_identity.h"
#include "main/correction/screen_helpers.h"
#include "main/correction/settings.h"
#include "main/probes/native_black_trial.h"
#include "platform/logind/logind.h"
#include "platform/power/console.h"
#include "platform/screencapture/screen_capture.h"
#include "shared/bundle_info.h"

#include <charconv>
#include <cstdlib>
#include <unistd.h>

namespace corvex::NativeBlackProbe {

using namespace mw::ui;

bool isRequested(std::span<const std::string> arguments) {
    return KeepBlackProbe::hasArgument(arguments, "--native-black-probe");
}

// The first --parent decides, and a missing or malformed number after it gives none without
// looking further. from_chars takes no plus sign, so one is stripped by hand: +12 gives 12, while
// ++12, 12x, an empty string and a number too large for 32 bits give none. A minus sign is
// accepted.
std::optional<std::int32_t> parentPID(std::span<const std::string> arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--parent") continue;
        if (i + 1 >= arguments.size()) return std::nullopt;
        std::string_view text = arguments[i + 1];
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        std::int32_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty() ||
            text.front() == '+')
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> refusal(const Inputs &in) {
    // A running receiver is no ground for refusal when the probe was started with a parent, but a
    // receiver covering the screen still is.
    auto words =
        KeepBlackProbe::refusalReasons(in.otherCorVex, in.receiverRunning && !in.startedByCorVex,
                                       in.receiverCovers, in.canCapture);
    if (!in.screenLocked) return words;
    return words ? *words + " screen-locked" : std::string("screen-locked");
}

// Each condition here matches one that refusal considers, so a reason changed in one place has to
// be changed in the other; otherwise the short line and these explanations disagree.
std::vector<std::string> refusalLines(const Inputs &in) {
    const std::string p = "[corvex] native-black probe refused: ";
    const Facts &f = in.facts;
    std::vector<std::string> out;
    if (in.otherCorVex) {
        std::string list;
        for (const std::string &o : f.others) {
            if (!list.empty()) list += "; ";
            list += o;
        }
        if (list.empty()) list = "unknown";
        out.push_back(p + "other-corvex: another CorVex is running (" + list +
                      "); its overlay would draw over the probe's squares. Quit it and run "
                      "again, or let CorVex run the probe itself.");
    }
    if (in.receiverRunning && !in.startedByCorVex)
        out.push_back(p + "receiver-running: Marlowave Display is running. Quit it for a lab "
                          "run; the probe CorVex starts itself runs beside it while its picture "
                          "is not on the screen.");
    if (in.receiverCovers)
        out.push_back(p + "receiver-covers: Marlowave Display is showing a Mac on the built-in "
                          "screen. Run again when the picture stops.");
    // Missing capture access yields at least two lines: what was checked, and how to allow it. The
    // two between them depend on optional facts and appear only when those are set.
    if (!in.canCapture) {
        out.push_back(p + "no-capture-access: CGPreflightScreenCaptureAccess() is false for " +
                      f.bundleID + " at " + f.bundlePath + " (" + f.signing +
                      "). macOS keeps a Screen Recording grant under the bundle identifier and "
                      "checks it against the code requirement it saved (" +
                      f.requirement +
                      "), so a grant to another copy, another build or another identifier does "
                      "not count.");
        if (f.legacyIDHere)
            out.push_back(p + "no-capture-access: LaunchServices still files " + f.bundlePath +
                          " under " + *f.legacyIDHere +
                          ", an older build's identifier, so adding this folder with + in System "
                          "Preferences grants " +
                          *f.legacyIDHere + ", not " + f.bundleID + ".");
        if (f.launchServicesPath)
            out.push_back(p + "no-capture-access: LaunchServices names " + *f.launchServicesPath +
                          " for " + f.bundleID +
                          ", not this copy, so System Preferences may show that copy's row.");
        out.push_back(p + "no-capture-access: to fix it, open this CorVex and choose Open System "
                          "Preferences on its Let CorVex read the screen window (CorVex asks "
                          "macOS for this very copy, and runs the probe itself once allowed), "
                          "then tick CorVex in System Preferences > Security & Privacy > "
                          "Privacy > Screen Recording.");
    }
    if (in.screenLocked)
        out.push_back(p + "screen-locked: the screen is locked, so the captures would read the "
                          "lock screen. Unlock it and run again.");
    return out;
}

std::string headerLine(const NativeBlack::MacKey &key) {
    return "[corvex] native-black probe: " + key.description();
}

std::string refusedLine(const std::string &reasons) {
    return "[corvex] native-black probe refused: " + reasons;
}

// The edge samples are left out, so for the blur control the colours shown are those of the
// squares and not of the strips its verdict was taken from.
std::string trialLine(const Variant &v, const Samples &s, Verdict verdict) {
    using KeepBlackProbe::sampleText;
    return "[corvex] native-black probe: variant=" + description(v.kind) +
           " level=" + std::string(corvex::rawValue(v.level)) +
           " black=" + sampleText(s.blackBefore) + ">" + sampleText(s.blackAfter) +
           " white=" + sampleText(s.whiteBefore) + ">" + sampleText(s.whiteAfter) +
           " grey=" + sampleText(s.greyBefore) + ">" + sampleText(s.greyAfter) +
           " verdict=" + std::string(rawValue(verdict));
}

std::string summaryLine(const Outcome &o) {
    std::string readable;
    for (NativeBlack::Level l : o.readable) {
        if (!readable.empty()) readable += ',';
        readable += corvex::rawValue(l);
    }
    return "[corvex] native-black probe: verdict=" + (o.route ? o.route->description() : "none") +
           " verified=" + std::to_string(o.verified.size()) +
           " readable=" + (readable.empty() ? "none" : readable);
}

Facts facts(std::span<const mw_running_app> others) {
    Facts f;
    char exe[4096];
    // readlink adds no terminating null, so the string is built from the returned length. A
    // failure gives an empty bundle, and both bundle fields then read none.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string bundle = n > 0 ? mw_bundle_around(std::string(exe, size_t(n))) : "";
    std::string id;
    f.bundleID =
        !bundle.empty() && mw_bundle_id_read(bundle.c_str(), &id) && !id.empty() ? id : "none";
    f.bundlePath = bundle.empty() ? "none" : bundle;
    // Code signatures have no counterpart here.
    f.signing = "signature unreadable";
    f.requirement = "none";
    for (const mw_running_app &o : others)
        f.others.push_back("pid " + std::to_string(o.pid) + " " +
                           (o.bundle_id.empty() ? "none" : o.bundle_id) + " " +
                           (o.bundle.empty() ? "none" : o.bundle));
    return f;
}

bool screenLocked() {
    mw_console_use_logind(mw_logind_current());
    mw_console_state st;
    // A failed read counts as unlocked, so an unknown lock state does not refuse the probe.
    return mw_console_read(&st) == 0 && st.locked == 1;
}

std::int32_t perform(const Inputs &inputs, RunContext &cx) {
    if (auto reasons = refusal(inputs)) {
        cx.log.line(refusedLine(*reasons));
        for (const std::string &l : refusalLines(inputs))
            cx.log.line(l);
        return 2;
    }
    cx.log.line(headerLine(inputs.key));
    std::vector<Result> results;
    std::vector<std::string> lines;
    for (const Variant &v : variants()) {
        // A measure set in the context takes the place of the live one, so the rest of perform can
        // run on given samples.
        const Samples samples = cx.measure ? cx.measure(v) : measure(cx.stage, v);
        const Verdict verdict = classify(samples, v.kind);
        results.emplace_back(v, verdict);
        lines.push_back(trialLine(v, samples, verdict));
    }
    const Outcome o = outcome(results);
    lines.push_back(summaryLine(o));
    // Trial lines are kept until the last variant is done, and they are logged even when a check
    // below returns early.
    for (const std::string &l : lines)
        cx.log.line(l);
    // The receiver may have begun to show its picture during the trials, and the samples may then
    // hold that picture, so nothing is saved.
    if (cx.receiverCoversNow && cx.receiverCoversNow()) {
        cx.log.line(coveredLine);
        return 3;
    }
    // Without a readable level the run proves nothing either way, so an earlier verdict stays in
    // place.
    if (o.readable.empty()) return 3;
    NativeBlack::Verdict verdict;
    verdict.key = inputs.key;
    // A readable run without a route is saved too, with the route left unset, so that finding is
    // recorded as well.
    if (o.route) verdict.route = o.route->description();
    for (const NativeBlack::Route &r : o.verified)
        verdict.verified.push_back(r.description());
    verdict.probedAt = cx.now;
    verdict.save(cx.defaults); // an encoding failure stores nothing and says nothing
    cx.defaults.synchronize();
    return o.exitStatus();
}

void run(std::span<const std::string> arguments) {
    const std::optional<std::int32_t> parent = parentPID(arguments);
    const int status = runOnLiveStage([&](ProbeStage &stage) {
        const int own = int(getpid());
        KeepBlackProbe::RunningApps apps = KeepBlackProbe::scanRunningApps(
            own, parent ? std::optional<int>(*parent) : std::nullopt);
        const std::vector<Screen> screens = stage.server.screens();
        const auto builtIn = builtInScreen(screens);
        Inputs in;
        in.otherCorVex = !apps.others.empty();
        in.receiverRunning = apps.receiverRunning;
        in.receiverCovers = builtIn && ReceiverIdentity::coversScreen(*builtIn);
        in.canCapture = mw_screen_capture_allowed(nullptr);
        in.screenLocked = screenLocked();
        in.key = NativeBlack::MacKey::current();
        // Only a --parent number that parsed counts, so a malformed one makes this a run by hand,
        // which a running receiver refuses.
        in.startedByCorVex = parent.has_value();
        in.facts = facts(apps.others);
        KeepBlackProbe::ProbeLog log(KeepBlackProbe::homePath(logRelativePath));
        // The built-in screen is copied once, before the trials, while coversScreen is asked again
        // at each call. The last member stays empty, so perform uses the live measure.
        RunContext cx{stage,
                      log,
                      Settings::standardDomain(),
                      Date::now(),
                      [builtIn] { return builtIn && ReceiverIdentity::coversScreen(*builtIn); },
                      nullptr};
        return int(perform(in, cx));
    });
    std::exit(status);
}

} // namespace corvex::NativeBlackProbe
