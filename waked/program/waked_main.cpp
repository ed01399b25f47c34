// marlowave-waked: the wake helper daemon. No argument runs the loop; "--status" prints one line
// about the cable and the console user and exits.
#include "platform/power/power_logind.h"
#include "shared/program_args.h"
#include "shared/watch_lease.h"
#include "waked/waked.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr const char *kOptions[] = {"--status", nullptr};
constexpr const char kUsage[] =
    "usage: marlowave-waked [--status] [--help]\n"
    "  (no option)  run the wake helper daemon\n"
    "  --status     print the link, bridge, heartbeat and console user once and exit\n"
    "  --help       print this text and exit\n";

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (mw_args_sort("marlowave-waked", argv[i], kOptions) == MW_ARG_HELP) {
            mw_args_print_usage(kUsage);
            return 0;
        }
    }
    mw_waked_env env;
    mw_waked_env_default(&env);
    if (argc > 1 && strcmp(argv[1], "--status") == 0) {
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
