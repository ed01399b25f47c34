/*
 * Adds a census of the mounted volumes to a copy of the caller's input table. The mount operations
 * are built first, the census is built on them, and the table's functions reach it through
 * g_wiring, so they may run once mw_wire_disks_input has returned and not before.
 */
#include "receiver/program/wire_disks.h"

#include "platform/mounts/mounts.h"
#include "receiver/devices/disks_census.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Wiring {
    std::string table_path;
    mw_mounts_ops mounts{};
    mw_disks_census *census = nullptr;
    mw_input_ops ops{};
};

// Made on first use and never freed: the census thread and the core's table point into it
// until the process ends, whichever way it ends.
Wiring *g_wiring = nullptr;

void census_start() {
    mw_disks_census_start(g_wiring->census);
}
void census_stop() {
    mw_disks_census_stop(g_wiring->census);
}
void census_enable(bool on) {
    mw_disks_census_enable(g_wiring->census, on);
}
uint64_t census_generation() {
    return mw_disks_census_generation(g_wiring->census);
}
size_t census_read(char *buf, size_t size, uint64_t *generation) {
    return mw_disks_census_read(g_wiring->census, buf, size, generation);
}

} // namespace

const mw_input_ops *mw_wire_disks_input(const mw_input_ops *base) {
    if (g_wiring) return &g_wiring->ops;
    auto *w = new Wiring;
    const char *test = getenv("MW_RECEIVER_TEST_MOUNTINFO");
    // A variable that is set but empty counts as unset.
    if (test && *test) {
        w->table_path = test;
        fprintf(stderr, "[disks] the mount table is read from %s (MW_RECEIVER_TEST_MOUNTINFO)\n",
                test);
    }
    // The path handed over points into w->table_path, so that string must not change afterwards.
    w->mounts = mw_mounts_system(w->table_path.empty() ? nullptr : w->table_path.c_str());
    w->census = mw_disks_census_new(&w->mounts, nullptr);
    if (base) w->ops = *base;
    // With no census the base's own members stay, and the functions above, which would pass on a
    // null census, are never put in the table.
    if (w->census) {
        w->ops.disks_census_enable = census_enable;
        w->ops.disks_generation = census_generation;
        w->ops.disks_census_read = census_read;
        w->ops.disks_census_start = census_start;
        w->ops.disks_census_stop = census_stop;
    }
    g_wiring = w;
    return &w->ops;
}
