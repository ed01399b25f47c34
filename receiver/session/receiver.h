// The receiver state record: the whole session state of the receiver, one record for the life
// of the process, passed as the context of the dispatcher, the secure session, the worker threads
// and nearly every core function. This file holds the fields of the session core (supervision,
// dispatcher, hello and profile, pairing handlers); start-up adds its own.
//
// Main thread only, except the atomics and what `send_lock` guards.
#pragma once

#include "platform/clock/clock.h"
#include "receiver/base/clipboard_inbox.h"
#include "receiver/base/clipboard_outbox.h"
#include "receiver/base/neighbour_ops.h"
#include "receiver/display/brightness_ramp.h"
#include "receiver/input/clipboard_watch.h"
#include "receiver/link/bonjour.h"
#include "receiver/link/clock_sync.h"
#include "receiver/link/framer.h"
#include "receiver/link/key_store.h"
#include "receiver/link/lobby.h"
#include "receiver/link/mac_sleep.h"
#include "receiver/link/secure_session.h"
#include "receiver/session/prompt_relay.h"
#include "receiver/session/screen_states.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#define MW_OTHER_LISTENERS 8

struct mw_net_reader;
struct mw_relay;

// Session progress marks: connection accepted, sender heard, picture seen.
struct mw_progress {
    bool accepted, heard, seen;
};

// The iMac's volume as last set or lowered for the Mac (0x4A): kind 1 set or 2 lower, the mute
// read back, the volume x 65535; lowered once the Mac's one cut of a session was made.
struct mw_volume_state {
    int kind;
    int muted;
    uint32_t level;
    bool valid;
    bool lowered;
};

// Gaps between data arrivals, largest per 2,500 ms window.
struct mw_gap_stats {
    uint64_t last; // last arrival (1 stands for an arrival at 0)
    uint64_t window_start;
    uint64_t current_max;
    uint64_t previous_max;
    uint64_t windows; // finished windows
};

