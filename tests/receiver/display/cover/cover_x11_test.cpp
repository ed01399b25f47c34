// The cover's X window on a private Xvfb: over a full-screen window in its colour, composed over
// what lay beneath where it is not opaque, gone when away and gone when its process is killed.
#include "receiver/display/light/light_cover_x11.h"
#include "tests/support/childproc/child_process.h"
#include "tests/support/xcapture/x_capture.h"
#include "tests/support/xclient/x_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kW = 320, kH = 200;
constexpr uint32_t kGreen = 0xFF00C000u;
constexpr uint32_t kCover = 0xFF000000u | MW_LIGHT_PLAIN_COVER_DAY;

mwtest::XvfbServer &server() {
    static mwtest::XvfbServer s(kW, kH);
    return s;
}

// The screen read at a few points: the one colour they share, or 0 when they differ.
uint32_t screen_colour(const mwtest::XScreenReader &reader) {
    auto cap = reader.capture_screen();
    if (!cap) return 0;
    const int pts[][2] = {{0, 0}, {kW - 1, 0}, {kW / 2, kH / 2}, {0, kH - 1}, {kW - 1, kH - 1}};
    const uint32_t first = cap->at(pts[0][0], pts[0][1]);
    for (const auto &p : pts)
        if (cap->at(p[0], p[1]) != first) return 0;
    return first;
}

SDL_Window *g_picture = nullptr;

// Waits (bounded) for the server to show what is asked: a killed client's windows go when the
// server notices its connection closed. The picture's window draws itself again meanwhile, as
// the picture window does when what lay over it went (the server keeps no hidden pixels).
bool shows(const mwtest::XScreenReader &reader, uint32_t colour) {
    for (int i = 0; i < 250; ++i) {
        SDL_PumpEvents();
        if (g_picture) SDL_UpdateWindowSurface(g_picture);
        if (screen_colour(reader) == colour) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class LightCoverX : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server().started()) GTEST_SKIP() << server().error();
        // Video stays up for the whole program: the X libraries SDL loads stay loaded, so the
        // records they keep until the process ends are known as theirs at exit.
        static const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        ASSERT_TRUE(video) << SDL_GetError();
        // The picture's window: the whole screen in green.
        picture_ = SDL_CreateWindow("picture", 0, 0, kW, kH, SDL_WINDOW_BORDERLESS);
        ASSERT_NE(picture_, nullptr) << SDL_GetError();
        SDL_Surface *s = SDL_GetWindowSurface(picture_);
        ASSERT_NE(s, nullptr);
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0xC0, 0));
        SDL_UpdateWindowSurface(picture_);
        g_picture = picture_;
        ASSERT_TRUE(reader_.open());
        ASSERT_TRUE(shows(reader_, kGreen));
        vc_ = mw_vclock_create(5 * MW_NS_PER_SEC);
        source_ = mw_vclock_source(vc_);
        queue_ = mw_main_queue_create(&source_);
        mw::ui::setMediaClock(&source_);
    }
    void TearDown() override {
        if (queue_) mw_main_queue_destroy(queue_);
        mw::ui::setMediaClock(nullptr);
        if (vc_) mw_vclock_destroy(vc_);
        if (picture_) SDL_DestroyWindow(picture_);
        picture_ = g_picture = nullptr;
        reader_.close();
    }

    mwtest::XScreenReader reader_{server().display()};
    SDL_Window *picture_ = nullptr;
    mw_vclock *vc_ = nullptr;
    mw_clock source_{};
    mw_main_queue *queue_ = nullptr;
};

