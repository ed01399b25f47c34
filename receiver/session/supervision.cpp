/*
 * Takes in connections, turns one at a time into the session, watches it until it has to end, and
 * does the periodic chores of an idle receiver. Newcomers go from the listeners into a lobby; when
 * no socket is held, one of them is chosen, the last Mac's state is wiped and the display profile
 * is sent. The watchdogs then judge that socket on each pass and end the session through one
 * helper. A negative r->sock means no session, and much of the code here turns on it. The idle
 * upkeep follows cables and addresses, and leaves marker files for the wake helper.
 */
#include "receiver/session/supervision.h"

#include "receiver/base/host_name.h"

#include "platform/link/net_link.h"
#include "platform/power/console.h"
#include "receiver/base/clocks.h"
#include "receiver/base/lang.h"
#include "receiver/base/switches.h"
#include "receiver/base/time_stamp.h"
#include "receiver/base/word_switch.h"
#include "receiver/display/display_services.h"
#include "receiver/input/period.h"
#include "receiver/link/addresses.h"
#include "receiver/link/link_kind.h"
#include "receiver/link/listen.h"
#include "receiver/link/net_text.h"
#include "receiver/link/reader_thread.h"
#include "receiver/link/socket_rcvbuf.h"
#include "receiver/session/pair_handlers.h"
#include "receiver/session/profile.h"
#include "receiver/session/session_end.h"
#include "receiver/session/supervision_rules.h"
#include "shared/cable_link.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The interface the connection came in on when its listener is tied to one, else the one that
// holds the socket's local address (as the interface list names them); "?" when unknown.
void local_interface(int fd, char *buf, size_t size) {
    // Written first, so that each early return below leaves a usable text.
    snprintf(buf, size, "?");
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return;
    unsigned tied = 0;
    // Zero can stand for "not tied" because interface indexes start at 1.
    if (mw_sock_bound_ifindex(fd, &tied) != 0) tied = 0;
    auto list = std::make_unique<mw_if_list>();
    if (mw_if_list_read(list.get()) != 0) return;
    for (int i = 0; i < list->count; ++i) {
        const mw_if_addr &e = list->entry[i];
        // A tied listener is matched by index alone, whatever the entry's family; otherwise the
        // entry must be IPv4 and hold the local address.
        if (tied ? e.index == tied : e.family == AF_INET && e.addr4.s_addr == sa.sin_addr.s_addr) {
            snprintf(buf, size < 64 ? size : 64, "%s", e.name);
            return;
        }
    }
}

// The peer's IPv4 address; false for another family.
bool peer_ipv4(int fd, in_addr *out) {
    // The storage type has room for a longer IPv6 address, so the family can be checked before the
    // cast.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0 || ss.ss_family != AF_INET)
        return false;
    *out = reinterpret_cast<const sockaddr_in *>(&ss)->sin_addr;
    return true;
}

bool xdomain_present(mw_receiver *r) {
    return r->hooks.xdomain_present ? r->hooks.xdomain_present(r) : mw_cable_xdomain_link_present();
}

bool keep_ready(mw_receiver *r) {
    return MW_OP(r->ops.windows, keep_ready_enabled, false);
}

// A hook takes the place of mw_session_end entirely, so it has the whole teardown to do.
void end_session(mw_receiver *r) {
    if (r->hooks.session_end)
        r->hooks.session_end(r);
    else
        mw_session_end(r);
}

// The text is emptied first, so a missing HOME or an unusable path reads as a switch that is not
// set.
void read_switch_file(const char *name, char *buf, size_t size) {
    buf[0] = 0;
    const char *home = getenv("HOME");
    char path[1024];
    if (!home || mw_cfg_support_path(home, name, path, sizeof path) != 0) return;
    mw_support_read(path, buf, size);
}

