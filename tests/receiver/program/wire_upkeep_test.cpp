// The updater as the running receiver makes it: read from a bundle's Info.plist (the feed, its
// key, the build, the identifier, the download page), available only when all of them are
// usable, and the upkeep table's members that reach it.
#include "receiver/program/wire_upkeep.h"

#include "platform/ui/application.h"
#include "platform/ui/offscreen_server.h"
#include "receiver/upkeep/updater.h"
#include "receiver/upkeep/updater_glue.h"
#include "tests/support/scoped_env.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds updaters from small bundles written to a temporary folder, then calls the upkeep table
// without a bundle and with an offscreen window server. The fixture makes the folder, full() gives
// a set of plist values that yields a working updater, and the bundle tests change that set before
// write_plist puts it where mw_wire_upkeep_make_updater reads it. The tests that build an updater
// also fix MW_UPDATE_FEED_URL, since it can take the place of the plist's feed.
const char kKey[] = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// Keys and values go into the XML unescaped, so they must not hold characters such as & or <. An
// empty list gives a valid plist with an empty dict.
void write_plist(const std::string &app,
                 const std::vector<std::pair<std::string, std::string>> &kv) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto &[k, v] : kv)
        text += "<key>" + k + "</key><string>" + v + "</string>\n";
    updatekit::write_file(app + "/Contents/Info.plist", text + "</dict>\n</plist>\n");
}

class WireUpkeep : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = updatekit::temp_folder("wire-upkeep");
        app_ = root_ + "/Display.app";
        // Making MacOS also makes its parent Contents, the folder Info.plist is written into.
        std::filesystem::create_directories(app_ + "/Contents/MacOS");
    }
    void TearDown() override {
        // The shared maker outlives a single test, so it is cleared here to keep one test's
        // setting from reaching the next.
        mw_updater_shared_set_maker(nullptr);
        updatekit::remove_all(root_);
    }
    std::vector<std::pair<std::string, std::string>> full() const {
        // The feed has a space before it and a newline after it on purpose: the first test expects
        // the bare address back. It must stay the first entry, because the environment test blanks
        // it as kv[0].
        return {{"SUFeedURL", " https://updates.example.org/feed.xml\n"},
                {"SUPublicEDKey", kKey},
                {"CFBundleVersion", "120"},
                {"CFBundleShortVersionString", "1.2"},
                {"CFBundleIdentifier", "app.example.display"},
                {"DownloadURL", "https://example.org/get"}};
    }
    std::string root_, app_;
};

TEST_F(WireUpkeep, TheUpdaterComesFromTheBundlesInfoPlist) {
    // Unset for the length of the test, so that a value in the caller's environment cannot replace
    // the feed under test.
    mwtest::ScopedEnv feed("MW_UPDATE_FEED_URL", std::nullopt);
    write_plist(app_, full());
    auto u = mw_wire_upkeep_make_updater(app_.c_str());
    ASSERT_EQ(mw_updater_is_available(u.get()), 1);
    EXPECT_STREQ(u->cfg.feed, "https://updates.example.org/feed.xml");
    EXPECT_STREQ(u->cfg.build, "120");
    EXPECT_STREQ(u->cfg.version, "1.2");
    EXPECT_STREQ(u->cfg.identifier, "app.example.display");
    EXPECT_STREQ(u->cfg.page, "https://example.org/get");
    EXPECT_STREQ(u->cfg.bundle, app_.c_str());
    // Put together from two plist values, the short version 1.2 and the build 120 in brackets.
    EXPECT_STREQ(u->cfg.user_agent, "Marlowave Display/1.2 (120)");
    EXPECT_TRUE(u->readies_quietly);
    EXPECT_TRUE(u->ops.fetch && u->ops.open && u->ops.front.show_offer && u->ops.install.install);
}

