/*
 * Checks the audio diagnostics from raw samples up to the printed "[audio]" line. Scans add frame
 * counts, peak and energy to a level record, and helpers turn that record into decibels and
 * seconds. Device names, volumes and mutes come from a model of the audio system that the tests
 * fill, and which is shared state, so the fixture resets it around each test. The line function
 * joins both sources, prints to standard error when a period has passed and then clears the
 * counters.
 */
#include "receiver/base/audio_stats.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "platform/audio/audio_output.h"
#include "tests/receiver/base/logs/log_test_support.h"

namespace {

using namespace logtest;

// Packs stereo frames as interleaved little-endian samples, left first, whatever the host's byte
// order. Going through uint16_t keeps the bit pattern of negative values: -32768 becomes 0x8000
// and is stored as 00 80.
std::vector<unsigned char> s16_frames(std::initializer_list<std::pair<int16_t, int16_t>> frames) {
    std::vector<unsigned char> out;
    for (auto [l, r] : frames)
        for (int16_t v : {l, r}) {
            uint16_t u = static_cast<uint16_t>(v);
            out.push_back(static_cast<unsigned char>(u & 0xff));
            out.push_back(static_cast<unsigned char>(u >> 8));
        }
    return out;
}

// Copies each float's bytes in host order, so NaN and infinity reach the scan as they are. A
// stereo frame takes 8 bytes.
std::vector<unsigned char> f32_frames(std::initializer_list<std::pair<float, float>> frames) {
    std::vector<unsigned char> out;
    for (auto [l, r] : frames)
        for (float v : {l, r}) {
            unsigned char b[4];
            std::memcpy(b, &v, 4);
            out.insert(out.end(), b, b + 4);
        }
    return out;
}

TEST(AudioLevelScan, SixteenBitFrames) {
    mw_audio_level level{};
    auto bytes = s16_frames({{16384, -16384}, {0, 0}, {-32768, 0}, {0, 1}});
    mw_audio_level_scan(&level, bytes.data(), bytes.size(), 4);
    EXPECT_EQ(level.frames, 4u);
    EXPECT_EQ(level.silent_frames, 1u); // only the frame with both channels at 0
    EXPECT_EQ(level.invalid, 0u);
    EXPECT_DOUBLE_EQ(level.peak, 1.0);
    double one = 1.0 / 32768.0;
    // Samples are scaled by 32768, so 16384 and -16384 add 0.25 each and -32768 adds 1.0. The last
    // frame's single step of 1 is tiny but enough to keep that frame from counting as silent.
    EXPECT_DOUBLE_EQ(level.sum_squares, 0.25 + 0.25 + 1.0 + one * one);
}

TEST(AudioLevelScan, FloatFramesWithNonFiniteSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    mw_audio_level level{};
    auto bytes = f32_frames({{0.5f, nan}, {0.0f, 0.0f}, {-inf, 0.0f}, {0.25f, -0.75f}});
    mw_audio_level_scan(&level, bytes.data(), bytes.size(), 8);
    EXPECT_EQ(level.frames, 4u);
    // Invalid counts samples, not frames. The NaN and the infinity are left out of peak and
    // energy, yet their frames still count, and the 0.5 beside the NaN still adds its 0.25.
    EXPECT_EQ(level.invalid, 2u);
    EXPECT_EQ(level.silent_frames, 1u); // 0 beside minus infinity is not silence
    EXPECT_DOUBLE_EQ(level.peak, 0.75);
    EXPECT_DOUBLE_EQ(level.sum_squares, 0.25 + 0.0625 + 0.5625);
    EXPECT_TRUE(std::isfinite(level.sum_squares));
}

TEST(AudioLevelScan, IgnoredInput) {
    // Two frames make 8 bytes. That divides evenly by 2, so the row with frame size 2 is refused
    // for the size itself and not for a remainder.
    auto s16 = s16_frames({{1000, 1000}, {2000, 2000}});
    struct Case {
        const void *bytes;
        size_t len;
        size_t frame_bytes;
        const char *why;
    } cases[] = {
        {s16.data(), s16.size(), 3, "frame size 3"},
        {s16.data(), s16.size(), 2, "frame size 2"},
        {s16.data(), s16.size(), 16, "frame size 16"},
        {s16.data(), s16.size(), 0, "frame size 0"},
        {s16.data(), 6, 4, "not whole frames"},
        {s16.data(), 0, 4, "empty"},
        {nullptr, 8, 4, "no buffer"},
    };
    for (const Case &c : cases) {
        mw_audio_level level{};
        mw_audio_level_scan(&level, c.bytes, c.len, c.frame_bytes);
        EXPECT_EQ(level.frames, 0u) << c.why;
        EXPECT_EQ(level.sum_squares, 0.0) << c.why;
    }
}

TEST(AudioLevel, Decibels) {
    mw_audio_level level{};
    EXPECT_EQ(mw_audio_peak_dbfs(&level), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(mw_audio_rms_dbfs(&level), -std::numeric_limits<double>::infinity());
    level.peak = 0.5;
    level.frames = 48000;
    // The mean is taken over both channels, hence the factor 2: 960 / (2 * 48000) = 0.01, and 10 *
    // log10(0.01) is -20 dB. The peak uses 20 * log10(0.5), about -6.02 dB.
    level.sum_squares = 2.0 * 48000 * 0.01; // mean square 0.01
    level.silent_frames = 24000;
    EXPECT_NEAR(mw_audio_peak_dbfs(&level), -6.0206, 1e-4);
    EXPECT_NEAR(mw_audio_rms_dbfs(&level), -20.0, 1e-9);
    // The seconds are those of silence at 48,000 frames a second: 24000 / 48000 = 0.5.
    EXPECT_DOUBLE_EQ(mw_audio_seconds(&level), 0.5);
    // The energy is still set here, so this shows that zero frames gives minus infinity instead of
    // a division by zero.
    level.frames = 0;
    EXPECT_EQ(mw_audio_rms_dbfs(&level), -std::numeric_limits<double>::infinity());
}

class AudioDevices : public ::testing::Test {
  protected:
    void SetUp() override { mw_audio_model_reset(); }
    void TearDown() override { mw_audio_model_reset(); }
};

// The names end up inside a quoted field of the log line, so a quote, a backslash or a control
// character is each replaced by one question mark.
TEST_F(AudioDevices, NamesAreSafeBetweenQuotes) {
    struct Case {
        std::string name;
        std::string want;
    } cases[] = {
        {"Built-in Output", "Built-in Output"},
        {"My \"Studio\" Speakers", "My ?Studio? Speakers"},
        {"back\\slash\ttab\nline", "back?slash?tab?line"},
        {"Caf\xc3\xa9 \xe2\x80\x94 HDMI", "Caf\xc3\xa9 \xe2\x80\x94 HDMI"}, // UTF-8 stays
        {"", ""},
    };
    // Each row gets a device number of its own, so no name from an earlier row can be read back.
    uint32_t id = 40;
    for (const Case &c : cases) {
        ASSERT_EQ(mw_audio_model_add(id, c.name.c_str()), 0);
        char buf[MW_AUDIO_NAME_SIZE];
        mw_audio_device_name(id, buf);
        EXPECT_EQ(std::string(buf), c.want);
        ++id;
    }
}

TEST_F(AudioDevices, UnknownNames) {
    char buf[MW_AUDIO_NAME_SIZE];
    mw_audio_device_name(0, buf);
    EXPECT_STREQ(buf, "unknown");
    mw_audio_device_name(77, buf); // no such device
    EXPECT_STREQ(buf, "unknown");
    mw_audio_model_add(5, "Hidden");
    // The device exists and has a name, but reading it fails; that must look the same as a missing
    // device.
    mw_audio_model_set_name_readable(5, 0);
    mw_audio_device_name(5, buf);
    EXPECT_STREQ(buf, "unknown");
}

// At most 255 bytes of a name are kept, and fewer when the last character would be incomplete. In
// the second name byte 255 is the first half of the two-byte character, so the result stops at
// 254.
TEST_F(AudioDevices, LongNamesAreCutAtACharacterBoundary) {
    std::string ascii(300, 'n');
    mw_audio_model_add(1, ascii.c_str());
    char buf[MW_AUDIO_NAME_SIZE];
    mw_audio_device_name(1, buf);
    EXPECT_EQ(std::string(buf), std::string(255, 'n'));

    // 254 bytes and then a two-byte character: the cut would split it.
    std::string utf8 = std::string(254, 'u') + "\xc3\xa9" + "tail";
    mw_audio_model_add(2, utf8.c_str());
    mw_audio_device_name(2, buf);
    EXPECT_EQ(std::string(buf), std::string(254, 'u'));
}

TEST_F(AudioDevices, VolumeAndMuteTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // What one element of a device reports. A value whose known flag is false is not set in the
    // model at all, which differs from a volume that is set but is NaN.
    struct Element {
        bool vol_known;
        double vol;
        bool mute_known;
        int mute;
    };
    // A main element with a value decides alone, and volume and mute choose separately. In the
    // third row the NaN main volume gives a plain "unknown", while the missing main mute falls
    // back to "L:0,R:1". When the fallback finds nothing either, each channel is named as unknown.
    struct Case {
        Element main, left, right;
        const char *volume;
        const char *mute;
    } cases[] = {
        {{true, 0.5, true, 1}, {}, {}, "0.500000", "1"},
        {{true, 1.0, true, 0}, {true, 0.2, true, 1}, {}, "1.000000", "0"},
        {{true, nan, false, 0}, {false, 0, true, 0}, {false, 0, true, 1}, "unknown", "L:0,R:1"},
        {{}, {true, 0.25, false, 0}, {}, "L:0.250000,R:unknown", "L:unknown,R:unknown"},
        {{}, {true, 0.25, true, 0}, {true, 0.75, true, 0}, "L:0.250000,R:0.750000", "L:0,R:0"},
        {{},
         {true, nan, false, 0},
         {true, 0.125, false, 0},
         "L:unknown,R:0.125000",
         "L:unknown,R:unknown"},
    };
    uint32_t id = 10;
    for (const Case &c : cases) {
        mw_audio_model_add(id, "Device");
        // The position in this array is the element number given to the model: 0 main, 1 left, 2
        // right.
        const Element *els[3] = {&c.main, &c.left, &c.right};
        for (unsigned e = 0; e < 3; ++e) {
            if (els[e]->vol_known) mw_audio_model_set_volume(id, e, els[e]->vol);
            if (els[e]->mute_known) mw_audio_model_set_mute(id, e, els[e]->mute);
        }
        char volume[MW_AUDIO_VALUE_SIZE];
        char mute[MW_AUDIO_VALUE_SIZE];
        mw_audio_device_volume_text(id, volume, mute);
        EXPECT_STREQ(volume, c.volume) << id;
        EXPECT_STREQ(mute, c.mute) << id;
        ++id;
    }
    char volume[MW_AUDIO_VALUE_SIZE];
    char mute[MW_AUDIO_VALUE_SIZE];
    // Device number 0 means no device, and both texts are then plain "unknown" without channel
    // letters.
    mw_audio_device_volume_text(0, volume, mute);
    EXPECT_STREQ(volume, "unknown");
    EXPECT_STREQ(mute, "unknown");
}

// ---- the "[audio]" line ----

class AudioStatsLine : public AudioDevices {
  protected:
    void SetUp() override {
        AudioDevices::SetUp();
        mw_audio_stats_init(&stats);
        // The init call reads the environment, so the switch is forced on here to keep these tests
        // independent of it.
        stats.enabled = 1;
    }
    mw_audio_stats stats;
};

// The wait is 10,000 ms from the last line, or from the start of the period while no line has been
// printed. A line that is not due must leave the counters alone, so that their counts go into the
// next one.
TEST_F(AudioStatsLine, NotDue) {
    struct Case {
        int enabled;
        uint64_t start, last, now;
        const char *why;
    } cases[] = {
        {0, 1000, 0, 50000, "disabled"},
        {1, 0, 0, 50000, "no period yet"},
        {1, 1000, 0, 10999, "9,999 ms after the period began"},
        {1, 1000, 30000, 39999, "9,999 ms after the last line"},
        {1, 1000, 30000, 20000, "the clock went back"},
    };
    for (const Case &c : cases) {
        stats.enabled = c.enabled;
        stats.period_start_ms = c.start;
        stats.last_line_ms = c.last;
        stats.packets_received = 3;
        StderrCapture err;
        EXPECT_EQ(mw_audio_stats_line(&stats, c.now), 0) << c.why;
        EXPECT_EQ(err.finish(), "") << c.why;
        EXPECT_EQ(stats.packets_received, 3u) << c.why;
    }
}

TEST_F(AudioStatsLine, PrintsAndResets) {
    mw_audio_model_add(73, "Desk \"Pro\" Speakers");
    // The default device is 73 while the opened one is 81, so the line has to report the two
    // separately.
    mw_audio_model_set_default(73);
    mw_audio_model_set_volume(73, 0, 0.5);
    mw_audio_model_set_mute(73, 0, 0);
    mw_audio_model_add(81, "Opened Out");
    stats.opened_device = 81;
    stats.device_open = 1;
    stats.app_mute = 1;
    stats.period_start_ms = 5000;
    stats.packets_received = 120;
    stats.frames_played = 96000;
    stats.underruns = 2;
    // One second of a 0.5 square wave and one second of silence.
    std::vector<unsigned char> loud;
    for (int i = 0; i < 48000; ++i) {
        auto f = s16_frames({{16384, -16384}});
        loud.insert(loud.end(), f.begin(), f.end());
    }
    std::vector<unsigned char> quiet(48000 * 4, 0);
    // Both scans add to the same level, giving 96,000 frames. Half are silent, so the mean square
    // is 0.25 / 2 = 0.125, which is -9.03 dB, and the silence is 48000 / 48000 = 1.000 s.
    mw_audio_level_scan(&stats.level, loud.data(), loud.size(), 4);
    mw_audio_level_scan(&stats.level, quiet.data(), quiet.size(), 4);

    std::string line;
    {
        StderrCapture err;
        EXPECT_EQ(mw_audio_stats_line(&stats, 15000), 1);
        line = err.finish();
    }
    std::regex want(
        R"(\[audio\] \d\d:\d\d:\d\d\.\d\d\d interval_s=10\.000 received=120 played=96000 )"
        R"(output_frames=96000 underruns=2 peak_dbfs=-6\.02 rms_dbfs=-9\.03 silence_s=1\.000 )"
        R"(invalid=0 output="Desk \?Pro\? Speakers" output_id=73 volume=0\.500000 mute=0 )"
        R"(opened_output="Opened Out" opened_output_id=81 device_open=1 app_mute=1\n)");
    EXPECT_TRUE(std::regex_match(line, want)) << line;
    EXPECT_EQ(stats.packets_received, 0u);
    EXPECT_EQ(stats.frames_played, 0u);
    EXPECT_EQ(stats.underruns, 0u);
    EXPECT_EQ(stats.level.frames, 0u);
    EXPECT_EQ(stats.level.peak, 0.0);
    EXPECT_EQ(stats.last_line_ms, 15000u);

    // The next line counts from the last one; with nothing played the levels are -inf.
    {
        StderrCapture err;
        // 24999 - 15000 is 9,999 ms, one short. At 27500 the line reports the 12.500 s that really
        // passed, not the nominal ten.
        EXPECT_EQ(mw_audio_stats_line(&stats, 24999), 0);
        EXPECT_EQ(mw_audio_stats_line(&stats, 27500), 1);
        line = err.finish();
    }
    EXPECT_NE(line.find(" interval_s=12.500 received=0 "), std::string::npos) << line;
    EXPECT_NE(line.find(" peak_dbfs=-inf rms_dbfs=-inf "), std::string::npos) << line;
}

TEST_F(AudioStatsLine, NoDevices) {
    // A start of 0 would mean that no period has begun, and nothing would be printed.
    stats.period_start_ms = 1;
    std::string line;
    {
        StderrCapture err;
        EXPECT_EQ(mw_audio_stats_line(&stats, 20000), 1);
        line = err.finish();
    }
    EXPECT_NE(line.find(" output=\"unknown\" output_id=0 volume=unknown mute=unknown "
                        "opened_output=\"unknown\" opened_output_id=0 device_open=0 app_mute=0\n"),
              std::string::npos)
        << line;
}

TEST(AudioStatsInit, DiagnosticsSwitch) {
    struct Case {
        const char *value;
        // Only the exact text "0" switches the line off; unset, empty, " 0" and "00" all leave it
        // on.
        int enabled;
    } cases[] = {{nullptr, 1}, {"0", 0}, {"1", 1}, {"", 1}, {" 0", 1}, {"00", 1}};
    for (const Case &c : cases) {
        ScopedEnv var("MW_AUDIO_DIAGNOSTICS", env_value(c.value));
        mw_audio_stats stats;
        // Set before the init call to show that init clears a record that held other values.
        stats.packets_received = 9;
        mw_audio_stats_init(&stats);
        EXPECT_EQ(stats.enabled, c.enabled) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(stats.packets_received, 0u);
    }
}

} // namespace