// Core parts built elsewhere that the session core calls; start-up fills them. Null: skipped.
struct mw_core_hooks {
    // Picture, sound and cursor packets (0x20 to 0x28, 0x32).
    void (*media_packet)(mw_receiver *r, uint8_t type, const uint8_t *payload, size_t len);
    // The Mac's light, sound and warmth packets (0x35, 0x37, 0x38, 0x4A).
    void (*light_packet)(mw_receiver *r, uint8_t type, const uint8_t *payload, size_t len);
    // The Mac's sunrise switch, and its day/night and tree keys from a hello or clock packet.
    void (*mac_sunrise)(mw_receiver *r, bool on);
    void (*mac_day_night)(mw_receiver *r, const char *json, size_t len);
    int (*mac_night_word)(mw_receiver *r);
    // Input forwarding: System Settings pane for the Mac, a visit's outcome, natural scrolling.
    void (*open_pane)(mw_receiver *r, int pane);
    void (*visit_outcome)(mw_receiver *r, int outcome);
    void (*natural_scroll_read)(mw_receiver *r);
    void (*input_capture_apply)(mw_receiver *r);
    // Between the socket's read slices: this machine's queued input goes out first.
    void (*input_pump)(mw_receiver *r);
    // Pair probe.
    void (*probe_count_bytes)(mw_receiver *r, size_t len);
    void (*probe_on_control)(mw_receiver *r, const uint8_t *payload, size_t len,
                             bool picture_ready);
    void (*probe_reset)(mw_receiver *r);
    // Watching on the iMac runs.
    bool (*watch_running)(mw_receiver *r);
    // The ready screen shows its texts again (the display redraws them).
    void (*ready_texts)(mw_receiver *r);
    // Idle upkeep: the nudge handler, the cable listeners (bridge and USB), the Bonjour record.
    void (*nudge_handle)(mw_receiver *r, int64_t imac_idle_s);
    bool (*cable_listeners_follow)(mw_receiver *r);
    void (*bonjour_publish)(mw_receiver *r);
    // Tells the cable watch that a sender is connected.
    void (*cable_sender_connected)(mw_receiver *r);
    // The registry's lines for a new Mac.
    void (*registry_log)(mw_receiver *r);
    // Steps of the session end owned elsewhere: give Night Shift back, stop the input walk, the
    // person-at-the-iMac watch, the clipboard poll state.
    void (*light_session_end)(mw_receiver *r);
    void (*input_walk_stop)(mw_receiver *r);
    void (*local_input_watch)(mw_receiver *r, bool on);
    void (*clipboard_session_end)(mw_receiver *r);
    // The user is no longer active on the dark screen (the cable record's declaration).
    void (*cable_user_active)(mw_receiver *r, bool verbose);
    // The language and permission lines of the ready screen and the menu bar after a new choice.
    void (*language_changed)(mw_receiver *r);
    // Re-evaluates where standard error goes; null: the statistics log's own choice.
    void (*stats_log_update)(mw_receiver *r);
    // Writes the Mac's clipboard text to the pasteboard (noting its change count so the text is
    // not sent back, and the input log line).
    void (*clipboard_write)(mw_receiver *r, const char *text);
    // The system's count of local input events (for the lock probe).
    uint64_t (*local_input_counter)(mw_receiver *r);
    // Milliseconds since the iMac was touched (key down, left or right button down) and since any
    // input; -1 when not known.
    void (*local_input_ages)(mw_receiver *r, int64_t *touched_ms, int64_t *any_ms);
    // The first-picture steps after the hand-over's hold.
    void (*first_picture_steps)(mw_receiver *r);
    // The session end (closes the connection); start-up may replace it in tests.
    void (*session_end)(mw_receiver *r);
    // Seconds since the iMac's last input (-1 unknown).
    int64_t (*imac_idle_seconds)(mw_receiver *r);
    // The cable: an XDomain link present, how long it has been absent (ms), keep-awake, a Mac on
    // it. Null: the shared cable record.
    bool (*xdomain_present)(mw_receiver *r);
    uint64_t (*cable_link_absent_ms)(mw_receiver *r);
    void (*cable_keep_awake)(mw_receiver *r, bool on);
    bool (*cable_mac_present)(mw_receiver *r);
    // Per-connection resets of the media intake and the Mac's light settings.
    void (*media_session_reset)(mw_receiver *r);
    void (*light_session_reset)(mw_receiver *r);
    // The motion decoder delivers a finished decode; true when one finished.
    bool (*motion_flush)(mw_receiver *r);
    // The socket reader's wake (an event for the main loop).
    void (*reader_wake)(void *r);
    // A clock for the core (ms); null: mw_now_ms.
    uint64_t (*now_ms)(mw_receiver *r);
    // The main loop's video step: the stream becomes active once decoded pictures came; true
    // when it acted.
    bool (*video_step)(mw_receiver *r);
    // The UDP cursor lane's five counters since the last take, cleared (the "lane=" field).
    void (*lane_counts)(mw_receiver *r, uint32_t out[5]);
};

struct mw_receiver {
    // Services.
    mw_neighbours ops{};
    mw_core_hooks hooks{};
    // The program's one time source: the core's timers, the loop and its heartbeat read it, so
    // a virtual clock drives them all in tests. Null: the real clock of mw_now_ms.
    const mw_clock *clock = nullptr;
    void *presenter = nullptr; // the tile presenter, null when absent
    void *display = nullptr;
    void *input = nullptr;
    struct mw_input_capture *input_capture = nullptr; // this machine's input to the Mac
    void *media = nullptr; // the media roads (decoders, presenters, sound) of the program
    struct mw_lane_glue *lane = nullptr; // the UDP cursor lane of the program, null when closed
    bool motion_decoder = false;         // a motion-video decoder was created
    mw_session session{};
    mw_pair_store *store = nullptr;
    char store_path[1024] = {};
    mw_net_rxbuf rx{};
    mw_relay *relay = nullptr;
    mw_net_reader *reader = nullptr;

