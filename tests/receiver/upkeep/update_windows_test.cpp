// The update windows offscreen: which alert shows, with or without the release notes, what each
// button answers the updater, replacing and hiding, the installing panel and the texts' fallback.
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/scroll_text_view.h"
#include "receiver/upkeep/update_windows.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace mw::ui;

// Shows the update windows on an offscreen server through the same table of functions the updater
// uses, then presses their buttons. A press reaches a real updater, whose install, open and store
// operations are replaced here, so the answer comes back as words in said_. The alert or panel now
// up lives in w_, and the server's window list tells what is really on the screen. SetUp must make
// the updater before it is handed to w_, and TearDown detaches w_ while the application and the
// server still exist.
class UpdateWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        mwtest::useAppFonts();
        mw_updater_ops ops;
        ops.open = [this](const char *url) { said_.push_back(std::string("open ") + url); };
        ops.install.install = [this](mw_updater *, const mw_update_offer &o) {
            said_.push_back(std::string("install ") + o.build);
        };
        // The store's functions get their context as the first argument, so the fixture travels in
        // store_ctx instead of in a capture.
        ops.store.set_text = [](void *ctx, const char *key, const char *v) {
            static_cast<UpdateWindows *>(ctx)->said_.push_back(std::string(key) + " " + v);
        };
        ops.store_ctx = this;
        // The updater gets the table that front() also returns, with the same w_, so what the
        // updater shows or hides and what a test shows are the same windows.
        ops.front = *mw_update_windows_ops();
        ops.front_ctx = &w_;
        updater_ = mw_updater_make(mw_update_config{}, std::move(ops));
        mw_update_windows_attach(&w_, &app_);
        mw_update_windows_set_updater(&w_, updater_.get());
    }
    void TearDown() override { mw_update_windows_attach(&w_, nullptr); }

    // Puts the offer into the updater and also returns it, so the offer a button acts on matches
    // the one the window was shown.
    mw_update_offer offer(const char *build, bool installs, const char *notes = "") {
        mw_update_offer o{};
        strcpy(o.build, build);
        strcpy(o.version, "2.0");
        strcpy(o.page, "https://example.org/#download");
        strcpy(o.notes, notes);
        o.self_installs = installs;
        updater_->has_offer = true;
        updater_->offer = o;
        return o;
    }
    const mw_updater_front_ops &front() const { return *mw_update_windows_ops(); }
    std::vector<Window *> shown() { return server_.orderedWindows(); }

    OffscreenWindowServer server_;
    Application app_{server_};
    mw_update_windows w_;
    std::unique_ptr<mw_updater> updater_;
    std::vector<std::string> said_;
};

TEST_F(UpdateWindows, AnOfferShowsNotesOnlyWhenItHasThemAtTheStatusLevel) {
    mw_update_offer bare = offer("200", true);
    front().show_offer(&w_, &bare, "1.0", 0);
    ASSERT_TRUE(w_.alert);
    EXPECT_EQ(w_.alert->accessoryView(), nullptr);
    // Kind 1 is an offer; a failed installation gives kind 2 further down.
    EXPECT_EQ(w_.kind, 1);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0]->level(), WindowLevel::status);
    EXPECT_EQ(w_.alert->buttonCount(), 2u);

    mw_update_offer noted = offer("200", true, "One line.");
    // Shown over the first alert without a hide between them. The last argument is now 1, and the
    // window takes the keys.
    front().show_offer(&w_, &noted, "1.0", 1);
    ASSERT_TRUE(w_.alert && w_.alert->accessoryView());
    EXPECT_EQ(w_.alert->accessoryView()->frame().size, (Size{420, 112}));
    EXPECT_EQ(shown().size(), 1u); // the second show replaced the first
    EXPECT_TRUE(shown()[0]->isKeyWindow());
    EXPECT_EQ(front().visible(&w_), 1);
    front().hide(&w_);
    EXPECT_EQ(front().visible(&w_), 0);
    EXPECT_TRUE(shown().empty());
}

