// The loop's own inputs to its wait: while a picture streams and the socket is quiet, the poll
// lasts 10 ms unless the loop is busy. Busy comes from the tap (present, woke the loop lately)
// with the rest-wait-input-wake switch on, else from the display (animating, a redraw pending),
// and in both from a key or mouse event in the picture window less than 2 s ago. A motion frame
// still being decoded keeps the poll at 1 ms too, so its picture is taken without delay.
#include "platform/clock/clock.h"
#include "platform/display/picture_layer.h"
#include "receiver/intake/video_presenter.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/main_loop.h"
#include "receiver/program/media_roads.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// A tap that only records its callback: the test feeds it raw events as the tap thread would.
struct Tap {
    static inline int token = 0;
    static inline mw_raw_input_fn fn = nullptr;
    static inline void *ctx = nullptr;
    static mw_input_access access() { return {true, true}; }
    static mw_input_tap *start(mw_raw_input_fn f, void *c, mw_post_marks *, char *, size_t) {
        fn = f;
        ctx = c;
        return reinterpret_cast<mw_input_tap *>(&token);
    }
    static void stop(mw_input_tap *) {}
    static void hold(mw_input_tap *, mw_input_hold) {}
};

// What the picture window tells the wait.
struct Window {
    static inline int64_t since_input = -1;
    static inline bool animating = false, redraw = false;
};

uint64_t mono_ns() {
    return static_cast<uint64_t>(mw_clock_monotonic_ns());
}

class LoopWaitBusy : public testing::Test {
  protected:
    void SetUp() override {
        Window::since_input = -1;
        Window::animating = Window::redraw = false;
        setenv("MW_RECEIVER_TEST_NO_POST", "1", 1);
        c.platform = {Tap::access, Tap::start, Tap::stop, Tap::hold};
        mw_input_capture_setup(&c, rig.r.get(), -1);
        c.fwd.send = [](void *, const uint8_t *, size_t) { return 0; };
        display = *rig.r->ops.display;
        display.ms_since_input = [](void *) { return Window::since_input; };
        display.animating = [](void *) { return Window::animating; };
        display.needs_redraw = [](void *) { return Window::redraw; };
        rig.r->ops.display = &display;
        // A sealed live session in "receiverMaster" with its picture streaming; nothing to read.
        rig.open(true);
        __atomic_store_n(&rig.r->session.state, MW_SESSION_SECURE, __ATOMIC_RELEASE);
        rig.r->stream_active = true;
        l.r = rig.r.get();
        l.socket_poll = true;
        l.ops.ctx = &polls;
        l.ops.poll_socket = [](void *ctx, int, int, int ms) {
            static_cast<std::vector<int> *>(ctx)->push_back(ms);
            return 0;
        };
        l.ops.sleep_ms = [](void *, int) {};
    }
    void TearDown() override {
        mw_input_capture_teardown(&c);
        unsetenv("MW_RECEIVER_TEST_NO_POST");
    }
    // One pass; the poll's timeout, or -1 when the pass did not poll.
    int pass() {
        polls.clear();
        rig.r->last_data = rig.now.load(); // the sender is not stale
        // The session is marked secure without keys, so the reports the loop seals fail and
        // would end it: the connection is kept, as only the wait is looked at here.
        rig.r->broken.store(0);
        EXPECT_TRUE(mw_main_loop_pass(&l));
        return l.last_wait.kind == MW_WAIT_POLL && polls.size() == 1 ? polls[0] : -1;
    }

    coretest::Rig rig;
    mw_input_capture c;
    mw_display_ops display{};
    mw_loop l;
    std::vector<int> polls;
};