// The environment variable wins over the support file, and an empty variable counts as unset. If
// no size is given, the wake hook is missing or the thread cannot start, r->reader stays unset and
// the main loop reads the socket itself.
void start_reader(mw_receiver *r, int fd) {
    char text[64];
    const char *env = getenv("MW_RECEIVER_READER");
    if (env && env[0])
        snprintf(text, sizeof text, "%s", env);
    else
        read_switch_file("reader", text, sizeof text);
    size_t ring = text[0] ? mw_net_reader_parse_size(text) : 0;
    if (ring && r->hooks.reader_wake) {
        r->reader = mw_net_reader_create(fd, ring, r->hooks.reader_wake, r);
        if (r->reader) {
            // The shift turns bytes into units of 1,048,576, so a ring of 8,388,608 bytes is
            // logged as 8 MB.
            fprintf(stderr, "[main] socket reader: thread, ring %zu MB\n", ring >> 20);
            return;
        }
        fprintf(stderr, "[main] socket reader start: %s\n", strerror(errno));
    } else if (ring) {
        fprintf(stderr, "[main] socket reader: SDL event registration failed\n");
    }
    fprintf(stderr, "[main] socket reader: main loop\n");
}

// Step 6 of the accept: everything the last Mac left behind.
void reset_for_new_mac(mw_receiver *r, int kind, int fd) {
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    const mw_input_ops *in = r->ops.input;
    r->link_kind = kind;
    r->usb_measured_ms = 0;
    r->mac_night = -1;
    r->mac_tree = -1;
    MW_OPV(pres, set_wisp_stage, r->presenter, -1);
    MW_OPV(r->ops.display, set_tree, r->display, -1);
    int source = 0;
    char file[64];
    // The switches are read again for each new Mac, so a changed file takes effect at the next
    // connection without a restart.
    read_switch_file("scroll-copy", file, sizeof file);
    int copy = mw_switch_parse_off_on_verify(getenv("MW_RECEIVER_SCROLL_COPY"), file, &source);
    r->scroll_copy = MW_OP(pres, scroll_copy_pipeline, 0, r->presenter, copy);
    read_switch_file("tile-residual", file, sizeof file);
    int residual = mw_switch_parse_on_off(getenv("MW_RECEIVER_TILE_RESIDUAL"), file, &source);
    r->tile_residual = MW_OP(pres, residual_pipeline, 0, r->presenter, residual);
    MW_OPV(&r->hooks, light_session_reset, r);
    mw_presenter_night_and_warm(r);
    r->last_cursor_ms.store(0);
    r->last_frame_ms.store(0);
    r->cursor_warned.store(false);
    r->cursor_visible = -1;
    MW_OPV(&r->hooks, media_session_reset, r);
    // Only now that the reset took the last tile session's admission away may the lane's thread
    // see the new Mac's address.
    in_addr peer{};
    // Kept in network byte order; 0 stands for a peer without an IPv4 address.
    r->lane_peer = peer_ipv4(fd, &peer) ? peer.s_addr : 0;
    r->session_live = false;
    r->stream_active = false;
    // The counterpart of the mw_progress_end test in mw_session_end, which decides whether an end
    // goes past its first steps.
    mw_progress_begin(&r->progress);
    MW_OPV(in, watch_reset, r->input);
    uint64_t now = mw_receiver_now_ms(r);
    // Read at most once per 1000 ms, with a zero mark meaning not yet and a clock gone back
    // counting as due. The exchange stands last on purpose: it claims the reading flag, and
    // claiming it before the time test could leave it set with no read started.
    if (r->hooks.natural_scroll_read &&
        (!r->natural_scroll_mark || now < r->natural_scroll_mark ||
         now - r->natural_scroll_mark >= 1000) &&
        !r->natural_scroll_reading.exchange(1)) {
        r->natural_scroll_mark = now;
        r->hooks.natural_scroll_read(r);
    }
    MW_OPV(in, release_held, r->input);
    MW_OPV(in, end_watch_lease, r->input);
    MW_OPV(in, visit_init, r->input);
    if (!mw_picture_aside(r)) MW_OPV(pres, set_system_cursor, r->presenter, false);
    r->phase = 0;
    r->first_picture_ms = 0;
    MW_OPV(&r->hooks, probe_reset, r);
    MW_OPV(pres, clear_presented, r->presenter);
    r->handover_held = false;
    r->handover_first_held_ms = 0;
    r->handover_frames = 0;
    r->handover_last = 0;
    r->sender_name[0] = 0;
    // The last session's end left the mode "off"; each Mac starts as the first one did, with this
    // machine's input driving it, until its own control-mode message says otherwise.
    snprintf(r->control_mode, sizeof r->control_mode, "%s", "receiverMaster");
    r->dropped_input_logged = false;
    r->mac_confirm_told = false;
    // The silence is counted from the accept; otherwise the previous session's last byte could
    // make a new connection look stale at once.
    r->last_data = now;
    mw_gap_stats_init(&r->gaps);
    MW_OPV(r->ops.display, keep_awake, r->display);
    mw_main_mac_sleep_reset(&r->mac_sleep);
}

