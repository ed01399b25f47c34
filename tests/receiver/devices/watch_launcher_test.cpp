/*
 * Checks the launcher that opens a video service's home page, or starts the default browser and
 * offers a choice when the request names no service. A test arms a request with a token and a
 * service number, opens it, and then runs the main loop's passes by hand, because the result is
 * reported from queued work and not from the open call. Rig plays the workspace, the loop, the
 * receiver of reports and the chooser, and records what the launcher asks of each. Cancelling or
 * arming again ends the current cycle, and answers that belong to an ended cycle must have no
 * effect.
 */
#include "receiver/devices/watch_launcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A workspace that keeps every call as a line, and a launcher whose enqueued work waits until
// the test runs the loop's pass.
struct Rig {
    std::vector<std::string> calls;
    std::vector<int> reports;
    // The number handed over with each showing. A test gives it back to mw_watch_launcher_choose,
    // which uses it to tell a current answer from a late one.
    std::vector<uint64_t> chooser_shown;
    int dismissed = 0;
    // The answers of the fake workspace: opens is the result for a URL and for an app alike.
    bool has_browser = true, opens = true;
    // A single slot: work queued before the previous work has run replaces it.
    void (*queued)(void *) = nullptr;
    void *queued_arg = nullptr;
    mw_workspace_ops ws{};
    mw_watch_launcher l;

    Rig() {
        // The callbacks and the launcher hold pointers into this object, so a Rig must stay where
        // it was built and not be copied or moved.
        ws.ctx = this;
        ws.open_url = [](void *c, const char *url) {
            Rig *r = static_cast<Rig *>(c);
            r->calls.push_back(std::string("open ") + url);
            return r->opens;
        };
        ws.default_browser = [](void *c, char *id, size_t size) {
            Rig *r = static_cast<Rig *>(c);
            if (!r->has_browser) return false;
            snprintf(id, size, "browser.desktop");
            return true;
        };
        ws.start_app = [](void *c, const char *id) {
            Rig *r = static_cast<Rig *>(c);
            r->calls.push_back(std::string("start ") + id);
            return r->opens;
        };
        mw_watch_launcher_ops ops;
        ops.ctx = this;
        ops.report = [](void *c, int result) { static_cast<Rig *>(c)->reports.push_back(result); };
        ops.enqueue = [](void *c, void (*fn)(void *), void *arg) {
            Rig *r = static_cast<Rig *>(c);
            r->queued = fn;
            r->queued_arg = arg;
        };
        ops.chooser_show = [](void *c, uint64_t g) {
            static_cast<Rig *>(c)->chooser_shown.push_back(g);
        };
        ops.chooser_dismiss = [](void *c) { static_cast<Rig *>(c)->dismissed++; };
        mw_watch_launcher_init(&l, &ops, &ws);
    }
    ~Rig() { mw_watch_launcher_destroy(&l); }
    // The main loop's next pass.
    void pass() {
        auto fn = queued;
        // The slot is emptied before the call, so work that fn queues stays for the next pass. A
        // pass with nothing queued does nothing.
        queued = nullptr;
        if (fn) fn(queued_arg);
    }
};

TEST(WatchLauncher, ANamedServiceOpensItsHomePageAndReportsWithoutAChooser) {
    Rig r;
    // Token 7, service 2. The token identifies the request, and service 0 means none was named.
    ASSERT_TRUE(mw_watch_launcher_arm(&r.l, 7, 2));
    mw_watch_launcher_open(&r.l);
    mw_watch_launcher_open(&r.l); // opening happens once per request
    EXPECT_TRUE(r.reports.empty()) << "the result waits for the loop";
    r.pass();
    EXPECT_EQ(r.calls, std::vector<std::string>{"open https://www.disneyplus.com/"});
    EXPECT_EQ(r.reports, std::vector<int>{MW_WATCH_OPENED});
    EXPECT_TRUE(r.chooser_shown.empty());
}

TEST(WatchLauncher, NoServiceStartsTheBrowserThenTheChoiceOpensIt) {
    Rig r;
    ASSERT_TRUE(mw_watch_launcher_arm(&r.l, 1, 0));
    mw_watch_launcher_open(&r.l);
    r.pass();
    EXPECT_EQ(r.calls, std::vector<std::string>{"start browser.desktop"});
    // Starting the browser already counts as opened, and the chooser appears in the same pass. The
    // choice later adds a second report of its own.
    EXPECT_EQ(r.reports, std::vector<int>{MW_WATCH_OPENED});
    ASSERT_EQ(r.chooser_shown.size(), 1u);
    // The third button.
    mw_watch_launcher_choose(&r.l, r.chooser_shown[0], 3);
    // The choice takes two passes to settle. After the first one the launcher must not have
    // dismissed the chooser.
    r.pass();
    EXPECT_EQ(r.dismissed, 0) << "the chooser closed itself";
    r.pass();
    EXPECT_EQ(r.calls.back(), "open https://www.primevideo.com/");
    EXPECT_EQ(r.reports, (std::vector<int>{MW_WATCH_OPENED, MW_WATCH_OPENED}));
    EXPECT_EQ(r.chooser_shown.size(), 1u);
}

