/*
 * Reads two debug switches from support files into the pool's atomics, logging only when a value
 * really changes, so the readers can be called repeatedly.
 */
#include "receiver/intake/pool_switches.h"

#include "receiver/intake/tile_apply.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kGuardBytes = 15;

const char *home_dir() {
    const char *home = std::getenv("HOME");
    // An empty HOME counts as unset.
    return home && *home ? home : nullptr;
}

void read_latency(mw_tile_intake *in, const char *home) {
    const char *env = std::getenv("MW_RECEIVER_LATENCY_PROBE");
    // An explicit 0 or 1 in the environment wins, and the file is then not consulted.
    if (env && (std::strcmp(env, "1") == 0 || std::strcmp(env, "0") == 0)) return;
    char path[kPathSize];
    if (mw_cfg_support_path(home, "latency-probe", path, sizeof path) != 0) return;
    struct stat st;
    // The file's existence is the switch; its content does not matter.
    const uint32_t on = stat(path, &st) == 0 ? 1 : 0;
    if (in->pool.latency_probe.exchange(on) != on)
        std::fprintf(in->log, "[tile] latency probe %s (support file)\n",
                     on ? "on (top and bottom codes)" : "off");
}

void read_open_guard(mw_tile_intake *in, const char *home) {
    char path[kPathSize];
    if (mw_cfg_support_path(home, "open-guard", path, sizeof path) != 0) return;
    char text[kGuardBytes] = {};
    size_t n = 0;
    if (FILE *f = mw_support_fopen(path)) {
        n = std::fread(text, 1, sizeof text, f);
        std::fclose(f);
    }
    // Only the first three bytes count, so a trailing newline does no harm. A missing file leaves
    // n at 0 and turns the switch off.
    const uint32_t all = n >= 3 && std::memcmp(text, "all", 3) == 0 ? 1 : 0;
    if (in->pool.open_guard_all.exchange(all) != all)
        std::fprintf(in->log, "[tile] open-frame guard: %s\n",
                     all ? "every present (open-guard file)" : "copies of the live frame only");
}

} // namespace

void mw_pool_read_switches(mw_tile_intake *in) {
    const char *home = home_dir();
    if (!in || !home) return;
    read_latency(in, home);
    read_open_guard(in, home);
}

// Refreshes the latency probe alone and leaves the open-frame guard as it was.
void mw_pool_read_latency_switch(mw_tile_intake *in) {
    const char *home = home_dir();
    if (!in || !home) return;
    read_latency(in, home);
}