// The off-cable line, at most once in 10 s; the connection is closed.
void refuse(mw_receiver *r, int fd, const char *ifname, uint64_t now) {
    in_addr peer{};
    char peer_text[64] = "?";
    if (peer_ipv4(fd, &peer)) mw_net_ipv4_text(peer, peer_text, sizeof peer_text);
    // The first refusal is logged whatever the time, which is why a separate flag exists beside
    // the time stamp. A clock gone backwards also logs, instead of staying silent until it catches
    // up.
    if (!r->refused_once || now < r->last_refusal || now - r->last_refusal > MW_REFUSAL_LOG_MS) {
        fprintf(stderr,
                "[net] %s refused %s on %s: not the Thunderbolt cable or a USB cable to a "
                "Mac (MW_RECEIVER_LISTEN_ANY=1 allows it)\n",
                mw_main_time_stamp(), peer_text, ifname);
        r->refused_once = true;
        r->last_refusal = now;
    }
    // Closed whether or not the line was logged; the caller must not use fd afterwards.
    close(fd);
}

bool on_a_cable(int kind) {
    return kind == MW_LINK_KIND_THUNDERBOLT || kind == MW_LINK_KIND_USB;
}

// Waiting connections closed unserved, told in one line at most every 10 s.
void note_lobby_closed(mw_receiver *r, int closed, uint64_t now) {
    // Closures inside the quiet period are added up, not dropped. If 3 are closed 4 s after the
    // last line, they wait in the count, and a later call, even one with closed at 0, reports them
    // once the period has passed.
    r->lobby_closed += closed;
    if (r->lobby_closed <= 0) return;
    if (r->lobby_note && now >= r->lobby_note && now - r->lobby_note < MW_REFUSAL_LOG_MS) return;
    fprintf(stderr,
            "[net] %s closed %d waiting connection%s: no turn at the session within %d ms, or "
            "no room among the %d waiting\n",
            mw_main_time_stamp(), r->lobby_closed, r->lobby_closed == 1 ? "" : "s",
            MW_LOBBY_WAIT_MS, MW_LOBBY_MAX);
    // Zero means that nothing was logged yet, so a time of 0 is stored as 1.
    r->lobby_note = now ? now : 1;
    r->lobby_closed = 0;
}

