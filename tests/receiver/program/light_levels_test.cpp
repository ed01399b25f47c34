// The Mac's brightness and volume levels: missing means 1, finite values are clamped, and a
// level that is not a finite number changes nothing.
#include "receiver/base/packet_types.h"
#include "receiver/program/light_levels.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

namespace {

TEST(LightLevels, MissingClampedAndNotANumber) {
    struct Case {
        const char *json;
        int taken;
        double level;
    };
    const Case cases[] = {
        {"{}", 1, 1.0},
        {"{\"level\":0.25}", 1, 0.25},
        {"{\"level\":-3}", 1, 0.0},
        {"{\"level\":7.5}", 1, 1.0},
        {"{\"level\":1e999}", 0, 0},
        {"{\"level\":nan}", 0, 0},
        {"{\"level\":\"high\"}", 0, 0},
        {"{\"hud\":true,\"note\":\"level\"}", 1, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        double v = -9;
        EXPECT_EQ(mw_light_level(c.json, strlen(c.json), &v), c.taken);
        if (c.taken) {
            EXPECT_DOUBLE_EQ(v, c.level);
        }
    }
}

TEST(LightLevels, ANonFiniteVolumeKeepsTheLastOne) {
    coretest::Rig rig;
    std::string ok = "{\"level\":0.4}", bad = "{\"level\":1e999}";
    mw_light_packet(rig.r.get(), MW_PKT_VOLUME, reinterpret_cast<const uint8_t *>(ok.c_str()),
                    ok.size());
    EXPECT_TRUE(rig.r->mac_volume_valid);
    EXPECT_DOUBLE_EQ(rig.r->mac_volume, 0.4);
    mw_light_packet(rig.r.get(), MW_PKT_VOLUME, reinterpret_cast<const uint8_t *>(bad.c_str()),
                    bad.size());
    EXPECT_DOUBLE_EQ(rig.r->mac_volume, 0.4);
}

// The Mac's brightness moves the panel through the ramp: it starts from where the panel stands,
// the loop's steps carry it to the level, and a level that is not a
// number leaves the panel alone.
TEST(LightLevels, TheMacsBrightnessRampsThePanelToItsLevel) {
    coretest::Rig rig;
    mw_receiver *r = rig.r.get();
    rig.fakes.brightness = 0.8;
    std::string bad = "{\"level\":nan}";
    mw_light_packet(r, MW_PKT_BRIGHTNESS, reinterpret_cast<const uint8_t *>(bad.c_str()),
                    bad.size());
    EXPECT_DOUBLE_EQ(rig.fakes.brightness, 0.8);

    std::string json = "{\"level\":0.2}";
    mw_light_packet(r, MW_PKT_BRIGHTNESS, reinterpret_cast<const uint8_t *>(json.c_str()),
                    json.size());
    EXPECT_TRUE(r->light_ramp.running);
    rig.now += 17;
    mw_light_ramp_step(r);
    EXPECT_LT(rig.fakes.brightness, 0.8);
    EXPECT_GT(rig.fakes.brightness, 0.2);
    for (int i = 0; i < 200 && r->light_ramp.running; ++i) {
        rig.now += 17;
        mw_light_ramp_step(r);
    }
    EXPECT_FALSE(r->light_ramp.running);
    EXPECT_NEAR(rig.fakes.brightness, 0.2, 0.002);
}

} // namespace

namespace {

// The iMac's own keys move the panel while the Mac drives it: the ramp takes the panel's level
// instead of pulling it back, told at most every 2 s and only once the ramp has rested.
TEST(LightLevels, APanelMovedWithoutARequestBecomesTheRampsLevel) {
    coretest::Rig rig;
    mw_receiver *r = rig.r.get();
    r->mac_brightness = 0.5;
    mw_brightness_ramp_set(&r->light_ramp, 0.5, 1.0);
    const struct {
        uint64_t now;
        double panel;
        double ramp; // the ramp's level afterwards
        bool told;
    } cases[] = {
        {1400, 0.8, 0.5, false},  // the ramp rested only 0.4 s
        {1700, 0.8, 0.8, true},   // moved: taken, told
        {1800, 0.3, 0.8, false},  // within 250 ms of the last look
        {2400, 0.3, 0.3, false},  // moved again: taken, but not told within 2 s
        {2700, 0.32, 0.3, false}, // within the tolerance
        {4000, 0.6, 0.6, true},
    };
    for (const auto &c : cases) {
        rig.now = c.now;
        rig.fakes.brightness = c.panel;
        testing::internal::CaptureStderr();
        mw_light_panel_check(r);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(r->light_ramp.current, c.ramp) << c.now;
        EXPECT_EQ(err.find("panel moved without a request") != std::string::npos, c.told)
            << c.now << err;
    }
    // The Mac no longer drives the brightness: the panel is left alone.
    r->mac_brightness = -1;
    rig.now = 9000;
    rig.fakes.brightness = 0.1;
    mw_light_panel_check(r);
    EXPECT_DOUBLE_EQ(r->light_ramp.current, 0.6);
}

} // namespace
