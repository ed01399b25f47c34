// The pointer walk's steps on a clock the test sets, and its request files in a temp folder.
#include "receiver/input/input_walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMs = 1000000;

TEST(InputWalk, InitAcceptsOnlyASaneRequest) {
    struct Case {
        const char *name;
        unsigned seconds;
        uint64_t start;
        double x, y, w, h;
        int ok;
    };
    // A step comes every 8 ms, so 30 s make 3750 steps. The last case is refused because its start
    // plus 30 s would pass the largest 64-bit time.
    const Case cases[] = {
        {"30 s over a screen", 30, 0, 0, 0, 1920, 1080, 1},
        {"0 s", 0, 0, 0, 0, 1920, 1080, 0},
        {"601 s", 601, 0, 0, 0, 1920, 1080, 0},
        {"no width", 30, 0, 0, 0, 0, 1080, 0},
        {"a place that is not a number", 30, 0, NAN, 0, 1920, 1080, 0},
        {"an end past 64 bits", 30, UINT64_MAX - 1, 0, 0, 1920, 1080, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Left without values on purpose of the check below: a refused init must itself set the
        // total to 0.
        mw_input_walk w;
        EXPECT_EQ(mw_input_walk_init(&w, k.seconds, k.start, k.x, k.y, k.w, k.h), k.ok);
        EXPECT_EQ(w.total, k.ok ? 3750u : 0u);
    }
}

TEST(InputWalk, StepsFollowThePathAndLateStepsAreSkippedNotReplayed) {
    mw_input_walk w;
    ASSERT_EQ(mw_input_walk_init(&w, 1, 1000 * kMs, 0, 0, 1000, 500), 1);
    mw_input_walk_step s{};
    EXPECT_EQ(mw_input_walk_next(&w, 999 * kMs, &s), 0) << "not yet due";
    ASSERT_EQ(mw_input_walk_next(&w, 1000 * kMs, &s), 1);
    // The walk starts in the middle of the area, at half of 1000 by 500.
    EXPECT_DOUBLE_EQ(s.x, 500);
    EXPECT_DOUBLE_EQ(s.y, 250);
    // The second step is due at 1008 ms.
    EXPECT_EQ(mw_input_walk_next(&w, 1004 * kMs, &s), 0);
    // 40 ms after the second step's due time: that step and the next four are skipped.
    ASSERT_EQ(mw_input_walk_next(&w, 1048 * kMs, &s), 1);
    EXPECT_EQ(s.due_ns, 1048 * kMs);
    // The steps due at 1008, 1016, 1024, 1032 and 1040 ms are passed over, and the one due at 1048
    // is taken.
    EXPECT_EQ(w.skipped, 5u);
    // Done counts skipped steps too: the first step, five skipped and this one.
    EXPECT_EQ(w.done, 7u);
    // 1.5 s into the first leg the walk holds at the first waypoint (0.3, -0.2 of the size).
    ASSERT_EQ(mw_input_walk_next(&w, (1000 + 1600) * kMs, &s), -1) << "a 1 s walk is over";
    mw_input_walk long_walk;
    ASSERT_EQ(mw_input_walk_init(&long_walk, 10, 0, 0, 0, 1000, 500), 1);
    ASSERT_EQ(mw_input_walk_next(&long_walk, 1600 * kMs, &s), 1);
    EXPECT_TRUE(s.hold);
    // The middle plus the waypoint's share of the size: 500 + 0.3 × 1000 = 800, and 250 - 0.2 ×
    // 500 = 150.
    EXPECT_DOUBLE_EQ(s.x, 800);
    EXPECT_DOUBLE_EQ(s.y, 150);
    // The steps before this one were skipped, so the movement covers the whole way from the middle
    // in one go.
    EXPECT_DOUBLE_EQ(s.dx, 300);
    EXPECT_DOUBLE_EQ(s.dy, -100);
    // The end of the walk: the steps not taken count as skipped.
    EXPECT_EQ(mw_input_walk_next(&long_walk, 20000 * kMs, &s), -1);
    EXPECT_EQ(long_walk.done, long_walk.total);
    // Only one step of this walk was really taken, the one at 1600 ms.
    EXPECT_EQ(long_walk.skipped + 1, long_walk.total);
}

// Gives each test its own folder and the path of a request file in it, which is not created yet.
class WalkFiles : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mw-walk-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/input-walk";
    }
    void TearDown() override {
        // Tests may leave folders and links behind, so the whole tree is removed and not just the
        // request file.
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    bool exists(const std::string &p) const {
        struct stat st;
        // lstat looks at the entry itself, so a link counts as present whatever it points to.
        return lstat(p.c_str(), &st) == 0;
    }
    std::string dir, path;
};

