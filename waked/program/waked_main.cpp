// marlowave-waked: the wake helper daemon.
#include "shared/program_args.h"

namespace {

constexpr const char *kOptions[] = {"--status", nullptr};
constexpr const char kUsage[] =
    "usage: marlowave-waked [--status] [--help]\n"
    "  (no option)  run the wake helper daemon\n"
    "  --status     print the link, bridge, heartbeat and console user once and exit\n"
    "  --help       print this text and exit\n"
    "Not built yet: the daemon and --status; today the program exits at once.\n";

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (mw_args_sort("marlowave-waked", argv[i], kOptions) == MW_ARG_HELP) {
            mw_args_print_usage(kUsage);
            return 0;
        }
    }
    return 0;
}
