#include "receiver/program/startup.h"

#include "platform/logind/logind.h"
#include "platform/power/console.h"
#include "platform/sysinfo/sysinfo.h"
#include "receiver/base/cfg_apply.h"
#include "receiver/base/cfg_language.h"
#include "receiver/base/cfg_registry.h"
#include "receiver/base/host_name.h"
#include "receiver/base/lang.h"
#include "receiver/base/machine_info.h"
#include "receiver/base/stats_log.h"
#include "receiver/base/switches.h"
#include "receiver/input/gesture_rules.h"
#include "receiver/intake/video_presenter.h"
#include "receiver/link/addresses.h"
#include "receiver/link/key_store.h"
#include "receiver/link/listen.h"
#include "receiver/link/nudge_listener.h"
#include "receiver/link/pair_probe.h"
#include "receiver/link/reader_thread.h"
#include "receiver/link/relay_session.h"
#include "receiver/link/usb_link.h"
#include "receiver/program/bonjour_glue.h"
#include "receiver/program/cursor_lane_glue.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/light_levels.h"
#include "receiver/program/light_settings.h"
#include "receiver/program/loop_clipboard.h"
#include "receiver/program/mac_day_night.h"
#include "receiver/program/nudge_handler.h"
#include "receiver/program/nudge_key.h"
#include "receiver/program/pair_card_tty.h"
#include "receiver/program/quit_signal.h"
#include "receiver/program/reader_wake.h"
#include "receiver/program/run_capture.h"
#include "receiver/program/startup_settings.h"
#include "receiver/program/usb_listener.h"
#include "receiver/program/watch_host.h"
#include "receiver/program/wire_launcher.h"
#include "receiver/session/blanking.h"
#include "receiver/session/pair_handlers.h"
#include "receiver/session/permission_watch.h"
#include "receiver/session/session_end.h"
#include "receiver/session/supervision.h"
#include "receiver/session/workers.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "shared/cable_link.h"
#include "shared/cable_watch.h"
#include "shared/program_args.h"
#include "shared/support_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr size_t kSummarySize = 512;
// Long enough for the writer to copy what the pipe holds; never a hang at exit.
constexpr int64_t kLogFinishMs = 2000;

constexpr const char *kOptions[] = {"--features", "--capability", "--windowed",
                                    "--permission-status", nullptr};
constexpr const char kUsage[] =
    "usage: marlowave-display [--windowed] [--features | --capability] [--permission-status]\n"
    "                         [--help]\n"
    "  (no option)          start the receiver; its log goes to standard error, or to\n"
    "                       ~/Library/Logs/MarlowaveDisplay.stats.log when standard error is\n"
    "                       not a terminal or a file\n"
    "  --windowed           show the picture in a window instead of full screen\n"
    "  --features           print this machine's one-line description and exit\n"
    "  --capability         the same as --features\n"
    "  --permission-status  print whether input may be read and posted, and exit\n"
    "  --help               print this text and exit\n";

bool machine_summary(char (&line)[kSummarySize]) {
    mw_sysinfo info;
    mw_sysinfo_collect(&info);
    return mw_sysinfo_summary(&info, line, sizeof line) > 0;
}

void step(const mw_program *p, const char *name) {
    if (p->ops.step) p->ops.step(name, p->ops.ctx);
}

void *dup_thread(void *arg) {
    mw_dup_copy_check(static_cast<char *>(arg));
    return nullptr;
}

// The updater's exit work, run once when the process ends (atexit takes no context).
void (*g_updater_exit)(void) = nullptr;
void run_updater_exit() {
    if (g_updater_exit) g_updater_exit();
}

// The cable watch's "keep this iMac ready as a display" question; without the windows' answer
// the iMac counts as not kept ready, as the session supervision takes it.
bool (*g_keep_ready)(void) = nullptr;
bool keep_ready(void) {
    return g_keep_ready && g_keep_ready();
}

