// The native-black probe launcher with real children: the status comes back once, on the loop,
// after the launch returned; a signal reports its number; the watchdog ends a child that runs
// too long and leaves an ended one alone.
#include "main/probes/probe_launcher.h"

#include "tests/main/probes/stub_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

namespace corvex {
namespace {

using probetest::StubFolder;
using probetest::turnUntil;

struct MainQueueDeleter {
    void operator()(mw_main_queue *q) const { mw_main_queue_destroy(q); }
};

struct Rig {
    StubFolder folder;
    std::unique_ptr<mw_main_queue, MainQueueDeleter> queue{mw_main_queue_create(nullptr)};
    ChildProcesses children;
    NativeBlackProbe::After after = [this](double seconds, std::function<void()> work) {
        mw_main_queue_after(queue.get(), static_cast<int64_t>(seconds * 1e9), std::move(work));
    };
    std::vector<int32_t> statuses;
    bool launchReturned = false;
    bool completedBeforeReturn = false;

    std::shared_ptr<ChildProcess> launch(const std::string &program, double watchdog = 40) {
        launchReturned = false;
        auto child = NativeBlackProbe::launch(
            1234, program,
            [this](int32_t status) {
                completedBeforeReturn = completedBeforeReturn || !launchReturned;
                statuses.push_back(status);
            },
            children, after, watchdog);
        launchReturned = true;
        return child;
    }
    bool ended(size_t n = 1) {
        return turnUntil(queue.get(), children, [&] { return statuses.size() >= n; });
    }
};

TEST(ProbeLauncher, ReportsHowTheChildEnded) {
    struct Case {
        const char *body;
        int32_t status;
    };
    const Case cases[] = {
        {"exit 4", 4}, {"exit 0", 0}, {"kill -KILL $$", SIGKILL}, // a signal reports its number
    };
    for (const Case &c : cases) {
        Rig r;
        auto child = r.launch(r.folder.script("probe", c.body));
        ASSERT_TRUE(child) << c.body;
        EXPECT_TRUE(r.statuses.empty());
        ASSERT_TRUE(r.ended()) << c.body;
        EXPECT_EQ(r.statuses, std::vector<int32_t>{c.status}) << c.body;
        EXPECT_FALSE(r.completedBeforeReturn);
        EXPECT_FALSE(child->isRunning());
        // Nothing more comes, however long the loop turns.
        r.children.service();
        mw_main_queue_run(r.queue.get());
        EXPECT_EQ(r.statuses.size(), 1u);
    }
}

TEST(ProbeLauncher, GivesTheChildItsArguments) {
    Rig r;
    const std::string out = (r.folder.path() / "args").string();
    auto child = r.launch(r.folder.script("probe", "printf '%s|' \"$@\" > '" + out + "'"));
    ASSERT_TRUE(child);
    ASSERT_TRUE(r.ended());
    EXPECT_EQ(probetest::slurp(out), "--native-black-probe|--parent|1234|");
}

TEST(ProbeLauncher, TheWatchdogEndsAChildThatRunsTooLong) {
    Rig r;
    auto child = r.launch(r.folder.script("probe", "exec sleep 600"), 0.2);
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    ASSERT_TRUE(r.ended());
    EXPECT_EQ(r.statuses, std::vector<int32_t>{SIGTERM});
    EXPECT_FALSE(r.completedBeforeReturn);
    EXPECT_NE(kill(pid, 0), 0); // reaped: gone
    // The late SIGKILL step finds it reaped and signals nothing.
    turnUntil(r.queue.get(), r.children, [&] { return mw_main_queue_pending(r.queue.get()) == 0; });
    EXPECT_EQ(r.statuses.size(), 1u);
}

TEST(ProbeLauncher, TheWatchdogLeavesAnEndedChildAlone) {
    Rig r;
    auto child = r.launch(r.folder.script("probe", "exit 5"), 0.3);
    // Reaped before the loop runs the watchdog, however slow the machine.
    ASSERT_TRUE(turnUntil(nullptr, r.children, [&] { return !r.statuses.empty(); }));
    // The watchdog comes due after the child was reaped: it signals nothing.
    ASSERT_TRUE(turnUntil(r.queue.get(), r.children,
                          [&] { return mw_main_queue_pending(r.queue.get()) == 0; }));
    EXPECT_EQ(r.statuses, std::vector<int32_t>{5});
    EXPECT_FALSE(child->signal(SIGTERM));
}

TEST(ProbeLauncher, NothingStartsWithoutAProgram) {
    Rig r;
    EXPECT_FALSE(r.launch(""));
    EXPECT_FALSE(NativeBlackProbe::launch(
        1, std::nullopt, [](int32_t) {}, r.children, r.after));
    EXPECT_FALSE(r.launch((r.folder.path() / "missing").string()));
    r.children.service();
    mw_main_queue_run(r.queue.get());
    EXPECT_TRUE(r.statuses.empty());
    EXPECT_EQ(r.children.running(), 0u);
}

TEST(ProbeLauncher, TheProgramIsThisOne) {
    std::optional<std::string> exe = NativeBlackProbe::executableURL();
    ASSERT_TRUE(exe);
    EXPECT_EQ(*exe, "/proc/self/exe");
}

} // namespace
} // namespace corvex
