// The camera status: its texts, its generation and when a look is forced.
#include "receiver/devices/camera_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The backend's ctx is a pointer to this object, so it has to outlive the status built on it. The
// access value is atomic because the status's own thread reads it while a test may be changing it.
struct FakeCameras {
    std::atomic<int> access{MW_CAMERA_ACCESS_ALLOWED};
    mw_camera_backend backend() {
        mw_camera_backend b{};
        b.ctx = this;
        // A lambda without captures converts to a plain C function pointer, so the object comes
        // back through ctx.
        b.access = [](void *ctx) {
            return mw_camera_access(static_cast<FakeCameras *>(ctx)->access.load());
        };
        return b;
    }
};

// Waits until the thread has taken `more` looks beyond `from`.
bool rounds_past(mw_camera_status *s, uint64_t from, uint64_t more = 1) {
    // Gives up after 4000 sleeps of 5 ms, about 20 seconds, so a thread that takes no look fails
    // the test instead of hanging it.
    for (int i = 0; i < 4000; ++i) {
        if (mw_camera_status_rounds(s) >= from + more) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The buffer has one byte beyond the longest text for the terminating zero.
std::string text_of(mw_camera_status *s) {
    char buf[MW_CAMERA_STATUS_TEXT_MAX + 1];
    mw_camera_status_read(s, buf, sizeof buf, nullptr);
    return buf;
}

TEST(CameraStatus, TellsWhatTheCamerasAllow) {
    struct Case {
        mw_camera_access access;
        const char *text;
    } cases[] = {
        {MW_CAMERA_ACCESS_ALLOWED, "{\"v\":1,\"camera\":\"allowed\"}"},
        {MW_CAMERA_ACCESS_REFUSED, "{\"v\":1,\"camera\":\"refused\"}"},
        {MW_CAMERA_ACCESS_NONE, "{\"v\":1,\"camera\":\"none\"}"},
    };
    // Each case gets a status of its own, so the generation starts from 0 and the first forced
    // look makes it 1.
    for (const Case &c : cases) {
        FakeCameras cams;
        cams.access = c.access;
        mw_camera_backend b = cams.backend();
        mw_camera_status *s = mw_camera_status_new(&b);
        ASSERT_EQ(mw_camera_status_start(s), 0);
        // Taken before the enable: a look that ended before the sample would already be in r, and
        // the wait would then need one more.
        const uint64_t r = mw_camera_status_rounds(s);
        mw_camera_status_enable(s, true);
        ASSERT_TRUE(rounds_past(s, r));
        EXPECT_EQ(text_of(s), c.text);
        EXPECT_EQ(mw_camera_status_generation(s), 1u);
        mw_camera_status_free(s);
    }
    EXPECT_STREQ(mw_camera_state_name(MW_CAMERA_STATE_NOT_ASKED), "notAsked");
}

TEST(CameraStatus, OnlyAFreshEnableOrAChangeMovesTheGeneration) {
    FakeCameras cams;
    mw_camera_backend b = cams.backend();
    mw_camera_status *s = mw_camera_status_new(&b);
    ASSERT_EQ(mw_camera_status_start(s), 0);
    EXPECT_EQ(mw_camera_status_generation(s), 0u); // nothing while off
    uint64_t r = mw_camera_status_rounds(s);
    mw_camera_status_enable(s, true);
    ASSERT_TRUE(rounds_past(s, r));
    EXPECT_EQ(mw_camera_status_generation(s), 1u);

    // On while on: looked at again, but nothing forced and nothing changed.
    r = mw_camera_status_rounds(s);
    mw_camera_status_enable(s, true);
    ASSERT_TRUE(rounds_past(s, r));
    EXPECT_EQ(mw_camera_status_generation(s), 1u);

    // Off and on: a forced look, a new generation for the same text.
    mw_camera_status_enable(s, false);
    r = mw_camera_status_rounds(s);
    mw_camera_status_enable(s, true);
    ASSERT_TRUE(rounds_past(s, r));
    EXPECT_EQ(mw_camera_status_generation(s), 2u);

    // The camera goes: the next look tells it.
    cams.access = MW_CAMERA_ACCESS_NONE;
    r = mw_camera_status_rounds(s);
    // Enabling while on only wakes the thread. The changed text alone moves the generation from 2
    // to 3.
    mw_camera_status_enable(s, true);
    ASSERT_TRUE(rounds_past(s, r));
    EXPECT_EQ(mw_camera_status_generation(s), 3u);
    uint64_t generation = 0;
    char buf[64];
    // The returned length leaves out the terminating zero: 23 here, so a buffer needs at least 24
    // bytes for this text.
    EXPECT_EQ(mw_camera_status_read(s, buf, sizeof buf, &generation),
              strlen("{\"v\":1,\"camera\":\"none\"}"));
    EXPECT_EQ(generation, 3u);
    // A buffer that cannot hold the text and its end gets nothing.
    char small[8];
    EXPECT_EQ(mw_camera_status_read(s, small, sizeof small, nullptr), 0u);
    EXPECT_STREQ(small, "");
    mw_camera_status_free(s);
}

TEST(CameraStatus, StopsAndStartsAgain) {
    FakeCameras cams;
    mw_camera_backend b = cams.backend();
    mw_camera_status *s = mw_camera_status_new(&b);
    ASSERT_EQ(mw_camera_status_start(s), 0);
    ASSERT_EQ(mw_camera_status_start(s), 0); // once
    mw_camera_status_stop(s);
    ASSERT_EQ(mw_camera_status_start(s), 0);
    // Sampled after the restart, so that only a look by the restarted thread can satisfy the wait.
    const uint64_t r = mw_camera_status_rounds(s);
    mw_camera_status_enable(s, true);
    EXPECT_TRUE(rounds_past(s, r));
    // Freed while still started, with no stop before it.
    mw_camera_status_free(s);
}

} // namespace
