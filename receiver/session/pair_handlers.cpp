/*
 * Joins the secure session to the rest of the receiver: framed packets go into the session, the
 * events it reports become updates of the pairing card, and the card's buttons become session
 * calls. The button handlers take no argument and find their receiver through one process-wide
 * pointer, which the packet and event handlers use only when they are passed none. A session
 * failure that has to end the connection sets broken on the receiver, and the packet handler
 * returns that flag.
 */
#include "receiver/session/pair_handlers.h"

#include "platform/crypto/crypto.h"
#include "receiver/base/clocks.h"
#include "receiver/base/log_names.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Null until mw_main_set_receiver runs, so the handlers check what they load before using it.
std::atomic<mw_receiver *> g_receiver{nullptr};

uint64_t wall_seconds() {
    return static_cast<uint64_t>(mw_perf_wall_ms() / 1000);
}

// Wipes the whole buffers, not just up to the terminator. Both ways a pairing finishes, paired and
// ended, come through here.
void clear_code(mw_receiver *r) {
    mw_crypto_wipe(r->pair_code, sizeof r->pair_code);
    mw_crypto_wipe(r->pair_name, sizeof r->pair_name);
}

} // namespace

void mw_main_set_receiver(mw_receiver *r) {
    g_receiver.store(r);
}
mw_receiver *mw_main_receiver(void) {
    return g_receiver.load();
}

// Once broken is set, later packets are turned away before they reach the session.
int mw_main_session_packet(uint8_t type, const uint8_t *payload, size_t len, mw_receiver *r) {
    if (!r) r = g_receiver.load();
    if (!r) return 1;
    if (r->broken.load()) return 1;
    // Read before the packet goes in, because the session may change state inside the call.
    // Comparing before and after logs the step to MW_SESSION_SECURE once, not with each later
    // packet.
    uint32_t before = __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE);
    if (mw_session_receive(&r->session, type, payload, len) < 0) {
        fprintf(stderr, "[net] pairing: refused unauthenticated or invalid session packet\n");
        r->broken.store(1);
    } else if (before != MW_SESSION_SECURE &&
               __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) == MW_SESSION_SECURE) {
        fprintf(stderr,
                "[net] pairing: KK established (%s); the cursor lane and the clock echo are "
                "sealed\n",
                r->session.pairing.config.aes ? "AES-256-GCM" : "ChaCha20-Poly1305");
    }
    // confirmed_by_peer is looked at after each packet; mac_confirm_told keeps the card from
    // hearing of it twice.
    if (!r->broken.load() && r->session.pairing.confirmed_by_peer && !r->mac_confirm_told) {
        r->mac_confirm_told = true;
        MW_OPV(r->ops.windows, paircard_mac_confirmed);
    }
    return r->broken.load();
}

// The callback has no result, so a refusal reaches the caller through r->broken alone.
void mw_main_session_packet_cb(uint8_t type, const uint8_t *payload, size_t len, void *ctx) {
    mw_main_session_packet(type, payload, len, static_cast<mw_receiver *>(ctx));
}

void mw_main_pair_event(const mw_pair_event *event, void *ctx) {
    auto *r = ctx ? static_cast<mw_receiver *>(ctx) : g_receiver.load();
    if (!r || !event) return;
    const mw_windows_ops *win = r->ops.windows;
    switch (event->type) {
    case MW_PAIR_EVENT_CODE_SHOWN:
        snprintf(r->pair_code, sizeof r->pair_code, "%s", event->code);
        snprintf(r->pair_name, sizeof r->pair_name, "%s", event->name);
        MW_OPV(win, paircard_show_code, r->pair_name, r->pair_code);
        fprintf(stderr,
                "[net] pairing: a code is on screen for \"%s\"; waiting for both confirmations\n",
                mw_log_escaped(event->name).text);
        break;
    case MW_PAIR_EVENT_SAVE_MAC: {
        int rc =
            mw_session_pair_save_peer(&r->session, r->store, r->store_path, event, wall_seconds());
        if (rc != 0)
            fprintf(stderr, "[net] pairing: could not save the Mac's key; the Mac pins nothing\n");
        else
            fprintf(stderr, "[net] pairing: the Mac's key is saved; the Mac was told\n");
        break;
    }
    case MW_PAIR_EVENT_PAIRED:
        clear_code(r);
        MW_OPV(win, paircard_step, 4);
        MW_OPV(r->ops.display, mark_paired, r->display);
        fprintf(stderr, "[net] pairing: paired with \"%s\"\n", mw_log_escaped(event->name).text);
        break;
    case MW_PAIR_EVENT_ENDED: {
        clear_code(r);
        // When this machine's user ended the pairing, the card gets no outcome. The other reasons
        // are mapped to the card's own numbers: a timeout gives 0, and a reason not listed here
        // gives 2.
        if (event->reason != MW_PAIR_END_USER) {
            int outcome = event->reason == MW_PAIR_END_MAC         ? 1
                          : event->reason == MW_PAIR_END_TIMEOUT   ? 0
                          : event->reason == MW_PAIR_END_NOT_SAVED ? 3
                                                                   : 2;
            MW_OPV(win, paircard_end, outcome);
        }
        fprintf(stderr, "[net] pairing: ended without a pin (reason %d, Mac's reason %d)\n",
                static_cast<int>(event->reason), static_cast<int>(event->mac_reason));
        break;
    }
    default:
        break;
    }
}

void mw_main_pair_confirmed(void) {
    mw_receiver *r = g_receiver.load();
    if (!r) return;
    int rc = mw_session_pair_confirm(&r->session);
    // A failure counts against the connection only while a socket is open.
    if (rc < 0 && r->sock >= 0) {
        r->broken.store(1);
        return;
    }
    fprintf(stderr, "[net] pairing: the iMac's user confirmed the code\n");
}

void mw_main_pair_cancelled(void) {
    mw_receiver *r = g_receiver.load();
    if (!r) return;
    if (mw_session_pair_cancel(&r->session) < 0 && r->sock >= 0) r->broken.store(1);
    fprintf(stderr, "[net] pairing: the iMac's user cancelled\n");
}

void mw_main_pair_window_opened(void) {
    mw_receiver *r = g_receiver.load();
    if (!r || !r->session.has_identity) return;
    // Both conditions are needed: a state still at MW_SESSION_SECURE after the socket closed must
    // not keep the window from opening.
    if (r->sock >= 0 && __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) == MW_SESSION_SECURE)
        return;
    // The card opens its window only after the session has accepted it.
    if (mw_session_pair_window_opened(&r->session) != 0) return;
    fprintf(stderr, "[net] pairing: the iMac's user opened the pairing window\n");
    MW_OPV(r->ops.windows, paircard_window_opened);
}
