// The setup card on the offscreen window layer: its scale, open codes, rows and button, no
// rebuild for unchanged states, staying away while the user is in the settings and coming back
// done with its badge and no button.

#include "receiver/windows/setup_card.h"

#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "receiver/uikit/host/window_layer.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace {

using mw::ui::Rect;

// The open handler captures nothing, so the codes are collected in a global that SetUp empties
// before each test.
std::vector<int> g_codes;

// Each test gets its own offscreen host with one screen 1440 wide, and the card is tied to that
// host's app. TearDown unties the card before it destroys the host, so the card is not left with a
// dead app.
class SetupCard : public ::testing::Test {
  protected:
    void SetUp() override {
        mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
        mwtest::useAppFonts();
        mw_imac_motion_set_reduce(0);
        host_ = mw_uikit_host_create_offscreen(nullptr);
        screen(1440);
        mw_uikit_host_app(host_)->activate();
        mw_setup_card_use_app(mw_uikit_host_app(host_));
        g_codes.clear();
        mw_setup_card_set_open_handler([](int code) { g_codes.push_back(code); });
    }
    void TearDown() override {
        mw_setup_card_use_app(nullptr);
        mw_uikit_host_destroy(host_);
        mw_imac_motion_set_reduce(-1);
        mw::ui::setAppResourcesFolder(std::nullopt);
    }
    // The cast holds because the host was made with mw_uikit_host_create_offscreen; another kind
    // of host would have another server type. The height stays at 900, so the scale cases differ
    // in width alone.
    void screen(double width) {
        auto *s = static_cast<mw::ui::OffscreenWindowServer *>(mw_uikit_host_server(host_));
        s->setScreens({{Rect::make(0, 0, width, 900), Rect::make(0, 0, width, 900), 1, "s"}});
    }
    mw_uikit_host *host_ = nullptr;
};

TEST_F(SetupCard, ScaleFollowsTheScreen) {
    // The cases fit width / 520 held between 1 and 1.75: 780 gives 1.5, 2560 would give about 4.9
    // and stops at 1.75, and 400 would fall below 1 and stays at 1.
    struct Case {
        double width, k;
    } cases[] = {{2560, 1.75}, {780, 1.5}, {400, 1}, {520, 1}};
    for (const Case &c : cases) {
        screen(c.width);
        mw_setup_card_show(MW_SETUP_FILE_SHARING, 0, mw_setup_word(0, 0));
        EXPECT_DOUBLE_EQ(mw_setup_card_peek().k, c.k) << c.width;
        // The 320 part scales and is rounded, while 128 is added unscaled: at 1.75 the panel is
        // 560 + 128 = 688 wide, at 1 it is 448.
        EXPECT_DOUBLE_EQ(mw_setup_card_panel()->frame().width(), std::round(320 * c.k) + 128);
    }
}

