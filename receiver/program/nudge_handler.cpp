/*
 * Turns messages queued by the nudge listener into answers, log lines and, for a granted nap, a
 * touched support file. The listener calls mw_nudge_stamp, which raises nudge_waiting; the main
 * loop calls mw_nudge_loop_step, which either refuses what waits or passes on to mw_nudge_handle,
 * where the flags pick update, state or nap. mw_main_nudge_start has to set nudge_on first, since
 * the loop step does nothing without it. The stamp callback and the nap verdict read the same
 * replaceable wall clock, so their times can be compared.
 */
#include "receiver/program/nudge_handler.h"

#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/dnssd/dnssd.h"
#include "platform/sysinfo/sysinfo.h"
#include "receiver/base/host_name.h"
#include "receiver/base/time_stamp.h"
#include "receiver/link/bonjour.h"
#include "receiver/link/link_kind.h"
#include "receiver/link/nudge_listener.h"
#include "receiver/program/nudge_key.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/supervision.h"
#include "receiver/session/supervision_rules.h"
#include "shared/support_paths.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Age past which the last picture sample says nothing about the rest; a sample exactly 5000 ms old
// still counts.
constexpr int64_t kRestKnownMs = 5000;
// Appears only in the log text below. The decision is made in mw_nap_request_verdict, so changing
// this number alone changes no verdict.
constexpr double kNapNeedsS = 120;

const char *state_text(int state) {
    switch (state) {
    case 1:
        return "asleep: the ready window says so";
    case 2:
        return "locked: the ready window says so";
    default:
        return "awake and unlocked";
    }
}

// Code and log phrase are both chosen from the same st, so they must be changed together. A state
// other than 1 or 2, including the fallback 0 given to MW_OP, is answered as no updater.
void update_now(mw_receiver *r, const mw_nudge_msg &m) {
    int st = MW_OP(r->ops.upkeep, updater_state, 0);
    int code = st == 1   ? MW_NUDGE_ANSWER_UPDATE_CHECKING
               : st == 2 ? MW_NUDGE_ANSWER_UPDATE_WAITING
                         : MW_NUDGE_ANSWER_NO_UPDATER;
    const char *text = st == 1   ? "its feed is being checked"
                       : st == 2 ? "it waits for the screen to be free"
                                 : "this build has no updater";
    mw_nudge_answer(&m, code, 0);
    fprintf(stderr, "[main] %s the Mac asked this iMac to update now: %s\n", mw_main_time_stamp(),
            text);
}

// The display is told on each message, but the log line comes only when the state differs from
// mac_state_told, so a Mac repeating itself does not fill the log. No answer is sent for this kind
// of nudge.
void mac_state(mw_receiver *r, const mw_nudge_msg &m) {
    int state = mw_nudge_mac_state(m.flags);
    MW_OPV(r->ops.display, ready_note_mac_state, state);
    if (state == r->mac_state_told) return;
    r->mac_state_told = state;
    fprintf(stderr, "[main] %s the Mac says it is %s\n", mw_main_time_stamp(), state_text(state));
}