void start_dup_check(const char *program_path) {
    mw_dup_copy_read_tools();
    char *copy = program_path ? strdup(program_path) : nullptr;
    if (!copy) return;
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&t, &attr, dup_thread, copy) != 0) free(copy);
    pthread_attr_destroy(&attr);
}

void make_self_pipe(int fds[2]) {
    fds[0] = fds[1] = -1;
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fds[0] = fds[1] = -1;
        return;
    }
    for (int i = 0; i < 2; i++) {
        int fl = fcntl(fds[i], F_GETFL);
        if (fl < 0 || fcntl(fds[i], F_SETFL, fl | O_NONBLOCK) != 0) {
            close(fds[0]);
            close(fds[1]);
            fds[0] = fds[1] = -1;
            return;
        }
    }
}

bool support_marker(const char *name) {
    return mw_cfg_support_marker(getenv("HOME"), name);
}

bool exactly(const char *env, const char *value) {
    const char *v = getenv(env);
    return v && strcmp(v, value) == 0;
}

// The pair probe: its control messages and traffic from the dispatcher, the presenter's
// measurement, and the GPU's name for its snapshot (the processor the GPU layer runs on).
void install_probe_hooks(mw_receiver *r) {
    r->hooks.probe_count_bytes = [](mw_receiver *, size_t len) { mw_pair_probe_count_bytes(len); };
    r->hooks.probe_on_control = [](mw_receiver *rr, const uint8_t *payload, size_t len,
                                   bool ready) {
        const mw_presenter_ops *p = rr->presenter ? rr->ops.presenter : nullptr;
        mw_probe_runner runner{p ? p->probe_run : nullptr, rr->presenter};
        mw_pair_probe_on_control(&runner, payload, len, ready);
    };
    r->hooks.probe_reset = [](mw_receiver *) { mw_pair_probe_reset(); };
    char brand[128] = "";
    if (mw_sysctl_text("machdep.cpu.brand_string", brand, sizeof brand) == 0 && brand[0]) {
        char name[160];
        snprintf(name, sizeof name, "CPU %s", brand);
        mw_pair_probe_set_gpu_name(name);
    }
}

// The loop's hooks onto the program's services.
struct LoopGlue {
    const mw_program *p;
    void *display;
    void *layer;
};

bool glue_poll(void *ctx) {
    auto *g = static_cast<LoopGlue *>(ctx);
    return g->p->ops.disp_poll_events && g->p->ops.disp_poll_events(g->display, g->p->ops.ctx);
}
void glue_wait(void *ctx, int ms) {
    auto *g = static_cast<LoopGlue *>(ctx);
    if (g->p->ops.disp_wait_event) {
        g->p->ops.disp_wait_event(g->display, ms, g->p->ops.ctx);
    } else {
        usleep(static_cast<useconds_t>(ms) * 1000u);
    }
}
// Work posted to the main queue from another thread ends the loop's wait: the self-pipe for
// its poll, the window system's wake event for its event wait.
void main_queue_wake(void *ctx) {
    const int fd = *static_cast<const int *>(ctx);
    if (fd >= 0) {
        const char byte = 'q';
        if (write(fd, &byte, 1) < 0) {
            // A full pipe already wakes the loop.
        }
    }
    mw_reader_wake(nullptr);
}

int glue_layer(void *ctx) {
    auto *g = static_cast<LoopGlue *>(ctx);
    return g->p->ops.layer_pump ? g->p->ops.layer_pump(g->layer, g->p->ops.ctx) : -1;
}
void glue_run_once(void *ctx) {
    auto *g = static_cast<LoopGlue *>(ctx);
    if (g->p->ops.run_loop_once) g->p->ops.run_loop_once(g->display, g->p->ops.ctx);
}

void glue_card(void *ctx) {
    mw_tty_card_poll(static_cast<LoopGlue *>(ctx)->p->card_input_fd);
}