// Takes what waits on the listeners (a cable's first, then one from each in turn) into the
// lobby; true when a connection was refused.
bool gather(mw_receiver *r, uint64_t now) {
    bool refused = false;
    int listeners[3 + MW_OTHER_LISTENERS] = {r->bridge_listen_fd, r->usb_listen_fd, r->listen_fd};
    for (int k = 0; k < MW_OTHER_LISTENERS; ++k)
        listeners[3 + k] = r->other_listen_fd[k];
    // Each round takes at most one connection from each listener, so a busy one cannot use up the
    // pass while others wait. The limit counts over all rounds, and a round that finds nothing
    // ends the loop.
    for (int taken = 0; taken < MW_ACCEPTS_PER_PASS;) {
        bool any = false;
        for (int listener : listeners) {
            if (listener < 0 || taken >= MW_ACCEPTS_PER_PASS) continue;
            int fd = mw_net_accept(listener);
            if (fd < 0) continue;
            any = true;
            // Refused connections count towards the limit too, which bounds the work of one pass.
            ++taken;
            if (!r->listen_any) {
                char local[64];
                // Checked before admission, so a connection that is off the cable takes no place
                // in the lobby.
                if (!on_a_cable(mw_link_kind_of_socket(fd, local, sizeof local))) {
                    char ifname[64];
                    local_interface(fd, ifname, sizeof ifname);
                    refuse(r, fd, ifname, now);
                    refused = true;
                    continue;
                }
            }
            // A true answer is counted as one closed connection for the shared log line.
            if (mw_lobby_admit(&r->lobby, fd, now, nullptr)) note_lobby_closed(r, 1, now);
        }
        if (!any) break;
    }
    return refused;
}

} // namespace

// At most one connection becomes the session per call. MW_ACCEPT_REFUSED is returned only when no
// session was held and none was started, so a refusal beside a running session reports
// MW_ACCEPT_NONE.
int mw_session_accept_pass(mw_receiver *r) {
    uint64_t now = mw_receiver_now_ms(r);
    // A secure session leaves newcomers in the kernel's queue, to be served when it ends (a Mac
    // coming back before its old connection is seen to be gone).
    bool secure =
        r->sock >= 0 && __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) == MW_SESSION_SECURE;
    bool refused = !secure && gather(r, now);
    // Runs during a secure session as well, so connections that were already waiting still time
    // out.
    int expired = mw_lobby_expire(&r->lobby, now, MW_LOBBY_WAIT_MS);
    if (expired || r->lobby_closed) note_lobby_closed(r, expired, now);
    // While a session is not yet secure, newcomers are gathered and wait in the lobby, but none is
    // taken until the socket is free.
    if (r->sock >= 0) return MW_ACCEPT_NONE;
    int fd = mw_lobby_next(&r->lobby, now, nullptr);
    if (fd < 0) return refused ? MW_ACCEPT_REFUSED : MW_ACCEPT_NONE;

    int kind = 0;
    char ifname[64] = "?";
    char local[64];
    // Without listen_any, the kind is settled before the connection is taken, as it may still be
    // refused. With listen_any nothing is refused for its kind, which is looked up further down.
    if (!r->listen_any) {
        kind = mw_link_kind_of_socket(fd, local, sizeof local);
        local_interface(fd, ifname, sizeof ifname);
        // The interface may have become something else while the connection waited.
        if (!on_a_cable(kind)) {
            refuse(r, fd, ifname, now);
            return MW_ACCEPT_REFUSED;
        }
        fprintf(stderr, "[net] %s session on the %s cable (%s)\n", mw_main_time_stamp(),
                mw_link_kind_name(kind), ifname);
        mw_link_set_socket_buffers(fd, kind);
        MW_OPV(r->presenter ? r->ops.presenter : nullptr, set_cable_usb, r->presenter,
               kind == MW_LINK_KIND_USB);
    }
    // Counted from being chosen, not from arrival, so time spent in the lobby does not shorten it.
    // The watchdogs compare against this deadline.
    r->opening_deadline = now + MW_OPENING_MS;
    // The connection becomes the session.
    r->sock = fd;
    r->broken.store(0);
    r->pending_write = 0;
    r->last_frame_error = -1;
    mw_net_apply_rcvbuf(fd);
    start_reader(r, fd);
    if (r->listen_any) {
        kind = mw_link_kind_of_socket(fd, local, sizeof local);
        mw_link_set_socket_buffers(fd, kind);
        MW_OPV(r->presenter ? r->ops.presenter : nullptr, set_cable_usb, r->presenter,
               kind == MW_LINK_KIND_USB);
    }
    reset_for_new_mac(r, kind, fd);
    // Turns on the pulled-cable check in the watchdogs; a USB session does without it.
    r->cable_session = kind == MW_LINK_KIND_THUNDERBOLT;
    fprintf(stderr, "[main] %s client connected%s\n", mw_main_time_stamp(),
            r->cable_session ? " (Mac on the Thunderbolt cable)" : "");
    MW_OPV(&r->hooks, registry_log, r);
    // The secure session and the framing start afresh for this connection.
    mw_session_reset(&r->session);
    // Read afresh, since the value from the last idle upkeep may be out of date by now. The link
    // is set after the session reset, so the reset cannot undo it.
    r->tb_link_present = xdomain_present(r);
    mw_session_set_link(&r->session, kind, r->tb_link_present);
    mw_net_rxbuf_free(&r->rx);
    mw_net_rxbuf_init(&r->rx, mw_main_session_packet_cb, r);
    MW_OPV(&r->hooks, input_capture_apply, r);
    // Sent last, once the session and the receive buffer have been set up for this connection.
    mw_main_send_display_profile(r);
    return MW_ACCEPT_SESSION;
}

