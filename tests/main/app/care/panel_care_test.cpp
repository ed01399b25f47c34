// Panel care as the app runs it, on the login manager's model, a fake backlight, the modelled
// console and screen, an offscreen window server and a virtual clock under the main queue.
#include "main/app/panel_care.h"

#include "platform/logind/logind.h"
#include "platform/power/console.h"
#include "platform/screen/screen.h"
#include "platform/ui/offscreen_server.h"
#include "tests/support/backlight/fake_backlight.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

using corvex::PanelCare;
using corvex::PanelCarePhase;
using mw::ui::Colour;
using mw::ui::Rect;
using mw::ui::Screen;

// Far enough from zero that a test can set the clock back an hour and still have a positive time.
constexpr int64_t kStart = INT64_C(100000) * MW_NS_PER_SEC;
constexpr const char *kRestoreKey = "careRestoreBacklight";

Screen panel(uint32_t id = 1, bool builtIn = true) {
    return Screen{
        Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 1, "panel", id, builtIn};
}

// The object under test, the timers and the clock all move only when a test drives them. The
// exceptions are answers from other threads, such as the read of the display's sleep time; for
// those the helpers poll in real time while the virtual clock stands still.
class PanelCareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_ = mw_vclock_create(kStart);
        source_ = mw_vclock_source(clock_);
        queue_ = mw_main_queue_create(&source_);
        model_ = mw_logind_model_create(nullptr);
        mw_logind_session s{};
        snprintf(s.id, sizeof s.id, "c1");
        s.uid = 1000;
        mw_logind_model_put_session(model_, "seat0", s, true);
        screen_ = mw_screen_model_install();
        mw_console_model_set(1, 0, 0);
        server_.setScreens({panel()});
        // 600 of 1000 is the brightness the tests expect back, stored as 0.6 during a rest.
        backlight_.device("panel", "raw", "600", "1000");
        // The process id and test name keep tests that run at the same time out of each other's
        // store.
        folder_ = std::filesystem::temp_directory_path() /
                  ("mw-care-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        store_ = std::make_unique<mw::DefaultsStore>(folder_.string());
    }
    void TearDown() override {
        // Goes first because its destructor still gives back the backlight and the idle hold,
        // which needs the queue and the models destroyed below.
        care_.reset();
        mw_screen_use(nullptr);
        mw_console_model_reset();
        mw_main_queue_destroy(queue_);
        mw_logind_model_destroy(model_);
        mw_vclock_destroy(clock_);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    mw::DefaultsDomain domain() { return mw::DefaultsDomain(*store_, "app.corvex.CorVex"); }

    // The callback is set after construction, so changes_ holds only what happens later. Tests
    // that call this in a loop reset care_ first, since the assignment would build the new object
    // while the old one still lives.
    PanelCare &make(bool enabled = true) {
        care_ = std::make_unique<PanelCare>(server_, queue_,
                                            corvex::PanelCareOptions{domain(), handle()});
        care_->enabled = enabled;
        care_->onChange = [this](PanelCarePhase p) { changes_.push_back(p); };
        // The display's sleep time is read on a thread of its own: wait for its answer.
        for (int i = 0; i < 10000 && care_->awayReads() == 0; ++i) {
            mw_main_queue_run(queue_);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(care_->awayReads(), 1);
        return *care_;
    }
    mw_logind *handle() { return mw_logind_model_handle(model_); }

    // Moves the clock on, running every timer that falls due on the way at its own time.
    void runFor(double seconds) {
        const int64_t end = mw_vclock_now_ns(clock_) + static_cast<int64_t>(seconds * 1e9);
        for (;;) {
            mw_main_queue_run(queue_);
            int64_t due = 0;
            if (mw_main_queue_next_due(queue_, &due) != 0 || due > end) break;
            // A timer that is already overdue runs at the present time; the clock is not set back
            // to meet it.
            if (due > mw_vclock_now_ns(clock_)) mw_vclock_set(clock_, due);
        }
        // The last stretch may hold no timer, so the clock is set to the end by hand and the queue
        // runs once more.
        mw_vclock_set(clock_, end);
        mw_main_queue_run(queue_);
    }
    // Runs the queue until a condition holds (work posted from other threads).
    template <typename F> bool settle(F done) {
        for (int i = 0; i < 10000; ++i) {
            mw_main_queue_run(queue_);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void idle(double seconds) {
        // The model takes idle time in milliseconds; it stays at this value until the next call
        // and does not grow with the clock.
        mw_console_model_set(1, 0, static_cast<int64_t>(std::llround(seconds * 1000)));
    }
    // Counts `seconds` of use, then the user walks away (idle at the away time).
    void useThenLeave(double seconds) {
        idle(0);
        runFor(seconds);
        idle(care_->awaySeconds());
    }
    bool holdsIdle() {
        for (const auto &i : mw_logind_model_inhibitors(model_))
            if (i.what == "idle" && i.mode == "block" && i.who == "CorVex" && i.open) return true;
        return false;
    }
    Colour shown() { return care_->restWindow()->backgroundColour(); }

    mw_vclock *clock_ = nullptr;
    mw_clock source_{};
    mw_main_queue *queue_ = nullptr;
    mw_logind_model *model_ = nullptr;
    mw_screen_model *screen_ = nullptr;
    mw::ui::OffscreenWindowServer server_;
    mwtest::FakeBacklightTree backlight_;
    mwtest::ScopedEnv noDisplay_{"DISPLAY", std::nullopt};
    std::filesystem::path folder_;
    std::unique_ptr<mw::DefaultsStore> store_;
    std::unique_ptr<PanelCare> care_;
    std::vector<PanelCarePhase> changes_;
};

TEST_F(PanelCareTest, CountsOnlyWhileTheScreenIsAwakeAndInUse) {
    PanelCare &care = make();
    runFor(10);
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 10);
    screen_->asleep = 1;
    runFor(10);
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 10) << "the display sleeps";
    screen_->asleep = 0;
    // The limit itself counts as away: 600 s of idle stop the count, the 599 s below do not.
    idle(600);
    runFor(10);
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 10) << "the user is away";
    idle(599);
    runFor(10);
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 20);
    server_.setScreens({});
    runFor(10);
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 20) << "no screen";
    // Display id 0 means that no display is behind the screen, so this is treated like having no
    // screen.
    server_.setScreens({panel(0)});
    runFor(10);
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 20) << "a screen without a display";
    EXPECT_EQ(care.phase(), PanelCarePhase::watching);
    EXPECT_TRUE(changes_.empty());
}