    // Sockets.
    int listen_fd = -1;
    unsigned short listen_port = 54321; // the TCP port the receiver listens and publishes on
    char receiver_name[128] = {};       // "Marlowave <host>"
    mw_bonjour_records bonjour{};       // the receiver service's two registrations
    int usb_listen_fd = -1;
    unsigned usb_ifindex = 0; // the USB-cable listener's interface, address and name
    char usb_address[64] = {};
    char usb_ifname[16] = {};
    // The Thunderbolt bridge's listener, tied to the bridge like the USB-cable listener to its
    // cable; without listen-any the main listener is tied to the loopback interface.
    int bridge_listen_fd = -1;
    unsigned bridge_listen_ifindex = 0;
    char bridge_listen_address[64] = {};
    char bridge_listen_ifname[16] = {};
    // Listeners tied to the other interfaces with an address: what comes in on them is judged
    // by that interface (off-cable: refused with a line, not by the kernel without a word).
    int other_listen_fd[MW_OTHER_LISTENERS] = {-1, -1, -1, -1, -1, -1, -1, -1};
    unsigned other_ifindex[MW_OTHER_LISTENERS] = {};
    int sock = -1; // the session socket
    // Before the session is secure it must be by this time (ms), however many bytes come.
    uint64_t opening_deadline = 0;
    mw_lobby lobby{};        // connections waiting while the one served is not yet secure
    uint64_t lobby_note = 0; // when the last line on closed waiting connections went out
    int lobby_closed = 0;    // waiting connections closed since that line
    pthread_mutex_t
        send_lock; // the one socket writer: mw_main_session_write and the clipboard worker
    mw_outbox outbox{};

    // Session supervision.
    int link_kind = 0;
    bool cable_session = false;
    bool session_live = false;
    bool stream_active = false;
    mw_progress progress{};
    std::atomic<int> broken{0};
    uint64_t last_data = 0;
    mw_gap_stats gaps{};
    uint64_t last_refusal = 0;
    bool refused_once = false;
    double usb_measured_ms = 0;
    int next_link = -1;
    uint64_t idle_upkeep_mark = 0;
    bool upkeep_once = false;
    bool tb_link_present = false;
    int last_watched_valid = 0;
    int64_t last_watched_ms = 0;
    int64_t mac_last_input_wall_ms = 0; // the Mac's last input report (wall clock), 0 none
    bool listen_any = false;
    bool usb_link_on = false;
    int scroll_copy = 0;   // this session's scroll-copy mode for the presenter
    int tile_residual = 0; // this session's residual-tile mode
    int cursor_visible = -1;
    int mac_night = -1, mac_tree = -1;
    bool warmth_switch = false;
    int night_level_known = 0;
    bool handover_held = false;
    uint64_t handover_frames = 0, handover_last = 0;
    uint64_t first_picture_ms = 0;
    bool mac_confirm_told = false;
    char peer_address[64] = {};
    // The Mac's IPv4 address (network order) admitted on the lane; the lane's thread reads it.
    std::atomic<uint32_t> lane_peer{0};
    long pending_write = 0;
    int last_frame_error = -1;
    int dark_state = -1; // -1 unknown, 0 the iMac is needed, 1 the wake helper may nap it
    unsigned bridge_ifindex = 0;
    char addresses[5][64] = {}; // Thunderbolt bridge, USB-NCM, local network, Ethernet, Wi-Fi
    char network_text[128] = {};
    char host_line[160] = {};    // "<short host> (<own address>)", the ready screen's host line
    char language_line[96] = {}; // the language in force, as the ready screen names it
    char panel_text[320] = {};   // "W x H px (name)" of the panel, or the localised default
    bool cable_awake_switch = true;
    bool smooth_scroll = false; // a trackpad's scroll goes to the Mac in pixels with its phases
    int keep_warm_state = -1;   // the keep-warm knob as last read, for its change line

    // Dispatcher.
    int phase = 0; // 0 before the hello, 1 after it, 2 after the acknowledgement or video
    char status_key[96] = {};
    // The aside state: 1 and 2 while System Settings is open on the iMac for Accessibility or
    // Input Monitoring (the permission-request bits), 4 while the picture has stepped aside.
    uint32_t permission_bits = 0;
    bool dropped_input_logged = false;
    bool visits_allowed = false;
    bool refresh_allowed = false, refresh_reason = false;
    bool refresh_rejection = false; // the failure mark
    uint64_t last_refresh_ms = 0;
    bool refresh_sent_once = false;
    bool apply_settings_end = false;
    // The teardown to apply settings switched the arrival off; the next first picture turns it
    // back on (a connection alone must not).
    bool arrival_reapply = false;
    bool tile_session_started = false;
    bool visit_invalid_logged = false;
    mw_clock_offset clock_offset{};
    uint64_t clock_line_ms = 0;
    bool clock_line_started = false;
    mw_main_mac_sleep mac_sleep{};
    bool imac_blanked_before = false;
    std::atomic<int> natural_scroll{1};
    std::atomic<int> natural_scroll_reading{0};
    uint64_t natural_scroll_mark = 0;
    // Latency windows and cursor ages that depend on the clock offset.
    std::mutex latency_lock;
    mw_latency_acc latency[2]{};
    mw_latency_acc cursor_age{};
    mw_latency_acc *lane_cursor_age = nullptr; // the lane's, under lane_age_lock
    std::mutex *lane_age_lock = nullptr;

