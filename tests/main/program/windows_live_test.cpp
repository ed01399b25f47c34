/*
 * Fills an AppNeighbours with the live window factories and calls them against an offscreen server
 * and a defaults store in a temporary folder. The terms come first, then the preferences, about
 * and first-run windows; the window counts depend on which earlier ones are still open.
 */
#include "main/program/windows_live.h"

#include "platform/ui/offscreen_server.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>

namespace corvex {
namespace {

TEST(WindowsLive, FillsTheWindowPorts) {
    mwtest::useAppFonts();
    std::string tmpl = std::filesystem::temp_directory_path() / "corvex-live-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl names the real folder from here on.
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    {
        mw::DefaultsStore store(tmpl);
        mw::DefaultsDomain domain(store, "app.corvex.test");
        mw::ui::OffscreenWindowServer server;
        AppNeighbours n;
        fillWindowNeighbours(n, server, domain);
        ASSERT_TRUE(n.makePreferences && n.termsNeedAcceptance && n.acceptTerms &&
                    n.makeTermsChanged && n.makeAbout && n.receiverAppInstalled &&
                    n.makeFirstRunCard);
        // The build's revision carries no change notice: never owed, no window.
        EXPECT_FALSE(n.termsNeedAcceptance(domain, true));
        // Accepting stores the version and date even though no acceptance was owed.
        n.acceptTerms(domain);
        ASSERT_TRUE(domain.get("corvex.terms.acceptedVersion"));
        EXPECT_EQ(*domain.get("corvex.terms.acceptedVersion")->asString(), "2026-11-18");
        ASSERT_TRUE(domain.get("corvex.terms.acceptedDate"));
        EXPECT_TRUE(domain.get("corvex.terms.acceptedDate")->asDate());
        EXPECT_EQ(n.makeTermsChanged([] {}, [] {}), nullptr);

        auto prefs = n.makePreferences();
        int closes = 0;
        prefs->setOnClose([&] { ++closes; });
        prefs->update(MenuState{});
        prefs->show(PreferencesPane::fineTune);
        EXPECT_TRUE(prefs->isVisible());
        // Showing a pane also stores it, as a 64-bit integer: 1 for fineTune.
        EXPECT_EQ(domain.get("preferencesPane"), mw::DefaultsValue(int64_t{1}));
        prefs->close();
        EXPECT_EQ(closes, 1);
        auto about = n.makeAbout();
        about->show();
        // The preferences are closed by now, so one window is left; it stays open and makes the
        // card the second.
        EXPECT_EQ(server.orderedWindows().size(), 1u);

        int dones = 0;
        FirstRunCardRequest request;
        request.offer = FirstRunOffer::notNeeded;
        request.screen = server.screens()[0];
        request.actions.dismiss = [&] { ++dones; };
        auto card = n.makeFirstRunCard(request);
        card->show();
        EXPECT_EQ(server.orderedWindows().size(), 2u);
        server.injectKey(mw::ui::Event::key(mw::ui::Event::Type::keyDown, mw::ui::KeyCode::escape));
        EXPECT_EQ(dones, 1);
        card->hide();
    }
    // The inner block has ended, so the store and server are gone before the folder is.
    std::filesystem::remove_all(tmpl);
}

} // namespace
} // namespace corvex
