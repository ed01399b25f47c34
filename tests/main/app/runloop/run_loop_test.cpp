// The run loop wakes for work posted from another thread and ends on a quit signal, knowing who
// sent it.
#include "main/app/run_loop.h"

#include "platform/dispatch/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/offscreen_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvex {
namespace {

TEST(RunLoop, WorkPostedFromAnotherThreadWakesAWaitingPass) {
    mw_main_queue *queue = mw_main_queue_create(nullptr);
    ASSERT_NE(queue, nullptr);
    {
        RunLoopSources s;
        s.queue = queue;
        RunLoop loop(s);
        std::atomic<bool> ran{false};
        std::thread poster([&] { mw_main_queue_async(queue, [&] { ran = true; }); });
        // A pass may wait a minute: the post ends its wait (or ran before it), and the work is
        // there to run.
        loop.pass(60000);
        poster.join();
        mw_main_queue_run(queue);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(loop.quitting());
    }
    mw_main_queue_destroy(queue);
}

// A timer further away than an int's milliseconds bounds nothing: the pass waits its own limit
// instead of spinning.
TEST(RunLoop, ATimerWeeksAwayLeavesThePassItsWait) {
    mw::ui::OffscreenWindowServer server;
    mw::ui::Application app(server);
    app.addTimer(30.0 * 24 * 3600, 0, [] {});
    RunLoopSources s;
    s.application = &app;
    RunLoop loop(s);
    const auto start = std::chrono::steady_clock::now();
    loop.pass(300);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST(RunLoop, AQuitSignalEndsItWithItsSender) {
    blockQuitSignals();
    RunLoop loop(RunLoopSources{});
    raise(SIGTERM);
    for (int i = 0; i < 3 && !loop.quitting(); ++i)
        loop.pass(60000);
    EXPECT_TRUE(loop.quitting());
    EXPECT_EQ(loop.quitSender(), getpid());
    loop.run(); // returns at once
}

// With no descriptor left for the signalfd nothing would ever read the blocked quit signals: they
// must still end the process rather than leave it deaf to SIGTERM.
TEST(RunLoop, WithoutASignalfdAQuitSignalStillEndsTheProcess) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        blockQuitSignals();
        rlimit few{64, 64};
        setrlimit(RLIMIT_NOFILE, &few);
        while (dup(0) >= 0) {
        }
        RunLoop loop(RunLoopSources{});
        raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

} // namespace
} // namespace corvex
