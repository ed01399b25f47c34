// CorVex: the panel-correction app.
#include "main/app/defaults_migration.h"
#include "main/app/instance.h"
#include "main/app/run_loop.h"
#include "main/correction/settings.h"
#include "main/probes/keep_black_probe.h"
#include "main/probes/native_black_probe.h"
#include "main/probes/probe_harness.h"
#include "main/probes/screen_capture_ask.h"
#include "main/probes/true_black_probe.h"
#include "main/program/app_program.h"
#include "shared/program_args.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The list ends at the null pointer, since it carries no count. The --help option has no entry;
// main learns of it from the MW_ARG_HELP result.
constexpr const char *kOptions[] = {
    "--screen-capture-check", "--keep-black-probe", "--true-black-probe",
    "--native-black-probe",   "--parent",           nullptr};
constexpr const char kUsage[] =
    "usage: corvex [URL] | --screen-capture-check | --keep-black-probe | --true-black-probe |\n"
    "              --native-black-probe [--parent PID] | --help\n"
    "  (no option)              run the app: the correction on the built-in screen, the tray\n"
    "                           item and its panel, until it quits, SIGINT or SIGTERM; a\n"
    "                           second start opens the running app's panel\n"
    "  URL                      hand the URL to the running app (started when none runs);\n"
    "                           local-corvex://calibrate starts a photo calibration\n"
    "  --screen-capture-check   exit 0 when screen recording is allowed, else 1\n"
    "  --keep-black-probe       run the keep-black probe, log to\n"
    "                           ~/Library/Logs/CorVex-keep-black-probe.txt and exit with its\n"
    "                           status (0 the controls behaved, 2 refused, 3 otherwise)\n"
    "  --true-black-probe       run the true-black probe, log to\n"
    "                           ~/Library/Logs/CorVex-true-black-probe.txt and exit with its\n"
    "                           status (0 a choice verified, 2 refused, 3 the control did not\n"
    "                           tint, 4 no choice)\n"
    "  --native-black-probe     run the native-black probe, log to\n"
    "                           ~/Library/Logs/CorVex-native-black-probe.txt, store its verdict\n"
    "                           and exit with its status (0 a route, 2 refused, 3 nothing\n"
    "                           readable, 4 nothing verified, 5 no route the overlay uses)\n"
    "  --parent PID             the app that started the native-black probe\n"
    "  --help                   print this text and exit\n";

} // namespace

// The order of the steps matters: probe modes, then --help, then the signal block, then the
// one-instance check, and the settings store last. A start that hands over or fails returns before
// the store is opened, so it migrates and writes nothing here.
int main(int argc, char **argv) {
    // The modes come before any other start-up step; each ends the process.
    const std::vector<std::string> arguments(argv, argv + argc);
    // The probe cases have no break because their calls end the process. A call that came back
    // would fall into the next case and start another probe, so a new mode must exit too or get
    // its own break.
    switch (corvex::chooseProbeMode(arguments)) {
    case corvex::ProbeMode::screenCaptureCheck:
        corvex::ScreenCaptureAsk::runCheck(); // answers through its status alone
    case corvex::ProbeMode::keepBlack:
        corvex::KeepBlackProbe::run();
    case corvex::ProbeMode::trueBlack:
        corvex::TrueBlackProbe::run();
    case corvex::ProbeMode::nativeBlack:
        corvex::NativeBlackProbe::run(arguments);
    case corvex::ProbeMode::none:
        break;
    }
    for (int i = 1; i < argc; ++i) {
        // The word after --parent is stepped over whatever it holds, so a value that begins with a
        // dash is not sorted as an option. A --parent in last place has no value and is sorted
        // like the others.
        if (strcmp(argv[i], "--parent") == 0 && i + 1 < argc) {
            ++i; // its value
            continue;
        }
        // An empty argument has the terminating zero as its first character, so it also passes
        // here unsorted.
        if (argv[i][0] != '-') continue; // a URL
        // Help counts after a URL too: the text is printed and the process ends before the URL is
        // handed on.
        if (mw_args_sort("corvex", argv[i], kOptions) == MW_ARG_HELP) {
            mw_args_print_usage(kUsage);
            return 0;
        }
    }
    // The quit signals come through the run loop's signalfd: blocked before any thread starts.
    corvex::blockQuitSignals();

    // One app a user: a later start hands over its URLs (or a reopen) and ends.
    const std::vector<std::string> urls =
        corvex::instanceURLs(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    corvex::Instance instance = corvex::Instance::start(urls);
    switch (instance.role()) {
    case corvex::Instance::Role::handedOver:
        return 0;
    case corvex::Instance::Role::failed:
        return 1;
    // Without the holder's role the app still runs, but runApp then gets a null instance.
    case corvex::Instance::Role::holder:
    case corvex::Instance::Role::alone:
        break;
    }

    mw::DefaultsStore &store = mw::DefaultsStore::standard();
    // The migration runs before the two writes below, so it meets the store as earlier runs left
    // it.
    corvex::DefaultsDomainMigration::run(store);
    // The app's own controls draw in graphite whatever the desktop's accent.
    const mw::DefaultsDomain own(store, std::string(corvex::kAppDomain));
    // Both keys are written at each start that gets this far, so another value set there lasts
    // until the next start.
    own.set(corvex::kAccentColourKey, mw::DefaultsValue(int64_t{-1}));
    own.set(corvex::kHighlightColourKey,
            mw::DefaultsValue(std::string(corvex::kGraphiteHighlight)));

    // The pointer stays valid for the whole run, since instance lives in main until runApp has
    // returned.
    return corvex::runApp(instance.role() == corvex::Instance::Role::holder ? &instance : nullptr,
                          urls);
}
