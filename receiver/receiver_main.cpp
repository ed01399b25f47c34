// Marlowave Display: the receiver program. Start-up runs in the order the receiver needs:
// the support folder first (switches live there) and the registry's switch-file lookup right
// after it, then the command line, the statistics log before any line, then the language.
#include "receiver/core/cfg_language.h"
#include "receiver/core/cfg_registry.h"
#include "receiver/core/lang.h"
#include "receiver/core/machine_info.h"
#include "receiver/core/stats_log.h"
#include "shared/program_args.h"
#include "shared/support_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kSummarySize = 512;
// Long enough for the writer to copy what the pipe holds; never a hang at exit.
constexpr int64_t kLogFinishMs = 2000;

constexpr const char *kOptions[] = {"--features", "--capability", "--windowed", nullptr};
constexpr const char kUsage[] =
    "usage: marlowave-display [--windowed] [--features | --capability] [--help]\n"
    "  (no option)    start the receiver; its log goes to standard error, or to\n"
    "                 ~/Library/Logs/MarlowaveDisplay.stats.log when standard error is not\n"
    "                 a terminal or a file\n"
    "  --windowed     show the picture in a window instead of full screen\n"
    "  --features     print this machine's one-line description and exit\n"
    "  --capability   the same as --features\n"
    "  --help         print this text and exit\n";

// The one-line machine description of "--features" and of the start-up log.
bool machine_summary(char (&line)[kSummarySize]) {
    mw_sysinfo info;
    mw_sysinfo_collect(&info);
    return mw_sysinfo_summary(&info, line, sizeof line) > 0;
}

} // namespace

int main(int argc, char **argv) {
    mw_cfg_make_support_dir(std::getenv("HOME"));
    mw_cfg_set_switch_path_hook(mw_cfg_registry_switch_path);

    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--features") == 0 || strcmp(argv[i], "--capability") == 0) {
            char line[kSummarySize];
            if (machine_summary(line)) printf("%s\n", line);
            return 0;
        }
        if (mw_args_sort("marlowave-display", argv[i], kOptions) == MW_ARG_HELP) {
            mw_args_print_usage(kUsage);
            return 0;
        }
    }

    mw_stats_log_update();

    char language[8];
    mw_cfg_read_language(language, sizeof language);
    if (strcmp(language, "auto") != 0) mw_lang_set(language);
    mw_lang_load();

    char line[kSummarySize];
    if (machine_summary(line)) fprintf(stderr, "[main] this iMac: %s\n", line);

    fprintf(stderr, "[main] bye\n");
    // Every line written so far reaches the statistics log before the process ends.
    mw_stats_log_finish(kLogFinishMs);
    return 0;
}