TEST_F(LoopWaitBusy, WithTheInputWakeTheTapAndTheWindowDecide) {
    l.rest_wait_input_wake = true;
    // The first pass starts the tap; it has not woken the loop yet.
    EXPECT_EQ(pass(), 10);
    ASSERT_NE(mw_input_tap_wake_facts(rig.r.get()).present, false);

    // A key at this machine goes through the tap, which wakes the loop: a person is at work.
    mw_raw_input key{};
    key.kind = MW_RAW_KEY;
    key.down = true;
    key.code = 30;
    ASSERT_NE(Tap::fn, nullptr);
    Tap::fn(Tap::ctx, &key);
    EXPECT_NE(c.feed.last_wake_ns.load(), 0u);
    EXPECT_EQ(pass(), 1);

    const struct {
        const char *name;
        uint64_t wake_age_ns; // 0: the wake lies ahead (the clock went back)
        int64_t window_input_ms;
        int ms;
    } cases[] = {
        {"the tap's wake 3 s old", 3000000000ull, -1, 10},
        {"the tap's wake 1 s old", 1000000000ull, -1, 1},
        {"the wake after now", 0, -1, 1},
        {"a click in the window 1,999 ms ago", 3000000000ull, 1999, 1},
        {"a click 2 s ago", 3000000000ull, 2000, 10},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        uint64_t now = mono_ns();
        c.feed.last_wake_ns = k.wake_age_ns ? now - k.wake_age_ns : now + 60000000000ull;
        Window::since_input = k.window_input_ms;
        EXPECT_EQ(pass(), k.ms);
    }

    // Without a tap nothing wakes the loop when a person types: it looks every millisecond.
    Window::since_input = -1;
    c.feed.last_wake_ns = mono_ns() - 3000000000ull;
    snprintf(rig.r->control_mode, sizeof rig.r->control_mode, "off");
    EXPECT_EQ(pass(), 1);
    EXPECT_FALSE(mw_input_tap_wake_facts(rig.r.get()).present);
}

TEST_F(LoopWaitBusy, WithoutTheInputWakeTheWindowDecides) {
    l.rest_wait_input_wake = false;
    pass();
    c.feed.last_wake_ns = mono_ns(); // ignored without the switch
    const struct {
        const char *name;
        int64_t window_input_ms;
        bool animating, redraw;
        int ms;
    } cases[] = {
        {"all quiet", -1, false, false, 10},
        {"a key in the window just now", 0, false, false, 1},
        {"a key 5 s ago", 5000, false, false, 10},
        {"the standby animates", -1, true, false, 1},
        {"a redraw is pending", -1, false, true, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Window::since_input = k.window_input_ms;
        Window::animating = k.animating;
        Window::redraw = k.redraw;
        EXPECT_EQ(pass(), k.ms);
    }
}

// The rest wait's input wake follows its marker file once a second: while the marker is there
// the poll leaves the self-pipe alone, and it watches it again once the marker goes.
TEST_F(LoopWaitBusy, TheInputWakeMarkerIsReadAgainEverySecond) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0); // as start-up makes the self-pipe
    l.self_pipe[0] = pipe_fds[0];
    l.self_pipe[1] = pipe_fds[1];
    l.rest_wait_input_wake = true; // as start-up found it
    mw_vclock *vc = mw_vclock_create(50 * MW_NS_PER_SEC);
    mw_clock clock = mw_vclock_source(vc);
    l.clock = &clock;
    static int watched;
    l.ops.poll_socket = [](void *, int, int pipe_fd, int) {
        watched = pipe_fd;
        return 0;
    };
    const std::string marker = rig.support("rest-wait-input-wake.off");
    const struct {
        const char *name;
        bool marker;
        int64_t advance_ms;
        bool watches;
    } steps[] = {
        {"as started", false, 0, true},
        {"the marker laid, within the second", true, 500, true},
        {"a second on", true, 600, false},
        {"the marker gone, within the second", false, 300, false},
        {"a second on again", false, 800, true},
    };
    for (const auto &k : steps) {
        SCOPED_TRACE(k.name);
        if (k.marker)
            rig.write_support("rest-wait-input-wake.off", "");
        else
            std::remove(marker.c_str());
        mw_vclock_advance(vc, k.advance_ms * MW_NS_PER_MS);
        watched = -2;
        rig.r->last_data = rig.now.load();
        rig.r->broken.store(0);
        ASSERT_TRUE(mw_main_loop_pass(&l));
        ASSERT_EQ(l.last_wait.kind, MW_WAIT_POLL);
        EXPECT_EQ(l.rest_wait_input_wake, k.watches);
        EXPECT_EQ(watched, k.watches ? pipe_fds[0] : -1);
    }
    mw_vtp_set_wake_fd(-1);
    l.clock = nullptr;
    mw_vclock_destroy(vc);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// The window layer, pumped once a pass, bounds the pass's wait by its next timer or frame; it
