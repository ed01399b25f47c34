/*
 * Builds the environment table from the real clocks, login manager, cable checks and launcher,
 * through small adapters that ignore their context pointer.
 */
#include "waked/waked_env.h"

#include "shared/cable_link.h"
#include "waked/launcher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pwd.h>

namespace {

void sleep_second(void *) {
    timespec left{1, 0};
    // nanosleep writes the unslept time back into left, so a signal resumes the remainder instead
    // of cutting the second short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool link_present(void *) {
    return mw_cable_xdomain_link_present();
}
bool bridge_active(void *) {
    return mw_cable_bridge0_active();
}

int home_of(void *, uint32_t uid, char *buf, size_t size) {
    struct passwd pw, *found = nullptr;
    char scratch[4096];
    // An unknown uid returns 0 with found null, so both are tested. A path that would be truncated
    // fails: 64 characters need size 65.
    if (getpwuid_r(uid, &pw, scratch, sizeof scratch, &found) != 0 || !found || !pw.pw_dir ||
        !*pw.pw_dir || strlen(pw.pw_dir) >= size)
        return -1;
    snprintf(buf, size, "%s", pw.pw_dir);
    return 0;
}

} // namespace

// Resets everything first, leaving log and the context pointers null, so callers must set theirs
// afterwards.
void mw_waked_env_default(mw_waked_env *env) {
    *env = mw_waked_env{};
    env->uptime = mw_clock_real_monotonic();
    env->continuous = mw_clock_real_continuous();
    env->wall = mw_clock_real_wall();
    env->sleep_1s = sleep_second;
    env->logind = mw_logind_current();
    env->link_present = link_present;
    env->bridge_active = bridge_active;
    env->home_of = home_of;
    env->launch = mw_waked_launcher;
    env->rtc_root = "/sys/class/rtc/rtc0";
    env->proc_root = "/proc";
    env->status_path = "/var/run/marlowave-waked.watch-status";
    env->asked_path = "/var/run/marlowave-waked.asked-naps";
    env->apps_dir = "/Applications";
}
