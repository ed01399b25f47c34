// A registration for sleep and wake notices, shared by the modelled machine and the login
// manager backend (which also keeps its watch and its "sleep" delay inhibitor here).
#pragma once

#include "platform/logind/logind.h"
#include "platform/power/power.h"

struct mw_power_registration {
    mw_power_notice_fn fn;
    void *ctx;
    bool active;
    int running;       // callbacks under way (model)
    mw_logind *logind; // set for the login manager backend
    int watch_id;
    int delay_fd; // the "sleep" delay inhibitor, -1 while released
};