// Collects the inputs of the verdict, then touches the file, answers and logs. The touch has to
// come before the answer, because the answer code depends on whether it succeeded.
void nap_request(mw_receiver *r, const mw_nudge_msg &m, int64_t imac_idle_s) {
    int64_t now = static_cast<int64_t>(mw_wall_ms());
    bool socket_open = r->sock >= 0;
    bool on_usb = socket_open && r->link_kind == MW_LINK_KIND_USB;
    // The hook decides when it is installed; the stored tb_link_present is only the fallback.
    bool tb = r->hooks.xdomain_present ? r->hooks.xdomain_present(r) : r->tb_link_present;
    bool watching = r->hooks.watch_running && r->hooks.watch_running(r);
    int64_t mac_idle = mw_nudge_flag_value(m.flags);
    // -1 means that the rest is unknown, which the log tells apart from a rest of 0 s.
    int64_t rest = mw_picture_rest_s(r, now);
    int verdict = mw_nap_request_verdict(socket_open, on_usb, tb, static_cast<int64_t>(m.stamp),
                                         now, watching, imac_idle_s, mac_idle, rest);
    // A stale request ends here without an answer, a log line or a touched file.
    if (verdict == MW_NAP_STALE) return;
    bool helper = MW_OP(r->ops.upkeep, helper_install_state, 0) != 0;
    bool written = false;
    // Without a helper the file is not touched even for a yes, and written stays false for
    // mw_nudge_answer_code to see.
    if (verdict == MW_NAP_YES && helper) written = mw_support_file_touch("nap-now") == 0;
    int code = mw_nudge_answer_code(verdict, helper, written);
    uint16_t value = 0;
    // Only the in-use answer carries the idle seconds, clamped to 16 bits; other codes go out with
    // 0.
    if (code == MW_NUDGE_ANSWER_IN_USE)
        value = mw_nudge_clamp_u16(static_cast<double>(imac_idle_s));
    if (code != 0) mw_nudge_answer(&m, code, value);

    // Filled only on the USB link, the one case in which the log lines below print it.
    char detail[192] = "";
    if (on_usb) {
        char picture[64];
        if (rest >= 0)
            snprintf(picture, sizeof picture, "the picture at rest %.0f s",
                     static_cast<double>(rest));
        else
            snprintf(picture, sizeof picture, "the picture's rest unknown");
        if (mac_idle >= 0)
            snprintf(detail, sizeof detail, "untouched %.0f s here and %.0f s on the Mac, %s",
                     static_cast<double>(imac_idle_s), static_cast<double>(mac_idle), picture);
        else
            snprintf(detail, sizeof detail,
                     "untouched %.0f s here; the Mac did not say (a Mac from before), %s",
                     static_cast<double>(imac_idle_s), picture);
    }
    const char *ts = mw_main_time_stamp();
    if (verdict == MW_NAP_YES && helper && written) {
        fprintf(stderr,
                "[main] %s the Mac is plugged in but not seen%s%s%s: asked the cable helper for a "
                "nap now, so the Thunderbolt chip looks again\n",
                ts, on_usb ? " (the picture rides the USB cable meanwhile, " : "",
                on_usb ? detail : "", on_usb ? ")" : "");
        return;
    }
    const char *reason = "";
    switch (verdict) {
    case MW_NAP_SESSION_UP:
        reason = "a session is up";
        break;
    case MW_NAP_CABLE_MAC:
        reason = "a Mac is already seen on the cable";
        break;
    case MW_NAP_IN_USE:
        reason = on_usb && !watching
                     ? "someone is using the iMac or the Mac, or watching the picture"
                     : "someone is using the iMac";
        break;
    // A yes verdict also lands here when the helper is missing or the touch failed, so the reason
    // is taken from helper and not from the verdict.
    default:
        reason = !helper ? "no cable helper is installed"
                         : "the request to the cable helper could not be written";
        break;
    }
    if (verdict == MW_NAP_IN_USE && on_usb && !watching)
        fprintf(stderr,
                "[main] %s the Mac on the cable asked for a nap, but %s: no nap (the picture "
                "rides the USB cable: %s; a nap needs %.0f s of all three)\n",
                ts, reason, detail, kNapNeedsS);
    else
        fprintf(stderr, "[main] %s the Mac on the cable asked for a nap, but %s: no nap\n", ts,
                reason);
}

// The nudge service's registration on the mDNS daemon.
int dns_register(void *, const char *name, const char *type, uint16_t port, const uint8_t *txt,
                 size_t txt_len, void **handle) {
    mw_dnssd_service svc{0, name, type, nullptr, port, txt, txt_len};
    mw_dnssd_ref *ref = nullptr;
    int rc = mw_dnssd_register(&svc, &ref);
    *handle = ref;
    return rc == MW_DNSSD_OK ? 0 : -1;
}
void dns_release(void *, void *handle) {
    mw_dnssd_release(static_cast<mw_dnssd_ref *>(handle));
}
const mw_nudge_dns_ops kDnsOps = {dns_register, dns_release, nullptr};

} // namespace

void mw_nudge_loop_step(mw_receiver *r, bool watching, bool live, int64_t imac_idle_s) {
    if (!r->nudge_on || r->nudge_waiting.load() == 0) return;
    if (!watching) {
        // With neither a watcher nor a live session the flag stays raised, so the nudges wait for
        // a later pass.
        if (live) mw_nudge_handle(r, imac_idle_s);
        return;
    }
    // Cleared before the queue is drained: a nudge stamped during the loop raises the flag again
    // and gets another pass. Clearing it afterwards could wipe out the sign of one that came after
    // the last take.
    r->nudge_waiting.store(0);
    mw_nudge_msg m{};
    while (mw_nudge_take(&m)) {
        mw_nudge_answer(&m, MW_NUDGE_ANSWER_IN_USE,
                        mw_nudge_clamp_u16(static_cast<double>(imac_idle_s)));
        fprintf(stderr,
                "[main] %s the Mac on the cable asked for a nap, but this iMac is in use: no nap\n",
                mw_main_time_stamp());
    }
}