// The return value tells whether this pass had work to do, not whether the session lives on. After
// each end the method returns at once, because the socket and the session state it would test next
// are gone.
bool mw_session_watchdogs(mw_receiver *r, int read_result, bool bytes_arrived) {
    if (r->sock < 0) return false;
    if (read_result < 0) {
        end_session(r);
        return true;
    }
    bool busy = bytes_arrived;
    if (r->hooks.motion_flush && r->hooks.motion_flush(r)) busy = true;
    uint64_t now = mw_receiver_now_ms(r);
    if (bytes_arrived) {
        // Updated before the checks below, so a pass that brought bytes starts with no silence.
        r->last_data = now;
        mw_gap_stats_add(&r->gaps, now);
    }
    if (r->broken.load()) {
        end_session(r);
        return busy;
    }
    uint64_t quiet = 0;
    // Fills quiet with the time since the last data. When the clock has gone backwards that time
    // means nothing, so the remaining checks are left for the next pass.
    if (mw_period_due(now, &r->last_data, MW_STALE_MS, &quiet) == MW_PERIOD_CLOCK_BACK) {
        fprintf(stderr, "[main] monotonic clock moved backwards; rebasing sender idle watchdog\n");
        return busy;
    }
    if (r->cable_session) {
        uint64_t absent = r->hooks.cable_link_absent_ms ? r->hooks.cable_link_absent_ms(r)
                                                        : mw_cable_link_absent_ms();
        // The missing link is weighed together with the silence and this session's own gaps
        // between arrivals, so a link reported absent does not by itself mean the end.
        if (mw_cable_pulled_due(mw_cable_session_on_thunderbolt(r->link_kind), absent, quiet,
                                mw_gap_stats_value(&r->gaps))) {
            fprintf(stderr,
                    "[main] %s Thunderbolt cable pulled (no Mac on it for %llu ms, no data for "
                    "%llu ms): closing the session now\n",
                    mw_main_time_stamp(), static_cast<unsigned long long>(absent),
                    static_cast<unsigned long long>(quiet));
            end_session(r);
            return busy;
        }
    }
    // Bytes do not buy an unauthenticated connection more time: one that trickles keeps the
    // session from every sender only until its deadline.
    if (__atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) != MW_SESSION_SECURE &&
        !mw_session_pairing_holds(&r->session) && now >= r->opening_deadline) {
        in_addr peer{};
        char peer_text[64] = "?";
        if (peer_ipv4(r->sock, &peer)) mw_net_ipv4_text(peer, peer_text, sizeof peer_text);
        fprintf(stderr,
                "[net] %s closed the connection from %s: not secure within %d ms of being "
                "taken\n",
                mw_main_time_stamp(), peer_text, MW_OPENING_MS);
        end_session(r);
        return busy;
    }
    // A pairing in progress suspends this rule and the opening deadline, since both would cut it
    // off while the sender is silent. A read error, a broken connection or a pulled cable still
    // ends it.
    if (quiet >= MW_STALE_MS && !mw_session_pairing_holds(&r->session)) {
        fprintf(stderr, "[main] no data from sender for %llu ms; closing stale session\n",
                static_cast<unsigned long long>(quiet));
        end_session(r);
    }
    return busy;
}