TEST_F(LightCoverX, TheCoverLiesOverAFullScreenWindowInItsColourAndGoesWhenAway) {
    mw_light_cover_x11 *x = mw_light_cover_x11_create();
    ASSERT_NE(x, nullptr);
    mw_light_backdrop b;
    mw_light_window_ops ops = mw_light_cover_x11_ops(x);
    mw_light_backdrop_init(&b, &ops, queue_);
    ASSERT_NE(mw_light_backdrop_up(&b, picture_), nullptr);
    EXPECT_TRUE(shows(reader_, kGreen)) << "prepared, not shown";

    mw_light_backdrop_reset(&b, MW_LIGHT_PLAIN_COVER_DAY, 0);
    ASSERT_EQ(mw_light_cover_x11_draw(x, &b, mw_light_now(&b)), 0);
    EXPECT_TRUE(shows(reader_, kCover));
    EXPECT_TRUE(ops.seen(ops.ctx));
    // Another window raised over it: the Space check finds it covered and raises it again.
    testing::internal::CaptureStderr();
    mw_light_space_check(&b, "a test");
    SDL_RaiseWindow(picture_);
    EXPECT_TRUE(shows(reader_, kGreen));
    EXPECT_FALSE(ops.seen(ops.ctx));
    mw_light_space_check(&b, "a test");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[light] a test: the covering window was not on the Space in view: put over it "
              "again\n");
    EXPECT_TRUE(ops.seen(ops.ctx));
    ASSERT_EQ(mw_light_cover_x11_draw(x, &b, mw_light_now(&b)), 0); // its exposed frame again
    EXPECT_TRUE(shows(reader_, kCover));
    testing::internal::CaptureStderr();
    mw_light_note(&b, "a test");
    const std::string note = testing::internal::GetCapturedStderr();
    EXPECT_NE(note.find("the covering window is on screen with 0 in front of it (on the Space in "
                        "view 1, seen 1, backdrop 1, opacity 1.00)"),
              std::string::npos)
        << note;

    mw_light_away(&b);
    EXPECT_TRUE(shows(reader_, kGreen));
    EXPECT_FALSE(ops.visible(ops.ctx));
    EXPECT_EQ(mw_light_cover_x11_draw(x, &b, mw_light_now(&b)), -1) << "nothing to draw away";

    // A clear cover with a half-clear layer: composed over the green read before mapping.
    mw::ui::Layer *root = mw_light_backdrop_up(&b, picture_);
    ASSERT_NE(root, nullptr);
    mw::ui::LayerRef veil = mw::ui::Layer::make("veil");
    veil->setFrame(root->bounds());
    veil->setBackgroundColor(mw::ui::Colour::hex(0xFF0000, 0.5));
    root->addSublayer(veil);
    mw_light_up(&b, 0, 0, 0);
    ASSERT_EQ(mw_light_cover_x11_draw(x, &b, mw_light_now(&b)), 0);
    auto cap = reader_.capture(kW / 2, kH / 2, 1, 1);
    ASSERT_TRUE(cap);
    const uint32_t px = cap->at(0, 0);
    EXPECT_NEAR(int((px >> 16) & 0xFF), 128, 2) << std::hex << px;
    EXPECT_NEAR(int((px >> 8) & 0xFF), 0x60, 2) << std::hex << px;
    EXPECT_NEAR(int(px & 0xFF), 0, 1) << std::hex << px;

    // The picture's frame handed over while the cover is up takes the place of the root's image.
    std::vector<uint32_t> blue(size_t(kW * kH), 0xFF0000FFu);
    mw_light_cover_x11_hand_over(x, blue.data(), kW, kH, kW, 0, 0);
    ASSERT_EQ(mw_light_cover_x11_draw(x, &b, mw_light_now(&b)), 0);
    cap = reader_.capture(kW / 2, kH / 2, 1, 1);
    ASSERT_TRUE(cap);
    EXPECT_NEAR(int(cap->at(0, 0) & 0xFF), 0x80, 2) << std::hex << cap->at(0, 0);
    EXPECT_NEAR(int((cap->at(0, 0) >> 8) & 0xFF), 0, 1) << std::hex << cap->at(0, 0);

    mw_light_away(&b);
    EXPECT_TRUE(shows(reader_, kGreen));
    mw_main_queue_destroy(queue_); // its steps point at the cover
    queue_ = nullptr;
    mw_light_cover_x11_destroy(x);
}

TEST_F(LightCoverX, ThePointerPassesThroughTheCoverToTheWindowBeneath) {
    mwtest::XWindow beneath(server().display(), 0, 0, kW, kH);
    ASSERT_TRUE(beneath.open());
    mw_light_cover_x11 *x = mw_light_cover_x11_create();
    ASSERT_NE(x, nullptr);
    mw_light_backdrop b;
    mw_light_window_ops ops = mw_light_cover_x11_ops(x);
    mw_light_backdrop_init(&b, &ops, queue_);
    ASSERT_NE(mw_light_backdrop_up(&b, nullptr), nullptr);
    mw_light_backdrop_reset(&b, MW_LIGHT_PLAIN_COVER_DAY, 0);
    ASSERT_EQ(mw_light_cover_x11_draw(x, &b, mw_light_now(&b)), 0);
    EXPECT_TRUE(shows(reader_, kCover));
    ASSERT_TRUE(beneath.move_to(kW / 2, kH / 2));
    ASSERT_TRUE(beneath.button(1, true));
    ASSERT_TRUE(beneath.button(1, false));
    beneath.pump_until([&] { return !beneath.clicks().empty(); }, 2000);
    ASSERT_EQ(beneath.clicks().size(), 1u);
    EXPECT_EQ(beneath.clicks()[0], std::make_pair(kW / 2, kH / 2));
    mw_light_away(&b);
    mw_main_queue_destroy(queue_);
    queue_ = nullptr;
    mw_light_cover_x11_destroy(x);
}

TEST_F(LightCoverX, TheCoverGoesWithItsKilledProcess) {
    std::string said;
    const pid_t pid = mwtest::spawn_and_read(MW_LIGHT_COVER_CHILD, {"0x0E0B08"}, 3, &said);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(said, "up\n") << "the child put no cover up";
    EXPECT_TRUE(shows(reader_, 0xFF000000u | MW_LIGHT_PLAIN_COVER_NIGHT));

    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(shows(reader_, kGreen)) << "the server took the killed client's cover away";
}

} // namespace