TEST_F(WalkFiles, TheRequestIsTakenOnceAndJudgedAfterItIsGone) {
    struct Case {
        const char *name;
        std::string text;
        int rc;
        unsigned seconds;
    };
    const Case cases[] = {
        {"30 and a newline", "30\n", 1, 30},
        {"spaces around", "  7 \t\n", 1, 7},
        {"0", "0", -1, 0},
        {"601", "601", -1, 0},
        {"a number and a letter", "30s", -1, 0},
        {"64 bytes", std::string(64, '1'), -1, 0},
        {"empty", "", -1, 0},
        {"a byte of nothing", std::string(1, '\0') + "", -1, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Binary mode and the string's own length matter here: the single null byte has to reach
        // the file as one byte.
        std::ofstream(path, std::ios::binary) << k.text;
        unsigned seconds = 0;
        // 1 means a valid request was taken, 0 that there was none, -1 that it was removed but not
        // valid, and -2 that the entry is not a regular file.
        EXPECT_EQ(mw_input_walk_take_request(path.c_str(), &seconds), k.rc);
        EXPECT_EQ(seconds, k.seconds);
        // A bad request is removed as well, so it cannot be read again on the next look.
        EXPECT_FALSE(exists(path));
    }
    unsigned seconds = 0;
    EXPECT_EQ(mw_input_walk_take_request(path.c_str(), &seconds), 0) << "absent";
    // Not a regular file: left where it is.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(mw_input_walk_take_request(path.c_str(), &seconds), -2);
    EXPECT_TRUE(exists(path));
    // The link below needs this name, and symlink fails when the name is already in use.
    rmdir(path.c_str());
    // A link is not followed.
    std::ofstream(dir + "/target") << "30";
    ASSERT_EQ(symlink((dir + "/target").c_str(), path.c_str()), 0);
    EXPECT_EQ(mw_input_walk_take_request(path.c_str(), &seconds), -2);
    EXPECT_TRUE(exists(dir + "/target"));
}

TEST_F(WalkFiles, TheStopFileIsConsumed) {
    std::string stop = dir + "/input-walk-stop";
    EXPECT_EQ(mw_input_walk_take_stop(stop.c_str()), 0);
    // An empty file is enough; the stop request needs no text.
    std::ofstream(stop) << "";
    EXPECT_EQ(mw_input_walk_take_stop(stop.c_str()), 1);
    EXPECT_FALSE(exists(stop));
    ASSERT_EQ(mkdir(stop.c_str(), 0700), 0);
    EXPECT_EQ(mw_input_walk_take_stop(stop.c_str()), -2);
}

TEST(InputWalk, OnlyAPersonsInputOrOurOwnKeysAndButtonsEndAWalk) {
    // The first argument is the macOS event type and the second tells whether the event is our
    // own. Only for our own events does the type decide: clicks and modifier changes count, moves
    // and scrolls do not.
    EXPECT_TRUE(mw_input_walk_counts(5, false));   // someone moved the mouse
    EXPECT_FALSE(mw_input_walk_counts(5, true));   // the walk's own move
    EXPECT_TRUE(mw_input_walk_counts(1, true));    // our own click
    EXPECT_TRUE(mw_input_walk_counts(12, true));   // our own modifier change
    EXPECT_FALSE(mw_input_walk_counts(22, true));  // our own scroll
}

} // namespace