// Creates the file or, if it exists, sets its times to now; the content is left alone because
// nothing truncates it. Returns 0 or -1.
int mw_support_file_touch(const char *name) {
    const char *home = getenv("HOME");
    char path[1024];
    if (!home || mw_cfg_support_path(home, name, path, sizeof path) != 0) return -1;
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, so nothing
    // outside the support folder is touched through one.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    int rc = futimens(fd, nullptr);
    close(fd);
    return rc == 0 ? 0 : -1;
}

int mw_support_file_remove(const char *name) {
    const char *home = getenv("HOME");
    char path[1024];
    if (!home || mw_cfg_support_path(home, name, path, sizeof path) != 0) return -1;
    // A file that is already gone counts as success, so callers may remove it repeatedly.
    return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
}

void mw_presenter_night_and_warm(mw_receiver *r) {
    if (!r->presenter) return;
    const mw_presenter_ops *pres = r->ops.presenter;
    time_t now = time(nullptr);
    tm local{};
    // If the local time cannot be worked out, the hour is taken as noon.
    int hour = localtime_r(&now, &local) ? local.tm_hour : 12;
    MW_OPV(pres, set_night_hours, r->presenter, mw_night_hours(-1, hour));
    bool warm = mw_cfg_knob_switch("keepWarm", &r->keep_warm_state, "MW_RECEIVER_KEEPWARM",
                                   "keepwarm") != 0;
    MW_OPV(pres, set_keep_warm, r->presenter, warm);
}

