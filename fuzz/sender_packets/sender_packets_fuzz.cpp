// The sender's packets as the secure session hands them to the dispatcher, on any bytes. The
// receiver record's neighbour table holds the real input layer (posting on a recording poster),
// the program's light and pair-probe hooks, the prompt relay and a camera relay on a stand-in
// camera; the windows and display tables stay empty, as before the window exists.
//
// The input: a flags byte (bit 0 the session is live, bit 1 the prompt relay is on for the
// session, bit 2 desktop visits are allowed, bit 3 the picture is up), then packets, each a
// kind byte (an index into the sender's packet types), a 16-bit big-endian length and the body.
// Every body is an exact copy with the framer's zero byte behind it, so a read past it is
// caught. The connection is a socket pair whose far end is emptied after every packet.
#include "platform/input/poster.h"
#include "receiver/base/packet_types.h"
#include "receiver/input/input_ops.h"
#include "receiver/input/posting.h"
#include "receiver/link/pair_probe.h"
#include "receiver/link/relay_session.h"
#include "receiver/program/light_levels.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/pair_handlers.h"
#include "receiver/session/prompt_relay.h"
#include "receiver/session/receiver.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

// What the Mac sends (the diagnostic-log request is left out: it answers with a 20 MiB buffer).
const uint8_t kTypes[] = {
    MW_PKT_SENDER_HELLO,
    MW_PKT_SESSION_ACK,
    MW_PKT_LANGUAGE,
    MW_PKT_CURSOR_IMAGE,
    MW_PKT_CLOCK,
    MW_PKT_TEARDOWN,
    MW_PKT_CURSOR_STATE,
    MW_PKT_INPUT,
    MW_PKT_CONTROL_MODE,
    MW_PKT_BRIGHTNESS,
    MW_PKT_CLIPBOARD,
    MW_PKT_VOLUME,
    MW_PKT_SETTINGS,
    MW_PKT_OPEN_PANE,
    MW_PKT_WATCH,
    MW_PKT_STEP_ASIDE,
    MW_PKT_PROBE_TRAFFIC,
    MW_PKT_CONTROL,
    MW_PKT_DEVICE_MOVE,
    MW_PKT_RELAY,
    MW_PKT_VISIT,
    MW_PKT_VOLUME_STATE,
    MW_PKT_TRACKPAD_FOLLOWS,
    MW_PKT_SHOW_ON_IMAC,
    MW_PKT_PROMPT_RELAY,
};

uint64_t g_now = 1000000;

// A camera that opens and encodes but never delivers a frame.
int g_handle;
void *camera_open(void *, mw_camera_frame_fn, void *) {
    return &g_handle;
}
void camera_close(void *) {}
void *encoder_create(void *, mw_camera_chunk_fn, void *) {
    return &g_handle;
}
int encoder_encode(void *, const void *) {
    return 0;
}
void encoder_destroy(void *) {}
const mw_camera_source_ops kCamera{nullptr, camera_open, camera_close};
const mw_camera_encoder_ops kEncoder{nullptr, encoder_create, encoder_encode, encoder_destroy};

struct Harness {
    std::unique_ptr<mw_receiver> r = std::make_unique<mw_receiver>();
    mw_recording_poster recorder;
    mw_input_post post;
    int peer = -1;

    explicit Harness(uint8_t flags) {
        mw_neighbours n{};
        n.input = &mw_input_service_ops;
        mw_receiver_init(r.get(), nullptr, &n);
        post.poster = mw_recording_poster_as_poster(&recorder);
        post.now_ms = [] { return g_now; };
        post.mode_out = r->control_mode;
        r->input = &post;
        MW_OPV(&mw_input_service_ops, visit_init, &post);
        int sv[2];
        require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) == 0);
        r->sock = sv[0];
        peer = sv[1];
        r->session_live = flags & 1;
        r->progress.accepted = true;
        mw_prompt_relay_reset(&r->prompt_relay, flags & 2);
        r->visits_allowed = flags & 4;
        r->stream_active = flags & 8;
        r->relay = mw_relay_new(&kCamera, &kEncoder);
        mw_core_hooks &h = r->hooks;
        h.now_ms = [](mw_receiver *) { return g_now; };
        h.light_packet = mw_light_packet;
        h.clipboard_write = [](mw_receiver *, const char *text) { require(text != nullptr); };
        h.probe_count_bytes = [](mw_receiver *, size_t len) { mw_pair_probe_count_bytes(len); };
        h.probe_on_control = [](mw_receiver *, const uint8_t *p, size_t len, bool ready) {
            mw_probe_runner runner{nullptr, nullptr};
            mw_pair_probe_on_control(&runner, p, len, ready);
        };
        h.probe_reset = [](mw_receiver *) { mw_pair_probe_reset(); };
        mw_main_set_receiver(r.get());
    }
    ~Harness() {
        mw_main_set_receiver(nullptr);
        mw_pair_probe_reset();
        mw_relay_stop(r->relay);
        mw_relay_free(r->relay);
        r->relay = nullptr;
        close(r->sock);
        r->sock = -1;
        close(peer);
        mw_receiver_destroy(r.get());
    }

    void drain() {
        char buf[65536];
        while (recv(peer, buf, sizeof buf, 0) > 0) {
        }
        int stopped = 0;
        mw_relay_drain(r->relay, mw_main_send_packet_relay, r.get(), &stopped);
        recorder.posts.clear();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A private home: the settings and logs the handlers write land there.
    static char home[] = "/tmp/mw-fuzz-packets-XXXXXX";
    require(mkdtemp(home) != nullptr);
    setenv("HOME", home, 1);
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    });
    setenv("MW_RECEIVER_TEST_NO_POST", "1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Harness h(data[0]);
    size_t at = 1;
    while (size - at >= 3) {
        const uint8_t type = kTypes[data[at] % sizeof kTypes];
        size_t len = size_t{data[at + 1]} << 8 | data[at + 2];
        at += 3;
        if (len > size - at) len = size - at;
        std::vector<uint8_t> body(data + at, data + at + len);
        body.push_back(0);
        mw_main_dispatch_packet(type, body.data(), len, h.r.get());
        at += len;
        g_now += 250;
        h.drain();
    }
    return 0;
}