TEST_F(PanelCareTest, ATickAfterALongPauseCountsAtMostFiveSeconds) {
    PanelCare &care = make();
    // One jump in place of runFor, so that a single late tick finds a whole hour behind it.
    mw_vclock_advance(clock_, 3600 * MW_NS_PER_SEC);
    mw_main_queue_run(queue_);
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 5);
}

TEST_F(PanelCareTest, AClockSetBackNeverShrinksTheCountOrTheColour) {
    PanelCare &care = make();
    runFor(1800);
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 1800);
    mw_vclock_set(clock_, kStart - 3600 * MW_NS_PER_SEC);
    // Called directly, because after the clock was set back the next timer lies an hour ahead.
    care.tick();
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 1800);

    idle(care.awaySeconds());
    care.tick();
    ASSERT_EQ(care.phase(), PanelCarePhase::refreshing);
    // 7.5 s is inside the third step of 3 s, from 6 to 9 s, which is green.
    runFor(7.5);
    EXPECT_EQ(shown(), (Colour{0, 1, 0, 1}));
    // The rest now seems to begin in the future. The elapsed time is negative, so the minutes read
    // 10 and the colour stays where it was.
    mw_vclock_set(clock_, mw_vclock_now_ns(clock_) - 3600 * MW_NS_PER_SEC);
    care.tick();
    EXPECT_EQ(care.phase(), PanelCarePhase::refreshing);
    EXPECT_EQ(care.minutesLeft(), 10);
    EXPECT_EQ(shown(), (Colour{0, 1, 0, 1})) << "the colour holds; no index before white";
    idle(0);
    care.tick();
    // With a negative elapsed time nothing counts as worked off, so all 1800 s remain.
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 1800) << "a stop at no time into the rest";
}

