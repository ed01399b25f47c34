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

} // namespace