TEST_F(SetupCard, OpenCodes) {
    // In these cases a keyboard card gives 1 when im is 0 and ax is not, and 0 otherwise. For the
    // camera, 0 gives 4, while -1 and even the unexpected 7 give 3. The first word carries ax and
    // im, the second share and camera.
    struct Case {
        int kind;
        int32_t ax, im, share, camera;
        int code;
    } cases[] = {
        {MW_SETUP_KEYBOARD, 0, 0, 0, 0, 0},     {MW_SETUP_KEYBOARD, 0, 1, 0, 0, 0},
        {MW_SETUP_KEYBOARD, 1, 0, 0, 0, 1},     {MW_SETUP_KEYBOARD, -1, 0, 0, 0, 1},
        {MW_SETUP_KEYBOARD, -1, 1, 0, 0, 0},    {MW_SETUP_KEYBOARD, -1, -1, 0, 0, 0},
        {MW_SETUP_FILE_SHARING, 0, 0, 0, 0, 2}, {MW_SETUP_CAMERA, 0, 0, 0, -1, 3},
        {MW_SETUP_CAMERA, 0, 0, 0, 7, 3},       {MW_SETUP_CAMERA, 0, 0, 0, 0, 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mw_setup_card_open_code(c.kind, mw_setup_word(c.ax, c.im),
                                          mw_setup_word(c.share, c.camera)),
                  c.code)
            << c.kind << " " << c.ax << " " << c.im << " " << c.camera;
}

TEST_F(SetupCard, KeyboardCardGoesAwayInTheSettingsAndComesBackDone) {
    // The first half of the word feeds the Accessibility row and the second the Input Monitoring
    // row, so (1, 0) reads as Allowed and Off.
    mw_setup_card_show(MW_SETUP_KEYBOARD, mw_setup_word(1, 0), 0);
    mw_setup_card_look l = mw_setup_card_peek();
    ASSERT_EQ(l.rows.size(), 2u);
    EXPECT_EQ(l.rows[0], std::make_pair(std::string("Accessibility"), std::string("Allowed")));
    EXPECT_EQ(l.rows[1], std::make_pair(std::string("Input Monitoring"), std::string("Off")));
    EXPECT_FALSE(l.badge);
    EXPECT_FALSE(l.button.empty());
    EXPECT_TRUE(mw_setup_card_visible());
    // Unchanged states: nothing, not even a new lay-out.
    int builds = l.builds;
    mw_setup_card_update(mw_setup_word(1, 0), 0);
    EXPECT_EQ(mw_setup_card_peek().builds, builds);
    // With ax at 1 and im at 0 the press reports code 1, then takes the card away and sets opened.
    mw_setup_card_press();
    EXPECT_EQ(g_codes, std::vector<int>{1});
    EXPECT_FALSE(mw_setup_card_visible());
    EXPECT_TRUE(mw_setup_card_peek().opened);
    // Still away while the state is not complete.
    mw_setup_card_update(mw_setup_word(1, -1), 0);
    EXPECT_FALSE(mw_setup_card_visible());
    // Both states are now granted, which brings the card back without another show call and clears
    // opened.
    mw_setup_card_update(mw_setup_word(1, 1), 0);
    l = mw_setup_card_peek();
    EXPECT_TRUE(mw_setup_card_visible());
    EXPECT_TRUE(l.badge);
    EXPECT_TRUE(l.button.empty());
    EXPECT_EQ(l.rows[1].second, "Allowed");
    EXPECT_FALSE(l.opened);
    // Hiding ends the card for good, unlike the press: updates no longer bring it back until it is
    // shown again.
    mw_setup_card_hide();
    EXPECT_FALSE(mw_setup_card_visible());
    mw_setup_card_update(mw_setup_word(0, 0), 0); // not live: nothing
    EXPECT_FALSE(mw_setup_card_visible());
}

TEST_F(SetupCard, AVisibleCardTurnsDoneInPlace) {
    mw_setup_card_show(MW_SETUP_FILE_SHARING, 0, mw_setup_word(0, 0));
    EXPECT_FALSE(mw_setup_card_peek().badge);
    // No button was pressed, so the card never left; the update must change it where it stands.
    mw_setup_card_update(0, mw_setup_word(1, 0));
    EXPECT_TRUE(mw_setup_card_visible());
    EXPECT_TRUE(mw_setup_card_peek().badge);
    EXPECT_TRUE(mw_setup_card_peek().button.empty());
}

TEST_F(SetupCard, ACameraNeverAskedOffersContinueAndAsks) {
    mw_setup_card_show(MW_SETUP_CAMERA, 0, mw_setup_word(0, -1));
    EXPECT_EQ(mw_setup_card_peek().button, "Continue");
    mw_setup_card_press();
    EXPECT_EQ(g_codes, std::vector<int>{3});
    // The camera state goes from -1 to 0, so the same kind of card now has another button text and
    // another code. The codes add up across both presses, hence 3 and then 4.
    mw_setup_card_show(MW_SETUP_CAMERA, 0, mw_setup_word(0, 0));
    EXPECT_NE(mw_setup_card_peek().button, "Continue");
    mw_setup_card_press();
    EXPECT_EQ(g_codes, (std::vector<int>{3, 4}));
}

TEST_F(SetupCard, NoScreenShowsNothing) {
    // What is taken away here is the card's app; the host keeps its screen. Showing must then do
    // nothing, and TearDown can make the same call again.
    mw_setup_card_use_app(nullptr);
    mw_setup_card_show(MW_SETUP_KEYBOARD, 0, 0);
    EXPECT_FALSE(mw_setup_card_visible());
}

} // namespace
