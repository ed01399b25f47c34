// The read step: slices of at most 4 KiB and the header check before the session is secure; no
// budget empties the socket in one pass; the once-a-second block after the clock went back; the
// camera relay pumped while a session lives and stopped without one.
#include "receiver/link/reader_thread.h"
#include "receiver/link/relay_session.h"
#include "receiver/program/main_loop.h"
#include "receiver/program/media_roads.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <thread>

namespace {

int g_packets = 0;
size_t g_bytes = 0;
void count_packet(uint8_t, const uint8_t *, size_t len, void *) {
    g_packets++;
    g_bytes += len;
}

std::vector<uint8_t> header(uint8_t type, uint32_t length_field) {
    return {static_cast<uint8_t>(length_field >> 24), static_cast<uint8_t>(length_field >> 16),
            static_cast<uint8_t>(length_field >> 8), static_cast<uint8_t>(length_field), type};
}

struct Pair {
    int a = -1, b = -1;
    Pair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) throw std::runtime_error("socketpair");
        a = sv[0];
        b = sv[1];
        int size = 16 << 20;
        setsockopt(a, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(b, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    ~Pair() {
        if (b >= 0) close(b);
    }
};

TEST(MainRead, APeerThatNeverPairsCannotMakeTheBufferGrow) {
    coretest::Rig rig;
    Pair pair;
    rig.r->sock = pair.a;
    // A 64 MiB packet announced before any hello.
    auto h = header(0x10, 64u << 20);
    ASSERT_EQ(send(pair.b, h.data(), h.size(), 0), static_cast<ssize_t>(h.size()));
    std::vector<uint8_t> filler(4096, 'x');
    ASSERT_GT(send(pair.b, filler.data(), filler.size(), 0), 0);
    EXPECT_EQ(mw_main_read_socket(rig.r.get(), 8, nullptr), -1);
    EXPECT_LE(rig.r->rx.capacity, MW_NET_RXBUF_FIRST_CAPACITY);
    EXPECT_LE(rig.r->received_bytes, 4096u) << "one slice of at most 4 KiB before the refusal";
    rig.r->sock = -1;
    close(pair.a);
}

TEST(MainRead, BudgetZeroEmptiesEightMiBInOnePass) {
    coretest::Rig rig;
    Pair pair;
    rig.r->sock = pair.a;
    // A secure session's packets, counted instead of opened.
    __atomic_store_n(&rig.r->session.state, MW_SESSION_SECURE, __ATOMIC_RELEASE);
    mw_net_rxbuf_free(&rig.r->rx);
    mw_net_rxbuf_init(&rig.r->rx, count_packet, nullptr);
    g_packets = 0;
    g_bytes = 0;
    const size_t kTotal = 8u << 20, kPayload = 65000;
    std::vector<uint8_t> stream;
    while (stream.size() + kPayload + 5 <= kTotal) {
        auto h = header(0x51, kPayload + 1);
        stream.insert(stream.end(), h.begin(), h.end());
        stream.insert(stream.end(), kPayload, 0xAB);
    }
    size_t expected = stream.size() / (kPayload + 5);
    // The socket reader takes everything into its ring while the writer sends.
    rig.r->reader = mw_net_reader_create(pair.a, 16u << 20, [](void *) {}, nullptr);
    ASSERT_NE(rig.r->reader, nullptr);
    std::thread writer([&] {
        size_t at = 0;
        while (at < stream.size()) {
            ssize_t n = send(pair.b, stream.data() + at, stream.size() - at, 0);
            if (n > 0) at += static_cast<size_t>(n);
            else std::this_thread::yield();
        }
    });
    writer.join();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    mw_net_reader_stats_rec st{};
    do {
        mw_net_reader_stats(rig.r->reader, &st);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (st.bytes_read < stream.size() && std::chrono::steady_clock::now() < until);
    ASSERT_EQ(st.bytes_read, stream.size());
    // A clock that moves 1 ms at every reading: a 1 ms budget takes one 1 MiB slice, no budget
    // takes the rest in one call.
    static std::atomic<int64_t> ticks{0};
    mw_clock ticking{[](void *) { return static_cast<int64_t>(ticks += MW_NS_PER_MS); }, nullptr};
    EXPECT_EQ(mw_main_read_socket(rig.r.get(), 1, &ticking), 1);
    EXPECT_EQ(rig.r->received_bytes, static_cast<uint64_t>(MW_READ_SLICE_SECURE));
    EXPECT_EQ(mw_main_read_socket(rig.r.get(), 0, &ticking), 1);
    EXPECT_EQ(static_cast<size_t>(g_packets), expected);
    EXPECT_EQ(rig.r->received_bytes, stream.size());
    EXPECT_EQ(rig.r->drain.count, 2u);
    EXPECT_EQ(mw_main_read_socket(rig.r.get(), 0, nullptr), 0) << "nothing left";
    mw_net_reader_free(rig.r->reader);
    rig.r->reader = nullptr;
    rig.r->sock = -1;
    close(pair.a);
}

TEST(MainRead, ThePeersCloseEndsTheConnection) {
    coretest::Rig rig;
    Pair pair;
    rig.r->sock = pair.a;
    EXPECT_EQ(mw_main_read_socket(rig.r.get(), 8, nullptr), 0);
    close(pair.b);
    pair.b = -1;
    EXPECT_EQ(mw_main_read_socket(rig.r.get(), 8, nullptr), -1);
    rig.r->sock = -1;
    close(pair.a);
}

struct VClock {
    mw_vclock *vc = mw_vclock_create(5 * MW_NS_PER_SEC);
    mw_clock src = mw_vclock_source(vc);
    ~VClock() { mw_vclock_destroy(vc); }
};

TEST(MainLoop, TheSecondBlockRunsAfterTheClockWentBackAndQuitEndsThePass) {
    coretest::Rig rig;
    VClock clock;
    std::atomic<int> quit{0};
    mw_loop l;
    l.r = rig.r.get();
    l.clock = &clock.src;
    l.quit = &quit;
    struct Ctx {
        VClock *clock;
        int sleeps = 0;
        bool quit_asked = false;
    } ctx{&clock};
    l.ops.ctx = &ctx;
    l.ops.sleep_ms = [](void *c, int ms) {
        auto *x = static_cast<Ctx *>(c);
        x->sleeps++;
        mw_vclock_advance(x->clock->vc, ms * MW_NS_PER_MS);
    };
    l.ops.poll_events = [](void *c) { return static_cast<Ctx *>(c)->quit_asked; };
    l.ops.draw_standby = [](void *) { return 50; };
    ASSERT_TRUE(mw_main_loop_pass(&l));
    EXPECT_EQ(l.last_wait.kind, MW_WAIT_EVENT); // no display wait: a sleep stands in
    EXPECT_EQ(l.last_wait.ms, 50);
    EXPECT_EQ(ctx.sleeps, 1);
    EXPECT_EQ(l.passes, 1u);
    EXPECT_EQ(rig.fakes.count("presenter.local_pointer_report"), 1);
    EXPECT_EQ(rig.fakes.count("display.way_in_session_tick"), 1);
    // The clock goes back: the once-a-second block runs at once and starts a new count.
    mw_vclock_set(clock.vc, 1 * MW_NS_PER_SEC);
    ASSERT_TRUE(mw_main_loop_pass(&l));
    EXPECT_EQ(l.passes, 0u);
    // The block's first steps: no identity here, so no pairing hint.
    EXPECT_EQ(rig.fakes.count("display.set_pair_hint(0)"), 1);
    // Quit asked by the display ends the loop before the read step.
    ctx.quit_asked = true;
    EXPECT_FALSE(mw_main_loop_pass(&l));
    EXPECT_EQ(ctx.sleeps, 2);
    // The quit flag ends it after the wait.
    ctx.quit_asked = false;
    quit = 1;
    EXPECT_FALSE(mw_main_loop_pass(&l));
}

// A motion frame still decoding cuts the standby's 50 ms wait to 1 ms; with motion sync the
// decode is collected within the pass, so the wait stays.
TEST(MainLoop, AMotionDecodeInFlightShortensTheWait) {
    struct Case {
        bool pending, sync;
        int ms;
    };
    for (const Case c : {Case{false, false, 50}, Case{true, false, 1}, Case{true, true, 50}}) {
        SCOPED_TRACE(testing::Message() << c.pending << c.sync);
        coretest::Rig rig;
        VClock clock;
        mw_media_roads roads;
        roads.motion.pending.active = c.pending;
        roads.motion.sync = c.sync;
        rig.r->media = &roads;
        mw_loop l;
        l.r = rig.r.get();
        l.clock = &clock.src;
        l.ops.sleep_ms = [](void *, int) {};
        l.ops.draw_standby = [](void *) { return 50; };
        ASSERT_TRUE(mw_main_loop_pass(&l));
        EXPECT_EQ(l.last_wait.ms, c.ms);
        rig.r->media = nullptr;
    }
}

// A camera and encoder that hand over one chunk per frame, at once, on the caller's thread.
struct FakeCamera {
    mw_camera_frame_fn on_frame = nullptr;
    void *frame_ctx = nullptr;
    mw_camera_chunk_fn on_chunk = nullptr;
    void *chunk_ctx = nullptr;
    int opens = 0, closes = 0;
};
FakeCamera g_camera;

TEST(MainLoop, TheCameraRelayIsPumpedWhileTheSessionLivesAndStoppedWithoutOne) {
    g_camera = FakeCamera{};
    const mw_camera_source_ops source{
        nullptr,
        [](void *, mw_camera_frame_fn fn, void *ctx) -> void * {
            g_camera.on_frame = fn;
            g_camera.frame_ctx = ctx;
            g_camera.opens++;
            return &g_camera;
        },
        [](void *) { g_camera.closes++; },
    };
    const mw_camera_encoder_ops encoder{
        nullptr,
        [](void *, mw_camera_chunk_fn fn, void *ctx) -> void * {
            g_camera.on_chunk = fn;
            g_camera.chunk_ctx = ctx;
            return &g_camera;
        },
        [](void *, const void *) {
            static const uint8_t chunk[] = {0, 0, 0, 1, 0x65, 0xAB};
            g_camera.on_chunk(g_camera.chunk_ctx, chunk, sizeof chunk);
            return 0;
        },
        [](void *) {},
    };
    coretest::Rig rig;
    rig.open(true);
    rig.r->relay = mw_relay_new(&source, &encoder);
    ASSERT_NE(rig.r->relay, nullptr);
    const uint8_t mode = 1;
    ASSERT_EQ(mw_relay_on_packet(rig.r->relay, 0x42, &mode, 1), 0);
    ASSERT_EQ(g_camera.opens, 1);
    g_camera.on_frame(g_camera.frame_ctx, &g_camera);

    VClock clock;
    std::atomic<int> quit{0};
    mw_loop l;
    l.r = rig.r.get();
    l.clock = &clock.src;
    l.quit = &quit;
    l.ops.ctx = &clock;
    l.ops.sleep_ms = [](void *c, int ms) {
        mw_vclock_advance(static_cast<VClock *>(c)->vc, ms * MW_NS_PER_MS);
    };
    rig.r->last_data = mw_receiver_now_ms(rig.r.get()); // data just came: the stale-sender watchdog keeps the session
    ASSERT_TRUE(mw_main_loop_pass(&l));
    // The pass took the queued packet; the session, not yet secure, lets nothing out in clear.
    EXPECT_EQ(rig.read_peer(), "");
    EXPECT_TRUE(mw_relay_active(rig.r->relay));
    int stopped = -1;
    EXPECT_EQ(mw_relay_drain(
                  rig.r->relay, [](void *, const uint8_t *, size_t) { return 0; }, nullptr,
                  &stopped),
              0);
    EXPECT_EQ(stopped, 0);

    // With the connection gone the camera is closed at the next pass.
    close(rig.r->sock);
    rig.r->sock = -1;
    rig.r->session_live = false;
    ASSERT_TRUE(mw_main_loop_pass(&l));
    EXPECT_EQ(g_camera.closes, 1);
    EXPECT_FALSE(mw_relay_active(rig.r->relay));
    mw_relay_free(rig.r->relay);
    rig.r->relay = nullptr;
}

} // namespace
