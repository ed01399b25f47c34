// The Mac's settings, volume state and warmth: the settings' text checks, the volume packets'
// limits and the session's one cut, the steps of a settings packet in order, and the warmth's
// take-over of Night Shift with its restore file, given back when the Mac stops asking, when
// video arrives and at the session's end.
#include "receiver/base/packet_types.h"
#include "receiver/program/light_levels.h"
#include "receiver/program/light_settings.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Points into the string's own buffer without copying, so the string must outlive the call, and
// its size() has to be passed alongside. That is why the tests build each packet in a named string
// first.
const uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

// Reads the whole file in one go. A file that cannot be opened gives an empty string, so a
// comparison with expected text fails rather than throwing.
std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs all three text checks on every case, so a packet meant for one check must also be turned
// down by the other two.
TEST(LightSettingsText, CalibrateAutoBrightnessAndPreviewChecks) {
    struct Case {
        const char *json;
        bool calibrate;
        int auto_brightness; // -1 none, else the value
        bool preview;
    };
    // Most rows are near misses. Version 10 begins with the accepted 1, "calibrated" begins with
    // the accepted command and truely begins with true, so a match on the prefix alone would let
    // them through. The quoted "true" shows that a string does not count as the boolean.
    const Case cases[] = {
        {R"({"corvexCommandVersion":1,"corvexCommand":"calibrate"})", true, -1, false},
        {R"({"corvexCommandVersion":1,"corvexCommand": "calibrate"})", true, -1, false},
        {R"({"corvexCommandVersion":2,"corvexCommand":"calibrate"})", false, -1, false},
        {R"({"corvexCommandVersion":10,"corvexCommand":"calibrate"})", false, -1, false},
        {R"({"corvexCommand":"calibrate"})", false, -1, false},
        {R"({"corvexCommandVersion":1,"corvexCommand":"calibrated"})", false, -1, false},
        {R"({"lightControlVersion":2,"autoBrightness":true})", false, 1, false},
        {R"({"lightControlVersion":2,"autoBrightness":false,"x":1})", false, 0, false},
        {R"({"lightControlVersion":2,"autoBrightness":truely})", false, -1, false},
        {R"({"lightControlVersion":3,"autoBrightness":true})", false, -1, false},
        {R"({"autoBrightness":true})", false, -1, false},
        {R"({"nightShiftPreview":true})", false, -1, true},
        {"{\"nightShiftPreview\":true\t}", false, -1, true},
        {R"({"nightShiftPreview":false})", false, -1, false},
        {R"({"nightShiftPreview":"true"})", false, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        std::string j = c.json;
        EXPECT_EQ(mw_corvex_command_calibrate(bytes(j), j.size()), c.calibrate);
        bool on = false;
        bool got = mw_light_auto_brightness(bytes(j), j.size(), true, &on);
        // Folds the return value and the out value into one number: -1 for not taken, otherwise
        // the wanted state. An explicit false (0) is thus told apart from no request at all (-1).
        EXPECT_EQ(got ? (on ? 1 : 0) : -1, c.auto_brightness);
        EXPECT_FALSE(mw_light_auto_brightness(bytes(j), j.size(), false, &on))
            << "never when auto-brightness cannot be set";
        EXPECT_EQ(mw_night_shift_preview(bytes(j), j.size()), c.preview);
    }
    // The checks look at the first 1023 bytes only.
    std::string late = "{\"pad\":\"" + std::string(1100, 'x') + "\",\"nightShiftPreview\":true}";
    // The padding alone takes 1108 bytes, so the preview key starts beyond the part that is looked
    // at and its true value goes unseen.
    EXPECT_FALSE(mw_night_shift_preview(bytes(late), late.size()));
}

// A volume state packet is exactly four bytes: the kind, the mute flag (0 or 1), then a 16-bit
// level with the high byte first. Each row breaks one limit, or takes away control of the volume,
// and must leave both the receiver's state and the volume as they were.
TEST(LightVolumeState, PacketsOutsideTheLimitsChangeNothing) {
    struct Case {
        const char *name;
        std::vector<uint8_t> packet;
        // Goes into the fake's volume_ok. It is false only in the row whose packet is well formed,
        // so there the missing control is the sole reason for the refusal.
        bool control_ok;
    };
    const Case cases[] = {
        {"five bytes", {1, 0, 0x80, 0x00, 0}, true},
        {"three bytes", {1, 0, 0x80}, true},
        {"muted 2", {1, 2, 0x80, 0x00}, true},
        {"no control of the volume", {1, 0, 0x80, 0x00}, false},
        {"kind 3", {3, 0, 0x80, 0x00}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        coretest::Rig rig;
        // The dispatcher drops these packets while the flag is off, so without this line every row
        // would pass with no limit being checked.
        rig.r->audio_volume_session = true;
        rig.fakes.volume_ok = c.control_ok;
        // Empties the trace of anything recorded during setup, so the count below covers this
        // packet alone.
        rig.fakes.clear();
        mw_light_packet(rig.r.get(), MW_PKT_VOLUME_STATE, c.packet.data(), c.packet.size());
        EXPECT_EQ(rig.fakes.count("media.audio_set_volume(0.50)"), 0);
        EXPECT_FALSE(rig.r->volume_state.valid);
        EXPECT_FALSE(rig.r->mac_volume_valid);
        // 0x8000 is 32768, and 32768 / 65535 is about 0.500008. An applied level would therefore
        // fail this comparison, although the trace would print it as 0.50.
        EXPECT_DOUBLE_EQ(rig.fakes.volume, 0.5);
    }
}

// Calls the set function directly, then goes through the dispatcher to show that the session flag
// is tested there. The level is held twice: as the raw 16-bit number in volume_state and as a
// fraction in mac_volume.
TEST(LightVolumeState, SetKeepsTheStateReadBack) {
    coretest::Rig rig;
    mw_receiver *r = rig.r.get();
    const uint8_t quarter[4] = {1, 1, 0x40, 0x00}; // 16384 / 65535, muted
    EXPECT_TRUE(mw_volume_set(r, quarter, sizeof quarter));
    int set = rig.fakes.find("media.audio_set_volume(0.25)");
    EXPECT_GE(set, 0);
    // find gives a position in the trace, so a larger one means a later call: the level is set
    // before the mute.
    EXPECT_GT(rig.fakes.find("media.audio_set_mute(1)"), set);
    EXPECT_TRUE(r->volume_state.valid);
    EXPECT_EQ(r->volume_state.kind, 1);
    EXPECT_EQ(r->volume_state.muted, 1);
    EXPECT_EQ(r->volume_state.level, 16384u);
    EXPECT_NEAR(r->mac_volume, 16384.0 / 65535.0, 1e-12);
    // Without the hello's agreement the dispatcher's packet is not taken at all.
    r->audio_volume_session = false;
    rig.fakes.clear();
    mw_light_packet(r, MW_PKT_VOLUME_STATE, quarter, sizeof quarter);
    EXPECT_TRUE(rig.fakes.trace().empty());
}

// A kind 2 packet asks for a cut in hundredths of a decibel and gets the resulting state back as
// four bytes in the same layout as a set packet. One session gets one cut, and
// mw_light_session_reset allows the next.
TEST(LightVolumeState, TheSessionsOneCutThenOnlyTheAnswer) {
    coretest::Rig rig;
    mw_receiver *r = rig.r.get();
    rig.fakes.volume = 0.5;
    const uint8_t lower[4] = {2, 0, 0x02, 0x58}; // 600 hundredths: 6 dB
    uint8_t answer[4] = {};
    ASSERT_TRUE(mw_volume_lower(r, lower, sizeof lower, answer));
    EXPECT_EQ(rig.fakes.count("media.audio_lower_volume_db(6.00)"), 1);
    EXPECT_EQ(rig.fakes.count("media.audio_set_mute(1)"), 0) << "flag 0 does not mute";
    // Decibels of amplitude: 6 dB down is a factor of 10^(-6/20) = 10^-0.3, about 0.501. From 0.5
    // that gives about 0.2506, which times 65535 rounds to 16423.
    double lowered = 0.5 * std::pow(10.0, -0.3);
    auto level = static_cast<uint32_t>(std::lround(lowered * 65535.0));
    EXPECT_EQ(answer[0], 2);
    EXPECT_EQ(answer[1], 0);
    // The answer carries the level high byte first, like the incoming packets.
    EXPECT_EQ(uint32_t(answer[2] << 8 | answer[3]), level);
    // mac_volume comes from the rounded 16-bit level and not from the exact product, hence the
    // division here and the very tight tolerance.
    EXPECT_NEAR(r->mac_volume, level / 65535.0, 1e-12);

    // The second packet of the session, muting this time: no second cut, the same answer.
    const uint8_t again[4] = {2, 1, 0x07, 0xD0};
    uint8_t second[4] = {};
    ASSERT_TRUE(mw_volume_lower(r, again, sizeof again, second));
    // Still 1, counted from the start of the test, since the trace was not cleared after the first
    // cut.
    EXPECT_EQ(rig.fakes.count("media.audio_lower_volume_db(6.00)"), 1);
    EXPECT_EQ(rig.fakes.count("media.audio_lower_volume_db(20.00)"), 0);
    // The mute flag of a repeated packet is ignored along with its cut, so the answer still says
    // unmuted.
    EXPECT_EQ(rig.fakes.count("media.audio_set_mute(1)"), 0);
    EXPECT_EQ(0, memcmp(answer, second, 4));

    // A new connection may cut once more.
    mw_light_session_reset(r);
    ASSERT_TRUE(mw_volume_lower(r, again, sizeof again, second));
    // 0x07D0 is 2000 hundredths, or 20 dB. The packet that was only answered before is carried out
    // now that the session is new.
    EXPECT_EQ(rig.fakes.count("media.audio_lower_volume_db(20.00)"), 1);
    EXPECT_EQ(second[1], 1) << "flag 1 mutes on a first cut";

    // A volume that cannot be read back: no answer, and the state is no longer valid.
    mw_light_session_reset(r);
    // Set by hand so that the check below can see the failed read clear it.
    r->volume_state.valid = true;
    // NaN stands for a volume that cannot be read. The reset just before matters: the cut must be
    // open again for this packet to be more than a repeat.
    rig.fakes.volume = NAN;
    EXPECT_FALSE(mw_volume_lower(r, lower, sizeof lower, second));
    EXPECT_FALSE(r->volume_state.valid);
}

// One packet carries all the settings at once, and the trace shows the order in which they are
// acted on. That order belongs to the code and not to the JSON: autoBrightness is acted on after
// the calibrate command wherever the keys stand.
TEST(LightSettings, TheStepsInOrder) {
    coretest::Rig rig;
    mw_receiver *r = rig.r.get();
    // Without this the auto-brightness wish would be turned down, as the text check does when told
    // that it cannot be set.
    rig.fakes.als_settable = true;
    std::string s = R"({"pointerSmoothingMs":12,"inputGain":5,"localPointer":true,)"
                    R"("lightControlVersion":2,"openCorvex":true,"corvexCommandVersion":1,)"
                    R"("corvexCommand":"calibrate","autoBrightness":false,"nightShift":true,)"
                    R"("nightShiftStrength":0.4,"trueTone":true,"pinkEdges":true})";
    r->mac_sleep.after_wake_pending = true;
    testing::internal::CaptureStderr();
    mw_light_settings(r, bytes(s), s.size());
    std::string err = testing::internal::GetCapturedStderr();
    const char *order[] = {
        "presenter.cursor_set_smoothing",
        "upkeep.corvex_app_open",
        "upkeep.corvex_open_calibrate",
        "display.als_set",
        "display.night_shift_set_strength(1,0.40)",
        "display.night_shift_set_enabled(1)",
        "display.true_tone_set_enabled(1)",
        "media.pink_set_enabled(1)",
    };
    // Each search starts at the position of the previous hit, so a call that came too early is not
    // found and fails its row. A miss leaves the position alone, and the later rows are still
    // checked from the last good one.
    int at = 0;
    for (const char *call : order) {
        int found = rig.fakes.find(call, at);
        EXPECT_GE(found, at) << call;
        if (found >= 0) at = found;
    }
    EXPECT_EQ(r->mac_input_gain, 5);
    EXPECT_EQ(r->mac_local_pointer, 1);
    // The flag is the inverse of the setting: autoBrightness false turns it on.
    EXPECT_TRUE(r->mac_als_off);
    EXPECT_FALSE(r->mac_sleep.after_wake_pending) << "the Mac's choice clears the wake memory";
    EXPECT_EQ(r->mac_night_shift, 1);
    EXPECT_DOUBLE_EQ(r->night_strength, 0.4);
    // The text stops before the return code, so this check does not depend on what the fake gives
    // back.
    EXPECT_NE(err.find("[disp] auto-brightness -> 0 (rc "), std::string::npos) << err;
    EXPECT_NE(err.find("[disp] night shift strength -> 0.40 (rc 0, after 0 previews)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[disp] night shift -> 1 (rc 0, reads 1)"), std::string::npos) << err;
    // True Tone is switched even though the fake reports it as unsupported; the log line carries
    // both facts.
    EXPECT_NE(err.find("[disp] true tone -> 1 (rc 0, supported 0)"), std::string::npos) << err;
}

// A strength above 1 is dropped and the old one kept. Packets with the preview flag apply their
// strength with 0 as the first argument, and the packet without it applies the final one with 1.
// Only the first preview of a run is logged, and the final line gives the number of previews.
TEST(LightSettings, StrengthOutOfRangeAndPreviewRuns) {
    coretest::Rig rig;
    mw_receiver *r = rig.r.get();
    r->night_strength = 0.3;
    std::string high = R"({"nightShiftStrength":1.5})";
    mw_light_settings(r, bytes(high), high.size());
    EXPECT_DOUBLE_EQ(r->night_strength, 0.3) << "1.5 is not kept";
    EXPECT_EQ(rig.fakes.count("display.night_shift_set_strength(1,1.50)"), 0);

    testing::internal::CaptureStderr();
    for (double v : {0.5, 0.6, 0.7}) {
        std::string p = "{\"nightShiftStrength\":" + std::to_string(v) +
                        ",\"nightShiftPreview\":true}";
        mw_light_settings(r, bytes(p), p.size());
    }
    std::string done = R"({"nightShiftStrength":0.7})";
    mw_light_settings(r, bytes(done), done.size());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.fakes.count("display.night_shift_set_strength(0,0.60)"), 1);
    // 0.70 is sent twice, as the last preview and as the final value. Only the final one has 1 as
    // its first argument, so the count is 1.
    EXPECT_EQ(rig.fakes.count("display.night_shift_set_strength(1,0.70)"), 1);
    EXPECT_NE(err.find("[disp] night shift strength preview 0.50 (rc 0, reads 0.50)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("preview 0.60"), std::string::npos) << "one line per run of previews";
    EXPECT_NE(err.find("[disp] night shift strength -> 0.70 (rc 0, after 3 previews)"),
              std::string::npos)
        << err;
}

// A tile session with the Mac's warmth on, ready to take Night Shift over.
struct Warm {
    // Must be declared before r: members are initialised in this order, and r is taken from the
    // rig.
    coretest::Rig rig;
    mw_receiver *r;
    std::string restore;
    Warm() : r(rig.r.get()) {
        // From here on the constructor meets every condition for a take-over except the Mac's own
        // wish, which the tests send through settings(). Leaving out any one of them stops the
        // take-over.
        rig.fakes.warmth_ready = true;
        rig.fakes.night_shift_on = 1;
        // Together with the switched-on state this is what a take-over has to save, so 0.3 is the
        // strength to expect after a restore.
        rig.fakes.night_strength = 0.3;
        r->refresh_allowed = true;
        r->tile_session_started = true;
        char path[1024];
        EXPECT_TRUE(mw_night_shift_restore_path(path, sizeof path));
        restore = path;
        EXPECT_EQ(restore, rig.support("night-shift-restore"));
    }
    void settings(const std::string &s) { mw_light_settings(r, bytes(s), s.size()); }
};

// Follows one whole cycle. Turning the warmth on saves Night Shift's state to the restore file and
// switches Night Shift off; from then on the Mac's strength goes to the presenter. Turning it off
// cancels the presenter's warmth, puts the saved state back and removes the file.
TEST(LightWarmth, TakenOverThenGivenBackWhenTheMacStopsAsking) {
    Warm w;
    testing::internal::CaptureStderr();
    w.settings(R"({"corvexWarmth":true,"nightShift":true,"nightShiftStrength":0.6})");
    EXPECT_TRUE(w.r->warmth_taken);
    // The last number is 0.3 written with 17 significant digits, enough for the double to be read
    // back exactly.
    EXPECT_EQ(file_text(w.restore), "1 1 0.29999999999999999\n");
    EXPECT_EQ(w.rig.fakes.night_shift_on, 0) << "Night Shift switched off by the take-over";
    EXPECT_EQ(w.rig.fakes.count("display.night_shift_set_enabled(1)"), 0)
        << "with warmth in force the Mac's wish does not reach Night Shift";
    EXPECT_EQ(w.rig.fakes.count("display.night_shift_set_strength(1,0.60)"), 0);
    EXPECT_EQ(w.rig.fakes.count("presenter.warmth_request(0.60)"), 1);

    // The Mac's Night Shift off: the frame store shows no tint, still held by the receiver.
    w.settings(R"({"nightShift":false})");
    EXPECT_EQ(w.rig.fakes.count("presenter.warmth_request(0.00)"), 1);

    w.settings(R"({"corvexWarmth":false})");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(w.r->warmth_taken);
    EXPECT_FALSE(std::filesystem::exists(w.restore));
    EXPECT_GE(w.rig.fakes.find("presenter.warmth_cancel"), 0);
    EXPECT_EQ(w.rig.fakes.night_shift_on, 1) << "the saved state is back";
    // The strength is the saved 0.3 and not the Mac's 0.6. When video ends the warmth, the Mac's
    // values are applied after the restore instead.
    EXPECT_DOUBLE_EQ(w.rig.fakes.night_strength, 0.3);
    EXPECT_NE(err.find("[disp] previous macOS Night Shift restored"), std::string::npos) << err;
}

// Each row starts from a fixture that is ready and removes one condition. Nothing may be touched
// then: no restore file is written and Night Shift stays on.
TEST(LightWarmth, NothingBeforeTheWishIsKnownOrWithoutTheConditions) {
    struct Case {
        const char *name;
        void (*setup)(Warm &);
    };
    const Case cases[] = {
        {"wish unknown", [](Warm &) {}},
        {"pipelines not ready", [](Warm &w) { w.rig.fakes.warmth_ready = false; }},
        {"no refreshes", [](Warm &w) { w.r->refresh_allowed = false; }},
        {"no tile session", [](Warm &w) { w.r->tile_session_started = false; }},
        {"video seen", [](Warm &w) { w.r->video_seen = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Warm w;
        c.setup(w);
        // The first row changes nothing in the fixture; its missing condition is the nightShift
        // key, left out of the packet here.
        std::string s = std::string(c.name) == "wish unknown"
                            ? R"({"corvexWarmth":true})"
                            : R"({"corvexWarmth":true,"nightShift":true})";
        w.settings(s);
        EXPECT_FALSE(w.r->warmth_taken);
        EXPECT_FALSE(std::filesystem::exists(w.restore));
        EXPECT_EQ(w.rig.fakes.night_shift_on, 1);
    }
}

TEST(LightWarmth, AFailedTakeOverLeavesNightShiftInCharge) {
    Warm w;
    // Makes the fake's Night Shift setters fail, so both the switch-off and the attempt to put the
    // saved state back go wrong.
    w.rig.fakes.night_set_rc = -1;
    testing::internal::CaptureStderr();
    w.settings(R"({"corvexWarmth":true,"nightShift":true,"nightShiftStrength":0.6})");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[disp] warmth takeover failed; macOS warmth left in charge"),
              std::string::npos)
        << err;
    // The file stays behind on purpose: it is the only record of the user's own Night Shift state
    // until a restore succeeds.
    EXPECT_NE(err.find("[disp] Night Shift restore failed; saved state retained at " + w.restore),
              std::string::npos)
        << err;
    EXPECT_FALSE(w.r->warmth_taken);
    EXPECT_EQ(w.rig.fakes.count("presenter.warmth_request(0.60)"), 0);

    // Every tile packet steps the warmth: the failure stands for the session, said once.
    w.rig.fakes.clear();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 50; i++)
        mw_warmth_step(w.r);
    // A new setting must not reopen the attempt either, not just the repeated steps.
    w.settings(R"({"nightShiftStrength":0.5})");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("warmth takeover failed"), std::string::npos) << err;
    EXPECT_EQ(w.rig.fakes.count("display.night_shift_set_enabled(0)"), 0) << "not tried again";
    EXPECT_FALSE(w.r->warmth_taken);

    // Once Night Shift answers again, the next session gives the saved state back first.
    w.rig.fakes.night_set_rc = 0;
    // The reset forgets the failure, so a take-over may be tried again.
    mw_light_session_reset(w.r);
    w.settings(R"({"corvexWarmth":true})");
    EXPECT_TRUE(w.r->warmth_taken);
    // The saved state is the same as before the failure, so the failed attempt has not replaced
    // the user's values with half-changed ones.
    EXPECT_EQ(file_text(w.restore), "1 1 0.29999999999999999\n");
}

// With no Night Shift there is nothing to save or switch off, so the warmth takes effect without a
// restore file. The failing return code shows that the setters are not relied on here, since
// calling them would count as a failed take-over.
TEST(LightWarmth, WithoutNightShiftTheWarmthGoesInForceAlone) {
    struct Case {
        const char *name;
        bool no_member; // the display table has no Night Shift member at all
    };
    const Case cases[] = {{"not supported", false}, {"no member", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Warm w;
        w.rig.fakes.night_shift = false;
        w.rig.fakes.night_set_rc = -1; // what a system without Night Shift answers
        mw_display_ops without = *w.r->ops.display;
        if (c.no_member) {
            // A null member has to count as not supported, so it must be tested before it is
            // called.
            without.night_shift_supported = nullptr;
            w.r->ops.display = &without;
        }
        testing::internal::CaptureStderr();
        w.settings(R"({"corvexWarmth":true,"nightShift":true,"nightShiftStrength":0.6})");
        for (int i = 0; i < 20; i++)
            mw_warmth_step(w.r);
        EXPECT_TRUE(w.r->warmth_taken);
        EXPECT_FALSE(std::filesystem::exists(w.restore)) << "nothing to hand back";
        // One request from the settings packet and one from each of the 20 steps: the strength is
        // asked for again at every step.
        EXPECT_EQ(w.rig.fakes.count("presenter.warmth_request(0.60)"), 21);
        EXPECT_EQ(w.rig.fakes.count("display.night_shift_set_enabled(0)"), 0);

        // Handing back has nothing to restore.
        w.settings(R"({"corvexWarmth":false})");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(w.r->warmth_taken);
        EXPECT_GE(w.rig.fakes.find("presenter.warmth_cancel"), 0);
        EXPECT_EQ(err.find("warmth takeover failed"), std::string::npos) << err;
        EXPECT_EQ(err.find("Night Shift restore"), std::string::npos) << err;
        EXPECT_EQ(err.find("previous macOS Night Shift"), std::string::npos) << err;
    }
}

// Two other ways for the warmth to end. The first video packet restores Night Shift and then
// applies the Mac's own values; the end of a session restores it and forgets the Mac's wish.
TEST(LightWarmth, VideoAndTheSessionEndGiveItBack) {
    {
        Warm w;
        w.settings(R"({"corvexWarmth":true,"nightShift":true,"nightShiftStrength":0.6})");
        ASSERT_TRUE(w.r->warmth_taken);
        w.rig.fakes.clear();
        mw_video_seen(w.r);
        EXPECT_TRUE(w.r->video_seen);
        EXPECT_FALSE(w.r->warmth_taken);
        EXPECT_FALSE(std::filesystem::exists(w.restore));
        // Restored (0.3, on), then the Mac's own strength and wish.
        EXPECT_GE(w.rig.fakes.find("display.night_shift_set_strength(1,0.60)"), 0);
        // The restore puts back 0.3 first, so reading 0.6 here shows that the Mac's strength was
        // applied after it.
        EXPECT_DOUBLE_EQ(w.rig.fakes.night_strength, 0.6);
        EXPECT_EQ(w.rig.fakes.night_shift_on, 1);
        w.rig.fakes.clear();
        mw_video_seen(w.r);
        EXPECT_TRUE(w.rig.fakes.trace().empty()) << "only the first video packet";
    }
    {
        Warm w;
        w.settings(R"({"corvexWarmth":true,"nightShift":true,"nightShiftStrength":0.6})");
        ASSERT_TRUE(w.r->warmth_taken);
        // A restore that fails keeps the file and the taken-over state.
        w.rig.fakes.night_set_rc = -1;
        mw_light_session_end(w.r);
        EXPECT_TRUE(w.r->warmth_taken);
        EXPECT_TRUE(std::filesystem::exists(w.restore));
        // -1 means that the Mac's wish is unknown. It is cleared even when the restore fails, so
        // an old wish does not carry over.
        EXPECT_EQ(w.r->mac_night_shift, -1);
        w.rig.fakes.night_set_rc = 0;
        // Ending the session again retries the restore, which works because the taken flag and the
        // file were both kept.
        mw_light_session_end(w.r);
        EXPECT_FALSE(w.r->warmth_taken);
        EXPECT_FALSE(std::filesystem::exists(w.restore));
    }
}

// mw_light_session_reset decides afresh whether the warmth starts on: off by default, on with a 1
// in the support file, and overruled by the environment variable.
TEST(LightWarmth, TheSwitchStartsEachConnection) {
    coretest::Rig rig;
    mw_receiver *r = rig.r.get();
    // A value inherited from the shell would hide the file, so it is cleared first.
    unsetenv("MW_RECEIVER_WARMTH");
    mw_light_session_reset(r);
    EXPECT_FALSE(r->mac_warmth_on);
    rig.write_support("warmth-shader", "1\n");
    mw_light_session_reset(r);
    EXPECT_TRUE(r->mac_warmth_on);
    setenv("MW_RECEIVER_WARMTH", "0", 1);
    mw_light_session_reset(r);
    EXPECT_FALSE(r->mac_warmth_on) << "the environment wins over the file";
    // The environment is shared by the whole process, so a value left here would reach the tests
    // that run later.
    unsetenv("MW_RECEIVER_WARMTH");
}

TEST(LightWarmth, TheSwitchReadAgainBuildsOrCancelsTheWarmth) {
    unsetenv("MW_RECEIVER_WARMTH");
    // Turned on: the writers are built only for a connection with edge correction on and
    // Night Shift not taken over.
    struct Case {
        const char *name;
        bool connection, edges, taken, builds;
    } cases[] = {
        {"all hold", true, true, false, true},
        {"no connection", false, true, false, false},
        {"edge correction off", true, false, false, false},
        {"Night Shift already taken over", true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Warm w;
        if (c.connection) w.rig.open(true);
        w.rig.fakes.pink_on = c.edges;
        // Set by hand without a real take-over, so there is no saved state or restore file behind
        // it.
        w.r->warmth_taken = c.taken;
        w.rig.write_support("warmth-shader", "1\n");
        mw_warmth_switch_reread(w.r);
        // The switch follows the file in every row, even where the conditions for building are not
        // met.
        EXPECT_TRUE(w.r->warmth_switch);
        EXPECT_EQ(w.rig.fakes.count("presenter.warmth_prepare"), c.builds ? 1 : 0);
        // The file is unchanged, so this second reading must not prepare the writers again.
        mw_warmth_switch_reread(w.r);
        EXPECT_EQ(w.rig.fakes.count("presenter.warmth_prepare"), c.builds ? 1 : 0)
            << "only a change acts";
        w.r->warmth_taken = false;
    }

    // Turned off while the warmth holds Night Shift: cancelled, and Night Shift is back.
    Warm w;
    w.rig.open(true);
    w.rig.write_support("warmth-shader", "1\n");
    mw_warmth_switch_reread(w.r);
    w.settings(R"({"corvexWarmth":true,"nightShift":true,"nightShiftStrength":0.6})");
    ASSERT_TRUE(w.r->warmth_taken);
    w.rig.fakes.warmth_ready = false; // what the cancel leaves in the frame store
    w.rig.write_support("warmth-shader", "0\n");
    testing::internal::CaptureStderr();
    // Giving Night Shift back must not depend on the warmth still being ready, as the take-over
    // does; otherwise the cancel itself would block the restore.
    mw_warmth_switch_reread(w.r);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(w.r->warmth_switch);
    EXPECT_GE(w.rig.fakes.find("presenter.warmth_cancel"), 0);
    EXPECT_FALSE(w.r->warmth_taken);
    EXPECT_FALSE(std::filesystem::exists(w.restore));
    EXPECT_EQ(w.rig.fakes.night_shift_on, 1);
    EXPECT_DOUBLE_EQ(w.rig.fakes.night_strength, 0.3);
    EXPECT_NE(err.find("[disp] previous macOS Night Shift restored"), std::string::npos) << err;
}

// The level is applied either way, but the panel is shown only when the packet has the hud key.
// The volume packet uses the same JSON form and reaches the audio side as a plain fraction.
TEST(LightLevelsHud, TheBrightnessHudWhenAsked) {
    coretest::Rig rig;
    std::string plain = R"({"level":0.4})", hud = R"({"level":0.4,"hud":true,"hudDark":true})";
    mw_light_packet(rig.r.get(), MW_PKT_BRIGHTNESS, bytes(plain), plain.size());
    EXPECT_EQ(rig.fakes.count("presenter.show_brightness_hud(1,0.40)"), 0);
    mw_light_packet(rig.r.get(), MW_PKT_BRIGHTNESS, bytes(hud), hud.size());
    EXPECT_EQ(rig.fakes.count("presenter.show_brightness_hud(1,0.40)"), 1);
    std::string vol = R"({"level":0.75})";
    mw_light_packet(rig.r.get(), MW_PKT_VOLUME, bytes(vol), vol.size());
    EXPECT_EQ(rig.fakes.count("media.audio_set_volume(0.75)"), 1);
}

} // namespace
