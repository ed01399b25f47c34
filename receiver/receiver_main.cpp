// Marlowave Display: the receiver program. Start-up runs in the order the receiver needs:
// the support folder first (switches live there), then the statistics log before any line.
#include "receiver/core/stats_log.h"
#include "shared/support_paths.h"

#include <cstdio>
#include <cstdlib>

int main() {
    mw_cfg_make_support_dir(std::getenv("HOME"));
    mw_stats_log_update();
    std::fprintf(stderr, "[main] bye\n");
    return 0;
}
