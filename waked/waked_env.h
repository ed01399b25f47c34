// Everything a pass of the wake helper reaches outside itself, so tests run passes on virtual
// clocks with the modelled login manager, a fake cable, a folder for the RTC and recorded
// launches. mw_waked_env_default fills the real machine's.
#pragma once

#include "platform/clock/clock.h"
#include "platform/logind/logind.h"

#include <cstddef>
#include <cstdint>

struct mw_waked_launch_req; // launch.h

struct mw_waked_env {
    const mw_clock *uptime;     // stops in sleep
    const mw_clock *continuous; // counts through sleep
    const mw_clock *wall;
    // The loop's one-second sleep.
    void (*sleep_1s)(void *ctx);
    void *sleep_ctx;
    mw_logind *logind;
    bool (*link_present)(void *ctx);
    bool (*bridge_active)(void *ctx);
    void *cable_ctx;
    // uid -> home folder; 0 or -1.
    int (*home_of)(void *ctx, uint32_t uid, char *buf, size_t size);
    void *home_ctx;
    // Starts the receiver: 0 when it started, else -1.
    int (*launch)(void *ctx, const mw_waked_launch_req *req);
    void *launch_ctx;
    const char *rtc_root;    // "/sys/class/rtc/rtc0"
    const char *proc_root;   // "/proc"
    const char *status_path; // the watch-status file
    const char *asked_path;  // the asked-naps file
    const char *apps_dir;    // "/Applications"
    // One finished line (tag, time and line end included).
    void (*log)(void *ctx, const char *line);
    void *log_ctx;
};

void mw_waked_env_default(mw_waked_env *env);
