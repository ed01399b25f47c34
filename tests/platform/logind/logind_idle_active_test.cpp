// The modelled login manager's idle blockers and session Active notices: only another
// program's "idle" block inhibitor counts, and a switch on the seat tells the session left and
// the session made active.
#include "platform/logind/logind.h"
#include "tests/platform/logind/active_seen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

using logindtest::ActiveSeen;

// Everything but the id stays zero; an id too long for its field would be cut and still
// terminated.
mw_logind_session named(const char *id) {
    mw_logind_session s{};
    snprintf(s.id, sizeof s.id, "%s", id);
    return s;
}

// The members are initialised in the order declared, so the model exists before its handle is
// asked for. The handle belongs to the model and is not closed on its own.
struct ModelRig : testing::Test {
    mw_logind_model *m = mw_logind_model_create(nullptr);
    mw_logind *l = mw_logind_model_handle(m);
    void SetUp() override {
        mw_logind_model_put_session(m, "seat0", named("c1"), true);
        mw_logind_model_put_session(m, "seat0", named("c2"), false);
    }
    void TearDown() override { mw_logind_model_destroy(m); }
};

TEST_F(ModelRig, OnlyAnotherProgramsIdleBlockCounts) {
    EXPECT_EQ(mw_logind_idle_blocked(l), 0);
    // Made through the handle, this inhibitor counts as ours; those made through the model's
    // foreign call stand for other programs.
    int own = mw_logind_inhibit(l, "idle", "CorVex", "rest", "block");
    ASSERT_GE(own, 0);
    EXPECT_EQ(mw_logind_idle_blocked(l), 0) << "our own blocker";
    int delay = mw_logind_model_foreign_inhibit(m, "idle", "delay");
    int sleep = mw_logind_model_foreign_inhibit(m, "sleep", "block");
    EXPECT_EQ(mw_logind_idle_blocked(l), 0) << "a delay, and a sleep block";
    int both = mw_logind_model_foreign_inhibit(m, "sleep:idle", "block");
    EXPECT_EQ(mw_logind_idle_blocked(l), 1);
    mw_logind_model_foreign_release(m, both);
    EXPECT_EQ(mw_logind_idle_blocked(l), 0) << "released";
    // A failed query comes back as the error itself, so it cannot be mistaken for 0, "not
    // blocked".
    mw_logind_model_fail_inhibit(m, -EIO);
    EXPECT_EQ(mw_logind_idle_blocked(l), -EIO);
    mw_logind_model_foreign_release(m, delay);
    mw_logind_model_foreign_release(m, sleep);
    // Held until here so that our own blocker was present at every check above.
    close(own);
}

TEST_F(ModelRig, ASwitchTellsTheSessionLeftAndTheOneMadeActive) {
    ActiveSeen mine, other;
    // With c1 active on the seat, "auto" follows c1: it is told false when c2 takes over.
    int a = mw_logind_watch_active(l, "auto", ActiveSeen::fn, &mine);
    int b = mw_logind_watch_active(l, "c2", ActiveSeen::fn, &other);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_LT(mw_logind_watch_active(l, "c9", ActiveSeen::fn, &other), 0);
    mw_logind_model_activate(m, "seat0", "c2");
    // The model delivers notices before the activating call returns, so there is nothing to wait
    // for. taken() also empties the list, so each check sees only what came since the last one.
    EXPECT_EQ(mine.taken(), std::vector<bool>{false});
    EXPECT_EQ(other.taken(), std::vector<bool>{true});
    mw_logind_model_activate(m, "seat0", "c2");
    EXPECT_TRUE(mine.taken().empty()) << "no change, no notice";
    // Putting a session that already exists as active works as a switch too, so c2 is told it was
    // left.
    mw_logind_model_put_session(m, "seat0", named("c1"), true);
    EXPECT_EQ(mine.taken(), std::vector<bool>{true});
    EXPECT_EQ(other.taken(), std::vector<bool>{false});
    mw_logind_unwatch_active(l, a);
    mw_logind_model_activate(m, "seat0", "c2");
    EXPECT_TRUE(mine.taken().empty()) << "unwatched";
    mw_logind_unwatch_active(l, b);
}

TEST(LogindHandles, NoHandleIsNotConnected) {
    EXPECT_EQ(mw_logind_idle_blocked(nullptr), -ENOTCONN);
    EXPECT_EQ(mw_logind_watch_active(nullptr, "auto", ActiveSeen::fn, nullptr), -ENOTCONN);
    // There is no result to check here; the call only has to return when given no handle.
    mw_logind_unwatch_active(nullptr, 1);
}

} // namespace
