// The pairing card over the real full-screen picture window, under a private Xvfb without a
// window manager: the screen shows the card exactly as the card's own pixels, with the picture
// around it; a Return posted by this process's own poster is refused, a person's click on
// Confirm, Return and Escape are taken; P on the picture's ready screen opens pairing.

#include "receiver/windows/pair_card.h"

#include "platform/input/post_marks.h"
#include "platform/input/poster.h"
#include "platform/screen/screen.h"
#include "platform/ui/control.h"
#include "platform/ui/resources.h"
#include "platform/ui/sdl_server.h"
#include "receiver/display/picture_window.h"
#include "receiver/display/window_events.h"
#include "receiver/uikit/host/window_layer.h"
#include "tests/support/layer_pass.h"
#include "tests/support/leaks/known_leaks.h"
#include "tests/support/scenes/recording_disp_scenes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ui_fonts.h"
#include "tests/support/xcapture/x_capture.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace mwtest {
namespace {

constexpr int kScreenW = 1280, kScreenH = 720;

// The X server is a function-local static, so it starts on the first call and stays up for the
// rest of the process, shared by the tests of this fixture.
XvfbServer &server() {
    static XvfbServer s(kScreenW, kScreenH);
    keep_gl_driver_loaded();
    return s;
}

mw_post_marks g_marks; // what our own poster posted lately
// Plain globals because the card takes captureless lambdas, which cannot reach the fixture. SetUp
// zeroes them, so the totals below count from the start of each test.
int g_confirms = 0, g_cancels = 0, g_actions = 0;

// Whole milliseconds of the monotonic clock, the time handed to mw_post_marks_seen. The division
// truncates: 2,500,000 ns gives 2.
uint64_t now_ms() {
    return static_cast<uint64_t>(mw_clock_monotonic_ns()) / 1000000u;
}

class PairCardOverPicture : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip returns from SetUp at once, yet GoogleTest still runs TearDown, which then finds
        // these pointers null.
        if (!server().started()) GTEST_SKIP() << server().error();
        useAppFonts();
        mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
        reader_ = std::make_unique<XScreenReader>();
        mw_screen_use(nullptr);
        ops_ = scenes_.ops();
        mw_disp_hooks hooks{};
        // Points at the member ops_ and not at a local, so the table is still there for the
        // display after SetUp has returned.
        hooks.scenes = &ops_;
        // Lives until SetUp returns, so it spans the window's creation and the waits below.
        StderrCapture quiet;
        d_ = mw_disp_create_with(1, &hooks);
        ASSERT_NE(d_, nullptr);
        mw_disp_show(d_, 1);
        mw_disp_set_streaming(d_, 1);
        // SDL_WINDOW_FULLSCREEN_DESKTOP has more than one bit set, so the masked flags must equal
        // the whole value. Testing for non-zero would also accept ordinary fullscreen.
        ASSERT_TRUE(settle([&] {
            return (SDL_GetWindowFlags(d_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                   SDL_WINDOW_FULLSCREEN_DESKTOP;
        }));
        char err[128] = "";
        host_ = mw_uikit_host_create(mw_disp_window(d_), nullptr, err, sizeof err);
        ASSERT_NE(host_, nullptr) << err;
        // From here the window's events reach the host, with host_ as the tap's context. The tap
        // therefore has to come off before the host is destroyed.
        mw_disp_set_event_tap(d_, mw_uikit_host_take_event, host_);
        mw_post_marks_clear(&g_marks);
        // Tells the host whether an event of this kind and code is among the marks of our own
        // poster at this moment. This is what separates the two posters in the tests.
        mw_uikit_host_set_posted_test(host_, [](int kind, int code) {
            return mw_post_marks_seen(&g_marks, kind, code, now_ms());
        });
        g_confirms = g_cancels = g_actions = 0;
        // The card's functions take no handle: its state belongs to the process and would carry
        // over from one test to the next, so it is reset here and again in TearDown.
        mw_pair_card_reset_all();
        mw_pair_card_use_app(mw_uikit_host_app(host_));
        mw_pair_card_set_answers([] { g_confirms++; }, [] { g_cancels++; });
        mw_pair_card_set_quiet([] { return 0; });
        // The action counts the request and puts the card into its waiting state, which the test
        // of the P key checks at its end.
        mw_pair_card_set_pair_action([] { return 1; },
                                     [](const mw::ui::Event *) {
                                         g_actions++;
                                         mw_pair_card_wait();
                                     });
        // No window manager is there to hand out the focus, so the window asks for it. The tests
        // post keys only after the app has become active.
        SDL_SetWindowInputFocus(d_->window);
        ASSERT_TRUE(passUntil([&] { return mw_uikit_host_app(host_)->isActive(); }));
    }
    // Undoes SetUp from the top down: the card while the host's app still exists, then the tap,
    // the host, and last the display whose window the host was made on. The null checks cover a
    // SetUp that stopped early.
    void TearDown() override {
        mw_pair_card_reset_all();
        if (d_) mw_disp_set_event_tap(d_, nullptr, nullptr);
        mw_uikit_host_destroy(host_);
        host_ = nullptr;
        if (d_) mw_disp_destroy(d_);
        d_ = nullptr;
        for (mw_x_poster *p : {marked_, person_})
            if (p) mw_x_poster_close(p);
        if (reader_) reader_->close();
        mw::ui::setAppResourcesFolder(std::nullopt);
    }

    void pass() { layer_pass(d_, host_); }
    bool passUntil(const std::function<bool()> &ok, int seconds = 3) {
        return layer_pass_until(d_, host_, ok, seconds);
    }
    static bool settle(const std::function<bool()> &ok) { return sdl_settle(ok); }
    // Our own poster marks its posts; the other stands for a person (or xdotool).
    mw_poster poster(bool ours) {
        // A reference to the member pointer, so the poster opened on first use is kept for later
        // calls and closed by TearDown.
        mw_x_poster *&p = ours ? marked_ : person_;
        if (!p) {
            char err[128] = "";
            p = mw_x_poster_open(nullptr, ours ? &g_marks : nullptr, err, sizeof err);
            EXPECT_NE(p, nullptr) << err;
        }
        // A failed open gives an empty poster with null ops, which callers must check before they
        // use it.
        return p ? mw_x_poster_as_poster(p) : mw_poster{};
    }
    // Takes evdev key codes, as used below: 28 is Return, 1 is Escape and 25 is P. Press and
    // release are both posted, so no key stays down.
    void key(bool ours, int evdev) {
        mw_poster p = poster(ours);
        ASSERT_NE(p.ops, nullptr);
        ASSERT_EQ(p.ops->key(p.ctx, evdev, true), 0);
        ASSERT_EQ(p.ops->key(p.ctx, evdev, false), 0);
    }
    // The card's Confirm button on the X screen (y down).
    std::pair<int, int> confirmOnScreen() {
        // Needs a card that is showing a code: the button is found by its exact title, "Confirm".
        mw::ui::Window *panel = mw_pair_card_panel();
        mw::ui::View *content = panel->contentView()->subviews().front().get();
        mw::ui::View *confirm = nullptr;
        for (auto &v : content->subviews())
            if (auto *b = dynamic_cast<mw::ui::Button *>(v.get()); b && b->title() == "Confirm")
                confirm = v.get();
        // The result is relative to the panel, so the panel's own origin is added below. Heights
        // grow upwards there: a panel at 200 with the button's middle at 30 gives 720 - 230 = 490
        // on the X screen.
        mw::ui::Rect r = *confirm->convertRectTo(confirm->bounds(), nullptr);
        return {static_cast<int>(panel->frame().minX() + r.midX()),
                kScreenH - static_cast<int>(panel->frame().minY() + r.midY())};
    }
    // Whether the screen shows the card's own opaque pixels (a grid over the card's panel).
    bool screenShowsTheCard(int *checked = nullptr) {
        mw::ui::Window *panel = mw_pair_card_panel();
        if (!panel || !panel->isVisible()) return false;
        // Brings the backing up to date first, so that the screen is compared with what the card
        // should show now.
        panel->updateBacking();
        const mw::ui::Surface *b = panel->backing();
        mw::ui::Rect f = panel->frame();
        // The top edge on the X screen comes from maxY, not minY: a panel reaching up to 500
        // starts at 720 - 500 = 220.
        int x0 = static_cast<int>(f.minX()), y0 = kScreenH - static_cast<int>(f.maxY());
        auto cap =
            reader_->capture(x0, y0, static_cast<int>(f.width()), static_cast<int>(f.height()));
        if (!cap) return false;
        int n = 0;
        for (int y = 2; y < f.height(); y += 7)
            for (int x = 2; x < f.width(); x += 7) {
                mw::ui::Pixel p = b->pixel(x, y);
                // Where the card is not fully opaque the picture shows through, so the screen
                // cannot equal the card's own pixel there.
                if (p.a != 255) continue;
                uint32_t want = (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b;
                uint32_t got = cap->at(x, y) & 0xFFFFFFu;
                // Compares one colour channel, picked by the shift, and allows a difference of 2:
                // 0x80 against 0x82 passes, 0x83 does not.
                auto close = [](uint32_t a, uint32_t c, int s) {
                    return std::abs(int((a >> s) & 0xFF) - int((c >> s) & 0xFF)) <= 2;
                };
                if (!close(want, got, 0) || !close(want, got, 8) || !close(want, got, 16))
                    return false;
                n++;
            }
        // Written only once the whole grid has matched; after a mismatch the caller keeps the
        // earlier value.
        if (checked) *checked = n;
        // The picture all around, beyond the card's shadow.
        auto far = reader_->capture(x0 - 40, y0 + static_cast<int>(f.height()) / 2, 1, 1);
        // More than 100 opaque samples are required, so a nearly empty card cannot pass. The
        // single pixel 40 to the left of the card must be the picture's pure red.
        return n > 100 && far && (far->at(0, 0) & 0xFFFFFFu) == 0xFF0000;
    }

    RecordingDispScenes scenes_;
    mw_disp_scene_ops ops_{};
    mw_disp *d_ = nullptr;
    mw_uikit_host *host_ = nullptr;
    std::unique_ptr<XScreenReader> reader_;
    mw_x_poster *marked_ = nullptr, *person_ = nullptr;
};

TEST_F(PairCardOverPicture, TheScreenShowsTheCardAboveTheFullScreenPicture) {
    mw_pair_card_show_code("Studio", "123456");
    int checked = 0;
    EXPECT_TRUE(passUntil([&] { return screenShowsTheCard(&checked); }, 5)) << checked;
    EXPECT_TRUE(mw_pair_card_panel()->isKeyWindow());
}

TEST_F(PairCardOverPicture, OurOwnReturnIsRefusedAPersonsClickAndKeysAreTaken) {
    mw_pair_card_show_code("Studio", "123456");
    ASSERT_TRUE(passUntil([&] { return screenShowsTheCard(); }, 5));
    testing::internal::CaptureStderr();
    key(true, 28); // Return from our own poster
    // The condition never holds, so this simply keeps passes running for the second allowed,
    // giving a wrongly accepted Return time to be counted.
    passUntil([] { return false; }, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_confirms, 0);
    // The message shows that the key did reach the card. Zero confirms alone could also mean that
    // the event was lost.
    EXPECT_NE(err.find("[pair] a pairing key from a posted event was ignored"), std::string::npos);

    // A person's click on Confirm.
    auto [cx, cy] = confirmOnScreen();
    mw_poster p = poster(false);
    ASSERT_NE(p.ops, nullptr);
    ASSERT_EQ(p.ops->place(p.ctx, cx, cy), 0);
    ASSERT_EQ(p.ops->button(p.ctx, 1, true), 0);
    ASSERT_EQ(p.ops->button(p.ctx, 1, false), 0);
    EXPECT_TRUE(passUntil([] { return g_confirms == 1; }));

    // A person's Return on a new code, then Escape.
    mw_pair_card_show_code("Studio", "654321");
    key(false, 28);
    // The count is cumulative: one from the click and one from this Return.
    EXPECT_TRUE(passUntil([] { return g_confirms == 2; }));
    key(false, 1);
    EXPECT_TRUE(passUntil([] { return g_cancels == 1; }));
    EXPECT_EQ(mw_pair_card_peek().state, MW_PAIRCARD_HIDDEN);
    // The card leaves and the keys go back to the picture.
    EXPECT_TRUE(passUntil([] { return !mw_pair_card_panel()->isVisible(); }, 5));
}

TEST_F(PairCardOverPicture, POnThePicturesReadyScreenOpensPairing) {
    key(true, 25); // our own P: refused
    passUntil([] { return false; }, 1);
    EXPECT_EQ(g_actions, 0);
    key(false, 25);
    EXPECT_TRUE(passUntil([] { return g_actions == 1; }));
    // The card is up without any code having been shown, because the action in SetUp called
    // mw_pair_card_wait().
    EXPECT_TRUE(passUntil([&] { return screenShowsTheCard(); }, 5));
    EXPECT_TRUE(mw_pair_card_waiting());
}

} // namespace
} // namespace mwtest
