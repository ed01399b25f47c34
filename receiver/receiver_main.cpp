// Marlowave Display: the receiver program. Start-up runs in the order the receiver needs:
// the support folder first (switches live there) and the registry's switch-file lookup right
// after it, then the command line, the statistics log before any line, then the language.
#include "receiver/core/cfg_language.h"
#include "receiver/core/cfg_registry.h"
#include "receiver/core/lang.h"
#include "receiver/core/machine_info.h"
#include "receiver/core/stats_log.h"
#include "shared/support_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kSummarySize = 512;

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
    }

    mw_stats_log_update();

    char language[8];
    mw_cfg_read_language(language, sizeof language);
    if (strcmp(language, "auto") != 0) mw_lang_set(language);
    mw_lang_load();

    char line[kSummarySize];
    if (machine_summary(line)) fprintf(stderr, "[main] this iMac: %s\n", line);

    fprintf(stderr, "[main] bye\n");
    return 0;
}