TEST(WatchLauncher, EscapeOnTheChooserCancelsWithNothingReported) {
    Rig r;
    ASSERT_TRUE(mw_watch_launcher_arm(&r.l, 1, 0));
    mw_watch_launcher_open(&r.l);
    r.pass();
    ASSERT_EQ(r.chooser_shown.size(), 1u);
    // Button 0 stands for Escape. The one report and the one call counted below come from starting
    // the browser, so the cancel has added nothing.
    mw_watch_launcher_choose(&r.l, r.chooser_shown[0], 0);
    r.pass();
    r.pass();
    EXPECT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.calls.size(), 1u);
    EXPECT_FALSE(r.l.ready);
    // A late answer of the cycle that ended is dropped.
    mw_watch_launcher_choose(&r.l, r.chooser_shown[0], 1);
    r.pass();
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST(WatchLauncher, ATokenOpensOnceAndServicesStopAtFour) {
    Rig r;
    // Services run from 0 to 4, so 5 is refused. The refusal does not use up token 1, which is
    // accepted on the next line.
    EXPECT_FALSE(mw_watch_launcher_arm(&r.l, 1, 5));
    ASSERT_TRUE(mw_watch_launcher_arm(&r.l, 1, 1));
    mw_watch_launcher_open(&r.l);
    r.pass();
    mw_watch_launcher_cancel(&r.l); // the exchange ends
    // Token 1 has been used, and ending its exchange does not free it. A new token works, here
    // with 4, the highest service.
    EXPECT_FALSE(mw_watch_launcher_arm(&r.l, 1, 1));
    EXPECT_TRUE(mw_watch_launcher_arm(&r.l, 2, 4));
}

TEST(WatchLauncher, ACompletionAfterACancelIsIgnored) {
    Rig r;
    ASSERT_TRUE(mw_watch_launcher_arm(&r.l, 1, 0));
    mw_watch_launcher_open(&r.l);
    // The queued work cannot be taken back, so it still runs in the pass below and has to notice
    // by itself that its request is gone.
    mw_watch_launcher_cancel(&r.l);
    r.pass();
    EXPECT_TRUE(r.reports.empty());
    EXPECT_TRUE(r.chooser_shown.empty());
    // Also when a new request was accepted meanwhile.
    ASSERT_TRUE(mw_watch_launcher_arm(&r.l, 2, 1));
    mw_watch_launcher_open(&r.l);
    mw_watch_launcher_cancel(&r.l);
    // The work queued for token 2 now runs while token 3 is armed. Checking merely that some
    // request is armed would report the old result as the new one's.
    ASSERT_TRUE(mw_watch_launcher_arm(&r.l, 3, 0));
    r.pass();
    EXPECT_TRUE(r.reports.empty());
}

TEST(WatchLauncher, FailuresReportWhichOne) {
    struct Case {
        bool has_browser, opens;
        uint32_t service;
        std::vector<int> want;
        size_t calls;
    } cases[] = {
        {false, true, 1, {MW_WATCH_NO_BROWSER}, 0},
        {false, true, 0, {MW_WATCH_NO_BROWSER}, 0},
        {true, false, 1, {MW_WATCH_OPEN_FAILED}, 1},
        {true, false, 0, {MW_WATCH_OPEN_FAILED}, 1},
    };
    for (const Case &c : cases) {
        Rig r;
        r.has_browser = c.has_browser;
        r.opens = c.opens;
        ASSERT_TRUE(mw_watch_launcher_arm(&r.l, 9, c.service));
        mw_watch_launcher_open(&r.l);
        r.pass();
        EXPECT_EQ(r.reports, c.want) << c.service;
        EXPECT_EQ(r.calls.size(), c.calls);
        EXPECT_TRUE(r.chooser_shown.empty()) << "a browser that did not open offers no choice";
    }
}

TEST(WatchLauncher, ANewRequestClosesTheOpenChooser) {
    Rig r;
    ASSERT_TRUE(mw_watch_launcher_arm(&r.l, 1, 0));
    mw_watch_launcher_open(&r.l);
    r.pass();
    ASSERT_TRUE(r.l.choosing);
    // The dismissal happens inside arm, without a pass, so the old chooser cannot stay up over the
    // new request.
    ASSERT_TRUE(mw_watch_launcher_arm(&r.l, 2, 1));
    EXPECT_EQ(r.dismissed, 1);
    EXPECT_FALSE(r.l.choosing);
}

} // namespace
