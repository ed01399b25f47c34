// marlowave-waked: the wake helper daemon. No argument runs the loop; "--status" prints one line
// about the cable and the console user and exits. Every argument is checked: anything else is a
// usage error (status 2), never a reason to run the daemon, which a service would then restart
// for ever with the wrong idea of what was asked.
#include "platform/power/power_logind.h"
#include "shared/watch_lease.h"
#include "waked/waked.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kUsageError = 2;
constexpr const char kUsage[] =
    "usage: marlowave-waked [--status] [--help]\n"
    "  (no option)  run the wake helper daemon\n"
    "  --status     print the link, bridge, heartbeat and console user once and exit\n"
    "  --help       print this text and exit\n";

} // namespace

int main(int argc, char **argv) {
    bool status = false, help = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--status") == 0) {
            status = true;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            help = true;
        } else {
            fprintf(stderr, "marlowave-waked: unknown option \"%s\": nothing was started\n%s",
                    argv[i], kUsage);
            return kUsageError;
        }
    }
    if (help) {
        fputs(kUsage, stdout);
        return 0;
    }
    mw_waked_env env;
    mw_waked_env_default(&env);
    if (status) {
        char line[1024];
        mw_waked_status_line(&env, line, sizeof line);
        fputs(line, stdout);
        return 0;
    }
    setvbuf(stderr, nullptr, _IOLBF, 0);
    // User activity and the sleep notices go through the login manager when it is there.
    mw_power_use_system_logind();
    auto d = std::make_unique<mw_waked>();
    mw_waked_start(d.get(), &env, mw_watch_env_on(getenv("MW_WATCH_ON_IMAC")));
    for (;;) {
        // The login manager may come later than the daemon (or come back after a restart).
        if (!d->env.logind) d->env.logind = mw_logind_current();
        if (d->env.logind && !mw_power_logind()) mw_power_use_logind(d->env.logind);
        mw_waked_pass(d.get());
    }
}
