/*
 * Runs one launch cycle at a time: arm makes it ready, open calls the workspace once, and the
 * outcome waits in a list until deliver takes it. Open results and chooser answers carry a
 * generation, and one that no longer matches is dropped on delivery. A successful start without a
 * service leads to the chooser, whose answer begins a new cycle that opens the chosen one. A
 * missing default browser is reported at once, without going through the list.
 */
#include "receiver/devices/watch_launcher.h"

#include "receiver/base/watch_sites.h"

#include <cstdio>

namespace {

// The watched sites' list index of each service's home page (-1: none).
constexpr int kServiceSite[kMwWatchServiceCount] = {-1, 0, 2, 3, 4};

mw_watch_launcher *self(void *p) {
    return static_cast<mw_watch_launcher *>(p);
}

const mw_workspace_ops *workspace(const mw_watch_launcher *l) {
    return l->workspace ? l->workspace : mw_workspace();
}

void report(mw_watch_launcher *l, int result) {
    fprintf(stderr, "[watch] launcher: %s\n",
            result == MW_WATCH_OPENED       ? "the browser opened"
            : result == MW_WATCH_NO_BROWSER ? "no default web browser"
                                            : "the browser could not be opened");
    if (l->ops.report) l->ops.report(l->ops.ctx, result);
}

void queue(mw_watch_launcher *l, const mw_watch_launcher::pending &p) {
    l->waiting.push_back(p);
    if (!l->ops.enqueue) {
        mw_watch_launcher_deliver(l);
        return;
    }
    // One posted pass drains the whole list, so further items only join it.
    if (l->delivery_queued) return;
    l->delivery_queued = true;
    l->ops.enqueue(l->ops.ctx, mw_watch_launcher_deliver, l);
}

// The opener runs here and is bounded by the workspace (xdg-open hands the link on and exits);
// its result takes effect at the loop's next pass, for this cycle only.
void open_service(mw_watch_launcher *l, uint32_t service, bool then_choose) {
    const mw_workspace_ops *ws = workspace(l);
    char browser[256];
    if (!ws->default_browser || !ws->default_browser(ws->ctx, browser, sizeof browser)) {
        report(l, MW_WATCH_NO_BROWSER);
        return;
    }
    // A service without a home page falls back to starting the browser alone. A workspace that
    // lacks the needed call counts as a failed open.
    const char *url = service < kMwWatchServiceCount ? l->sites[service] : nullptr;
    bool ok = url ? ws->open_url && ws->open_url(ws->ctx, url)
                  : ws->start_app && ws->start_app(ws->ctx, browser);
    queue(l, {l->generation, false, ok ? 1u : 0u, then_choose});
}

void show_chooser(mw_watch_launcher *l) {
    if (!l->ready || l->choosing) return;
    if (!l->ops.chooser_show) {
        fprintf(stderr, "[watch] launcher: no chooser here: the browser stays on its start page\n");
        return;
    }
    // Set before the call, because without an enqueue op an answer given inside it is taken at
    // once and clears the flag.
    l->choosing = true;
    l->ops.chooser_show(l->ops.ctx, l->generation);
}

void take(mw_watch_launcher *l, const mw_watch_launcher::pending &p) {
    if (!l->ready || p.generation != l->generation) return;
    if (!p.answer) {
        report(l, p.value ? MW_WATCH_OPENED : MW_WATCH_OPEN_FAILED);
        if (p.value && p.then_choose) show_chooser(l);
        return;
    }
    // The chooser closed itself; no answer (0, or out of range) leaves the watch state waiting
    // with nothing reported.
    l->choosing = false;
    // With choosing already false, this raises the generation without dismissing a chooser that is
    // gone.
    mw_watch_launcher_cancel(l);
    if (p.value == 0 || p.value >= kMwWatchServiceCount) return;
    // Starts the chosen service's cycle directly, with no token. begun is set so that a later open
    // call does nothing.
    l->ready = true;
    l->begun = true;
    l->service = p.value;
    open_service(l, p.value, false);
}

} // namespace

void mw_watch_launcher_init(mw_watch_launcher *l, const mw_watch_launcher_ops *ops,
                            const mw_workspace_ops *ws) {
    if (!l) return;
    l->ops = ops ? *ops : mw_watch_launcher_ops{};
    l->workspace = ws;
    for (uint32_t s = 0; s < kMwWatchServiceCount; s++)
        mw_watch_site_url(kServiceSite[s], &l->sites[s]);
}

void mw_watch_launcher_destroy(mw_watch_launcher *l) {
    if (l) mw_watch_launcher_cancel(l);
}

bool mw_watch_launcher_arm(void *p, uint64_t token, uint32_t service) {
    mw_watch_launcher *l = self(p);
    // Checked before the cancel: a refused request leaves the current cycle running.
    if (!l || service >= kMwWatchServiceCount || l->tokens.count(token)) return false;
    mw_watch_launcher_cancel(l);
    // Spent on acceptance, so a cancelled or failed launch does not free the token.
    l->tokens.insert(token);
    l->service = service;
    l->ready = true;
    l->begun = false;
    return true;
}

void mw_watch_launcher_open(void *p) {
    mw_watch_launcher *l = self(p);
    if (!l || !l->ready || l->begun) return;
    l->begun = true;
    open_service(l, l->service, l->service == 0);
}

void mw_watch_launcher_cancel(void *p) {
    mw_watch_launcher *l = self(p);
    if (!l) return;
    l->generation++;
    l->ready = false;
    // The state is settled before the callback runs, so a cancel from inside it cannot dismiss
    // twice.
    bool was_choosing = l->choosing;
    l->choosing = false;
    if (was_choosing && l->ops.chooser_dismiss) l->ops.chooser_dismiss(l->ops.ctx);
}

void mw_watch_launcher_choose(mw_watch_launcher *l, uint64_t generation, uint32_t service) {
    if (l) queue(l, {generation, true, service, false});
}

void mw_watch_launcher_deliver(void *p) {
    mw_watch_launcher *l = self(p);
    if (!l) return;
    // Cleared before the items are taken, so that one queued meanwhile posts a pass of its own.
    l->delivery_queued = false;
    // Taking one may queue another (a chosen service opens): those wait for the next pass.
    std::vector<mw_watch_launcher::pending> now;
    // The swap also keeps the items' references valid while new ones are added to the waiting
    // list.
    now.swap(l->waiting);
    for (const auto &item : now)
        take(l, item);
}
