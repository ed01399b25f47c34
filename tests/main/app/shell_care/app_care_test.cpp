// The App with the real panel care on the login manager's model, a fake backlight and the
// modelled console: a rest shows in the tray item and the menu, a test screen holds it off, and
// the app's end in the middle of a rest gives the brightness back and takes the rest away.
#include "main/app/care_link.h"
#include "platform/logind/logind.h"
#include "platform/power/console.h"
#include "platform/screen/screen.h"
#include "tests/main/app/shell/app_rig.h"
#include "tests/support/backlight/fake_backlight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace apptest {
namespace {

class AppCare : public ::testing::Test {
  protected:
    void SetUp() override {
        model_ = mw_logind_model_create(nullptr);
        mw_logind_session s{};
        snprintf(s.id, sizeof s.id, "c1");
        s.uid = 1000;
        mw_logind_model_put_session(model_, "seat0", s, true);
        mw_screen_model_install();
        mw_console_model_set(1, 0, 0);
        backlight_.device("panel", "raw", "600", "1000");
        r_ = std::make_unique<Rig>();
        r_->tweak = [this](AppSystem &s) {
            auto care = std::make_unique<PanelCare>(
                r_->server, r_->queue,
                PanelCareOptions{r_->domain, mw_logind_model_handle(model_)});
            care_ = care.get();
            s.care = std::make_unique<CareLink>(std::move(care));
        };
    }
    void TearDown() override {
        r_.reset();
        mw_screen_use(nullptr);
        mw_console_model_reset();
        mw_logind_model_destroy(model_);
    }

    // Launched with care on, once the display's sleep time came back from its thread.
    App &start() {
        Settings s;
        s.enabled = true;
        s.keepBlackMigrated = true;
        s.care = true;
        EXPECT_TRUE(s.save(r_->domain));
        r_->storeVerdict(kBackdropRoute);
        App &app = r_->start();
        for (int i = 0; i < 10000 && care_->awayReads() == 0; ++i) {
            mw_main_queue_run(r_->queue);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(care_->awayReads(), 1);
        return app;
    }
    // Moves the clock on, running every timer at its own time.
    void runFor(double seconds) {
        const int64_t end = mw_vclock_now_ns(r_->vc) + static_cast<int64_t>(seconds * 1e9);
        for (;;) {
            mw_main_queue_run(r_->queue);
            int64_t due = 0;
            if (mw_main_queue_next_due(r_->queue, &due) != 0 || due > end) break;
            if (due > mw_vclock_now_ns(r_->vc)) mw_vclock_set(r_->vc, due);
        }
        mw_vclock_set(r_->vc, end);
        mw_main_queue_run(r_->queue);
    }
    void idle(double seconds) {
        mw_console_model_set(1, 0, static_cast<int64_t>(std::llround(seconds * 1000)));
    }
    // Half an hour of use, then the user walks away.
    void useThenLeave() {
        idle(0);
        runFor(1800);
        idle(care_->awaySeconds());
        runFor(2);
    }

    mwtest::FakeBacklightTree backlight_;
    mw_logind_model *model_ = nullptr;
    std::unique_ptr<Rig> r_;
    PanelCare *care_ = nullptr;
};

TEST_F(AppCare, ARestShowsInTheTrayAndTheMenuAndEndsWithTheApp) {
    App &app = start();
    EXPECT_TRUE(care_->enabled);
    useThenLeave();
    ASSERT_EQ(care_->phase(), PanelCarePhase::refreshing);
    EXPECT_TRUE(r_->item->resting);
    EXPECT_EQ(r_->panel->state->status, MenuState::Status::resting);
    EXPECT_EQ(r_->panel->state->careMinutesLeft, 10);
    EXPECT_EQ(backlight_.read("panel"), "0");
    ASSERT_NE(care_->restWindow(), nullptr);

    EXPECT_TRUE(app.applicationShouldTerminate(0));
    app.applicationWillTerminate();
    EXPECT_EQ(backlight_.read("panel"), "600");
    EXPECT_TRUE(care_->restWindow() == nullptr || !care_->restWindow()->isVisible());
    r_->app.reset();
    EXPECT_EQ(backlight_.read("panel"), "600");
}

TEST_F(AppCare, ATestScreenHoldsTheRestOff) {
    App &app = start();
    app.showTestScreen(2);
    useThenLeave();
    EXPECT_EQ(care_->phase(), PanelCarePhase::watching);
    EXPECT_EQ(backlight_.read("panel"), "600");
    EXPECT_FALSE(r_->item->resting);
}

} // namespace
} // namespace apptest
