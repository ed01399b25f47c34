// The update alerts on the offscreen server: texts, buttons and notes, what each button (and
// Escape) answers the updater, replacing and hiding, and a press after the updater has gone.
#include "main/updater/update_windows.h"
#include "main/updater/updater.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/scroll_text_view.h"
#include "tests/support/ui_fonts.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace corvex;
using namespace mw::ui;

// Runs the update alerts on an offscreen window server with an Updater behind them whose open and
// fetch hooks only note what was asked. A test puts an alert up, presses a button or Escape, and
// then looks in three places: said_ for what the updater was told to do, the stored declined
// build, and the server's list of windows.
class UpdaterWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        mwtest::useAppFonts();
        dir_ = updatekit::temp_folder("update-windows");
        store_ = std::make_unique<mw::DefaultsStore>(dir_ + "/prefs");
        // domain() dereferences store_, so the store has to exist before the first updater is
        // made.
        makeUpdater();
    }
    void TearDown() override {
        windows_->hide();
        updatekit::remove_all(dir_);
    }

    void makeUpdater() {
        InfoDictionary info{{"SUFeedURL", "https://example.org/feed.xml"},
                            {"SUPublicEDKey", feedKey_.pub_b64()},
                            {"CFBundleVersion", "100"},
                            {"CFBundleShortVersionString", "1.0"},
                            {"CFBundleIdentifier", "app.corvex.CorVex"}};
        updater_ = Updater::make(info, std::string("/Applications/CorVex.app"), domain(), {});
        updater_->front = windows_;
        updater_->workRoot = dir_ + "/work";
        updater_->open = [this](const std::string &url) { said_.push_back("open " + url); };
        // The completion is dropped, so a download never ends and nothing after the request runs.
        // A file argument marks an archive download; a feed check passes none.
        updater_->fetch = [this](const std::string &url, const std::optional<std::string> &file,
                                 std::uint64_t, UpdateFetchDone) {
            said_.push_back((file ? "download " : "check ") + url);
        };
        updater_->log = [](const std::string &) {};
    }
    mw::DefaultsDomain domain() { return mw::DefaultsDomain(*store_, "app.corvex.CorVex"); }
    // A missing value and one that is not a string both read as "", so the case table can write
    // "no decline" as an empty string.
    std::string declined() {
        auto v = domain().get("corvex.update.declinedBuild");
        return v && v->asString() ? *v->asString() : "";
    }
    UpdateOffer offer(bool installs, const std::string &notes = "") {
        UpdateOffer o;
        o.build = "200";
        o.version = "2.0";
        o.notes = notes;
        o.archive = "https://example.org/2.zip";
        o.page = "https://example.org/download";
        o.length = 10;
        o.selfInstalls = installs;
        return o;
    }
    // Brings the updater to the state in which it would show this offer. A new updater each time
    // keeps a running install or an older offer from leaking into the next case.
    void hold(const UpdateOffer &o) {
        // The updater keeps the offer it last read; a signed feed puts this one there.
        makeUpdater();
        // The item below has a signed enclosure whatever the offer, so this hook is what makes the
        // updater's own copy agree with o.selfInstalls.
        updater_->canReplaceBundle = [o] { return o.selfInstalls; };
        std::string item =
            "<item><sparkle:version>" + o.build + "</sparkle:version><sparkle:shortVersionString>" +
            o.version + "</sparkle:shortVersionString><link>" + o.page + "</link>" +
            "<enclosure url=\"" + *o.archive + "\" length=\"10\" " + "sparkle:edSignature=\"" +
            updatekit::base64(std::string(64, 's')) + "\"/></item>";
        // The answer is handed in directly, without a request. It is signed with feedKey_, whose
        // public half makeUpdater() put in the bundle's info, while the enclosure's signature is
        // 64 filler bytes: no archive ever arrives to be checked against it.
        updater_->feedAnswered(200,
                               feedKey_.signed_feed("<rss><channel>" + item + "</channel></rss>"));
        ASSERT_TRUE(updater_->offer());
        // From here on said_ holds only what the pressed button causes.
        said_.clear();
    }
    std::vector<Window *> shown() { return server_.orderedWindows(); }

    // The order of these members matters: app_ is built on server_ and windows_ on app_, and they
    // are destroyed the other way round, after updater_ has let go of its share of windows_.
    OffscreenWindowServer server_;
    Application app_{server_};
    std::shared_ptr<UpdateWindows> windows_ = std::make_shared<UpdateWindows>(&app_, "example.org");
    std::string dir_;
    std::unique_ptr<mw::DefaultsStore> store_;
    updatekit::Key feedKey_;
    std::shared_ptr<Updater> updater_;
    std::vector<std::string> said_;
};

