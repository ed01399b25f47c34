#include "platform/pasteboard/clipboard_x.h"
#include "platform/pasteboard/pasteboard.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

// After the test framework, whose names Xlib's macros would take.
#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Each test has its own server, so clipboard owners never leak from one test to the next.
class ClipboardX : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.start(64, 64)) GTEST_SKIP() << server.error();
        x = mw_clipboard_x_open(server.display().c_str(), 500);
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        mw_clipboard_x_close(x);
        mw_pasteboard_use_commands(nullptr);
    }
    // The count moves once the server told us of a new owner (bounded).
    bool count_moves_past(long before) {
        for (int i = 0; i < 200; i++) {
            if (mw_clipboard_x_change_count(x) > before) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static bool have_tool() { return access("/usr/bin/xclip", X_OK) == 0; }

    mwtest::XvfbServer server;
    mw_clipboard_x *x = nullptr;
};

TEST_F(ClipboardX, AClipboardWithoutOwnerReadsEmpty) {
    EXPECT_EQ(mw_clipboard_x_change_count(x), 0);
    char buf[16] = "stale";
    size_t len = 99;
    EXPECT_EQ(mw_clipboard_x_read(x, buf, sizeof buf, &len), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 0u);
}

TEST_F(ClipboardX, TextCopiedByAnotherProgramIsSeenAndRead) {
    if (!have_tool()) GTEST_SKIP() << "no clipboard tool (xclip) to own the selection";
    mw_pasteboard_use_commands(nullptr); // the X tool, on this test's DISPLAY
    struct Case {
        std::string text;
        size_t room;
    } cases[] = {
        {"caf\xC3\xA9 \"quoted\"\n\ttab", 4096},
        // More than one request may carry (16 MiB with big requests): the owner hands it over
        // in increments; only the room is kept and the rest is let go.
        {std::string(17000000, 'a') + "tail", 4096},
    };
    for (const Case &c : cases) {
        long before = mw_clipboard_x_change_count(x);
        ASSERT_EQ(mw_pasteboard_copy(c.text.data(), c.text.size()), 0);
        ASSERT_TRUE(count_moves_past(before));
        std::string buf(c.room, '\0');
        size_t len = 0;
        ASSERT_EQ(mw_clipboard_x_read(x, buf.data(), buf.size(), &len), 1);
        size_t want = std::min(c.text.size(), c.room - 1);
        EXPECT_EQ(len, want);
        EXPECT_EQ(std::string(buf.data(), len), c.text.substr(0, want));
    }
}

TEST_F(ClipboardX, AnOwnerThatNeverAnswersEndsTheReadAtItsLimit) {
    Display *owner = XOpenDisplay(server.display().c_str());
    ASSERT_NE(owner, nullptr);
    Window w = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(owner, XInternAtom(owner, "CLIPBOARD", False), w, CurrentTime);
    XSync(owner, False);
    EXPECT_TRUE(count_moves_past(0));
    char buf[16] = "stale";
    EXPECT_EQ(mw_clipboard_x_read(x, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "");
    // The owner going away is a change too.
    long before = mw_clipboard_x_change_count(x);
    XCloseDisplay(owner);
    EXPECT_TRUE(count_moves_past(before));
}

} // namespace
