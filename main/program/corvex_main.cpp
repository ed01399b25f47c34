// CorVex: the panel-correction app.
#include "main/probes/screen_capture_ask.h"
#include "main/program/overlay_driver.h"
#include "shared/program_args.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kOptions[] = {
    "--screen-capture-check", "--keep-black-probe", "--true-black-probe",
    "--native-black-probe",   "--parent",           nullptr};
constexpr const char kUsage[] =
    "usage: corvex [--screen-capture-check | --keep-black-probe | --true-black-probe |\n"
    "               --native-black-probe [--parent PID]] [--help]\n"
    "  (no option)              show the correction on the built-in screen until SIGINT or\n"
    "                           SIGTERM\n"
    "  --screen-capture-check   exit 0 when screen recording is allowed, else 1\n"
    "  --keep-black-probe       run the keep-black probe and exit with its verdict\n"
    "  --true-black-probe       run the true-black probe and exit with its verdict\n"
    "  --native-black-probe     run the native-black probe, store its verdict and exit\n"
    "  --parent PID             the app that started the probe\n"
    "  --help                   print this text and exit\n"
    "Not built yet: the menu and the probes; a probe option exits at once.\n";

} // namespace

int main(int argc, char **argv) {
    // Before anything else: the check child answers through its status alone.
    if (corvex::ScreenCaptureAsk::isCheckRequested(std::vector<std::string>(argv, argv + argc)))
        corvex::ScreenCaptureAsk::runCheck();
    bool probe = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--parent") == 0 && i + 1 < argc) {
            ++i; // its value
            continue;
        }
        switch (mw_args_sort("corvex", argv[i], kOptions)) {
        case MW_ARG_HELP:
            mw_args_print_usage(kUsage);
            return 0;
        case MW_ARG_KNOWN:
            probe = true;
            break;
        default:
            break; // reported, and otherwise ignored
        }
    }
    if (probe) return 0; // the probes are not built yet
    return corvex::runOverlayDriver();
}
