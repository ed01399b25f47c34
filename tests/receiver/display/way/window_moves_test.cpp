// The window's move notes on a virtual clock: the hold taken in the cover's colour when a move
// begins, given back 250 ms after it ends unless another move came, the cover told it stands
// alone meanwhile, and the move notes switch.
#include "platform/defaults/defaults_api.h"
#include "receiver/display/monitor/move_hold.h"
#include "receiver/display/way/way_ops.h"
#include "receiver/display/way/window_moves.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps the last colour apart from the text, so the expected call lists need not mention it.
struct Hold {
    std::vector<std::string> calls;
    uint32_t colour = 0;
    static Hold *of(void *c) { return static_cast<Hold *>(c); }
    mw_way_hold_ops ops() {
        mw_way_hold_ops o{};
        o.take = [](void *c, uint32_t colour, const char *text) {
            of(c)->colour = colour;
            of(c)->calls.push_back(std::string("take: ") + text);
            return 1;
        };
        o.give_back = [](void *c, const char *reason, double seconds) {
            char line[128];
            // Two decimals are enough to compare the duration as text and keep floating-point
            // digits out of the expected strings.
            snprintf(line, sizeof line, "give back: %s over %.2f s", reason, seconds);
            of(c)->calls.push_back(line);
        };
        o.ctx = this;
        return o;
    }
};

class WayWindowMoves : public ::testing::Test {
  protected:
    // Time stands still unless a test advances it. The queue is given the address of source_,
    // which is why the clock source is a member and not a local of SetUp.
    void SetUp() override {
        clock_ = mw_vclock_create(5 * MW_NS_PER_SEC);
        source_ = mw_vclock_source(clock_);
        queue_ = mw_main_queue_create(&source_);
        mw_light_window_ops w{};
        w.screen_of = [](void *, const void *, mw_light_rect *frame, double *scale) {
            *frame = {0, 0, 32, 18};
            *scale = 1;
            return true;
        };
        w.make = [](void *, mw_light_rect) { return true; };
        mw_light_backdrop_init(&cover_, &w, queue_);
        const mw_way_hold_ops h = hold_.ops();
        mw_window_moves_init(&moves_, &cover_, queue_, &h);
        // The window is only an identity here, so the address of an int will do. The last argument
        // is the full-screen state to start from.
        mw_window_watch_moves(&moves_, &token_, 0);
    }
    // The queue goes before the clock it reads its time from.
    void TearDown() override {
        mw_main_queue_destroy(queue_);
        mw_vclock_destroy(clock_);
    }
    // The clock jumps the whole distance first, then one run carries out whatever has come due.
    // Steps due at different moments within one jump therefore all see the same, final time.
    void advance_ms(int64_t ms) {
        mw_vclock_advance(clock_, ms * MW_NS_PER_MS);
        mw_main_queue_run(queue_);
    }

    mw_vclock *clock_ = nullptr;
    mw_clock source_{};
    mw_main_queue *queue_ = nullptr;
    mw_light_backdrop cover_{};
    mwtest::ScopedEnv notes_{"MW_RECEIVER_MOVE_NOTES", "0"};
    Hold hold_;
    mw_window_moves moves_{};
    int token_ = 0;
};

TEST_F(WayWindowMoves, AMoveUnderTheCoverIsHeldAndGivenBack250MsAfterItEnds) {
    ASSERT_TRUE(mw_picture_window_cover_up(&cover_, &token_, 0, 0x1A120D, 0));
    mw_window_move_note(&moves_, MW_MOVE_WILL_ENTER);
    EXPECT_EQ(mw_window_moving(&moves_, &token_), 1);
    EXPECT_EQ(cover_.moving, 1) << "the cover stands alone during the move";
    EXPECT_EQ(hold_.colour, 0x1A120Du);
    advance_ms(2999);
    EXPECT_EQ(mw_window_moving(&moves_, &token_), 1);
    advance_ms(1);
    // The limit is exclusive: at 2999 ms the move still counts, at 3000 ms it does not. Only the
    // answer changes with age; the hold stays taken until an end is noted.
    EXPECT_EQ(mw_window_moving(&moves_, &token_), 0) << "a move counts for 3 s at most";
    mw_window_move_note(&moves_, MW_MOVE_DID_ENTER);
    EXPECT_EQ(moves_.full, 1);
    EXPECT_EQ(cover_.moving, 0);
    // The 250 ms count from the end note at 3000 ms, not from the start of the move. At 3249 ms
    // the take is still the only call, and at 3250 ms the give-back joins it.
    advance_ms(249);
    EXPECT_EQ(hold_.calls.size(), 1u);
    advance_ms(1);
    EXPECT_EQ(hold_.calls, (std::vector<std::string>{
                               "take: macOS moves the window into its Space",
                               "give back: macOS's move is over over 0.12 s",
                           }));
}

