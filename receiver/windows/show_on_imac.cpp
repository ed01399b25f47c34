/*
 * Carries a request from the Mac from pending, while the picture steps aside, to watching, while
 * the settings are open. A packet stores the request, raises the step aside's settings reason and
 * ticks once; later ticks open the pane when the waits allow, then poll until the settings close
 * and clear that reason so the picture returns. Setup must come first, as the work goes through
 * the host's calls and the shared step-aside record.
 */
#include "receiver/windows/show_on_imac.h"

#include "receiver/base/time_stamp.h"
#include "receiver/input/show_on_imac_codec.h"

#include <cstdio>

namespace {

constexpr uint64_t kCheckEveryMs = 500;

uint64_t now(const mw_show_on_imac *s) {
    return s->host->now_ms(s->host->ctx);
}

void answer(mw_show_on_imac *s, int64_t seq, const char *show, bool opened, const char *reason) {
    uint8_t packet[MW_SHOW_ON_IMAC_ANSWER_MAX];
    mw_show_on_imac_answer a{seq, show, opened, reason};
    int n = mw_show_on_imac_frame_reply(&a, packet, sizeof packet);
    if (n < 0 || s->host->send(s->host->ctx, packet, static_cast<size_t>(n)) != 0)
        fprintf(stderr, "[main] %s show on iMac: the answer to the Mac did not go out\n",
                mw_main_time_stamp());
}

// 0 stands for a version that could not be read, and is passed on to the pane lookups as it is.
int major_version(mw_show_on_imac *s) {
    char text[64] = "";
    if (!s->host->product_version(s->host->ctx, text, sizeof text)) return 0;
    return mw_settings_major_version(text);
}

// True while the settings reason is taken or deferred. A step aside that has ended, or never began
// because the picture is in a window, makes it false.
bool reason_two_runs(const mw_step_aside *a) {
    return a->rec.phase != MW_ASIDE_IDLE &&
           ((a->rec.reasons | a->rec.deferred) & MW_ASIDE_SETTINGS) != 0;
}

void open_now(mw_show_on_imac *s, uint64_t t) {
    const int major = major_version(s);
    const bool opened =
        s->host->open_pane(s->host->ctx, s->kind, mw_settings_pane_url(s->kind, major));
    s->pending = false;
    answer(s, s->seq, s->show, opened, opened ? "" : "open");
    const char *path = mw_settings_pane_path(s->kind, major);
    fprintf(stderr, "[main] %s show on iMac: %s %s for the Mac\n", mw_main_time_stamp(),
            opened ? "opened" : "could not open", path ? path : "a setting");
    // With no step aside running there is no picture to bring back, so the settings are not
    // watched.
    s->watching = opened && reason_two_runs(s->aside);
    s->opened_ms = t;
    // 0 lets the first check run without the half-second wait.
    s->checked_ms = 0;
    // Nothing will ever close a pane that never opened: the picture comes back at once rather
    // than after the step aside's five-minute limit.
    if (!opened) mw_aside_clear(s->aside, MW_ASIDE_SETTINGS);
}

} // namespace

void mw_show_on_imac_setup(mw_show_on_imac *s, const mw_show_on_imac_host *host,
                           mw_step_aside *aside) {
    s->host = host;
    s->aside = aside;
}

void mw_show_on_imac_on_packet(mw_show_on_imac *s, const uint8_t *payload, size_t len) {
    mw_show_on_imac_req req;
    if (mw_show_on_imac_request(payload, len, &req) != 0) {
        if (!s->bad_logged)
            fprintf(stderr,
                    "[main] %s show on iMac: a request that is not one JSON object with \"v\" was "
                    "ignored\n",
                    mw_main_time_stamp());
        s->bad_logged = true;
        return;
    }
    if (const char *refused = mw_show_on_imac_parse_error(&req)) {
        answer(s, req.seq, req.show, false, refused);
        fprintf(stderr, "[main] %s show on iMac: refused (%s)\n", mw_main_time_stamp(), refused);
        return;
    }
    // If request 7 waits and 8 comes, 7 is answered here, before its seq and show are overwritten.
    if (s->pending) answer(s, s->seq, s->show, false, "busy");
    s->pending = true;
    s->seq = req.seq;
    s->kind = req.code;
    snprintf(s->show, sizeof s->show, "%s", req.show);
    s->received_ms = now(s);
    mw_aside_request_for_mac(s->aside, MW_ASIDE_SETTINGS);
    // A pane that needs no further wait opens within this call.
    mw_show_on_imac_tick(s);
}

void mw_show_on_imac_tick(mw_show_on_imac *s) {
    if (!s->pending && !s->watching) return;
    const uint64_t t = now(s);
    // A pending request comes first: an older pane is not checked until open_now has set watching
    // afresh.
    if (s->pending) {
        const mw_step_aside_record &a = s->aside->rec;
        if (mw_show_on_imac_may_open(static_cast<int>(a.phase), t - a.phase_ms, t - s->received_ms))
            open_now(s, t);
        return;
    }
    // The reason went some other way, such as the Mac's withdrawal or the step aside's time limit,
    // so nothing is left to clear.
    if (!reason_two_runs(s->aside)) {
        s->watching = false;
        return;
    }
    if (s->checked_ms != 0 && t - s->checked_ms < kCheckEveryMs) return;
    s->checked_ms = t;
    if (mw_show_on_imac_settings_closed(t - s->opened_ms,
                                        s->host->settings_running(s->host->ctx))) {
        s->watching = false;
        mw_aside_clear(s->aside, MW_ASIDE_SETTINGS);
        fprintf(stderr,
                "[main] %s show on iMac: the settings were closed: the picture comes back\n",
                mw_main_time_stamp());
    }
}

void mw_show_on_imac_reset(mw_show_on_imac *s) {
    const bool logged = s->bad_logged;
    const mw_show_on_imac_host *host = s->host;
    mw_step_aside *aside = s->aside;
    *s = mw_show_on_imac{};
    s->host = host;
    s->aside = aside;
    s->bad_logged = logged;
}
