/*
 * Checks the receiver's pink correction from its stored inputs to its results: a settings record,
 * an edges file and a profile name go in, and 16-bit gains, reason texts and log lines come out.
 * The settings and edges readers return nullptr on success and a reason otherwise, so the tests
 * compare that text. The gain map is also held against the field the correction app's own code
 * computes. Switch, profile and rebuild callback outlive a single call, so the fixture resets the
 * pink state before and after a test, and the later tests depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "main/correction/settings.h"
#include "platform/defaults/defaults_api.h"
#include "platform/gpu/gpu.h"
#include "receiver/base/neighbour_ops.h"
#include "receiver/intake/media_ops.h"
#include "receiver/intake/pink_edge.h"
#include "tests/support/scoped_env.h"

namespace {

// Members are initialised before the constructor body runs, so the temporary home and the cleared
// MW_RECEIVER_PINK are in place before any preference is touched. Moving that work into an
// initialiser above them would break this.
struct Pink : ::testing::Test {
    Pink() {
        mw_pink_reset_state();
        // The preference store keeps the folder of the first HOME it saw, so a switch left by
        // an earlier test in this process would still be read.
        mw_defaults_remove(MW_RECEIVER_DOMAIN, "pinkEdges");
        // Both domains are emptied because the reader falls back from the first to the second. A
        // record left in either would keep a test from starting with no settings.
        for (const char *domain : {"app.corvex.CorVex", "local.corvex"}) {
            mw_defaults_remove(domain, "settings");
            mw_defaults_synchronize(domain);
        }
        device = mw_gpu_device_create(nullptr);
    }
    // The body runs before the members are destroyed, so the device goes and the pink state is
    // reset while the temporary home still stands.
    ~Pink() override {
        mw_gpu_device_destroy(device);
        mw_pink_reset_state();
    }
    // Replaces the record in the newer domain alone. The bytes are stored as given, with no
    // terminating zero, so malformed JSON can be stored too.
    void store(const std::string &json) {
        mw_defaults_write_data("app.corvex.CorVex", "settings", json.data(), json.size());
        mw_defaults_synchronize("app.corvex.CorVex");
    }
    mwtest::TempHome home;
    mwtest::ScopedEnv pink{"MW_RECEIVER_PINK", std::nullopt};
    mw_gpu_device *device = nullptr;
};

// The closing brace is added last so that extra can carry further fields. It must be empty or
// start with a comma, as the text from map_json does.
std::string record(double lessRed, double lessBlue, const std::string &extra = "") {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"enabled\":false,\"top\":0.06,\"bottom\":0.08,\"left\":0.3,\"right\":0.3,"
                  "\"lessRed\":%g,\"lessBlue\":%g,\"falloff\":1.5",
                  lessRed, lessBlue);
    return buf + extra + "}";
}

// The first red cell is pasted in as raw JSON, so a caller can pass a number or, with quotes, a
// string that spoils the map. The loop starts at 1 because both arrays already hold a cell: 1296
// gives 1296 values in each colour.
std::string map_json(int cells, const std::string &first) {
    std::string red = "[" + first, blue = "[0.1";
    for (int i = 1; i < cells; ++i) {
        red += ",0.05";
        blue += ",0.1";
    }
    return ",\"map\":{\"red\":" + red + "],\"blue\":" + blue + "]}";
}

TEST_F(Pink, NothingToCorrectIsOffWithAWhiteTexture) {
    store(record(0, 0));
    corvex::ReceiverSettingsView s;
    EXPECT_STREQ(mw_pink_read_companion_settings(&s), "nothing to correct");
    EXPECT_FALSE(mw_pink_available());
    mwtest::StderrCapture err;
    // Being off still yields a texture: a single pixel with full gain, so whoever multiplies by it
    // changes nothing and needs no special case for null.
    mw_gpu_texture *t = mw_pink_build_gain_texture(device);
    EXPECT_EQ(err.finish(), "[tile] pink correction off (nothing to correct)\n");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(mw_gpu_texture_width(t), 1u);
    uint16_t px[4];
    mw_gpu_texture_read(t, 0, 0, 1, 1, px, sizeof px);
    EXPECT_EQ(px[0], 65535);
    EXPECT_EQ(px[3], 65535);
    mw_gpu_texture_release(t);
}

TEST_F(Pink, ReadingTheRecord) {
    corvex::ReceiverSettingsView s;
    EXPECT_STREQ(mw_pink_read_companion_settings(&s), "no CorVex settings");
    store("[1]");
    EXPECT_STREQ(mw_pink_read_companion_settings(&s), "unreadable CorVex settings");
    store("{\"top\":0.1}");
    EXPECT_STREQ(mw_pink_read_companion_settings(&s), "incomplete CorVex settings");
    // The app writes "enabled" as a boolean; the receiver's correction ignores it.
    store(record(0.1, 0, map_json(1295, "0.2")));
    // One cell short costs the map but not the record: lessRed of 0.1 still leaves something to
    // correct, so the read succeeds.
    EXPECT_EQ(mw_pink_read_companion_settings(&s), nullptr);
    EXPECT_FALSE(s.map.has_value()); // 1295 cells: ignored
    // The count is right here, but the first red cell is a string. With both strengths at 0 the
    // map was the sole thing left to apply, so losing it shows up as nothing to correct.
    store(record(0, 0, map_json(1296, "\"x\"")));
    EXPECT_STREQ(mw_pink_read_companion_settings(&s), "nothing to correct"); // dropped whole
    // A valid map counts as a correction by itself, even with lessRed and lessBlue at 0.
    store(record(0, 0, map_json(1296, "0.2")));
    EXPECT_EQ(mw_pink_read_companion_settings(&s), nullptr);
    EXPECT_TRUE(s.map.has_value());
    // The old domain when the new one has nothing.
    mw_defaults_remove("app.corvex.CorVex", "settings");
    mw_defaults_synchronize("app.corvex.CorVex");
    const std::string old = record(0.2, 0);
    mw_defaults_write_data("local.corvex", "settings", old.data(), old.size());
    // The value 0.2 appears in no earlier lessRed, so finding it proves the view was filled from
    // the old domain and not left over from a previous read.
    EXPECT_EQ(mw_pink_read_companion_settings(&s), nullptr);
    EXPECT_DOUBLE_EQ(s.lessRed, 0.2);
}

// The map is the correction app's own field: at the corners, the edge midpoints, the centre.
TEST_F(Pink, GainMapEqualsTheCorrectionAppsField) {
    store(record(0.12, 0.05, map_json(1296, "0.2")));
    corvex::ReceiverSettingsView s;
    ASSERT_EQ(mw_pink_read_companion_settings(&s), nullptr);
    std::vector<uint16_t> px;
    const double deepest = mw_pink_build_gain_map(s, nullptr, 1280, 720, &px);
    ASSERT_GT(deepest, 0);
    corvex::Settings app;
    // The stored record says enabled is false and the view is copied field by field, so the app's
    // switch has to be set by hand.
    app.enabled = true;
    app.top = s.top;
    app.bottom = s.bottom;
    app.left = s.left;
    app.right = s.right;
    app.lessRed = s.lessRed;
    app.lessBlue = s.lessBlue;
    app.falloff = s.falloff;
    app.map = s.map;
    corvex::CorrectionField f;
    app.fillCorrectionField(1280, 720, std::nullopt, f);
    for (auto [x, y] : {std::pair<int, int>{0, 0},
                        {1279, 0},
                        {0, 719},
                        {1279, 719},
                        {640, 0},
                        {640, 719},
                        {0, 360},
                        {1279, 360},
                        {640, 360}}) {
        // The field holds one value per pixel in row order, the map four. The centre is 360 * 1280
        // + 640 = 461440 in the field, and its red gain is at 461440 * 4 = 1845760.
        const size_t i = size_t(y) * 1280 + size_t(x);
        // The field says how much to take away, the map how much to keep. A field value of 0.12
        // becomes 0.88 * 65535 = 57670.8, stored as 57671.
        EXPECT_EQ(px[i * 4], uint16_t(std::lround((1 - f.red[i]) * 65535))) << x << "," << y;
        EXPECT_EQ(px[i * 4 + 1], 65535);
        EXPECT_EQ(px[i * 4 + 2], uint16_t(std::lround((1 - f.blue[i]) * 65535))) << x << "," << y;
        EXPECT_EQ(px[i * 4 + 3], 65535);
    }
}

// The top width is an exclusive bound. 3.5 and 50 are exact in binary, so their quotient rounds to
// the same double as the literal 0.07, and the test really hits equality. Row 2 has its centre at
// 0.05, inside the width, and must lose some red.
TEST_F(Pink, APixelExactlyAtTheTopWidthGetsNoTopWeight) {
    corvex::ReceiverSettingsView s;
    s.top = 0.07; // a 50-row map: row 3's centre is at 3.5 / 50 = 0.07
    s.lessRed = 0.5;
    s.falloff = 1;
    std::vector<uint16_t> px;
    ASSERT_GT(mw_pink_build_gain_map(s, nullptr, 100, 50, &px), 0);
    EXPECT_EQ(px[(3 * 100 + 50) * 4], 65535);
    EXPECT_LT(px[(2 * 100 + 50) * 4], 65535);
}

TEST_F(Pink, EdgesFileOfAnotherVersionTurnsOnlyTheFineEdgesOff) {
    store(record(0.1, 0));
    home.put_support_file("pink-edges.json", "{\"version\":2}");
    mwtest::StderrCapture err;
    mw_gpu_texture *t = mw_pink_build_gain_texture(device);
    const std::string log = err.finish();
    // The expected text stops after the peak, so whatever follows on that log line is not pinned
    // down by this test.
    EXPECT_NE(log.find("[tile] pink correction on (CorVex): edges top 0.060 bottom 0.080 left "
                       "0.300 right 0.300, red -10.0% blue -0.0%, falloff 1.5, map no, fine "
                       "edges off (unreadable edges file), peak 10.0%, "),
              std::string::npos)
        << log;
    EXPECT_EQ(mw_gpu_texture_width(t), 1280u);
    mw_gpu_texture_release(t);
    // A good file: the fine edges are on and shape the gains near the edge.
    std::string gains;
    // 24 values: 4 positions along the edge, 2 steps of depth and 3 colours. The same list serves
    // all four edges, so it does not matter which one a pixel is nearest to.
    for (int i = 0; i < 4 * 2 * 3; ++i)
        gains += (i ? "," : "") + std::string("0.9");
    const std::string edge = "{\"along\":4,\"gains\":[" + gains + "]}";
    home.put_support_file("pink-edges.json",
                          "{\"version\":1,\"panelMM\":[600,340],\"stepMM\":2,\"depth\":2,"
                          "\"edges\":{\"top\":" +
                              edge + ",\"bottom\":" + edge + ",\"left\":" + edge +
                              ",\"right\":" + edge + "}}");
    mw_pink_edges edges{};
    ASSERT_EQ(mw_pink_read_edges(&edges), nullptr);
    corvex::ReceiverSettingsView s;
    std::vector<uint16_t> px;
    mw_pink_build_gain_map(s, &edges, 1280, 720, &px);
    // Green is the channel to look at, since the settings correction leaves it at 65535. Any drop
    // there must come from the fine edges, which reach a few millimetres in and not to the centre.
    EXPECT_EQ(px[(360 * 1280 + 640) * 4 + 1], 65535); // centre
    // The expected value goes through float on purpose: 0.9f * 65535 is just under 58981.5 and
    // rounds to 58981, while the double 0.9 would round to 58982.
    EXPECT_EQ(px[(0 * 1280 + 640) * 4 + 1],
              uint16_t(std::lround(double(0.9f) * 65535))); // top edge
    home.put_support_file("pink-edges.json", "{\"version\":1,\"panelMM\":[600,340],\"stepMM\":"
                                             "6,\"depth\":2,\"edges\":{}}");
    // The version is accepted this time, but none of the four edges is there, which gives a reason
    // of its own.
    EXPECT_STREQ(mw_pink_read_edges(&edges), "incomplete edges file");
}

TEST_F(Pink, ProfileNames) {
    // Room for 32 characters and the terminator. The parser insists on that much: below, a size of
    // 32 is refused even for a one-letter name.
    char out[33];
    EXPECT_TRUE(mw_pink_parse_profile_name("  office-2_b \n", out, sizeof out));
    EXPECT_STREQ(out, "office-2_b");
    // Blank text is a valid answer meaning no profile, unlike a name with a forbidden character,
    // which is refused.
    EXPECT_TRUE(mw_pink_parse_profile_name(" \t", out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(mw_pink_parse_profile_name(std::string(33, 'a').c_str(), out, sizeof out));
    EXPECT_FALSE(mw_pink_parse_profile_name("a.b", out, sizeof out));
    EXPECT_FALSE(mw_pink_parse_profile_name("a", out, 32));
    home.put_support_file("pink-profile", "desk\n");
    mwtest::StderrCapture err;
    EXPECT_TRUE(mw_pink_profile_reload());
    // Reload returns true when the name changed, not when the file was readable. A refused name
    // also returns false and leaves the previous profile in force, so the log holds a single line.
    EXPECT_FALSE(mw_pink_profile_reload());
    home.put_support_file("pink-profile", "bad.name");
    EXPECT_FALSE(mw_pink_profile_reload());
    EXPECT_STREQ(mw_pink_profile_name(), "desk");
    EXPECT_EQ(err.finish(), "[tile] pink profile -> desk\n");
    EXPECT_EQ(mw_pink_support_file("pink-edges"),
              (home.support() / "pink-edges-desk.json").string());
}

// What the light report tells the Mac comes through the media table: the switch and the
// profile as they stand, the profile read again by the once-a-second reload.
TEST_F(Pink, TheMediaTableTellsTheSwitchAndTheProfile) {
    mw_media_ops ops{};
    mw_intake_fill_media_ops(&ops);
    ASSERT_TRUE(ops.pink_enabled && ops.pink_profile_name && ops.pink_profile_reload);
    mwtest::StderrCapture err;
    store(record(0.1, 0.05));
    ops.pink_set_enabled(true);
    EXPECT_TRUE(ops.pink_enabled());
    home.put_support_file("pink-profile", "desk\n");
    ops.pink_profile_reload();
    // Filled beforehand so that a call which wrote nothing would fail the comparison.
    char name[64] = "unset";
    ops.pink_profile_name(name, sizeof name);
    EXPECT_STREQ(name, "desk");
    ops.pink_set_enabled(false);
    EXPECT_FALSE(ops.pink_enabled());
    err.finish();
}

TEST_F(Pink, SwitchingOnWhenUnsetChangesNothing) {
    mwtest::StderrCapture err;
    // The result says whether the switch changed. Unset already counts as on, so switching on is
    // no change and logs nothing.
    EXPECT_FALSE(mw_pink_set_enabled(true));
    EXPECT_EQ(err.finish(), "");
    mwtest::StderrCapture err2;
    EXPECT_TRUE(mw_pink_set_enabled(false));
    EXPECT_EQ(err2.finish(), "[tile] pink correction switched off\n");
    store(record(0.1, 0));
    EXPECT_FALSE(mw_pink_enabled());
}

// The holder of the gain texture is asked for a new one exactly when the switch or the
// profile changed.
TEST_F(Pink, SwitchAndProfileChangesAskForANewTexture) {
    // Static, so the address handed over as the callback's context stays valid after the test
    // returns. It is set to 0 separately because a static is initialised once, even if the test is
    // repeated in one process.
    static int rebuilds = 0;
    rebuilds = 0;
    mw_pink_set_rebuild([](void *ctx) { ++*static_cast<int *>(ctx); }, &rebuilds);
    mwtest::StderrCapture err;
    struct Step {
        const char *what;
        std::function<void()> act;
        // The running total after this step, not the number of rebuilds it caused.
        int rebuilds;
    };
    // The steps share state and must run in this order: "off again" expects 1 because "off" came
    // before it, and "the same profile" relies on desk being loaded already.
    const Step steps[] = {
        {"on while unset", [] { mw_pink_set_enabled(true); }, 0},
        {"off", [] { mw_pink_set_enabled(false); }, 1},
        {"off again", [] { mw_pink_set_enabled(false); }, 1},
        {"a new profile",
         [&] {
             home.put_support_file("pink-profile", "desk\n");
             mw_pink_profile_reload();
         },
         2},
        {"the same profile", [] { mw_pink_profile_reload(); }, 2},
        {"a refused name",
         [&] {
             home.put_support_file("pink-profile", "a.b\n");
             mw_pink_profile_reload();
         },
         2},
        {"on", [] { mw_pink_set_enabled(true); }, 3},
    };
    for (const Step &s : steps) {
        s.act();
        EXPECT_EQ(rebuilds, s.rebuilds) << s.what;
    }
    mw_pink_set_rebuild(nullptr, nullptr);
    mw_pink_set_enabled(false); // nobody to ask: nothing happens beyond the preference
    EXPECT_EQ(rebuilds, 3);
    err.finish();
}

} // namespace