TEST_F(WireUpkeep, AMissingOrUnusableValueLeavesNoUpdater) {
    mwtest::ScopedEnv feed("MW_UPDATE_FEED_URL", std::nullopt);
    // Each row spoils one key of an otherwise complete set, so a failure points at that value
    // alone. The plain http feed is turned down although only its scheme differs, and the
    // identifier of one space shows that a blank counts as missing.
    const std::vector<std::pair<std::string, std::string>> spoil = {
        {"SUFeedURL", ""}, // a build without a feed
        {"SUFeedURL", "http://updates.example.org/feed.xml"},
        {"SUPublicEDKey", ""},         // nor a key
        {"SUPublicEDKey", "c2hvcnQ="}, // not 32 bytes
        {"CFBundleVersion", ""},
        {"CFBundleIdentifier", " "},
    };
    for (const auto &[key, value] : spoil) {
        auto kv = full();
        for (auto &p : kv)
            if (p.first == key) p.second = value;
        write_plist(app_, kv);
        // The updater is a temporary that lives to the end of the full expression, long enough for
        // the pointer from get() to be used in the call.
        EXPECT_EQ(mw_updater_is_available(mw_wire_upkeep_make_updater(app_.c_str()).get()), 0)
            << key << " = \"" << value << "\"";
    }
    write_plist(app_, {});
    EXPECT_EQ(mw_updater_is_available(mw_wire_upkeep_make_updater(app_.c_str()).get()), 0);
}

TEST_F(WireUpkeep, TheEnvironmentPointsABuildAtAnotherFeed) {
    mwtest::ScopedEnv feed("MW_UPDATE_FEED_URL", "https://try.example.org/feed.xml");
    auto kv = full();
    // With the plist's feed blank, the address can only come from the environment; the key, build
    // and identifier still come from the plist.
    kv[0].second = "";
    write_plist(app_, kv);
    auto u = mw_wire_upkeep_make_updater(app_.c_str());
    ASSERT_EQ(mw_updater_is_available(u.get()), 1);
    EXPECT_STREQ(u->cfg.feed, "https://try.example.org/feed.xml");
}

// The test program lives in no bundle: every member is there and reports no updater.
TEST_F(WireUpkeep, TheTableIsFilledAndQuietWithoutABundle) {
    mw_upkeep_ops o{};
    mw_wire_upkeep_fill(&o);
    ASSERT_TRUE(o.updater_available && o.updater_state && o.updater_exit_hook &&
                o.updater_set_session_state && o.updater_status_line && o.updater_install_now &&
                o.updater_can_check && o.updater_check_now && o.report_copy && o.report_send);
    EXPECT_FALSE(o.updater_available());
    EXPECT_EQ(o.updater_state(), 0);
    EXPECT_FALSE(o.updater_can_check());
    o.updater_set_session_state(true, false);
    o.updater_check_now();
    o.updater_install_now();
    mw_update_line line{};
    // Starts at a state other than 0, so a status line call that wrote nothing would fail the
    // check.
    line.state = 3;
    o.updater_status_line(&line);
    EXPECT_EQ(line.state, 0);
    o.report_send(); // no window to ask over: nothing is sent
}

// The report's consent comes up over everything on the window layer; Escape is its Cancel, and
// nothing is sent.
TEST_F(WireUpkeep, TheReportAsksOverEverythingAndCancelSendsNothing) {
    // The application holds on to the server, so the server is declared first and destroyed last.
    mw::ui::OffscreenWindowServer server;
    mw::ui::Application app(server);
    mw_upkeep_ops o{};
    mw_wire_upkeep_fill(&o);
    mw_wire_upkeep_attach(&app);
    o.report_send();
    ASSERT_EQ(server.orderedWindows().size(), 1u);
    mw::ui::Window *w = server.orderedWindows()[0];
    EXPECT_EQ(w->level(), mw::ui::WindowLevel::status);
    EXPECT_TRUE(w->isKeyWindow());
    // The window's level and key state are read before this, as Escape takes it off the server and
    // w may no longer be valid.
    w->sendEvent(mw::ui::Event::key(mw::ui::Event::Type::keyDown, mw::ui::KeyCode::escape, "\x1b"));
    EXPECT_TRUE(server.orderedWindows().empty());
    // Detached while app still exists, so the table is not left with a pointer to a destroyed
    // application. With none attached, the next report_send puts up no window.
    mw_wire_upkeep_attach(nullptr);
    o.report_send();
    EXPECT_TRUE(server.orderedWindows().empty());
}

} // namespace
