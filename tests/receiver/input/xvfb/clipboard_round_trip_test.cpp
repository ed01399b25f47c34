#include "receiver/input/clipboard_watch.h"

#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The Mac's text written with the clipboard tool comes back through the watcher on the X
// selection: the tool keeps owning it, the change count moves, and marking it seen keeps it
// from travelling back.
TEST(ClipboardRoundTrip, TextWrittenWithTheToolIsReadBackOnX) {
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed";
    mwtest::XvfbServer server;
    if (!server.start(64, 64)) GTEST_SKIP() << server.error();
    // The provider opens $DISPLAY at its first use, and the tool runs on it.
    setenv("DISPLAY", server.display().c_str(), 1);
    const mw_pasteboard_ops *p = mw_pasteboard_ops_get();
    ASSERT_GE(p->change_count(p->ctx), 0) << "the X selection could not be watched";

    mw_clipboard_watch w;
    char buf[256];
    EXPECT_EQ(mw_clipboard_take_local_change(&w, p, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "") << "no owner yet";

    const std::string text = "caf\xC3\xA9 \"round\"\ttrip";
    ASSERT_EQ(mw_pasteboard_write_text(text.c_str()), 0);
    int got = 0;
    for (int i = 0; i < 300 && got != 1; i++) {
        got = mw_clipboard_take_local_change(&w, p, buf, sizeof buf);
        if (got != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(got, 1);
    EXPECT_EQ(std::string(buf), text);
    EXPECT_EQ(w.reads, 2u);

    ASSERT_EQ(mw_pasteboard_write_text("the Mac's"), 0);
    // The tool's ownership shows as a change on the connection once the server told us.
    long before = w.seen;
    for (int i = 0; i < 300 && p->change_count(p->ctx) == before; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mw_clipboard_mark_seen(&w, p);
    EXPECT_EQ(mw_clipboard_take_local_change(&w, p, buf, sizeof buf), 0);
    EXPECT_EQ(w.reads, 2u);
}

} // namespace