TEST_F(PanelCareTest, ARestStepsThroughTheColoursOnTheBuiltInScreenAndTakesTheBacklight) {
    PanelCare &care = make();
    EXPECT_EQ(care.minutesLeft(), std::nullopt);
    useThenLeave(1800);
    // The tick at the end of these 2 s starts the rest, so its elapsed time is 0 from here on.
    runFor(2);
    ASSERT_EQ(care.phase(), PanelCarePhase::refreshing);
    EXPECT_EQ(changes_, std::vector<PanelCarePhase>{PanelCarePhase::refreshing});
    EXPECT_EQ(care.minutesLeft(), 10);
    EXPECT_EQ(care.tickInterval(), 0.25);
    ASSERT_NE(care.restWindow(), nullptr);
    EXPECT_TRUE(care.restWindow()->isVisible());
    EXPECT_EQ(care.restWindow()->level(), 1000);
    EXPECT_EQ(care.restWindow()->frame(), panel().frame);
    EXPECT_EQ(backlight_.read("panel"), "0");
    // The old level is stored on disk during the rest, so a later start can restore it if this one
    // does not end properly.
    EXPECT_NEAR(domain().get(kRestoreKey)->asNumber().value_or(-1), 0.6, 1e-6);
    EXPECT_TRUE(holdsIdle());
    EXPECT_EQ(screen_->saver_suspended, 1);
    EXPECT_EQ(screen_->hidden_until_moves, 1);

    const Colour expected[] = {{1, 1, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
                               {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 0, 0, 1}};
    // Each colour is read in the middle of its 3 s, away from the edges. Seven steps take 21 s and
    // show the cycle starting again at white.
    for (const Colour &c : expected) {
        runFor(1.5);
        EXPECT_EQ(shown(), c);
        runFor(1.5);
    }
    // Brings the rest to 539.5 s: 60.5 s are left, which rounds up to 2. The next 59 s lead to
    // 598.5 s and the last 1.5 s to exactly 600.
    runFor(540 - 21 - 0.5);
    EXPECT_EQ(care.minutesLeft(), 2);
    runFor(59);
    EXPECT_EQ(care.minutesLeft(), 1) << "never below 1";
    runFor(1.5);
    EXPECT_EQ(care.phase(), PanelCarePhase::dark);
    EXPECT_EQ(care.minutesLeft(), std::nullopt);
    EXPECT_EQ(shown(), (Colour{0, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 0);
    EXPECT_FALSE(holdsIdle()) << "the display may sleep now";
    EXPECT_EQ(screen_->saver_suspended, 0);
    EXPECT_EQ(backlight_.read("panel"), "0") << "the backlight stays off until the rest ends";
    EXPECT_EQ(care.tickInterval(), 0.25);
}

TEST_F(PanelCareTest, ARestCutShortKeepsWhatItDidNotWorkOff) {
    PanelCare &care = make();
    useThenLeave(2000);
    runFor(2);
    ASSERT_EQ(care.phase(), PanelCarePhase::refreshing);
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 2000);
    // Input comes between two ticks of 0.25 s, so the stop falls on the tick at 150 s. That is a
    // quarter of the rest, and 2000 s go down to 1500.
    runFor(149.9);
    idle(0.5);
    runFor(0.1);
    EXPECT_EQ(care.phase(), PanelCarePhase::watching);
    EXPECT_NEAR(care.onScreenSeconds(), 1500, 1e-6);
    EXPECT_EQ(care.restWindow(), nullptr);
    EXPECT_EQ(backlight_.read("panel"), "600");
    EXPECT_FALSE(domain().get(kRestoreKey).has_value());
    EXPECT_FALSE(holdsIdle());
    EXPECT_EQ(care.tickInterval(), 2.0);
    EXPECT_EQ(changes_,
              (std::vector<PanelCarePhase>{PanelCarePhase::refreshing, PanelCarePhase::watching}));
}

TEST_F(PanelCareTest, InputInTheDarkEndsItAndGivesTheBrightnessBack) {
    PanelCare &care = make();
    useThenLeave(1800);
    // 2 s until the tick that starts the rest, then its full 600 s.
    runFor(2 + 600);
    ASSERT_EQ(care.phase(), PanelCarePhase::dark);
    runFor(60);
    EXPECT_EQ(care.phase(), PanelCarePhase::dark) << "no input yet";
    // 590 s is far from a short idle time; only the drop from 600 shows that there was input.
    idle(care.awaySeconds() - 10); // went down: someone touched a key
    runFor(0.25);
    EXPECT_EQ(care.phase(), PanelCarePhase::watching);
    EXPECT_DOUBLE_EQ(care.onScreenSeconds(), 0);
    EXPECT_EQ(backlight_.read("panel"), "600");
    EXPECT_EQ(care.tickInterval(), 2.0);
    EXPECT_EQ(changes_,
              (std::vector<PanelCarePhase>{PanelCarePhase::refreshing, PanelCarePhase::dark,
                                           PanelCarePhase::watching}));
}

TEST_F(PanelCareTest, StopWhileWatchingDoesNothing) {
    PanelCare &care = make();
    runFor(1);
    int64_t due = 0;
    ASSERT_EQ(mw_main_queue_next_due(queue_, &due), 0);
    // The same due time and the same number of pending timers show that stop neither cancelled nor
    // restarted the tick.
    const int pending = mw_main_queue_pending(queue_);
    care.stop();
    int64_t after = 0;
    ASSERT_EQ(mw_main_queue_next_due(queue_, &after), 0);
    EXPECT_EQ(after, due);
    EXPECT_EQ(mw_main_queue_pending(queue_), pending);
    EXPECT_TRUE(changes_.empty());
}

TEST_F(PanelCareTest, NoRestWhileSomethingElseKeepsTheDisplayOnOrWhileOff) {
    enum What { foreignHold, holdOff, disabled, none };
    // The last case has nothing in the way and is the control: the same steps do lead to a rest
    // there, so the other three are kept from it by their one difference.
    for (What what : {foreignHold, holdOff, disabled, none}) {
        SCOPED_TRACE(what);
        changes_.clear();
        PanelCare &care = make(what != disabled);
        // -1 marks the cases without a foreign hold, so that the release below is skipped for
        // them.
        int foreign =
            what == foreignHold ? mw_logind_model_foreign_inhibit(model_, "idle", "block") : -1;
        if (what == holdOff) care.holdOff = [] { return true; };
        useThenLeave(1800);
        runFor(10);
        EXPECT_EQ(care.phase(),
                  what == none ? PanelCarePhase::refreshing : PanelCarePhase::watching);
        EXPECT_EQ(backlight_.read("panel"), what == none ? "0" : "600");
        if (foreign >= 0) mw_logind_model_foreign_release(model_, foreign);
        care.stop();
        // Destroyed before the next round builds its own object on the same backlight and store.
        care_.reset();
    }
}

TEST_F(PanelCareTest, AHoldOffEndsARunningRest) {
    PanelCare &care = make();
    bool hold = false;
    care.holdOff = [&] { return hold; };
    useThenLeave(1800);
    runFor(2);
    ASSERT_EQ(care.phase(), PanelCarePhase::refreshing);
    hold = true;
    // One tick of the resting interval is enough for the hold-off to be seen.
    runFor(0.25);
    EXPECT_EQ(care.phase(), PanelCarePhase::watching);
    EXPECT_EQ(backlight_.read("panel"), "600");
}

TEST_F(PanelCareTest, ASessionSwitchOrAWakeEndsARestAtOnce) {
    for (bool wake : {false, true}) {
        SCOPED_TRACE(wake ? "wake" : "switch");
        PanelCare &care = make();
        useThenLeave(1800);
        runFor(2);
        ASSERT_EQ(care.phase(), PanelCarePhase::refreshing);
        if (wake) {
            // Changed before the suspend, so a second read can be told from the first: 120 s are 2
            // minutes, which give an away time of 60 s in place of 600.
            screen_->display_sleep_seconds = 120;
            ASSERT_EQ(mw_logind_suspend(handle(), 0), 0);
        } else {
            // Another session becomes the active one on the seat, as at a switch to the login
            // screen.
            mw_logind_session greeter{};
            snprintf(greeter.id, sizeof greeter.id, "c2");
            mw_logind_model_put_session(model_, "seat0", greeter, true);
        }
        // The virtual clock stands still in settle, so the next tick does not fall due. The rest
        // has to end through the login manager's event.
        EXPECT_TRUE(settle([&] { return care.phase() == PanelCarePhase::watching; }));
        EXPECT_EQ(backlight_.read("panel"), "600");
        if (wake) {
            EXPECT_TRUE(settle([&] { return care.awayReads() == 2; }));
            EXPECT_EQ(care.awaySeconds(), 60) << "read again after the wake";
            EXPECT_EQ(care.awayMinutes(), 1);
        }
        care_.reset();
        // The switch left the other session active; the next round needs the user's own again.
        mw_logind_model_activate(model_, "seat0", "c1");
    }
}

TEST_F(PanelCareTest, TheAwayTimeComesFromTheDisplaysSleepTime) {
    struct Case {
        int seconds;
        double away;
        int64_t minutes;
    } cases[] = {{300, 240, 4}, {0, 600, 10}, {660, 600, 10}, {120, 60, 1}, {-1, 600, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        // Set before make, since the sleep time is read at the start.
        screen_->display_sleep_seconds = c.seconds;
        PanelCare &care = make();
        EXPECT_EQ(care.awaySeconds(), c.away);
        EXPECT_EQ(care.awayMinutes(), c.minutes);
        care_.reset();
    }
}

TEST_F(PanelCareTest, WithoutABacklightTheRestRunsWithTheBrightnessAlone) {
    std::filesystem::remove_all(backlight_.directory("panel"));
    PanelCare &care = make();
    useThenLeave(1800);
    runFor(2);
    EXPECT_EQ(care.phase(), PanelCarePhase::refreshing);
    // With no level to read there is nothing to restore, so the key must not be written.
    EXPECT_FALSE(domain().get(kRestoreKey).has_value());
    idle(0);
    runFor(0.25);
    EXPECT_EQ(care.phase(), PanelCarePhase::watching);
}

TEST_F(PanelCareTest, ABrightnessLeftByAnUnfinishedRestComesBackAtStart) {
    // The state after a process ended in the middle of a rest: backlight at 0 and the old level
    // still stored. 0.45 of 1000 comes back as 450.
    backlight_.device("panel", "raw", "0", "1000");
    ASSERT_EQ(domain().set(kRestoreKey, 0.45), 0);
    make();
    EXPECT_EQ(backlight_.read("panel"), "450");
    EXPECT_FALSE(domain().get(kRestoreKey).has_value());
    EXPECT_TRUE(changes_.empty());
}

TEST_F(PanelCareTest, AStoredBrightnessOutOfRangeOrNotANumberIsClampedOrDropped) {
    struct Case {
        mw::DefaultsValue stored;
        // 7.5 is clamped to full and -2 to zero. A string or a boolean is no number, so the level
        // stays at 321. The key is gone afterwards in all four cases.
        const char *level;
    } cases[] = {{7.5, "1000"}, {-2.0, "0"}, {"bright", "321"}, {true, "321"}};
    for (const auto &c : cases) {
        backlight_.device("panel", "raw", "321", "1000");
        ASSERT_EQ(domain().set(kRestoreKey, c.stored), 0);
        make();
        EXPECT_EQ(backlight_.read("panel"), c.level) << c.level;
        EXPECT_FALSE(domain().get(kRestoreKey).has_value());
        care_.reset();
    }
}

TEST_F(PanelCareTest, ALeftBrightnessWithoutABuiltInScreenIsOnlyForgotten) {
    backlight_.device("panel", "raw", "0", "1000");
    server_.setScreens({});
    ASSERT_EQ(domain().set(kRestoreKey, 0.45), 0);
    make();
    // The stored level belonged to the built-in screen; without one the backlight is not written,
    // but the key is still dropped.
    EXPECT_EQ(backlight_.read("panel"), "0");
    EXPECT_FALSE(domain().get(kRestoreKey).has_value());
}

TEST_F(PanelCareTest, StopGivesTheBrightnessBackAsTheAppEnds) {
    PanelCare &care = make();
    useThenLeave(1800);
    runFor(2);
    ASSERT_EQ(care.phase(), PanelCarePhase::refreshing);
    // The queue does not run after this call, so everything checked below must be undone before
    // stop returns.
    care.stop();
    EXPECT_EQ(care.phase(), PanelCarePhase::watching);
    EXPECT_EQ(backlight_.read("panel"), "600");
    EXPECT_FALSE(holdsIdle());
    EXPECT_EQ(screen_->saver_suspended, 0);
}

TEST_F(PanelCareTest, GoingAwayMidRestLetsGoOfThePanel) {
    PanelCare &care = make();
    useThenLeave(1800);
    runFor(2);
    ASSERT_EQ(care.phase(), PanelCarePhase::refreshing);
    // Cleared so that the last check sees only what the destructor reports, which must be nothing:
    // the receiver of the notice may be going away too.
    changes_.clear();
    care_.reset();
    EXPECT_EQ(backlight_.read("panel"), "600");
    EXPECT_FALSE(holdsIdle());
    EXPECT_EQ(screen_->saver_suspended, 0);
    EXPECT_TRUE(changes_.empty());
}

TEST_F(PanelCareTest, EmptyCallbacksAreNoHoldOffAndNoNotice) {
    PanelCare &care = make();
    // Both callbacks are emptied; a rest then starts and stops without calling either of them.
    care.holdOff = nullptr;
    care.onChange = nullptr;
    useThenLeave(1800);
    runFor(2);
    EXPECT_EQ(care.phase(), PanelCarePhase::refreshing);
    care.stop();
    EXPECT_EQ(care.phase(), PanelCarePhase::watching);
}

} // namespace