// Shows three alerts in a row without hiding any, so the single window counted after each one
// proves replacement. The alert pointer is fetched again each time, because the previous Alert is
// no longer the one on screen.
TEST_F(UpdaterWindows, TheOfferSaysWhatInstallingDoes) {
    windows_->showOffer(offer(true), "1.0", updater_);
    Alert *a = windows_->alert();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->messageText(), "CorVex 2.0 is available");
    EXPECT_EQ(a->informativeText(),
              "You have version 1.0. Installing takes a moment, then CorVex opens again.");
    ASSERT_EQ(a->buttonCount(), 2u);
    EXPECT_EQ(a->button(0)->title(), "Install Update");
    EXPECT_EQ(a->button(1)->title(), "Later");
    // The escape character as key equivalent makes the Escape key press Later.
    EXPECT_EQ(a->button(1)->keyEquivalent(), "\x1b");
    EXPECT_EQ(a->accessoryView(), nullptr); // no notes, no box
    EXPECT_TRUE(windows_->installs());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_TRUE(shown()[0]->isKeyWindow());
    EXPECT_TRUE(windows_->visible());

    windows_->showOffer(offer(false, "Fixes.\nMore fixes."), "1.0", updater_);
    a = windows_->alert();
    EXPECT_EQ(a->informativeText(), "You have version 1.0. Download the new version from "
                                    "example.org.");
    EXPECT_EQ(a->button(0)->title(), "Download…");
    auto notes = std::dynamic_pointer_cast<ScrollTextView>(a->accessoryView());
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->frame().size, (Size{380, 104}));
    EXPECT_EQ(notes->text(), "Fixes.\nMore fixes.");
    EXPECT_FALSE(notes->isEditable());
    EXPECT_FALSE(windows_->installs());
    EXPECT_EQ(shown().size(), 1u); // replaced, not stacked

    windows_->showCouldNotInstall(offer(true), updater_);
    a = windows_->alert();
    EXPECT_EQ(a->messageText(), "The update couldn’t be installed");
    EXPECT_EQ(a->informativeText(), "Download CorVex 2.0 from example.org instead.");
    EXPECT_EQ(a->button(0)->title(), "Download…");
    EXPECT_FALSE(windows_->installs());
    EXPECT_EQ(shown().size(), 1u);
    windows_->hide();
    EXPECT_FALSE(windows_->visible());
    EXPECT_TRUE(shown().empty());
}

TEST_F(UpdaterWindows, EachButtonAnswersAsItsAlertSays) {
    struct Case {
        const char *what;
        int alert; // 0 offer that installs, 1 offer to download, 2 not installed
        int tag;   // -1: Escape
        std::vector<std::string> said;
        const char *declined;
    };
    // Install is the one answer that leaves no decline behind. Later, Escape and both downloads
    // store build 200, and the downloads open the offer's page rather than its archive.
    const std::vector<Case> cases = {
        {"install", 0, 0, {"download https://example.org/2.zip"}, ""},
        {"later", 0, 1, {}, "200"},
        {"escape on the offer", 0, -1, {}, "200"},
        {"download", 1, 0, {"open https://example.org/download"}, "200"},
        {"download after a failed install", 2, 0, {"open https://example.org/download"}, "200"},
        {"escape after a failed install", 2, -1, {}, "200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UpdateOffer o = offer(c.alert == 0);
        hold(o);
        // The store outlives the updaters that hold() replaces. Without this, the "200" written by
        // one case would satisfy the next even if its button stored nothing.
        domain().remove("corvex.update.declinedBuild");
        if (c.alert <= 1) windows_->showOffer(o, "1.0", updater_);
        if (c.alert == 2) windows_->showCouldNotInstall(o, updater_);
        ASSERT_TRUE(windows_->alert());
        // Escape is sent to the window as a key event, so the test also covers the way from the
        // key to the button; the other cases click the button itself.
        if (c.tag < 0)
            shown()[0]->sendEvent(Event::key(Event::Type::keyDown, KeyCode::escape, "\x1b"));
        else
            windows_->alert()->button(static_cast<size_t>(c.tag))->performClick();
        EXPECT_EQ(said_, c.said);
        EXPECT_EQ(declined(), c.declined);
        EXPECT_FALSE(windows_->visible());
        EXPECT_TRUE(shown().empty());
    }
}

TEST_F(UpdaterWindows, APressAfterTheUpdaterIsGoneOnlyCloses) {
    UpdateOffer o = offer(true);
    hold(o);
    windows_->showOffer(o, "1.0", updater_);
    updater_.reset();
    windows_->alert()->button(0)->performClick();
    EXPECT_TRUE(said_.empty());
    EXPECT_FALSE(windows_->visible());
    EXPECT_TRUE(shown().empty());
}

// With no Application there is no screen to draw on. Both calls must return without using the null
// pointer or the empty updater reference.
TEST(UpdaterWindowsWithoutScreen, ShowNothing) {
    UpdateWindows w(nullptr, "example.org");
    UpdateOffer o;
    o.version = "2.0";
    w.showOffer(o, "1.0", {});
    w.showCouldNotInstall(o, {});
    EXPECT_FALSE(w.visible());
}

} // namespace