TEST_F(UpdateWindows, EachButtonAnswersAsItsAlertSays) {
    struct Case {
        const char *what;
        int alert; // 0 offer that installs, 1 offer to download, 2 install failed, 3 up to date
        int tag;
        std::vector<std::string> said;
    };
    // The order in said is part of the check: a download first records the build as declined and
    // then opens the page, so the same offer rests while the person fetches it by hand.
    const std::vector<Case> cases = {
        {"install", 0, 0, {"install 200"}},
        {"not now on an offer", 0, 1, {"updateDeclinedBuild 200"}},
        {"download", 1, 0, {"updateDeclinedBuild 200", "open https://example.org/#download"}},
        {"download after a failed install",
         2,
         0,
         {"updateDeclinedBuild 200", "open https://example.org/#download"}},
        {"not now after a failed install", 2, 1, {"updateDeclinedBuild 200"}},
        {"OK on up to date", 3, 0, {}},
    };
    for (const Case &c : cases) {
        said_.clear();
        // Whether the offer installs itself decides what button 0 means: with alert 0 it answers
        // "install 200", with alert 1 the same button goes to the page.
        mw_update_offer o = offer("200", c.alert == 0);
        if (c.alert <= 1) front().show_offer(&w_, &o, "1.0", 1);
        if (c.alert == 2) front().show_could_not_install(&w_, &o);
        if (c.alert == 3) front().show_up_to_date(&w_, "1.0");
        ASSERT_TRUE(w_.alert) << c.what;
        // The tag is the button's place in the alert, counted from 0.
        w_.alert->button(static_cast<size_t>(c.tag))->performClick();
        EXPECT_EQ(said_, c.said) << c.what;
        EXPECT_EQ(front().visible(&w_), 0) << c.what;
        EXPECT_TRUE(shown().empty()) << c.what;
    }
}

TEST_F(UpdateWindows, APressAfterTheUpdaterWentOnlyHides) {
    mw_update_offer o = offer("200", true);
    front().show_offer(&w_, &o, "1.0", 1);
    // The alert is still up and w_ was handed a plain pointer to the updater, so the press below
    // must not reach through it.
    updater_.reset();
    w_.alert->button(0)->performClick();
    EXPECT_TRUE(said_.empty());
    EXPECT_EQ(front().visible(&w_), 0);
}

TEST_F(UpdateWindows, TheInstallingPanelGivesWayToTheMacsLine) {
    mw_update_offer o = offer("200", true);
    front().show_installing(&w_, &o);
    ASSERT_TRUE(w_.progress);
    EXPECT_EQ(w_.progress->contentRect().size, (Size{380, 86}));
    EXPECT_EQ(w_.progress->level(), WindowLevel::status);
    EXPECT_EQ(front().visible(&w_), 1);
    EXPECT_FALSE(w_.progress->isKeyWindow()); // ordered front without taking the keys

    mw_updater_set_step(updater_.get(), 0); // the line now shows the Mac's update
    // The second call takes the panel down instead of refreshing it, because step 0 has put the
    // updater's status line into its updating state.
    front().show_installing(&w_, &o);
    EXPECT_EQ(front().visible(&w_), 0);
    EXPECT_TRUE(shown().empty());
}

TEST_F(UpdateWindows, WithoutALayerNothingShows) {
    // With no application attached the show calls must return quietly, as the updater may still
    // make them.
    mw_update_windows_attach(&w_, nullptr);
    mw_update_offer o = offer("200", true);
    front().show_offer(&w_, &o, "1.0", 1);
    front().show_installing(&w_, &o);
    EXPECT_EQ(front().visible(&w_), 0);
}

// An installation that fails at once puts its alert up from inside the press that asked for it.
TEST_F(UpdateWindows, AFailureShownFromInsideThePressReplacesTheOffer) {
    // Replaced after the updater was made; the press below runs this one, as operations are looked
    // up when they are called.
    updater_->ops.install.install = [this](mw_updater *, const mw_update_offer &o) {
        front().show_could_not_install(&w_, &o);
    };
    mw_update_offer o = offer("200", true);
    front().show_offer(&w_, &o, "1.0", 1);
    // The new alert takes the old one's place while the old button is still inside its click. The
    // old alert has to last until that click returns, and the hide that belongs to the press must
    // not take the new alert down.
    w_.alert->button(0)->performClick();
    ASSERT_TRUE(w_.alert);
    EXPECT_EQ(w_.kind, 2);
    EXPECT_EQ(shown().size(), 1u);
    w_.alert->button(1)->performClick();
    EXPECT_EQ(front().visible(&w_), 0);
}

TEST(UpdateText, AMissingTranslationFallsBackAndFillsOnlyKnownPlaceholders) {
    // The key has no translation, so the English text passed with it is used. A placeholder with
    // no value stays as written, which keeps a missing value visible.
    EXPECT_EQ(mw_update_text("receiver.update.no_such_text", "Get %{version} from %{where}",
                             {{"version", "2.0"}}),
              "Get 2.0 from %{where}");
    // A value that looks like a placeholder goes in as plain text. Filling the result again would
    // not come to an end here.
    EXPECT_EQ(mw_update_text("receiver.update.no_such_text", "%{v}%{v}", {{"v", "%{v}"}}),
              "%{v}%{v}");
    EXPECT_FALSE(mw_update_site_name().empty());
}

} // namespace
