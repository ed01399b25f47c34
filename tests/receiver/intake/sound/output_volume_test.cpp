// The output-volume operations on the modelled device registry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/audio/audio_output.h"
#include "receiver/intake/output_volume.h"
#include "tests/support/scoped_env.h"

namespace {

// The device registry and the watch are global, not fixture members, so both are cleared before
// and after each test. A device left over as the default would break the test that expects none.
struct Model : ::testing::Test {
    Model() {
        mw_audio_out_use(nullptr, nullptr);
        mw_audio_model_reset();
        mw_audio_watch_reset();
    }
    ~Model() override {
        mw_audio_watch_reset();
        mw_audio_model_reset();
    }
    static double volume(uint32_t dev, unsigned e) {
        // A real volume lies between 0 and 1, so -1 shows that the read gave no value. Element 0
        // is the master, 1 and 2 are the channels.
        double v = -1;
        mw_audio_out_volume(dev, e, &v);
        return v;
    }
};

TEST_F(Model, NoDeviceAnswersUnknownAndDoesNothing) {
    EXPECT_EQ(mw_audio_get_volume(), -1.0f);
    EXPECT_EQ(mw_audio_get_mute(), -1);
    EXPECT_EQ(mw_audio_volume_control_ok(), 0);
    // Setting and lowering have nothing to act on here; the calls only have to return quietly.
    set_system_volume(0.5);
    mw_audio_lower_volume_db(6);
    mw_audio_saved_volume s;
    mw_audio_save_volume(&s);
    EXPECT_EQ(s.has_master + s.has_ch1 + s.has_ch2, 0);
}

TEST_F(Model, ChannelOnlyDeviceReadsChannelOneAndSetsBoth) {
    mw_audio_model_add(7, "Speakers");
    mw_audio_model_set_default(7);
    mw_audio_model_set_volume(7, 1, 0.25);
    mw_audio_model_set_volume(7, 2, 0.75);
    // No master volume exists, so channel 1 answers alone: 0.25, not the mean of 0.5.
    EXPECT_FLOAT_EQ(mw_audio_get_volume(), 0.25f);
    // Both channels get the same value, so the earlier difference between 0.25 and 0.75 is lost.
    set_system_volume(0.6);
    EXPECT_DOUBLE_EQ(volume(7, 1), 0.6);
    EXPECT_DOUBLE_EQ(volume(7, 2), 0.6);
}

TEST_F(Model, SetClampsAndIgnoresNotANumber) {
    mw_audio_model_add(3, "Out");
    mw_audio_model_set_default(3);
    mw_audio_model_set_volume(3, 0, 0.5);
    set_system_volume(1.3);
    EXPECT_DOUBLE_EQ(volume(3, 0), 1.0);
    set_system_volume(-0.2);
    EXPECT_DOUBLE_EQ(volume(3, 0), 0.0);
    // Not a number compares false with both bounds, so clamping by comparison does not settle it.
    // The volume stays at the 0.0 set before.
    set_system_volume(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(volume(3, 0), 0.0);
    // Nothing settable: one line naming the device.
    mw_audio_model_set_settable(3, 0, MW_AUDIO_PROP_VOLUME, 0);
    mwtest::StderrCapture err;
    set_system_volume(0.4);
    EXPECT_EQ(err.finish(),
              "[audio] set_system_volume: output device 3 has no settable volume scalar\n");
    EXPECT_EQ(mw_audio_volume_settable(), 0);
}

TEST_F(Model, LoweringByDecibelsStopsAtTheRangeAndFallsBackToTheScalar) {
    mw_audio_model_add(4, "Out");
    mw_audio_model_set_default(4);
    mw_audio_model_set_volume(4, 0, 0.1);
    // The values are the current level, then the lowest and the highest: -40 dB in a range from
    // -45 to 0. Lowering by 6 would give -46, so it stops at -45.
    mw_audio_model_set_db(4, 0, -40, -45, 0);
    mw_audio_lower_volume_db(6);
    double db = 0;
    ASSERT_EQ(mw_audio_out_volume_db(4, 0, &db), 0);
    EXPECT_DOUBLE_EQ(db, -45.0);
    // Without decibels: 15 dB off the scalar 0.8 gives 0.3.
    mw_audio_model_add(5, "Plain");
    mw_audio_model_set_default(5);
    mw_audio_model_set_volume(5, 0, 0.8);
    // The scalar drops by 0.5. This is not a gain factor: 15 dB as a factor is about 0.178 and
    // would have given 0.142.
    mw_audio_lower_volume_db(15);
    EXPECT_NEAR(volume(5, 0), 0.3, 1e-6);
    // Zero and negative amounts change nothing, so this call cannot be used to raise the volume.
    mw_audio_lower_volume_db(0);
    mw_audio_lower_volume_db(-3);
    EXPECT_NEAR(volume(5, 0), 0.3, 1e-6);
}

TEST_F(Model, SaveRestoreMuteAndControl) {
    mw_audio_model_add(9, "Out");
    mw_audio_model_set_default(9);
    mw_audio_model_set_volume(9, 0, 0.7);
    // Master and channel 1 have a volume but channel 2 has none, which is why its flag stays 0 in
    // the save below.
    mw_audio_model_set_volume(9, 1, 0.6);
    mw_audio_model_set_mute(9, 0, 0);
    mw_audio_saved_volume s;
    mw_audio_save_volume(&s);
    EXPECT_EQ(s.has_master, 1);
    EXPECT_EQ(s.has_ch1, 1);
    EXPECT_EQ(s.has_ch2, 0);
    set_system_volume(0.1);
    mw_audio_restore_volume(&s);
    EXPECT_NEAR(volume(9, 0), 0.7, 1e-6);
    mw_audio_set_mute(1);
    EXPECT_EQ(mw_audio_get_mute(), 1);
    EXPECT_EQ(mw_audio_volume_control_ok(), 1);
    // The volume can still be set, but control counts as available only when the mute can be set
    // too.
    mw_audio_model_set_settable(9, 0, MW_AUDIO_PROP_MUTE, 0);
    EXPECT_EQ(mw_audio_mute_controllable(), 0);
    EXPECT_EQ(mw_audio_volume_control_ok(), 0);
}

TEST_F(Model, WatchingMovesListenersWithTheDefaultDevice) {
    mw_audio_model_add(1, "A");
    mw_audio_model_add(2, "B");
    mw_audio_model_set_volume(1, 0, 0.5);
    mw_audio_model_set_mute(1, 0, 0);
    mw_audio_model_set_volume(2, 0, 0.5);
    mw_audio_model_set_default(1);
    mw_audio_watch_default_output();
    // Starting to watch sets the flag by itself. Taking it also clears it, so the second take
    // answers 0.
    EXPECT_EQ(mw_audio_take_volume_changed(), 1);
    EXPECT_EQ(mw_audio_take_volume_changed(), 0);
    EXPECT_EQ(mw_audio_model_listener_count(), 3); // default choice, volume, mute
    mw_audio_model_set_volume(1, 0, 0.4);
    EXPECT_EQ(mw_audio_take_volume_changed(), 1);
    // A new default device sets the flag and the listeners move to it.
    mw_audio_model_set_default(2);
    mw_audio_watch_default_output();
    // The new default and the move of the listeners both came before this take, yet they give a
    // single 1: it is a flag, not a count.
    EXPECT_EQ(mw_audio_take_volume_changed(), 1);
    EXPECT_EQ(mw_audio_take_volume_changed(), 0);
    // B was given no mute, so there is one listener fewer than on A.
    EXPECT_EQ(mw_audio_model_listener_count(), 2); // default choice, B's volume
    mw_audio_model_set_volume(1, 0, 0.3);
    EXPECT_EQ(mw_audio_take_volume_changed(), 0);
    mw_audio_watch_default_output(); // same device: nothing moves
    EXPECT_EQ(mw_audio_take_volume_changed(), 0);
}

} // namespace

#include "platform/video/hw_probe.h"
#include "receiver/intake/media_ops.h"

namespace {

TEST_F(Model, TheMediaTableAnswersFromTheseOperations) {
    // The braces null the whole table, so an entry that the fill does not set is a null pointer,
    // as `vtd_reset` is below. A caller has to test such an entry before using it.
    mw_media_ops ops{};
    mw_intake_fill_media_ops(&ops);
    mw_audio_model_add(2, "Out");
    mw_audio_model_set_default(2);
    mw_audio_model_set_volume(2, 0, 0.25);
    mw_audio_model_set_mute(2, 0, 1);
    EXPECT_DOUBLE_EQ(ops.audio_get_volume(), 0.25);
    EXPECT_EQ(ops.audio_get_mute(), 1);
    EXPECT_TRUE(ops.audio_volume_control_ok());
    mw_video_force_hevc_hardware(1);
    EXPECT_TRUE(ops.dec_hevc_hardware());
    mw_video_force_hevc_hardware(-1);
    EXPECT_EQ(ops.vtd_reset, nullptr);
}

// The media table's change check keeps its listeners on whichever device is the default now, so
// volume and mute changes on a newly chosen output are heard at once.
TEST_F(Model, TheChangeCheckFollowsANewDefaultOutput) {
    mw_media_ops ops{};
    mw_intake_fill_media_ops(&ops);
    mw_audio_model_add(1, "A");
    mw_audio_model_add(2, "B");
    // Both devices get a volume and a mute before listening starts, so both kinds of change can be
    // heard on either one.
    for (uint32_t dev : {1u, 2u}) {
        mw_audio_model_set_volume(dev, 0, 0.5);
        mw_audio_model_set_mute(dev, 0, 0);
    }
    mw_audio_model_set_default(1);
    // The answer is ignored, because starting to listen can itself count as a change. The next ask
    // is the first meaningful one.
    ops.default_output_changed(); // the first ask starts listening
    EXPECT_FALSE(ops.default_output_changed());
    mw_audio_model_set_volume(1, 0, 0.4);
    EXPECT_TRUE(ops.default_output_changed());
    mw_audio_model_set_default(2);
    // One ask reports the switch and also moves the listeners; no separate watch call is needed,
    // as the changes on device 2 below show.
    EXPECT_TRUE(ops.default_output_changed());
    EXPECT_FALSE(ops.default_output_changed());
    mw_audio_model_set_volume(2, 0, 0.3);
    EXPECT_TRUE(ops.default_output_changed()) << "a volume change on the new default";
    mw_audio_model_set_mute(2, 0, 1);
    EXPECT_TRUE(ops.default_output_changed()) << "a mute change on the new default";
    mw_audio_model_set_volume(1, 0, 0.2);
    EXPECT_FALSE(ops.default_output_changed()) << "the old device is no longer heard";
}

} // namespace