void mw_main_nudge_start(mw_receiver *r) {
    const char *env = getenv("MW_RECEIVER_NUDGE");
    const char *home = getenv("HOME");
    // Only the exact text "0" switches nudges off. Without HOME no path for the key can be built.
    if ((env && strcmp(env, "0") == 0) || !home) return;
    char computer[256] = "", model[256] = "";
    MW_OPV(r->ops.display, computer_name, computer, sizeof computer);
    if (!computer[0]) mw_host_short_name_system(computer, sizeof computer);
    mw_sysctl_text("hw.model", model, sizeof model);
    uint8_t txt[512];
    size_t txt_len = mw_bonjour_find_txt(computer, model, txt, sizeof txt);
    // With txt_len 0 no entry is added, and the listener below is given null instead of the
    // buffer.
    if (txt_len && MW_OP(r->ops.upkeep, updater_available, false))
        txt_len = mw_bonjour_txt_put(txt, txt_len, sizeof txt, "update", "1");
    char path[1024];
    uint8_t key[MW_NUDGE_KEY_BYTES];
    if (mw_cfg_support_path(home, "nudge-key", path, sizeof path) != 0 ||
        mw_nudge_key_load(path, key, r->nudge_key, sizeof r->nudge_key) != 0)
        return;
    mw_nudge_use_dns(&kDnsOps);
    const char *name = r->receiver_name[0] ? r->receiver_name : "Marlowave Display";
    // Installed before listening starts, so it is in place by the time a first nudge can arrive.
    r->hooks.nudge_handle = mw_nudge_handle;
    // The port after the receiver's own, so a receiver moved to another port for a test never
    // shares its nudges with another one (0: any free port, where that one is unknown or last).
    uint16_t port = r->listen_port == 0 || r->listen_port == 65535
                        ? 0
                        : static_cast<uint16_t>(r->listen_port + 1);
    // A listen_port of 54321 gives 54322 here. The listener keeps calling mw_nudge_stamp with r as
    // its context, so r has to outlive it.
    r->nudge_on = mw_nudge_listen_on(port, key, name, txt_len ? txt : nullptr, txt_len,
                                     mw_nudge_arrived, mw_nudge_stamp, r) == 0;
    // The raw key is wiped whether or not the listener started; the hexadecimal copy in r stays
    // only while nudges are on.
    mw_crypto_wipe(key, sizeof key);
    if (!r->nudge_on) memset(r->nudge_key, 0, sizeof r->nudge_key);
}

namespace {
// Atomic because the listener thread reads it while stamping. The clock is not owned here and must
// live as long as it is set.
std::atomic<const mw_clock *> g_wall{nullptr};
} // namespace

void mw_nudge_set_wall_clock(const mw_clock *wall) {
    g_wall.store(wall);
}

uint64_t mw_wall_ms(void) {
    const mw_clock *c = g_wall.load();
    int64_t ns = c ? mw_clock_now_ns(c) : mw_clock_wall_ns();
    return static_cast<uint64_t>(ns / MW_NS_PER_MS);
}

uint64_t mw_nudge_stamp(void *ctx) {
    uint64_t now = mw_wall_ms();
    // 0 in nudge_waiting means that nothing waits, so a clock reading of 0 is stored as 1; the
    // caller still gets the true reading.
    static_cast<mw_receiver *>(ctx)->nudge_waiting.store(now ? now : 1);
    return now;
}

void mw_nudge_arrived(void *) {}

// With now 10000, a sample at 8000 and the last movement at 3500, the sample is 2000 ms old and
// the rest is 6500 / 1000 = 6 s. A clock set back behind either time gives -1 instead of a
// negative rest.
int64_t mw_picture_rest_s(const mw_receiver *r, int64_t now) {
    if (!r->rest_valid || r->rest_sample_ms <= 0 || now < r->rest_sample_ms ||
        now - r->rest_sample_ms > kRestKnownMs || now < r->rest_moved_ms)
        return -1;
    return (now - r->rest_moved_ms) / 1000;
}

void mw_nudge_handle(mw_receiver *r, int64_t imac_idle_s) {
    // The gate is asked before the flag is taken, so a closed gate leaves both the flag and the
    // queue for a later call.
    if (!mw_main_watch_gate(r)) return;
    if (r->nudge_waiting.exchange(0) == 0) return;
    mw_nudge_msg m{};
    while (mw_nudge_take(&m)) {
        // Update wins when both flags are set; a message with neither counts as a nap request.
        if (m.flags & MW_NUDGE_FLAG_UPDATE)
            update_now(r, m);
        else if (m.flags & MW_NUDGE_FLAG_STATE)
            mac_state(r, m);
        else
            nap_request(r, m, imac_idle_s);
    }
}