    // Hello and profile.
    bool audio_volume_session = false;
    int last_volume_sent = -1, last_volume_received = -1;
    double mac_volume = 0; // the Mac's volume level (0..1) while mac_volume_valid
    bool mac_volume_valid = false;
    mw_volume_state volume_state{};
    double light_logged = -1;      // the last brightness level logged, -1 none
    mw_brightness_ramp light_ramp; // the panel following the Mac's brightness
    uint64_t panel_check_ms = 0, panel_moved_logged_ms = 0; // someone else moving the panel
    double mac_brightness = -1; // the level the Mac asked for, -1 while it does not drive it
    std::atomic<uint64_t> sound_at_ms{0}; // when sound last arrived (core clock), 0 never
    // The Mac's Night Shift wish (-1 unknown), its strength and whether it was a preview; the
    // previews since the last committed strength; macOS Night Shift taken over for the warmth
    // (or, where there is none, the warmth simply in force).
    int mac_night_shift = -1;
    double night_strength = 0;
    bool night_preview = false;
    unsigned night_previews = 0;
    bool warmth_taken = false;
    bool warmth_failed = false; // the take-over failed this session: not tried again
    bool video_seen = false;
    bool mac_als_off = false; // the Mac switched auto-brightness off
    char session_language[8] = {};
    char language_setting[8] = {}; // "auto" or a language code
    char sender_name[128] = {};
    char mode_line[256] = {};
    bool mac_sunrise = true;
    bool condition_report = false;
    bool watch_allowed = false;
    bool mac_warmth_on = false;
    bool prompt_relay_switch = false, imac_disks_switch = false, camera_state_switch = false;
    mw_prompt_relay prompt_relay{};
    bool disks_on = false, camera_on = false;
    uint64_t disks_last_sent = 0, camera_last_sent = 0;
    double mac_input_gain = 0; // above 0 when the Mac set one
    int mac_local_pointer = -1;
    bool lane_open = false;
    bool nudge_on = false;
    std::atomic<uint64_t> nudge_waiting{0}; // the last accepted nudge's stamp, 0 when none waits
    int mac_state_told = -1;                // the Mac's state last logged (0, 1, 2)
    char nudge_key[80] = {};
    std::atomic<uint64_t> lane_seq_word{0};   // generation << 32 | sequence
    std::atomic<uint64_t> lane_time_floor{0}; // ms; cursor datagrams older are refused
    char capability[768] = {};                // the machine description, "{}" when none
    bool capability_ready = false;
    // The geometry and name of the last profile built, for its log line.
    uint32_t profile_geom_panel_w = 0, profile_geom_panel_h = 0;
    uint32_t profile_geom_mode_w = 0, profile_geom_mode_h = 0;
    bool profile_hidpi = false;
    char profile_name[256] = {};

    // Statistics interval (cleared by the once-a-second report).
    uint32_t picture_packets_in = 0;
    uint64_t received_bytes = 0;
    mw_latency_acc drain{};     // us
    int64_t longest_gap_us = 0; // between passes
    uint64_t frames_drawn = 0, frames_drawn_reported = 0;
    bool tile_path = false; // the tile presenter is in use for this session
    bool video_on = false;  // the VideoToolbox path
    std::atomic<int> sound_heard{0};
    std::atomic<int> audio_mute{0};
    bool rest_valid = false;
    int64_t rest_sample_ms = 0, rest_moved_ms = 0; // wall clock
    int frame_store_log_pending = 0;
    struct mw_audio_stats *audio_stats = nullptr; // the "[audio]" line's record
    struct mw_jitter_samples *jitter = nullptr;   // the upload jitter ring
    struct mw_picture_arrival *arrival = nullptr; // whole NV12 pictures shown by the window

