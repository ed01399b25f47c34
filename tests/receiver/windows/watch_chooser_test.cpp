// The chooser of watching on this machine on the offscreen window layer: its texts in order,
// centred, key and in front; a service button answers its number once; Escape answers cancel;
// closing it answers cancel; dismissing answers nothing; its pixels are drawn.
#include "receiver/windows/watch_chooser.h"

#include "platform/ui/event.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "receiver/uikit/host/window_layer.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using mw::ui::Rect;

// Global because the chooser's callback is a plain function. It outlives each test, so SetUp
// empties it.
std::vector<std::pair<uint64_t, uint32_t>> g_answers;

// The context must come back exactly as it was passed to show; the generation tells which showing
// the answer belongs to.
void answered(void *ctx, uint64_t generation, uint32_t service) {
    EXPECT_EQ(ctx, &g_answers);
    g_answers.emplace_back(generation, service);
}

class WatchChooser : public ::testing::Test {
  protected:
    void SetUp() override {
        mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
        mwtest::useAppFonts();
        host_ = mw_uikit_host_create_offscreen(nullptr);
        // The visible part is 25 points shorter than the screen, so a window centred in one is not
        // centred in the other: the middle is 437.5 in the visible part and 450 on the whole
        // screen.
        server().setScreens({{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 1, "s"}});
        mw_watch_chooser_use_app(mw_uikit_host_app(host_));
        g_answers.clear();
    }
    void TearDown() override {
        // The chooser lets go of the app before the host that supplied it is destroyed; the other
        // order would leave it with a pointer to something gone.
        mw_watch_chooser_use_app(nullptr);
        mw_uikit_host_destroy(host_);
        mw::ui::setAppResourcesFolder(std::nullopt);
    }
    mw::ui::OffscreenWindowServer &server() {
        return *static_cast<mw::ui::OffscreenWindowServer *>(mw_uikit_host_server(host_));
    }
    // Whatever the chooser logs when it opens is captured and thrown away, to keep it out of the
    // test's output.
    void show(uint64_t generation) {
        testing::internal::CaptureStderr();
        mw_watch_chooser_show(generation, answered, &g_answers);
        testing::internal::GetCapturedStderr();
    }
    mw_uikit_host *host_ = nullptr;
};

TEST_F(WatchChooser, TextsInOrderCentredKeyAndInFront) {
    show(7);
    mw::ui::Window *w = mw_watch_chooser_window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(server().keyWindow(), w);
    EXPECT_EQ(w->level(), 101);
    EXPECT_NEAR(w->frame().midX(), 720, 1);
    // Half of the visible height, not of the full 900, within a point for rounding.
    EXPECT_NEAR(w->frame().midY(), 875 / 2.0, 1);
    EXPECT_EQ(mw_watch_chooser_message(), "Which service would you like to watch on this iMac?");
    EXPECT_EQ(
        mw_watch_chooser_titles(),
        (std::vector<std::string>{"Netflix", "Disney+", "Prime Video", "Apple TV+", "Cancel"}));
}

TEST_F(WatchChooser, EachButtonAnswersItsServiceOnce) {
    const int press[] = {0, 1, 2, 3, 4};
    // Services are numbered from 1 in the order of the buttons, so button 0 answers 1 and button 3
    // answers 4. The last button, Cancel, answers 0.
    const uint32_t want[] = {1, 2, 3, 4, 0};
    for (int i = 0; i < 5; ++i) {
        g_answers.clear();
        // Each showing has its own generation, 10 to 14, so an answer that carried over from an
        // earlier showing would not match.
        show(uint64_t(10 + i));
        testing::internal::CaptureStderr();
        mw_watch_chooser_press(press[i]);
        mw_watch_chooser_press(press[i]); // gone: no second answer
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(g_answers.size(), 1u) << i;
        EXPECT_EQ(g_answers[0], std::make_pair(uint64_t(10 + i), want[i]));
        // The window still exists after an answer and is only hidden, which is why it can be asked
        // here without a null check.
        EXPECT_FALSE(mw_watch_chooser_window()->isVisible());
    }
}

TEST_F(WatchChooser, EscapeAndClosingCancelDismissSaysNothing) {
    show(3);
    testing::internal::CaptureStderr();
    // 53 is the macOS key code of Escape. The key goes through the window server, so it reaches
    // the chooser only if that is the key window.
    ASSERT_NE(server().injectKey(mw::ui::Event::key(mw::ui::Event::Type::keyDown, 53, "\x1b")),
              nullptr);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0], std::make_pair(uint64_t(3), 0u));

    show(4);
    testing::internal::CaptureStderr();
    // Closing the window goes past the buttons, yet the caller still waits for an answer, so it
    // must count as Cancel.
    mw_watch_chooser_window()->close();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ(g_answers[1], std::make_pair(uint64_t(4), 0u));

    show(5);
    // Dismissing is the caller's own act, so it gets no answer. The press after it must not give
    // one either: the count stays at the two answers from Escape and closing.
    mw_watch_chooser_dismiss();
    EXPECT_FALSE(mw_watch_chooser_window()->isVisible());
    mw_watch_chooser_press(0);
    EXPECT_EQ(g_answers.size(), 2u);
}

TEST_F(WatchChooser, WithoutALayerNothingShows) {
    mw_watch_chooser_use_app(nullptr);
    testing::internal::CaptureStderr();
    mw_watch_chooser_show(1, answered, &g_answers);
    // The whole of stderr is compared, so a second line would fail as well as a changed one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[watch] no window layer: no chooser; the browser stays on its start page\n");
    EXPECT_EQ(mw_watch_chooser_window(), nullptr);
}

TEST_F(WatchChooser, IsDrawnOffscreen) {
    show(1);
    mw::ui::Window *w = mw_watch_chooser_window();
    // Nothing runs an event loop here, so the window is marked as needing display and drawn by
    // hand before its pixels are read.
    w->setNeedsDisplay();
    w->updateBacking();
    ASSERT_NE(w->backing(), nullptr);
    // Something besides the window's own colour: the texts and the buttons.
    const mw::ui::Surface *s = w->backing();
    // A point near the corner, clear of texts and buttons, stands for the background that the
    // samples are compared with.
    const mw::ui::Pixel corner = s->pixelAt({2, 2});
    int differ = 0;
    for (double y = 4; y < w->frame().height() - 4; y += 3)
        for (double x = 4; x < w->frame().width() - 4; x += 3) {
            const mw::ui::Pixel p = s->pixelAt({x, y});
            differ += p.r != corner.r || p.g != corner.g || p.b != corner.b;
        }
    // One sample in every 3 by 3 points stands for about 9 square points, so more than 200
    // differing samples mean roughly 1,800 square points of drawing, too much for a stray edge.
    EXPECT_GT(differ, 200);
}

} // namespace