// Also the way out of a start-up that fails after the decoders, presenters, sound and Bonjour
// began: every stop here is safe on what never started, and no thread may outlive the return,
// since `exit` then destroys the statics those threads wait on.
void shutdown(const mw_program *p, mw_receiver *r, void *display, void *layer, int self_pipe[2],
              bool services_started) {
    step(p, "shutdown");
    // 1.-2. Visits and held input.
    MW_OPV(r->ops.input, set_visit_active, r->input, false);
    if (!mw_picture_aside(r))
        MW_OPV(r->presenter ? r->ops.presenter : nullptr, set_system_cursor, r->presenter, false);
    MW_OPV(r->ops.input, release_held, r->input);
    MW_OPV(&r->hooks, input_walk_stop, r);
    step(p, "shutdown.input");
    // 3. The camera lent to the Mac; the clipboard outbox wakes its worker.
    if (r->relay) {
        mw_relay_free(r->relay);
        r->relay = nullptr;
    }
    mw_outbox_close(&r->outbox);
    step(p, "shutdown.relay");
    // The devices' threads, before anything they reach goes.
    MW_OPV(r->ops.input, disks_census_stop);
    MW_OPV(r->ops.input, camera_status_stop);
    MW_OPV(r->ops.input, trackpad_worker_stop);
    step(p, "shutdown.devices");
    // 4.-6. The prompt watcher, the clipboard and condition workers.
    mw_workers_stop(r);
    step(p, "shutdown.workers");
    // 7. Warmth.
    MW_OPV(r->presenter ? r->ops.presenter : nullptr, warmth_cancel, r->presenter);
    MW_OPV(r->ops.display, cursor_scale_restore_at_exit);
    // 8. Night Shift and a blanked iMac go back: a panel left at brightness 0 would stay dark
    // until the next run.
    MW_OPV(&r->hooks, light_session_end, r);
    if (r->blank.blanked) mw_imac_restore_for(r, "the receiver is quitting");
    step(p, "shutdown.light");
    // 9. The socket reader and the session socket.
    if (r->reader) {
        mw_net_reader_free(r->reader);
        r->reader = nullptr;
    }
    if (r->sock >= 0) {
        close(r->sock);
        r->sock = -1;
    }
    step(p, "shutdown.socket");
    // The lane's thread reaches the presenter, which goes with the decoders below, and the input
    // capture's statistics, which go next.
    if (r->lane) mw_cursor_lane_close(r->lane);
    // 10. Input capture: the tap thread, its ring, and the poster.
    mw_input_capture *capture = r->input_capture;
    if (capture) mw_input_capture_teardown(capture);
    step(p, "shutdown.capture");
    // 11. The self-pipe (the picture layer's wake-up first lets go of it).
    mw_vtp_set_wake_fd(-1);
    for (int i = 0; i < 2; i++)
        if (self_pipe[i] >= 0) close(self_pipe[i]);
    self_pipe[0] = self_pipe[1] = -1;
    // The cached active-Space answer is the capture's; with the tap gone nothing may trust it.
    if (capture) capture->space_cache = false;
    step(p, "shutdown.self_pipe");
    // 12. The listening sockets.
    if (r->listen_fd >= 0) close(r->listen_fd);
    if (r->bridge_listen_fd >= 0) close(r->bridge_listen_fd);
    if (r->usb_listen_fd >= 0) close(r->usb_listen_fd);
    r->listen_fd = r->bridge_listen_fd = r->usb_listen_fd = -1;
    mw_other_listeners_close(r);
    mw_lobby_close_all(&r->lobby);
    step(p, "shutdown.listeners");
    // 13. The Bonjour records (the nudge service's too).
    mw_bonjour_withdraw(r);
    mw_nudge_withdraw();
    step(p, "shutdown.bonjour");
    // What the loop's services left running is stopped while the record is still whole.
    if (services_started && p->ops.services_stop) p->ops.services_stop(r, p->ops.ctx);
    mw_nudge_stop();
    r->nudge_on = false;
    // The cable link poll and the cable watch: their threads end before the process does.
    mw_cable_default_release();
    // The mDNS daemon's connection and its thread end before the process does.
    mw_dnssd_shutdown();
    step(p, "shutdown.threads");
    // 14. The decoder. The secure session, the receive buffer and the pairing store go with the
    // record right after this function, once the display is gone too: nothing left running can
    // reach them by then, and a failed start-up ends the same way.
    mw_main_set_receiver(nullptr);
    if (p->ops.dec_destroy) p->ops.dec_destroy(r, p->ops.ctx);
    step(p, "shutdown.decoder");
    // 15. Sound and display.
    if (p->ops.audio_close) p->ops.audio_close(r, p->ops.ctx);
    // The window layer goes before the picture window whose events it shares.
    if (layer && p->ops.layer_destroy) p->ops.layer_destroy(layer, display, p->ops.ctx);
    if (display && p->ops.disp_destroy) p->ops.disp_destroy(display, p->ops.ctx);
}

} // namespace