    // Session end.
    bool session_ended = false;
    uint64_t session_end_ms = 0;
    bool keep_unlocked = false;
    bool condition_wanted = false;
    std::atomic<uint64_t> condition_request{0};
    std::atomic<uint32_t> condition_generation{0};
    std::atomic<uint64_t> condition_result{0};
    std::atomic<bool> condition_stop{false};
    bool clipboard_popen = false;
    char clipboard_last[4096] = {};
    // The Mac's texts on their way to this machine's clipboard, written by the inbox's worker.
    mw_clipboard_inbox clipboard_inbox;
    // This machine's clipboard to the Mac: the 100 ms poll's mark, the watcher (its change count
    // last taken, polls and reads) and the longest read (us).
    uint64_t clipboard_poll_ms = 0;
    mw_clipboard_watch clipboard_watch;
    int64_t clipboard_read_longest_us = 0;
    char control_mode[32] = "receiverMaster";
    bool first_tile_ms_set = false;

    // Blanking of the iMac's panel.
    struct {
        bool blanked;
        double saved; // -1 when none
        int cursor_visible;
        uint64_t at;
        bool for_mac_sleep;
        int64_t last_fill;
        int last_state;
    } blank{false, -1, 1, 0, false, 0, 0};
    mw_refresher refresher{0, MW_REFRESHER_AFTER_DEFAULT, 0, -1, 0, 0};
    uint64_t unblank_deadline = 0;
    const char *ready_sender_key = "receiver.status.waiting";
    const char *ready_mode_key = "receiver.mode.default";
    mw_blank_timer blank_timer{};
    mw_aside aside{};
    mw_handover_timer handover{0, -1};
    mw_fullscreen_retry fullscreen{};

    // Screen-state steps of the main loop.
    bool windowed = false; // started with "--windowed"
    bool forwarding_blocked = false;
    uint64_t fullscreen_mark = 0, fullscreen_wait_mark = 0, aside_mark = 0;
    bool fullscreen_waiting = false;
    const char *fullscreen_wait_text = nullptr;
    uint64_t idle_screen_since = 0;
    bool aside_auto = false;
    int handover_answer = 0;
    uint64_t handover_scene_ms = 0, handover_first_held_ms = 0;
    // The cursor watchdog: the last cursor update (a cursor state packet or lane datagram) and
    // the last picture packet, core clock ms, 0 unknown; the lane thread writes the first.
    std::atomic<bool> cursor_warned{false};
    std::atomic<uint64_t> last_cursor_ms{0}, last_frame_ms{0};
    bool cursor_large = false; // the Mac's cursor is large (its last cursor state)

    // Worker threads: started by start-up, joined by shutdown (mw_workers_start/_stop).
    pthread_t clipboard_thread{}, condition_thread{}, prompt_thread{};
    bool clipboard_worker_on = false, condition_worker_on = false, prompt_watcher_on = false;

    // Pairing card.
    bool pairing_ui_on = true;
    char pair_code[MW_PAIR_CODE_TEXT] = {};
    char pair_name[MW_PAIR_NAME_MAX + 1] = {};
};

// Sets up a record that start-up or a test owns: the outbox, the receive buffer, the session
// with the dispatcher as its callback, and the neighbours given. store may be null (no pairing).
void mw_receiver_init(mw_receiver *r, mw_pair_store *store, const mw_neighbours *ops);
void mw_receiver_destroy(mw_receiver *r);

// The core's clock in ms, and in us for the clock offset records.
uint64_t mw_receiver_now_ms(mw_receiver *r);
int64_t mw_perf_now_us_for(mw_receiver *r);
// Whether a session socket is open and the session is live.
bool mw_session_live(bool socket_open, bool live);
// The picture is aside: a permission ask is open or the picture stepped aside.
bool mw_picture_aside(const mw_receiver *r);
// Macs in the pairing store (0 without one).
int mw_paired_macs(const mw_receiver *r);
// The watchdog's marks: a picture packet (the first one also counts as a cursor update when
// none came yet) and a cursor update (clears the warned flag). Any thread.
void mw_note_picture_packet(mw_receiver *r, uint64_t now_ms);
void mw_note_cursor_update(mw_receiver *r, uint64_t now_ms);
