// The move hold on its six operations, on a virtual clock: when the screen is held and given
// back, what is logged, and the switch that turns it off.
#include "receiver/display/monitor/move_hold.h"

#include "platform/defaults/defaults_api.h"
#include "receiver/base/receiver_domain.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The system as the hold sees it: a clock moved by the test, checks due at set times, and
// every reservation and fade noted as a line.
struct System {
    // An arbitrary start; the times below count from it, so a check 4.05 s after a take at the
    // start falls due at 104.05.
    double now = 100.0;
    std::vector<double> due; // scheduled checks
    std::vector<std::string> calls;
    int enabled = 1;
    bool refuse_reserve = false, refuse_fade = false;

    // Moves the clock to t, running each check that falls due on the way at its time.
    void run_until(double t) {
        // The earliest check is looked up afresh on each round, because a check may schedule
        // another one through the ops while the clock moves.
        for (;;) {
            auto next = std::min_element(due.begin(), due.end());
            // The tiny tolerance lets a check count as due when sums such as 100.0 + 4.55 differ
            // from the wanted time only by rounding.
            if (next == due.end() || *next > t + 1e-9) break;
            // A check that was already overdue runs at the present time; the clock never steps
            // back for it.
            now = std::max(now, *next);
            // Taken off the list before the check runs: a check that schedules another grows the
            // vector, which would leave this iterator dangling.
            due.erase(next);
            mw_move_hold_check();
        }
        now = t;
    }
};
// The ops are plain function pointers and can capture nothing, so they reach the running test's
// system through this pointer. They don't test it for null.
System *g_sys = nullptr;

// Formats that use only the number leave the colour over, and printf ignores surplus arguments.
std::string format(const char *fmt, double a, uint32_t b = 0) {
    char buf[96];
    snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// Filled by position, so the order must stay that of the struct: reserve, fade, release, clock,
// switch, schedule. Every lambda ignores its first pointer and uses g_sys instead.
const mw_move_hold_ops kOps = {
    [](void *, double seconds, uint64_t *token) {
        g_sys->calls.push_back(format("reserve %.1f", seconds));
        // The attempt is noted before it is refused, so a test can see that it was made; the token
        // stays unwritten.
        if (g_sys->refuse_reserve) return 0;
        *token = 7;
        return 1;
    },
    [](void *, uint64_t token, int to_solid, uint32_t colour, double seconds) {
        // 7 is the one token handed out. A wrong one adds a line, which breaks the tests'
        // comparison of the calls.
        if (token != 7) g_sys->calls.push_back("fade with a wrong token");
        if (to_solid)
            g_sys->calls.push_back(format("solid %.2f #%06X", seconds, colour));
        else
            g_sys->calls.push_back(format("back %.2f", seconds));
        // Only the fade to the solid colour can be refused; the fade back succeeds even with
        // refuse_fade set.
        return g_sys->refuse_fade && to_solid ? 0 : 1;
    },
    [](void *, uint64_t) { g_sys->calls.push_back("release"); },
    [](void *) { return g_sys->now; },
    [](void *) { return g_sys->enabled; },
    [](void *, double seconds) { g_sys->due.push_back(g_sys->now + seconds); },
    nullptr,
};

class MoveHold : public ::testing::Test {
  protected:
    void SetUp() override {
        // The hold's state outlives a single test, so each one starts from a reset and then
        // installs the ops, once g_sys points at its own system.
        mw_move_hold_reset();
        g_sys = &sys;
        mw_move_hold_use(&kOps);
    }
    void TearDown() override {
        // Reset while g_sys is still set, since any op called after it is cleared would go through
        // a null pointer.
        mw_move_hold_reset();
        g_sys = nullptr;
    }
    System sys;
};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(MoveHold, HeldInTheColourUntilTheCheckAfterFourSeconds) {
    mwtest::StderrCapture err;
    // The colour comes with a top byte of FF. The ops print it with %06X, which would show eight
    // digits, so the expected #0E0B08 also proves that the top byte is dropped.
    ASSERT_EQ(mw_move_hold_take(0xFF0E0B08u, "macOS moves the window into its Space"), 1);
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"reserve 6.0", "solid 0.00 #0E0B08"}));
    ASSERT_EQ(sys.due.size(), 1u);
    // The deadline is 4.0 s after the take and the check comes 0.05 s later: 100 + 4.0 + 0.05.
    // That is why the log below names both 4.0 s and 4050 ms.
    EXPECT_NEAR(sys.due[0], 104.05, 1e-9);

    sys.run_until(104.04);
    EXPECT_EQ(mw_move_hold_holding(), 1);
    sys.run_until(104.05);
    EXPECT_EQ(mw_move_hold_holding(), 0);
    EXPECT_EQ(sys.calls.back(), "release");
    // The fade back has to come before the release, as it needs the token of a reservation that is
    // still held.
    EXPECT_EQ(sys.calls[sys.calls.size() - 2], "back 0.20");
    const std::string log = err.finish();
    EXPECT_NE(log.find("[disp] move hold: the display is held in #0E0B08 while macOS moves the "
                       "window into its Space\n"),
              std::string::npos);
    EXPECT_NE(log.find("[disp] move hold: nothing gave the display back in 4.0 s: given back now "
                       "(the iMac is never left dark)\n"),
              std::string::npos);
    EXPECT_NE(log.find("[disp] move hold: the display is given back after 4050 ms (its longest "
                       "time is over)\n"),
              std::string::npos);
}

