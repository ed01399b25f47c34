// The App's tray item over the recording tray: the icon's sizes, colour and disabled alpha, a
// new icon only on a change, the clicks and their anchor, and the one-time notice of no tray.
#include "main/app/tray_link.h"
#include "main/foundation/glyphs.h"
#include "platform/ui/offscreen_server.h"
#include "tests/support/trayfake/recording_status_item.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvex {
namespace {

int largestAlpha(const mw::TrayPixmap &p) {
    int a = 0;
    for (size_t i = 0; i + 3 < p.argb.size(); i += 4)
        a = std::max(a, int(p.argb[i]));
    return a;
}

TEST(TrayLink, TheIconAtTwoSizesHalfAlphaWhenDisabled) {
    const auto on = trayIconPixmaps(Glyphs::menuBarIcon(), mw::ui::Colour::grey(1), false);
    const auto off = trayIconPixmaps(Glyphs::menuBarIcon(), mw::ui::Colour::grey(1), true);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(on[0].width, 22);
    EXPECT_EQ(on[0].height, 22);
    EXPECT_EQ(on[1].width, 44);
    EXPECT_EQ(largestAlpha(on[1]), 255);
    EXPECT_NEAR(largestAlpha(off[1]), 128, 1);
    // White ink: every drawn pixel's colour bytes are white.
    for (size_t i = 0; i + 3 < on[1].argb.size(); i += 4)
        if (on[1].argb[i] > 0) {
            EXPECT_EQ(on[1].argb[i + 1], 255);
        }
}

TEST(TrayLink, ANewIconOnlyWhenTheLookChanges) {
    mw::ui::OffscreenWindowServer server;
    trayfake::RecordingStatusItem item;
    TrayLink link(item, server);
    link.setLook(false, false);
    link.setLook(false, false);
    EXPECT_EQ(item.icons.size(), 1u);
    link.setLook(true, false);
    link.setLook(true, true);
    EXPECT_EQ(item.icons.size(), 3u);
    EXPECT_NE(item.icons[0], item.icons[1]);
}

TEST(TrayLink, ClicksCarryTheirSideAndPoint) {
    mw::ui::OffscreenWindowServer server; // 1440 × 900
    trayfake::RecordingStatusItem item;
    TrayLink link(item, server);
    std::vector<bool> clicks;
    link.onClick = [&](bool right) { clicks.push_back(right); };
    item.click(1000, 10);
    // y-up, and into the visible frame (the top bar holds the tray).
    const mw::ui::Rect visible = server.screens()[0].visibleFrame;
    EXPECT_EQ(link.anchor(), (mw::ui::Point{1000, std::min(890.0, visible.maxY())}));
    item.rightClick(5000, 5000); // off the screen: kept on it
    EXPECT_EQ(clicks, (std::vector<bool>{false, true}));
    const mw::ui::Rect frame = server.screens()[0].frame;
    EXPECT_LE(link.anchor().x, frame.maxX());
    EXPECT_LE(link.anchor().y, frame.maxY());
    EXPECT_GE(link.anchor().y, frame.minY());
}

TEST(TrayLink, NoTraySaysSoOnce) {
    mw::ui::OffscreenWindowServer server;
    trayfake::RecordingStatusItem item(false);
    std::vector<std::string> lines;
    int opens = 0;
    {
        item.forgetHost();
        TrayLink link(item, server);
        link.log = [&](const std::string &l) { lines.push_back(l); };
        link.onNoHost = [&] { ++opens; };
        item.setHost(false);
        item.setHost(true);
        item.setHost(false);
    }
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "[corvex] tray: no host; start corvex again to reopen the panel"});
}

// Without any session bus the item knows at once that no tray shows it: the panel still opens,
// through the callback the owner sets after making the link.
TEST(TrayLink, NoTrayKnownBeforeTheLinkIsWiredStillOpensThePanel) {
    mw::ui::OffscreenWindowServer server;
    trayfake::RecordingStatusItem item(false);
    std::vector<std::string> lines;
    int opens = 0;
    TrayLink link(item, server);
    link.log = [&](const std::string &l) { lines.push_back(l); };
    link.onNoHost = [&] { ++opens; };
    link.checkHost();
    link.checkHost();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(lines.size(), 1u);
}

} // namespace
} // namespace corvex
