// The tap's hold under a private X server: while it swallows, a person's keys still reach the
// tap but no window here; while it detaches, the mouse's motion reaches the tap and the pointer
// stays where it was; letting go (or stopping the tap) gives both back.
#include "platform/input/tap.h"
#include "tests/support/xclient/x_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include "x_reader.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Seen {
    std::atomic<int> keys{0};
    std::atomic<int> motions{0};
    std::atomic<int> buttons{0};
};

void count(void *ctx, const mw_raw_input *ev) {
    auto *s = static_cast<Seen *>(ctx);
    if (ev->kind == MW_RAW_KEY) s->keys++;
    if (ev->kind == MW_RAW_MOTION) s->motions++;
    if (ev->kind == MW_RAW_BUTTON) s->buttons++;
}

template <class F> bool eventually(F f, int bound_ms = 3000) {
    for (int waited = 0; waited < bound_ms; waited += 10) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

bool same(mw_input_hold a, mw_input_hold b) {
    return a.swallow == b.swallow && a.detach == b.detach;
}

class TapHold : public testing::Test {
  protected:
    void SetUp() override {
        if (!x.started()) GTEST_SKIP() << x.error();
        char err[128] = "";
        tap = mw_input_tap_start(nullptr, count, &seen, &marks, err, sizeof err);
        ASSERT_NE(tap, nullptr) << err;
        win = std::make_unique<mwtest::XWindow>(getenv("DISPLAY"), 100, 100, 200, 150);
        ASSERT_TRUE(win->open());
        win->focus();
        ASSERT_TRUE(reader.open());
    }
    void TearDown() override {
        mw_input_tap_stop(tap);
    }
    // The tap thread has taken up the last request: two more of its rounds have run.
    bool dealt_with() {
        uint64_t from = mw_input_tap_passes(tap);
        return eventually([&] { return mw_input_tap_passes(tap) >= from + 2; });
    }
    void hold(bool swallow, bool detach) {
        mw_input_tap_hold(tap, {swallow, detach});
        ASSERT_TRUE(eventually([&] { return same(mw_input_tap_held(tap), {swallow, detach}); }));
    }
    // A person types "ab" into the focused window; true when the tap saw all four key events.
    bool type_ab() {
        int before = seen.keys;
        win->key("a", true);
        win->key("a", false);
        win->key("b", true);
        win->key("b", false);
        return eventually([&] { return seen.keys - before >= 4; });
    }

    mwtest::XvfbServer x{1280, 800};
    mw_post_marks marks;
    Seen seen;
    mw_input_tap *tap = nullptr;
    std::unique_ptr<mwtest::XWindow> win;
    XReader reader;
};

TEST_F(TapHold, SwallowingKeepsKeysFromThisMachinesWindowsButNotFromTheTap) {
    hold(true, false);
    EXPECT_FALSE(reader.keyboard_free());
    EXPECT_FALSE(reader.pointer_free());
    ASSERT_TRUE(type_ab());
    win->pump(200);
    EXPECT_EQ(win->typed(), "");
    // Not detached: the pointer still follows the mouse.
    win->move_to(300, 250);
    EXPECT_TRUE(eventually([&] { return reader.pointer() == std::make_pair(300, 250); }));

    hold(false, false);
    EXPECT_TRUE(reader.keyboard_free());
    EXPECT_TRUE(reader.pointer_free());
    win->focus();
    ASSERT_TRUE(type_ab());
    win->pump_until([&] { return win->typed() == "ab"; }, 2000);
    EXPECT_EQ(win->typed(), "ab");
}

TEST_F(TapHold, DetachingKeepsThePersonsMotionOffThePointerWhileTheTapSeesIt) {
    int before = seen.motions;
    win->move_to(150, 120);
    ASSERT_TRUE(eventually([&] { return reader.pointer() == std::make_pair(150, 120); }));
    // The tap has heard that move before it detaches (it is no person's motion to take back).
    ASSERT_TRUE(eventually([&] { return seen.motions > before; }));
    hold(true, true);
    before = seen.motions;
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "40", "-25"}));
    EXPECT_TRUE(eventually([&] { return seen.motions > before; }));
    EXPECT_TRUE(eventually([&] { return reader.pointer() == std::make_pair(150, 120); }));
    // The picture still places the pointer (a warp is not a person's motion).
    ASSERT_TRUE(xdotool({"mousemove", "300", "200"}));
    EXPECT_TRUE(eventually([&] { return reader.pointer() == std::make_pair(300, 200); }));

    // Back to swallowing only: the person's motion moves the pointer again.
    hold(true, false);
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "40", "-25"}));
    EXPECT_TRUE(eventually([&] { return reader.pointer() == std::make_pair(340, 175); }));
}

TEST_F(TapHold, StoppingTheTapGivesEverythingBack) {
    hold(true, true);
    EXPECT_FALSE(reader.keyboard_free());
    mw_input_tap_stop(tap);
    tap = nullptr;
    EXPECT_TRUE(reader.keyboard_free());
    EXPECT_TRUE(reader.pointer_free());
}

TEST_F(TapHold, AGrabAnotherClientHoldsIsRefusedNotForcedAndTakenOnceFree) {
    // Detach alone holds nothing.
    mw_input_tap_hold(tap, {false, true});
    ASSERT_TRUE(dealt_with());
    EXPECT_TRUE(same(mw_input_tap_held(tap), {false, false}));
    EXPECT_TRUE(reader.keyboard_free());

    ASSERT_TRUE(reader.grab_keyboard());
    mw_input_tap_hold(tap, {true, false});
    ASSERT_TRUE(dealt_with());
    EXPECT_TRUE(same(mw_input_tap_held(tap), {false, false}));
    reader.ungrab_keyboard();
    EXPECT_TRUE(eventually([&] { return same(mw_input_tap_held(tap), {true, false}); }));
}

} // namespace