// never lengthens a wait and never makes a pass that would not wait wait.
TEST_F(LoopWaitBusy, TheWindowLayerBoundsTheWait) {
    static int bound = -1, pumps = 0;
    pumps = 0;
    l.ops.layer_pump = [](void *) {
        ++pumps;
        return bound;
    };
    l.rest_wait_input_wake = false;
    pass();
    const struct {
        const char *name;
        int layer_ms;
        int ms;
    } cases[] = {
        {"no timer, nothing moving", -1, 10},
        {"a layer window animates", 16, 10},
        {"a timer due in 4 ms", 4, 4},
        {"a timer due now", 0, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        bound = k.layer_ms;
        int before = pumps;
        EXPECT_EQ(pass(), k.ms);
        EXPECT_EQ(pumps, before + 1);
    }
}

// The loop asks the media road whether a motion frame is still in the decoder: while one is (and
// motion sync does not take it at once), a quiet streaming pass polls for 1 ms, not 10.
TEST_F(LoopWaitBusy, AMotionFrameInTheDecoderKeepsThePollShort) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    mw_picture_layer *layer = mw_picture_layer_create(nullptr, nullptr);
    mw_media_roads m;
    mw_media_window w;
    w.layer = layer;
    ASSERT_TRUE(mw_media_roads_start(&m, rig.r.get(), rig.r->display, &w));
    l.rest_wait_input_wake = false;
    const struct {
        const char *name;
        bool pending, sync;
        int ms;
    } cases[] = {
        {"nothing in the decoder", false, false, 10},
        {"a motion frame in the decoder", true, false, 1},
        {"the same under motion sync", true, true, 10},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // A frame handed to the decoder whose picture has not come. The road waits 100 ms for a
        // picture before it gives up, so the start is dated ahead of a slow pass.
        m.motion.pending = {};
        m.motion.pending.active = k.pending;
        m.motion.pending.decode_start_us = static_cast<int64_t>(mono_ns() / 1000) + 10000000;
        mw_media_roads_set_motion_sync(rig.r.get(), k.sync);
        EXPECT_EQ(pass(), k.ms);
    }
    m.motion.pending.active = false;
    mw_media_roads_stop(&m);
    mw_picture_layer_destroy(layer);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// After the session ended the standby asks for long waits (100 ms without a scene renderer); a
// host animation still running (the sunset over the last picture) keeps the loop at the
// window's refresh, or 60 Hz when the refresh is not known, until it stops.
TEST(LoopWaitAnimating, AHostAnimationAfterTheSessionKeepsTheWaitAtTheRefresh) {
    coretest::Rig rig;
    mw_display_ops display = *rig.r->ops.display;
    display.animating = [](void *) { return Window::animating; };
    static int frame_ms = 0;
    display.frame_ms = [](void *) { return frame_ms; };
    rig.r->ops.display = &display;
    mw_loop l;
    l.r = rig.r.get();
    l.ops.sleep_ms = [](void *, int) {};
    l.ops.draw_standby = [](void *) { return 100; };
    ASSERT_LT(rig.r->sock, 0); // no session
    const struct {
        const char *name;
        bool animating;
        int refresh_ms, ms;
    } cases[] = {
        {"the sunset runs at 60 Hz", true, 16, 16},
        {"the sunset runs at 120 Hz", true, 8, 8},
        {"the refresh unknown", true, 0, 16},
        {"the sunset over", false, 16, 100},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Window::animating = k.animating;
        frame_ms = k.refresh_ms;
        ASSERT_TRUE(mw_main_loop_pass(&l));
        EXPECT_EQ(l.last_wait.kind, MW_WAIT_EVENT);
        EXPECT_EQ(l.last_wait.ms, k.ms);
    }
    Window::animating = false;
}

} // namespace