// Each take asks for 4 s more, capped at 5.5 s after the first, and the check adds 0.05 s. A
// second take at 1.0 gives 5.05; one at 3.0 would give 7.05 but is cut to 5.55. The cap stays
// below the 6 s reserved, so the hold ends before its reservation does.
TEST_F(MoveHold, AnotherMoveExtendsTheDeadlineButNeverPastFiveAndAHalfSeconds) {
    struct Case {
        double again;   // seconds after the start, a second take
        double back_at; // seconds after the start, the give-back
    };
    const Case cases[] = {{0.5, 4.55}, {1.0, 5.05}, {1.5, 5.55}, {3.0, 5.55}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.again);
        mw_move_hold_reset();
        mw_move_hold_use(&kOps);
        // Replaced in place, so g_sys stays valid, and after the reset, so nothing the reset may
        // note or schedule reaches the next case.
        sys = System{};
        const double start = sys.now;
        ASSERT_EQ(mw_move_hold_take(0x141010u, nullptr), 1);
        sys.run_until(start + c.again);
        ASSERT_EQ(mw_move_hold_take(0x141010u, nullptr), 1);
        EXPECT_EQ(sys.calls.size(), 2u) << "a held screen is not reserved again";
        // Looking 1 ms before and then exactly at the time pins the give-back. The check left from
        // the first take, due at 4.05, has run by then in the later cases and must not have ended
        // the hold.
        sys.run_until(start + c.back_at - 0.001);
        EXPECT_EQ(mw_move_hold_holding(), 1);
        sys.run_until(start + c.back_at);
        EXPECT_EQ(mw_move_hold_holding(), 0);
    }
}

TEST_F(MoveHold, SwitchedOffItSaysSoOncePerMoveAndNeverHolds) {
    sys.enabled = 0;
    mwtest::StderrCapture err;
    for (int move = 0; move < 2; ++move) {
        EXPECT_EQ(mw_move_hold_take(0x0E0B08u, nullptr), 0);
        sys.run_until(sys.now + 5.0);
    }
    // gtest evaluates the streamed message only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(sys.calls.empty()) << sys.calls.front();
    EXPECT_EQ(count(err.finish(), "[disp] move hold: switched off (MW_RECEIVER_MOVE_HOLD=0 or the "
                                  "moveHold default): macOS's move goes on under the cover "
                                  "alone\n"),
              2u);
}

TEST_F(MoveHold, RefusedReservationOrFadeLeavesTheMoveToTheCover) {
    {
        sys.refuse_reserve = true;
        mwtest::StderrCapture err;
        EXPECT_EQ(mw_move_hold_take(0x0E0B08u, nullptr), 0);
        EXPECT_NE(err.finish().find("macOS gave no display fade: its move goes on under the "
                                    "cover alone"),
                  std::string::npos);
        // The exact list shows that a refused reservation is followed by neither a fade nor a
        // release.
        EXPECT_EQ(sys.calls, std::vector<std::string>{"reserve 6.0"});
    }
    {
        sys = System{};
        sys.refuse_fade = true;
        mwtest::StderrCapture err;
        EXPECT_EQ(mw_move_hold_take(0x0E0B08u, nullptr), 0);
        EXPECT_NE(err.finish().find("macOS refused the display fade: its move goes on under the "
                                    "cover alone"),
                  std::string::npos);
        // Here the reservation was granted before the fade failed, so it has to be handed back.
        EXPECT_EQ(sys.calls.back(), "release");
    }
    EXPECT_EQ(mw_move_hold_holding(), 0);
    sys.calls.clear();
    mw_move_hold_give_back(nullptr, 0);
    EXPECT_TRUE(sys.calls.empty()) << "nothing to give back";
}

// A non-empty variable decides alone: "0" and "0x" turn the switch off, "1" and "no" turn it on.
// An unset or empty one leaves it to the stored default, where any number but 0 is on. With
// neither, the hold is on and the notes are off.
TEST(MoveHoldSwitches, EnvironmentFirstThenTheDefaults) {
    mwtest::TempHome home;
    struct Case {
        const char *env; // null: unset
        int stored;      // -1: no default stored
        int hold, notes;
    };
    const Case cases[] = {
        {nullptr, -1, 1, 0}, {"", -1, 1, 0},  {"0", -1, 0, 0}, {"1", -1, 1, 1},
        {"no", 1, 1, 1},     {"0x", 1, 0, 0}, {"", 0, 0, 0},   {nullptr, 0, 0, 0},
        {nullptr, 5, 1, 1},  {"", 2, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " " + std::to_string(c.stored));
        mwtest::ScopedEnv hold("MW_RECEIVER_MOVE_HOLD",
                               c.env ? std::optional<std::string>(c.env) : std::nullopt);
        mwtest::ScopedEnv notes("MW_RECEIVER_MOVE_NOTES",
                                c.env ? std::optional<std::string>(c.env) : std::nullopt);
        // Removed rather than left alone, so that a row doesn't depend on what an earlier one
        // stored.
        if (c.stored < 0) {
            mw_defaults_remove(MW_RECEIVER_DOMAIN, "moveHold");
            mw_defaults_remove(MW_RECEIVER_DOMAIN, "moveNotes");
        } else {
            ASSERT_EQ(mw_defaults_write_int(MW_RECEIVER_DOMAIN, "moveHold", c.stored), 0);
            ASSERT_EQ(mw_defaults_write_int(MW_RECEIVER_DOMAIN, "moveNotes", c.stored), 0);
        }
        EXPECT_EQ(mw_move_hold_enabled(), c.hold);
        EXPECT_EQ(mw_move_notes_enabled(), c.notes);
    }
}

} // namespace