void mw_idle_link_upkeep(mw_receiver *r) {
    uint64_t now = mw_receiver_now_ms(r);
    // The first call runs in any case; later ones wait for the period. Only "not due" returns, so
    // a clock gone backwards lets the chores run, and the mark is set anew below.
    if (r->upkeep_once &&
        mw_period_due(now, &r->idle_upkeep_mark, MW_IDLE_UPKEEP_MS, nullptr) == MW_PERIOD_NOT_DUE)
        return;
    r->upkeep_once = true;
    r->idle_upkeep_mark = now;
    // 1. and 2. The cable and the keep-awake assertion.
    r->tb_link_present = xdomain_present(r);
    bool mac_on_cable =
        r->hooks.cable_mac_present ? r->hooks.cable_mac_present(r) : mw_cable_mac_present();
    bool awake = mw_cable_keep_awake_wanted(r->cable_awake_switch, keep_ready(r), mac_on_cable,
                                            r->usb_listen_fd);
    if (r->hooks.cable_keep_awake)
        r->hooks.cable_keep_awake(r, awake);
    else
        mw_cable_keep_awake(awake);
    // 3. and 4. The dark standby for the wake helper.
    int64_t idle =
        r->hooks.imac_idle_seconds ? r->hooks.imac_idle_seconds(r) : mw_console_idle_seconds();
    bool watching = r->hooks.watch_running && r->hooks.watch_running(r);
    bool due = !watching &&
               mw_standby_dark_due(r->sock >= 0, r->tb_link_present, keep_ready(r),
                                   MW_OP(r->ops.display, standby_may_go_dark, false, r->display),
                                   watching, idle);
    if (due) {
        // Touched on each due pass, which keeps the file's time fresh; the log line appears only
        // on the change.
        mw_support_file_touch("standby-dark");
        if (r->dark_state != 1)
            fprintf(stderr, "[main] %s nobody needs the iMac: the wake helper may nap it\n",
                    mw_main_time_stamp());
    } else if (r->dark_state != 0) {
        // A dark_state that is neither 0 nor 1 means the first pass: a file left by an earlier run
        // is then removed, but without a log line.
        mw_support_file_remove("standby-dark");
        if (r->dark_state == 1)
            fprintf(stderr, "[main] %s the iMac is needed: no naps\n", mw_main_time_stamp());
    }
    r->dark_state = due ? 1 : 0;
    // 5. Nudges.
    if (r->nudge_on && !watching) MW_OPV(&r->hooks, nudge_handle, r, idle);
    // 6. The bridge and the cable listeners.
    unsigned ifindex = mw_net_bridge_ifindex();
    bool listener_changed = false;
    // The listeners are adjusted only while no session is held.
    if (r->sock < 0 && r->hooks.cable_listeners_follow)
        listener_changed = r->hooks.cable_listeners_follow(r);
    // 7. The five addresses.
    char addr[5][64] = {};
    // The slots start out zeroed because the change test below compares them whole, including the
    // bytes behind each text's end.
    mw_net_bridge_addresses(addr[0], sizeof addr[0]);
    mw_net_usb_ncm_address(addr[1], sizeof addr[1]);
    mw_net_lan_address(addr[2], sizeof addr[2]);
    mw_net_ethernet_address(addr[3], sizeof addr[3]);
    mw_net_wifi_address(addr[4], sizeof addr[4]);
    // 8. Which link carries the next session.
    mw_link links[2] = {};
    int count = 0;
    // The bridge counts only with both an address and an interface index.
    if (addr[0][0] && ifindex) {
        snprintf(links[count].ifname, sizeof links[count].ifname, "%s", MW_CABLE_BRIDGE_IF);
        links[count].kind = MW_LINK_KIND_THUNDERBOLT;
        links[count].usable = 1;
        snprintf(links[count].address, sizeof links[count].address, "%s", addr[0]);
        count++;
    }
    if (r->usb_link_on && r->usb_listen_fd >= 0 && addr[1][0]) {
        snprintf(links[count].ifname, sizeof links[count].ifname, "usb");
        links[count].kind = MW_LINK_KIND_USB;
        links[count].usable = 1;
        snprintf(links[count].address, sizeof links[count].address, "%s", addr[1]);
        count++;
    }
    // An index into links, or -1 when neither cable is usable.
    int best = count ? mw_link_pick_best(links, count) : -1;
    int tb = -1;
    for (int i = 0; i < count; i++)
        if (links[i].kind == MW_LINK_KIND_THUNDERBOLT) tb = i;
    // The same slow-USB rule as the next session's link choice (finite and above 12 ms).
    bool usb_slow = mw_link_next_kind(r->link_kind, true, r->usb_measured_ms) ==
                    MW_LINK_KIND_THUNDERBOLT;
    // Thunderbolt overrides the pick when USB measured too slow or when the last recorded link was
    // already Thunderbolt.
    if (tb >= 0 && (usb_slow || r->link_kind == MW_LINK_KIND_THUNDERBOLT)) best = tb;
    // Logged only when the choice changes. If no link is usable, next_link keeps its value, so the
    // same cable coming back is not announced again.
    if (best >= 0 && links[best].kind != r->next_link) {
        r->next_link = links[best].kind;
        char extra[128] = "";
        size_t at = 0;
        if (links[best].kind == MW_LINK_KIND_THUNDERBOLT && r->link_kind == MW_LINK_KIND_USB &&
            r->usb_measured_ms > 0)
            at += static_cast<size_t>(snprintf(
                extra, sizeof extra, " (the USB cable measured %.1f ms)", r->usb_measured_ms));
        // With exactly two links the other one is 1 - best: 0 gives 1, and 1 gives 0. The test on
        // at guards the subtraction, because snprintf returns the length it wanted, which may
        // exceed the buffer.
        if (count == 2 && at < sizeof extra)
            snprintf(extra + at, sizeof extra - at, " (the %s is the standby)",
                     mw_link_kind_name(links[1 - best].kind));
        fprintf(stderr, "[net] %s the %s carries the next session%s\n", mw_main_time_stamp(),
                mw_link_kind_name(links[best].kind), extra);
    }
    // 9. The network text.
    char text[128];
    // Without a chosen link, the first filled slot among bridge, USB and local network is shown.
    // The Ethernet and Wi-Fi slots are not candidates, though they still count as a change and are
    // logged.
    const char *pick = best >= 0    ? links[best].address
                       : addr[0][0] ? addr[0]
                       : addr[1][0] ? addr[1]
                       : addr[2][0] ? addr[2]
                                    : nullptr;
    snprintf(text, sizeof text, "%s", pick ? pick : mw_lang_tr("receiver.network.not_detected"));
    // 10. Report a change.
    bool changed = ifindex != r->bridge_ifindex || strcmp(text, r->network_text) != 0 ||
                   memcmp(addr, r->addresses, sizeof addr) != 0;
    if (changed) {
        static const char *const kNames[5] = {"Thunderbolt Bridge", "Direct USB-NCM",
                                              "Local network", "Ethernet", "Wi-Fi"};
        r->bridge_ifindex = ifindex;
        // mw_ready_texts reads this copy at a session's end to see whether any address is known.
        memcpy(r->addresses, addr, sizeof addr);
        snprintf(r->network_text, sizeof r->network_text, "%s", text);
        mw_status_host_name(r->host_line, sizeof r->host_line, pick, pick != nullptr);
        for (int i = 0; i < 5; i++)
            if (addr[i][0]) fprintf(stderr, "[main] %s IP = %s\n", kNames[i], addr[i]);
        MW_OPV(&r->hooks, bonjour_publish, r);
    } else if (listener_changed) {
        // The addresses are the same but a listener was changed, so the service is published again
        // without rewriting the texts.
        MW_OPV(&r->hooks, bonjour_publish, r);
    }
}