TEST_F(WayWindowMoves, ANewMoveOvertakesTheDelayedGiveBack) {
    ASSERT_TRUE(mw_picture_window_cover_up(&cover_, &token_, 1, 0x14100C, 0));
    mw_window_move_note(&moves_, MW_MOVE_WILL_EXIT);
    mw_window_move_note(&moves_, MW_MOVE_DID_EXIT);
    advance_ms(100);
    // The exit ended at 0 ms, so its give-back is due at 250 ms. This move begins at 100 ms and
    // cancels it, and running on to 600 ms brings no give-back. The hold thus sees two takes in a
    // row.
    mw_window_move_note(&moves_, MW_MOVE_WILL_ENTER);
    advance_ms(500);
    EXPECT_EQ(hold_.calls, (std::vector<std::string>{
                               "take: macOS moves the window out of its Space",
                               "take: macOS moves the window into its Space",
                           }));
    // The exit left this at 0, and the beginning of a move into full screen does not change it;
    // the end note does.
    EXPECT_EQ(moves_.full, 0);
}

TEST_F(WayWindowMoves, NoHoldWithoutACoverOnItsBackdropAndOtherWindowsAreNotMoving) {
    mw_window_move_note(&moves_, MW_MOVE_WILL_ENTER);
    EXPECT_TRUE(hold_.calls.empty());
    int other = 0;
    EXPECT_EQ(mw_window_moving(&moves_, &other), 0);
    // Watching another window starts over.
    mw_window_watch_moves(&moves_, &other, 1);
    // The clock has not moved since the begin note, so the 3 s limit cannot explain this 0.
    // Watching a window drops the move in progress and takes the full-screen state from the last
    // argument.
    EXPECT_EQ(mw_window_moving(&moves_, &other), 0);
    EXPECT_EQ(moves_.full, 1);
}

// The window holding the moves may go within the 250 ms after a move's end: the queued
// give-back must not reach it (ASan sees any touch of the freed struct).
TEST_F(WayWindowMoves, AGiveBackQueuedBeforeTheMovesWentDoesNothing) {
    for (const bool stop_first : {true, false}) {
        SCOPED_TRACE(stop_first ? "stopped, then freed" : "freed only");
        hold_.calls.clear();
        // On the heap, so the struct really is freed in mid-test while the queue and the hold live
        // on.
        auto moves = std::make_unique<mw_window_moves>();
        const mw_way_hold_ops h = hold_.ops();
        mw_window_moves_init(moves.get(), &cover_, queue_, &h);
        mw_window_watch_moves(moves.get(), &token_, 0);
        mw_window_move_note(moves.get(), MW_MOVE_WILL_ENTER);
        mw_window_move_note(moves.get(), MW_MOVE_DID_ENTER);
        // At 100 ms the 250 ms delay is still running when the struct goes. The later 500 ms carry
        // the queue well past the moment the give-back would be due.
        advance_ms(100);
        if (stop_first) mw_window_moves_stop(moves.get());
        moves.reset();
        advance_ms(500);
        EXPECT_TRUE(hold_.calls.empty());
    }
}

TEST(WayMoveNotes, SwitchReadsTheVariableBeforeTheDefault) {
    mwtest::TempHome home;
    struct Case {
        const char *value;
        // A value that is not empty is judged by how it begins: "0ff", spelt with a zero, is off
        // like "0", while "yes" is on. Unset and empty both give 0 here because no default has
        // been stored yet.
        int on;
    } cases[] = {{"1", 1}, {"yes", 1}, {"0", 0}, {"0ff", 0}, {nullptr, 0}, {"", 0}};
    for (const Case &c : cases) {
        mwtest::ScopedEnv env("MW_RECEIVER_MOVE_NOTES",
                              c.value ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(mw_move_notes_enabled(), c.on) << (c.value ? c.value : "(unset)");
    }
    // An empty variable falls back to the receiver's default.
    mwtest::ScopedEnv empty("MW_RECEIVER_MOVE_NOTES", "");
    // With the variable empty the stored number decides, and anything but zero means on, so 7
    // counts like 1.
    for (int value : {1, 0, 7}) {
        ASSERT_EQ(mw_defaults_write_int("app.marlowave.MarlowaveDisplay", "moveNotes", value), 0);
        EXPECT_EQ(mw_move_notes_enabled(), value != 0) << value;
    }
    mw_defaults_remove("app.marlowave.MarlowaveDisplay", "moveNotes");
}

} // namespace
