/*
 * Joins the browser launcher to the watch host through callbacks that all carry the host as their
 * context. A request arms the launcher, making it if need be; its chooser hands the choice back by
 * generation, and its deferred work is parked in the host for a later loop pass. The result goes
 * to the watch state as a plain yes or no.
 */
#include "receiver/program/wire_launcher.h"

#include "receiver/windows/watch_chooser.h"

#include <cstdlib>
#include <cstring>

namespace {

mw_watch_host *host(void *ctx) {
    return static_cast<mw_watch_host *>(ctx);
}

void report(void *ctx, int result) {
    // Any result other than MW_WATCH_OPENED is answered as a no.
    mw_watch_local_answer(host(ctx)->r, result == MW_WATCH_OPENED);
}

void enqueue(void *ctx, void (*fn)(void *), void *arg) {
    // There is one slot: work queued while earlier work still waits replaces it.
    host(ctx)->launcher_work = fn;
    host(ctx)->launcher_work_arg = arg;
}

void chosen(void *ctx, uint64_t generation, uint32_t service) {
    mw_watch_host *h = host(ctx);
    if (h->launcher) mw_watch_launcher_choose(h->launcher.get(), generation, service);
}

void chooser_show(void *ctx, uint64_t generation) {
    mw_watch_chooser_show(generation, chosen, ctx);
}

void chooser_dismiss(void *) {
    mw_watch_chooser_dismiss();
}

bool arm(void *ctx, uint64_t token, uint32_t service) {
    mw_watch_host *h = host(ctx);
    if (!h->launcher) {
        h->launcher = std::make_unique<mw_watch_launcher>();
        mw_watch_launcher_ops ops;
        ops.ctx = h;
        ops.report = report;
        ops.enqueue = enqueue;
        ops.chooser_show = chooser_show;
        ops.chooser_dismiss = chooser_dismiss;
        mw_watch_launcher_init(h->launcher.get(), &ops, nullptr);
    }
    return mw_watch_launcher_arm(h->launcher.get(), token, service);
}

void open_request(void *ctx) {
    // Before the first arm there is no launcher, and opening or cancelling does nothing.
    if (host(ctx)->launcher) mw_watch_launcher_open(host(ctx)->launcher.get());
}

void cancel(void *ctx) {
    if (host(ctx)->launcher) mw_watch_launcher_cancel(host(ctx)->launcher.get());
}

} // namespace

void mw_watch_host_use_launcher(mw_watch_host *h) {
    const char *w = getenv("MW_WATCH_ON_IMAC");
    if (!h || !w || strcmp(w, "1") != 0) return;
    h->launcher_arm = arm;
    h->launcher_open = open_request;
    h->launcher_cancel = cancel;
    h->launcher_ctx = h;
}