void mw_session_watched_mark(mw_receiver *r) {
    if (!mw_session_live(r->sock >= 0, r->session_live)) return;
    int64_t now = r->hooks.now_ms ? static_cast<int64_t>(r->hooks.now_ms(r)) : mw_perf_wall_ms();
    // At most one mark per 5 s; a stored time in the future, after the clock was set back, does
    // not block it.
    if (r->last_watched_valid && r->last_watched_ms <= now && now - r->last_watched_ms < 5000)
        return;
    // Stays -1, for unknown, unless the Mac's last input lies within the past 5 s. Input at 10000
    // with now at 13500 gives 3, as part seconds are dropped.
    int64_t mac_idle = -1;
    if (r->mac_last_input_wall_ms > 0 && now >= r->mac_last_input_wall_ms &&
        now - r->mac_last_input_wall_ms <= 5000)
        mac_idle = (now - r->mac_last_input_wall_ms) / 1000;
    int64_t imac_idle =
        r->hooks.imac_idle_seconds ? r->hooks.imac_idle_seconds(r) : mw_console_idle_seconds();
    // The first argument can be a plain true because the session was found live above.
    if (!mw_session_watched_now(true, imac_idle, mac_idle)) return;
    // The time is stored only if the file was written, so a failed write is tried again on the
    // next call instead of after 5 s.
    if (mw_support_file_touch("session-watched") == 0) {
        r->last_watched_valid = 1;
        r->last_watched_ms = now;
    }
}
