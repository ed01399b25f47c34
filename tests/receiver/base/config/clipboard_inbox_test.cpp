// The clipboard inbox: the tool runs on the inbox's worker, one run at a time, and only the
// newest text waiting is written.
#include "receiver/base/clipboard_inbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A tool that holds each run until the test lets it go, and records what it wrote.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    int open_runs = 0;
    int running = 0, most_at_once = 0;
    std::vector<std::string> written;
};
Gate *g_gate = nullptr;

int gated_tool(const char *text, size_t len) {
    Gate &g = *g_gate;
    std::unique_lock<std::mutex> hold(g.lock);
    g.running++;
    g.most_at_once = std::max(g.most_at_once, g.running);
    g.cv.notify_all();
    g.cv.wait(hold, [&] { return g.open_runs > 0; });
    g.open_runs--;
    g.written.emplace_back(text, len);
    g.running--;
    g.cv.notify_all();
    return 0;
}

template <typename F> bool until(Gate &g, F cond) {
    std::unique_lock<std::mutex> hold(g.lock);
    return g.cv.wait_for(hold, std::chrono::seconds(10), cond);
}

TEST(ClipboardInbox, OneRunAtATimeAndTheNewestTextWins) {
    Gate gate;
    g_gate = &gate;
    mw_clipboard_inbox box;
    EXPECT_FALSE(mw_clipboard_inbox_busy(&box));
    ASSERT_EQ(mw_clipboard_inbox_post(&box, "first", gated_tool), 0);
    ASSERT_TRUE(until(gate, [&] { return gate.running == 1; })) << "the worker took the text";
    // While the tool runs, 300 texts come: posting never waits, and only the last is kept.
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(mw_clipboard_inbox_post(&box, ("text " + std::to_string(i)).c_str(), gated_tool),
                  0);
    EXPECT_TRUE(mw_clipboard_inbox_busy(&box));
    EXPECT_EQ(mw_clipboard_inbox_take_written(&box, nullptr), 0u);
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.open_runs = 2;
    }
    gate.cv.notify_all();
    ASSERT_TRUE(until(gate, [&] { return gate.written.size() == 2 && gate.running == 0; }));
    ASSERT_TRUE(until(gate, [&] { return !mw_clipboard_inbox_busy(&box); }));
    EXPECT_EQ(gate.written, (std::vector<std::string>{"first", "text 299"}));
    EXPECT_EQ(gate.most_at_once, 1);
    std::string last;
    EXPECT_EQ(mw_clipboard_inbox_take_written(&box, &last), 2u);
    EXPECT_EQ(last, "text 299");
    EXPECT_EQ(mw_clipboard_inbox_take_written(&box, &last), 0u);
    EXPECT_EQ(box.replaced, 299u);

    mw_clipboard_inbox_close(&box);
    EXPECT_EQ(mw_clipboard_inbox_post(&box, "after", gated_tool), 1) << "closed";
    g_gate = nullptr;
}

TEST(ClipboardInbox, CloseLetsARunningToolFinishAndDropsTheWaitingText) {
    Gate gate;
    g_gate = &gate;
    auto box = std::make_unique<mw_clipboard_inbox>();
    ASSERT_EQ(mw_clipboard_inbox_post(box.get(), "running", gated_tool), 0);
    ASSERT_TRUE(until(gate, [&] { return gate.running == 1; }));
    ASSERT_EQ(mw_clipboard_inbox_post(box.get(), "waiting", gated_tool), 0);
    // The run is let go only once the close has begun (the box lives until its worker ends).
    mw_clipboard_inbox *raw = box.get();
    std::thread opener([&gate, raw] {
        for (;;) {
            std::lock_guard<std::mutex> hold(raw->lock);
            if (raw->closed) break;
        }
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.open_runs = 5;
        gate.cv.notify_all();
    });
    box.reset(); // closes and joins
    opener.join();
    EXPECT_EQ(gate.written, (std::vector<std::string>{"running"}));
    g_gate = nullptr;
}

} // namespace