// The permission line in the language in use, with the states the watch took over, or asked of
// the system while the watch has none yet.
void mw_status_permission_line(mw_receiver *r) {
    mw_input_capture *c = r->input_capture;
    if (!c) return;
    const mw_input_ops *in = r->ops.input;
    bool listen = c->perm.input_monitoring >= 0 ? c->perm.input_monitoring != 0
                                                : MW_OP(in, may_listen, false);
    bool post = c->perm.accessibility >= 0 ? c->perm.accessibility != 0
                                           : MW_OP(in, accessibility_ok, false);
    mw_status_permission_line_set(c->perm.line, sizeof c->perm.line, mw_lang_current(), listen,
                                  post);
}

int mw_receiver_program(int argc, char **argv, const mw_program *p) {
    // 1.-3. The support folder, the switch-file lookup, the duplicate-copy check.
    mw_cfg_make_support_dir(getenv("HOME"));
    mw_cfg_set_switch_path_hook(mw_cfg_registry_switch_path);
    start_dup_check(argc > 0 ? argv[0] : nullptr);

    // 4. The command line: the first printing argument ends the program.
    bool windowed = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--permission-status") == 0) {
            // One look at the display for both: two connections could straddle a reset of an
            // X server that had no other client, and answer one of the two wrongly.
            const mw_input_ops *in = p->neighbours.input;
            bool accessibility = false, listen = false;
            if (in && in->access_both) {
                in->access_both(&accessibility, &listen);
            } else {
                accessibility = MW_OP(in, accessibility_ok, false);
                listen = MW_OP(in, may_listen, false);
            }
            printf("MW_PERMISSION_STATUS:screen_recording=0:accessibility=%d:input_monitoring=%d\n",
                   accessibility ? 1 : 0, listen ? 1 : 0);
            return 0;
        }
        if (strcmp(argv[i], "--features") == 0 || strcmp(argv[i], "--capability") == 0) {
            char line[kSummarySize];
            if (machine_summary(line)) printf("%s\n", line);
            return 0;
        }
        if (strcmp(argv[i], "--windowed") == 0) windowed = true;
        if (mw_args_sort("marlowave-display", argv[i], kOptions) == MW_ARG_HELP) {
            mw_args_print_usage(kUsage);
            return 0;
        }
    }

    // 5. The statistics log before any line.
    mw_stats_log_update();
    step(p, "stats_log");

    // 6. The receiver record: zeroed, in this function's storage for the life of the program.
    auto record = std::make_unique<mw_receiver>();
    mw_receiver *r = record.get();

    // 7. Language.
    char language[8];
    mw_cfg_read_language(language, sizeof language);
    if (strcmp(language, "auto") != 0) mw_lang_set(language);
    mw_lang_load();

    // 8. Signals.
    mw_quit_signals_install();
    step(p, "signals");
    // 9. Trackpad-follows steps the picture aside when it needs the Bluetooth question asked.
    const mw_windows_ops *windows = p->neighbours.windows;
    if (windows && windows->step_aside_for_bluetooth)
        MW_OPV(p->neighbours.input, step_aside_set_bluetooth_hook,
               windows->step_aside_for_bluetooth);
    step(p, "step_aside_hook");
    // The console session from the login manager where one answers, else the modelled one.
    mw_console_use_logind(mw_logind_current());

    // 10. The addresses on standard output come once the display is there (below): a receiver
    // that cannot show a picture never says it listens.
    char slots[5][64];

    // 11.-12. The self-pipe and the rest-wait switch.
    int self_pipe[2];
    make_self_pipe(self_pipe);
    bool rest_wait = self_pipe[0] >= 0 && !support_marker("rest-wait-input-wake.off");

    // 13. Smooth scroll, for the input capture made with the record.
    r->smooth_scroll = mw_smooth_scroll_switch(getenv("HOME"), stderr);
    // 14.-15. The tap queue, the clipboard outbox, the sound ring and its marks, the audio
    // diagnostics and the brightness ramp start with their owners (the input capture, the record
    // and the media roads). 16. The cable-awake switch is read into the record below.
    // 17. The Thunderbolt link poll and the cable watch.
    mw_cable_link_poll_start();
    g_keep_ready = windows ? windows->keep_ready_enabled : nullptr;
    mw_cable_watch_start(keep_ready);
    step(p, "cable");

    // 18. Names.
    char name[128];
    mw_receiver_name(name, sizeof name);

    // 20. The menu bar and the receiver's accent.
    MW_OPV(windows, menus_install);
    MW_OPV(windows, force_graphite_accent);
    step(p, "menus");

    // 21.-22. The display.
    char err[256] = "";
    void *display = nullptr;
    if (p->ops.disp_create) {
        display = p->ops.disp_create(windowed, err, sizeof err, p->ops.ctx);
        if (!display) {
            fprintf(stderr, "[main] %s\n", err[0] ? err : "the picture window cannot be made");
            fprintf(stderr, "%s failed\n", "mw_disp_create");
            for (int i = 0; i < 2; i++)
                if (self_pipe[i] >= 0) close(self_pipe[i]);
            mw_cable_default_release();
            mw_stats_log_finish(kLogFinishMs);
            return 1;
        }
        // Once the window system is up: a display that goes away ends the loop like SIGTERM.
        mw_quit_on_display_loss();
        if (p->ops.disp_show) p->ops.disp_show(display, p->ops.ctx);
    }
    // The window layer right after the picture window, on the loop's clock.
    void *layer = display && p->ops.layer_create
                      ? p->ops.layer_create(
                            display, p->clock ? p->clock : mw_clock_real_monotonic(), p->ops.ctx)
                      : nullptr;
    // The socket reader's wake event, registered with the window system.
    if (p->ops.wake_register && p->ops.wake_push)
        mw_reader_wake_setup(p->ops.wake_register(p->ops.ctx), p->ops.wake_push);
    MW_OPV(windows, windows_start);
    step(p, "display");

    // 10. The addresses on standard output.
    mw_address_report(slots, p->port, stdout);
    step(p, "address_report");

    // This machine's summary needs nothing, so it is logged before the settings and panel
    // lines, which wait for the record.
    char line[kSummarySize];
    if (machine_summary(line)) fprintf(stderr, "[main] this iMac: %s\n", line);

    // 26.-30. Switches.
    bool listen_any = exactly("MW_RECEIVER_LISTEN_ANY", "1");

    // 31.-32. Pairing store and the secure session.
    auto store_record = std::make_unique<mw_pair_store>(); // wiped at shutdown
    mw_pair_store &store = *store_record;
    bool pairing = mw_pair_store_open(&store);
    mw_neighbours n = p->neighbours;
    if (!n.windows) n.windows = mw_tty_card_ops();
    mw_receiver_init(r, pairing ? &store : nullptr, &n);
    // The core's timers keep counting while the machine sleeps, so a timer spanning a sleep sees
    // the time that really passed. The loop, its heartbeat and the tap's stall check stop with
    // the machine: a nap is no stalled loop, and the key that wakes the machine goes to the Mac.
    // A test clock drives both.
    r->clock = p->clock ? p->clock : mw_clock_real_continuous();
    const mw_clock *loop_clock = p->clock ? p->clock : mw_clock_real_monotonic();
    // Every way out from here on: a failed start-up undoes what it began the same way.
    auto wind_down = [&](bool services_started) {
        shutdown(p, r, display, layer, self_pipe, services_started);
        mw_receiver_destroy(r);
        mw_pair_store_wipe(&store);
    };
    mw_pair_store_path(r->store_path, sizeof r->store_path);
    r->display = display;
    r->windowed = windowed; // the full-screen check leaves a window the user asked for alone
    r->listen_any = listen_any;
    r->usb_link_on = mw_usb_link_enabled(listen_any);
    r->cable_awake_switch = !exactly("MW_RECEIVER_CABLE_AWAKE", "0");
    memcpy(r->addresses, slots, sizeof slots);
    r->hooks.light_packet = mw_light_packet;
    r->hooks.light_session_reset = mw_light_session_reset;
    r->hooks.light_session_end = mw_light_session_end;
    mw_loop_clipboard_install(r);
    mw_mac_day_night_install(r);
    install_probe_hooks(r);
    if (mw_reader_wake_ready()) r->hooks.reader_wake = mw_reader_wake;
    // Each Mac's connection logs which value every receiver knob has and why.
    r->hooks.registry_log = [](mw_receiver *) { mw_cfg_apply_receiver(stderr, getenv("HOME")); };
    r->hooks.cable_listeners_follow = [](mw_receiver *rr) {
        // The cables first: a new bridge is the bridge listener's before the others look.
        bool changed = mw_cable_listeners_follow(rr, rr->listen_port) != 0;
        mw_other_listeners_follow(rr, rr->listen_port);
        return changed;
    };
    mw_main_set_receiver(r);
    // Input both ways: the tap wakes the loop through the self-pipe.
    auto input_record = std::make_unique<mw_input_capture>();
    input_record->feed.clock = loop_clock;
    mw_input_capture_setup(input_record.get(), r, self_pipe[1]);
    char mode[256];
    mw_pair_mode_text(&r->session, mode, sizeof mode);
    fprintf(stderr, "[net] %s\n", mode);
    r->listen_port = p->port;
    snprintf(r->receiver_name, sizeof r->receiver_name, "%s", name);
    // 19. The receiver's own address: the first of the bridge, USB-NCM and local network.
    const char *own = slots[0][0] ? slots[0] : slots[1][0] ? slots[1] : slots[2];
    snprintf(r->network_text, sizeof r->network_text, "%s",
             own[0] ? own : mw_lang_tr("receiver.network.not_detected"));
    // The texts live in the record, so they come once it is made: the host line, the
    // language chosen at start-up kept as the choice (a Mac's language must not override it) and
    // applied again, the default status texts, the language and permission lines.
    snprintf(r->language_setting, sizeof r->language_setting, "%s", language);
    mw_startup_texts(r, own);
    mw_status_permission_line(r);
    // A new language rewrites the status lines and builds the menus again in it.
    r->hooks.language_changed = [](mw_receiver *rr) {
        mw_status_permission_line(rr);
        MW_OPV(rr->ops.windows, menus_install);
    };
    r->hooks.bonjour_publish = mw_main_bonjour_publish;
    // The menu bar again, now that pairing is set up.
    MW_OPV(r->ops.windows, menus_install);
    // The kit's effects stand still while the Mac's picture is on screen; the test reads the
    // record, so it comes once the record is in place.
    mw_imac_motion_set_off_test([]() -> int { return mw_bridge_picture_shown() ? 1 : 0; });
    step(p, "session");

    // The settings read into the record and its neighbour tables, so they come once both are set.
    mw_startup_settings(r);
    step(p, "settings");
    MW_OPV(r->ops.windows, windows_attach, r, layer);
    // 29. The panel text.
    mw_main_panel_text(r, r->panel_text, sizeof r->panel_text);

    // 33. Bonjour.
    mw_main_bonjour_publish(r);
    step(p, "bonjour");

    // The decoder, with its line, the tile presenter and motion video: one media start makes the
    // decoders and presenters together, on the window made with the display.
    if (p->ops.dec_create && !p->ops.dec_create(r, p->ops.ctx)) {
        fprintf(stderr, "%s failed\n", "mw_dec_create");
        // What the decoders began before failing, and Bonjour's record, go as at shutdown.
        wind_down(false);
        mw_stats_log_finish(kLogFinishMs);
        return 1;
    }
    step(p, "decoder");

    // 35. The camera lent to the Mac, when this machine has one to lend.
    const mw_camera_source_ops *camera = MW_OP(r->ops.input, camera_source, nullptr);
    const mw_camera_encoder_ops *encoder = MW_OP(r->ops.input, camera_encoder, nullptr);
    if (camera && encoder) r->relay = mw_relay_new(camera, encoder);
    step(p, "relay");

    // 36. Panel care.
    mw_startup_panel_care(r);

    // 37.-39. Listening.
    if (listen_any)
        fprintf(stderr, "[net] accepting connections on any network (MW_RECEIVER_LISTEN_ANY=1)\n");
    else if (r->usb_link_on)
        fprintf(stderr, "[net] accepting connections on the Thunderbolt cable or a USB cable to a "
                        "Mac only (usb-link route on: usbIP advertised)\n");
    else
        fprintf(stderr, "[net] accepting connections on the Thunderbolt cable or a USB cable to a "
                        "Mac only (usb-link route off)\n");
    // A connection is from a cable only when it came in on the cable's interface, whatever
    // address it was sent to, so each cable has a listener tied to its interface. The main
    // listener then takes the port on the loopback interface alone: this machine's own
    // connections are refused with the off-cable line, and a second receiver finds the port
    // taken; listeners tied to the other interfaces judge what comes in there the same way.
    // Only listen-any has a listener on every interface, and nothing taken on it counts as from
    // a cable.
    r->bridge_ifindex = mw_net_bridge_ifindex();
    r->listen_fd = mw_net_listen(p->port, listen_any ? 0 : mw_net_loopback_ifindex());
    if (listen_any)
        fprintf(stderr, "[net] listening on port %u on all interfaces\n",
                static_cast<unsigned>(p->port));
    else
        fprintf(stderr,
                "[net] listening on port %u on the Thunderbolt bridge and the USB cable to a Mac "
                "(off-cable refused)\n",
                static_cast<unsigned>(p->port));
    if (r->listen_fd < 0) {
        fprintf(stderr, "%s failed\n", "mw_net_listen");
        wind_down(false);
        mw_stats_log_finish(kLogFinishMs);
        return 1;
    }
    if (!listen_any && !mw_bridge_listener_follow(r, p->port) && r->bridge_listen_fd < 0)
        fprintf(stderr, "[net] no Thunderbolt bridge yet: listening on it once one appears\n");
    if (r->usb_link_on && !mw_usb_listener_follow(r, p->port) && r->usb_listen_fd < 0)
        fprintf(stderr, "[net] no USB cable to a Mac yet: listening on it once one appears\n");
    mw_other_listeners_follow(r, p->port);
    step(p, "listen");

    // 40. The worker threads.
    mw_workers_start(r);
    mw_input_permission_poll_start(input_record.get());
    // The devices' threads: the disks census, the camera status and the trackpad-follows worker.
    MW_OPV(r->ops.input, disks_census_start);
    MW_OPV(r->ops.input, camera_status_start);
    MW_OPV(r->ops.input, trackpad_worker_start);
    step(p, "devices");

    // 41. The loop's settings.
    mw_loop loop;
    loop.r = r;
    loop.clock = loop_clock;
    loop.quit = &mw_quit_flag();
    loop.self_pipe[0] = self_pipe[0];
    loop.self_pipe[1] = self_pipe[1];
    loop.rest_wait_input_wake = rest_wait;
    // The window's picture is drawn by this loop: a new one ends the loop's poll.
    if (rest_wait) mw_vtp_set_wake_fd(self_pipe[1]);
    loop.drain_budget_ms = mw_drain_budget_of(getenv("MW_RECEIVER_DRAIN_BUDGET_MS"));
    loop.reports.probe_reply = mw_pair_probe_take_reply;
    // The once-a-second re-read goes on from this state, so a file is told about once.
    loop.socket_poll = mw_cfg_knob_switch("socket-poll", &loop.upkeep.socket_poll_state,
                                          "MW_RECEIVER_SOCKET_POLL", "socket-poll") != 0;
    loop.upkeep.socket_poll_logged = loop.socket_poll;
    fprintf(stderr, "[main] socket wait: %s\n",
            loop.socket_poll ? "poll (wakes as bytes land)" : "1 ms sleep");
    bool latency_probe = exactly("MW_RECEIVER_LATENCY_PROBE", "1");
    fprintf(stderr, "[main] drain budget %d ms%s\n", loop.drain_budget_ms,
            latency_probe ? ", latency probe on" : "");

    // 42. Watching on this machine: the watch record, and watching again where the hold says so.
    mw_watch_host_setup(&input_record->watch, r);
    mw_watch_host_use_launcher(&input_record->watch);
    step(p, "watch");

    // 43.-47. The media and light services, then the loop.
    if (p->ops.services_start) p->ops.services_start(r, p->ops.ctx);
    // 45. The night hours and keep-warm; no tree from a Mac yet; the UDP cursor lane, beside a
    // presenter whose cursor it moves.
    mw_presenter_night_and_warm(r);
    mw_arrival_start(r);
    if (r->presenter) MW_OPV(r->ops.presenter, set_wisp_stage, r->presenter, -1);
    auto lane_record = std::make_unique<mw_lane_glue>();
    r->hooks.lane_counts = mw_cursor_lane_take_counts;
    if (r->presenter && !exactly("MW_RECEIVER_CURSOR_UDP", "0"))
        mw_cursor_lane_open(lane_record.get(), r, p->port);
    // 46. The nudge listener.
    mw_main_nudge_start(r);
    // 47. The updater's exit hook; the record again, now carrying the presenter's capabilities.
    const mw_upkeep_ops *upkeep = r->ops.upkeep;
    if (MW_OP(upkeep, updater_available, false) && upkeep->updater_exit_hook && !g_updater_exit) {
        g_updater_exit = upkeep->updater_exit_hook;
        atexit(run_updater_exit);
    }
    if (r->presenter) mw_main_bonjour_publish(r);
    mw_startup_late_lines(r);
    step(p, "services");

    // The main queue, on the loop's clock: run in each pass, its next item caps the wait.
    std::unique_ptr<mw_main_queue, void (*)(mw_main_queue *)> main_queue(
        mw_main_queue_create(loop_clock), mw_main_queue_destroy);
    mw_main_queue_set_wake(main_queue.get(), main_queue_wake, &self_pipe[1]);
    loop.main_queue = main_queue.get();
    if (p->ops.main_queue_ready) p->ops.main_queue_ready(main_queue.get(), p->ops.ctx);

    LoopGlue glue{p, display, layer};
    loop.ops.poll_events = glue_poll;
    loop.ops.layer_pump = glue_layer;
    loop.ops.wait_event = glue_wait;
    loop.ops.run_loop_once = glue_run_once;
    loop.ops.card_tick = glue_card;
    loop.ops.ctx = &glue;
    step(p, "loop");
    mw_main_loop_run(&loop);
    mw_main_queue_set_wake(main_queue.get(), nullptr, nullptr); // the self-pipe closes below
    if (p->ops.main_queue_ready) p->ops.main_queue_ready(nullptr, p->ops.ctx);

    // Shutdown in its order.
    wind_down(true);
    fprintf(stderr, "[main] bye\n");
    // Every line written so far reaches the statistics log before the process ends.
    mw_stats_log_finish(kLogFinishMs);
    return mw_quit_display_lost() ? 1 : 0;
}
