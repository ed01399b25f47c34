// The Mac's brightness and volume levels: missing means 1, finite values are clamped, and a
// level that is not a finite number changes nothing.
#include "receiver/core/packet_types.h"
#include "receiver/core/program/light_levels.h"
#include "tests/receiver/core/session/rig.h"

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
