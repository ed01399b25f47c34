/*
 * Pins down the correction settings at three levels: the record in memory, its JSON text, and its
 * place in the defaults domain. Records start from defaults() or forFirstUse(), may take a
 * calibration map, are encoded to text, and are stored as a data item that load() decodes again.
 * Two readers of the same text are held apart: the app's decoder, which is strict about types, and
 * the receiver's, which is more lenient. The migration tests at the end rely on a marker kept in
 * the domain, so the order of calls within them matters.
 */
#include "main/correction/settings.h"
#include "main/correction/settings_json.h"
#include "tests/platform/defaults/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace corvex {
namespace {

using mw::test::TempFolder;

// Fills both channels with finite, uneven values, so a shifted or swapped cell shows up in a
// comparison. Red stays within 0.05 to 0.15 and blue within 0 to 0.02. Cell 1, for example, gets
// red 0.05 + 0.1 × 37/101, about 0.0866, and blue 0.02 × 53/67, about 0.0158.
CorrectionMap patternMap() {
    CorrectionMap m = CorrectionMap::zeroed();
    for (int i = 0; i < CorrectionMap::cells; ++i) {
        m.red[i] = 0.05 + 0.1 * ((i * 37) % 101) / 101.0;
        m.blue[i] = 0.02 * ((i * 53) % 67) / 67.0;
    }
    return m;
}

// The value is pasted in as text, so the caller picks its JSON spelling: "0" gives integers and
// "0.0" gives reals. A count of 3 with "0" yields [0,0,0], and a count of 0 yields [].
std::string numberArray(std::size_t n, const char *value) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ",";
        out += value;
    }
    return out + "]";
}

// The eight main members in a stored record, as an older writer or another language may lay
// them out (integers where the value is whole, any order).
const std::string kMainMembers =
    R"("falloff":1.5,"enabled":true,"top":0.06,"bottom":0.08,"left":0.3,"right":0.3,"lessRed":0.1,"lessBlue":0)";

// Puts the comma in only when there is something to add, so an empty argument still gives valid
// JSON. The argument must be complete members without a leading comma.
std::string record(const std::string &extra) {
    return "{" + kMainMembers + (extra.empty() ? "" : "," + extra) + "}";
}

// --- the record --------------------------------------------------------------------------------

TEST(Settings, DefaultsAreTheDocumentedRecord) {
    Settings d = Settings::defaults();
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.top, 0.06);
    EXPECT_EQ(d.bottom, 0.08);
    EXPECT_EQ(d.left, 0.3);
    EXPECT_EQ(d.right, 0.3);
    EXPECT_EQ(d.lessRed, 0.1);
    EXPECT_EQ(d.lessBlue, 0.0);
    EXPECT_EQ(d.falloff, 1.5);
    EXPECT_FALSE(d.map);
    EXPECT_EQ(d.blend, false);
    // For an optional member this asks whether a value is held, not what it is, so a held false
    // would fail here too.
    EXPECT_FALSE(d.keepBlackMigrated || d.care || d.calibratedAt || d.residual || d.warmthEnabled);
    // The memberwise form takes every field in declaration order.
    Settings m{true,         0.1,  0.2,  0.3,   0.4,     0.05, 0.06, 2.0,
               std::nullopt, true, true, false, Date{5}, 0.01, true};
    EXPECT_EQ(m.bottom, 0.2);
    EXPECT_EQ(m.residual, 0.01);
    EXPECT_EQ(m.warmthEnabled, true);
}

TEST(Settings, FirstUseTurnsTheCorrectionOnOnlyOnCorrectedModelsWithABuiltInDisplay) {
    struct Case {
        std::optional<std::string> model;
        bool builtIn;
        bool enabled;
    } cases[] = {
        {"iMac17,1", true, true},    {"iMac15,1", true, true},   {"iMac17,1", false, false},
        {"iMac18,3", true, false},   {"iMac15,10", true, false}, {"", true, false},
        {std::nullopt, true, false},
    };
    // The model has to match as a whole: "iMac15,10" begins with the accepted "iMac15,1" and still
    // leaves the correction off.
    for (const auto &c : cases) {
        Settings s = Settings::forFirstUse(std::nullopt, c.model, c.builtIn);
        EXPECT_EQ(s.enabled, c.enabled) << c.model.value_or("(none)");
        // The expected record is built from the defaults and compared as a whole, so a field that
        // came to depend on the model by accident would be caught.
        Settings expected = Settings::defaults();
        expected.enabled = c.enabled;
        expected.blend = false;
        expected.keepBlackMigrated = true;
        EXPECT_EQ(s, expected);
    }
}

TEST(Settings, FirstUseKeepsAStoredRecordAndAsksTheMachineOnlyWithoutOne) {
    int asked = 0;
    // Captures by reference so that the counter outside shows how often the machine was asked.
    MachineFactsSource machine = [&] {
        ++asked;
        return MachineFacts{"iMac15,1", true};
    };
    // The stored record has the correction off while the machine would report a corrected model
    // with a built-in display. The result staying off shows that the stored choice wins.
    Settings stored = Settings::defaults();
    stored.blend = true;
    stored.care = true;
    Settings s = Settings::forFirstUse(stored, machine);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.care, true);
    EXPECT_EQ(s.blend, false); // through the keep-black marking
    EXPECT_EQ(s.keepBlackMigrated, true);

    EXPECT_TRUE(Settings::forFirstUse(std::nullopt, machine).enabled);
    EXPECT_EQ(asked, 1);
    // With neither a record nor a source to ask, there are no facts to go by and the correction
    // stays off.
    EXPECT_FALSE(Settings::forFirstUse(std::nullopt, MachineFactsSource{}).enabled);
}

TEST(Settings, KeepBlackMarkingChangesARecordOnlyOnce) {
    Settings s = Settings::defaults();
    s.blend = true;
    // A held false counts as not yet marked, so the first call clears blend and sets the mark. The
    // mark then makes the second call leave blend alone.
    s.keepBlackMigrated = false;
    s.markKeepBlackMigrated();
    EXPECT_EQ(s.blend, false);
    EXPECT_EQ(s.keepBlackMigrated, true);
    s.blend = true; // a later choice survives
    s.markKeepBlackMigrated();
    EXPECT_EQ(s.blend, true);
}

TEST(Settings, CalibrationAndResidualRefuseWhatCouldNotBeStored) {
    Settings s = Settings::defaults();
    // Gives the residual a value beforehand, so that its absence after calibration shows it was
    // cleared. The default lessRed of 0.1 does the same for the reset to 0, which hands the
    // reduction over to the map.
    s.residual = 0.3;
    auto calibrated = s.withCalibrationMap(patternMap(), Date{700000000.5});
    ASSERT_TRUE(calibrated);
    EXPECT_TRUE(calibrated->enabled);
    EXPECT_EQ(calibrated->lessRed, 0.0);
    EXPECT_EQ(calibrated->lessBlue, 0.0);
    EXPECT_EQ(calibrated->map, patternMap());
    EXPECT_EQ(calibrated->calibratedAt, Date{700000000.5});
    EXPECT_FALSE(calibrated->residual);
    EXPECT_EQ(calibrated->top, s.top);

    // Each of these maps is spoiled in one place only: a cell in the middle of blue, the first
    // cell of red, or a red channel one entry short. One such fault is enough to refuse the whole
    // map.
    CorrectionMap withNan = patternMap();
    withNan.blue[700] = NAN;
    CorrectionMap withInf = patternMap();
    withInf.red[0] = INFINITY;
    CorrectionMap shortMap = patternMap();
    shortMap.red.pop_back();
    for (const auto &bad : {withNan, withInf, shortMap})
        EXPECT_FALSE(s.withCalibrationMap(bad, Date{1}));
    EXPECT_FALSE(s.withCalibrationMap(patternMap(), Date{NAN}));

    // A refused value returns false and leaves the earlier residual of 0.3 in place.
    EXPECT_FALSE(s.setResidual(NAN));
    EXPECT_FALSE(s.setResidual(-INFINITY));
    EXPECT_EQ(s.residual, 0.3);
    EXPECT_TRUE(s.setResidual(0.02));
    EXPECT_EQ(s.residual, 0.02);
}

// --- the stored form ---------------------------------------------------------------------------

TEST(SettingsJson, GoldenTextOfTheDefaultRecord) {
    // Members come out in alphabetical order, unset optional ones are left out, and a whole number
    // in a real field keeps its ".0". A change in any of these alters the stored bytes.
    EXPECT_EQ(encodeSettingsJson(Settings::defaults()),
              R"({"blend":false,"bottom":0.08,"enabled":false,"falloff":1.5,"left":0.3,)"
              R"("lessBlue":0.0,"lessRed":0.1,"right":0.3,"top":0.06})");
}

TEST(SettingsJson, GoldenTextOfACalibratedRecord) {
    // First use sets enabled and keepBlackMigrated, then the map zeroes lessRed, which is why the
    // text below shows 0.0 there instead of the default 0.1.
    Settings s = *Settings::forFirstUse(std::nullopt, "iMac17,1", true)
                      .withCalibrationMap(CorrectionMap::zeroed(), Date{756000000.25});
    s.residual = 0.012;
    s.care = true;
    // An optional member holding false is written out, unlike one that is unset.
    s.warmthEnabled = false;
    // A full map has 1296 entries in each channel.
    std::string zeros = numberArray(1296, "0.0");
    EXPECT_EQ(encodeSettingsJson(s),
              R"({"blend":false,"bottom":0.08,"calibratedAt":756000000.25,"care":true,)"
              R"("enabled":true,"falloff":1.5,"keepBlackMigrated":true,"left":0.3,)"
              R"("lessBlue":0.0,"lessRed":0.0,"map":{"blue":)" +
                  zeros + R"(,"red":)" + zeros +
                  R"(},"residual":0.012,"right":0.3,"top":0.06,"warmthEnabled":false})");
}

TEST(SettingsJson, EveryWrittenRecordReadsBackExactly) {
    // The tiny date and the residual of 1/3 need an exponent or many digits, so a writer with
    // fixed precision would lose them.
    Settings calibrated = *Settings::defaults().withCalibrationMap(patternMap(), Date{1e-7});
    calibrated.residual = 1.0 / 3;
    calibrated.warmthEnabled = true;
    Settings awkward = Settings::defaults();
    // The sum is 0.30000000000000004 as a double, not 0.3, so it survives only if enough digits
    // are written. The next two values are the smallest positive and the largest finite double.
    awkward.top = 0.1 + 0.2;
    awkward.left = 5e-324;
    awkward.right = 1.7976931348623157e308;
    awkward.lessRed = -0.0;
    awkward.falloff = 123456789.123456789;
    awkward.calibratedAt = Date{-1234.5678};
    awkward.blend.reset();
    for (const Settings &s : {Settings::defaults(), calibrated, awkward}) {
        auto text = encodeSettingsJson(s);
        ASSERT_TRUE(text);
        // Unset members must be left out, not written as null, even though the reader accepts null
        // for the optional ones.
        EXPECT_EQ(text->find("null"), std::string::npos);
        auto back = decodeSettingsJson(*text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);
        // The comparison above treats -0.0 and 0.0 as equal, so the sign of lessRed has to be
        // checked by itself.
        EXPECT_EQ(std::signbit(back->lessRed), std::signbit(s.lessRed));
        // Encoding the decoded record must give the same text again, so loading and saving without
        // a change leaves the bytes alone.
        EXPECT_EQ(encodeSettingsJson(*back), text);
    }
}

TEST(SettingsJson, AnOldRecordWithoutNewerMembersReadsWithThemUnset) {
    auto s = decodeSettingsJson(record(""));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->enabled);
    EXPECT_EQ(s->lessBlue, 0.0);
    EXPECT_FALSE(s->map || s->blend || s->keepBlackMigrated || s->care || s->calibratedAt ||
                 s->residual || s->warmthEnabled);
}

TEST(SettingsJson, ReadingRulesOfTheCorrectionApp) {
    const std::string red1296 = numberArray(1296, "0.1");
    // Integers are valid entries for the real-valued map, so this channel spells its zeros without
    // a decimal point.
    const std::string blue1296 = numberArray(1296, "0");
    // The rows separate two kinds of bad map. One with number arrays of the wrong length is
    // dropped and the rest of the record still reads. One with the wrong shape, such as a missing
    // channel or a text entry, makes the whole record unreadable.
    struct Case {
        const char *what;
        std::string text;
        bool readable;
        bool hasMap;
    } cases[] = {
        {"complete", record(""), true, false},
        {"map of full size", record(R"("map":{"red":)" + red1296 + R"(,"blue":)" + blue1296 + "}"),
         true, true},
        {"map one red short: dropped",
         record(R"("map":{"red":)" + numberArray(1295, "0.1") + R"(,"blue":)" + blue1296 + "}"),
         true, false},
        {"map of any other length: dropped", record(R"("map":{"red":[],"blue":[1,2]})"), true,
         false},
        {"map null", record(R"("map":null)"), true, false},
        {"map with only red", record(R"("map":{"red":)" + red1296 + "}"), false, false},
        {"map with a text entry", record(R"("map":{"red":["0.1"],"blue":[]})"), false, false},
        {"map not an object", record(R"("map":[])"), false, false},
        {"optional members null", record(R"("blend":null,"care":null,"residual":null)"), true,
         false},
        {"optional boolean as number", record(R"("care":1)"), false, false},
        {"date as text", record(R"("calibratedAt":"2024-01-01")"), false, false},
        {"residual as boolean", record(R"("residual":true)"), false, false},
        {"unknown members", record(R"("future":{"deep":[1,{"x":null}]},"v":2)"), true, false},
        {"enabled as number",
         R"({"enabled":1,"top":0.06,"bottom":0.08,"left":0.3,"right":0.3,)"
         R"("lessRed":0.1,"lessBlue":0,"falloff":1.5})",
         false, false},
        {"falloff missing",
         R"({"enabled":true,"top":0.06,"bottom":0.08,"left":0.3,)"
         R"("right":0.3,"lessRed":0.1,"lessBlue":0})",
         false, false},
        {"top as text",
         R"({"enabled":true,"top":"0.06","bottom":0.08,"left":0.3,"right":0.3,)"
         R"("lessRed":0.1,"lessBlue":0,"falloff":1.5})",
         false, false},
        {"number beyond double",
         R"({"enabled":true,"top":1e400,"bottom":0.08,"left":0.3,)"
         R"("right":0.3,"lessRed":0.1,"lessBlue":0,"falloff":1.5})",
         false, false},
        {"not JSON", "{enabled: true}", false, false},
        {"an array", "[" + record("") + "]", false, false},
        {"empty", "", false, false},
        {"cut short", record("").substr(0, 40), false, false},
    };
    for (const auto &c : cases) {
        auto s = decodeSettingsJson(c.text);
        EXPECT_EQ(s.has_value(), c.readable) << c.what;
        // The map can be looked at only when a record came back. Reading through an empty optional
        // is undefined.
        if (s) {
            EXPECT_EQ(s->map.has_value(), c.hasMap) << c.what;
        }
    }
}

TEST(SettingsJson, CalibratedAtZeroIsTheStartOf2001) {
    // The date is stored as seconds counted from 2001. A stored 0 has to come back as a set date,
    // not be mistaken for an absent one.
    auto s = decodeSettingsJson(record(R"("calibratedAt":0)"));
    ASSERT_TRUE(s && s->calibratedAt);
    EXPECT_EQ(s->calibratedAt->unixSeconds(), 978307200.0); // 2001-01-01 00:00:00 UTC
}

TEST(SettingsJson, AnOversizedTextIsNotParsed) {
    // The padding alone is as long as the limit, so the members around it push the text over. The
    // text is otherwise well formed with a harmless unknown member, so length is the reason for
    // the refusal.
    std::string text = record(R"("pad":")" + std::string(kSettingsJsonMax, 'x') + "\"");
    EXPECT_FALSE(decodeSettingsJson(text));
    ReceiverSettingsView view;
    EXPECT_EQ(readSettingsAsReceiver(text, view), ReceiverReading::unreadable);
}

TEST(SettingsJson, ReadingRulesOfTheReceiver) {
    const std::string full = numberArray(1296, "0.25");
    // The receiver takes any nonzero number as enabled, 0.5 included, and ignores a map it cannot
    // use instead of rejecting the record. A main member that is missing, null or text gives
    // incomplete, while text that is not a JSON object gives unreadable. The app's decoder refuses
    // "enabled":1 and a map with only red, so the two sets of rules must not be merged.
    struct Case {
        const char *what;
        std::string text;
        ReceiverReading reading;
        bool enabled;
        bool hasMap;
    } cases[] = {
        {"as the app writes it", *encodeSettingsJson(Settings::defaults()), ReceiverReading::ok,
         false, false},
        {"enabled 1",
         R"({"enabled":1,"top":0.06,"bottom":0.08,"left":0.3,"right":0.3,)"
         R"("lessRed":0.1,"lessBlue":0,"falloff":1.5})",
         ReceiverReading::ok, true, false},
        {"enabled 0",
         R"({"enabled":0,"top":0.06,"bottom":0.08,"left":0.3,"right":0.3,)"
         R"("lessRed":0.1,"lessBlue":0,"falloff":1.5})",
         ReceiverReading::ok, false, false},
        {"enabled 0.5",
         R"({"enabled":0.5,"top":0.06,"bottom":0.08,"left":0.3,"right":0.3,)"
         R"("lessRed":0.1,"lessBlue":0,"falloff":1.5})",
         ReceiverReading::ok, true, false},
        {"full map", record(R"("map":{"red":)" + full + R"(,"blue":)" + full + "}"),
         ReceiverReading::ok, true, true},
        {"short map ignored",
         record(R"("map":{"red":)" + numberArray(1295, "0.25") + R"(,"blue":)" + full + "}"),
         ReceiverReading::ok, true, false},
        {"map with only red ignored", record(R"("map":{"red":)" + full + "}"), ReceiverReading::ok,
         true, false},
        {"map with a text entry ignored",
         record(R"("map":{"red":)" + full + R"(,"blue":["x",)" +
                numberArray(1295, "0.25").substr(1) + "}"),
         ReceiverReading::ok, true, false},
        {"falloff missing",
         R"({"enabled":true,"top":0.06,"bottom":0.08,"left":0.3,)"
         R"("right":0.3,"lessRed":0.1,"lessBlue":0})",
         ReceiverReading::incomplete, false, false},
        {"lessRed as text",
         R"({"enabled":true,"top":0.06,"bottom":0.08,"left":0.3,"right":0.3,)"
         R"("lessRed":"0.1","lessBlue":0,"falloff":1.5})",
         ReceiverReading::incomplete, false, false},
        {"enabled null",
         R"({"enabled":null,"top":0.06,"bottom":0.08,"left":0.3,"right":0.3,)"
         R"("lessRed":0.1,"lessBlue":0,"falloff":1.5})",
         ReceiverReading::incomplete, false, false},
        {"not an object", "17", ReceiverReading::unreadable, false, false},
        {"not JSON", "settings", ReceiverReading::unreadable, false, false},
    };
    for (const auto &c : cases) {
        ReceiverSettingsView view;
        EXPECT_EQ(readSettingsAsReceiver(c.text, view), c.reading) << c.what;
        // The view is compared only after a successful reading. In the other rows the last two
        // columns are fillers.
        if (c.reading != ReceiverReading::ok) continue;
        EXPECT_EQ(view.enabled, c.enabled) << c.what;
        EXPECT_EQ(view.map.has_value(), c.hasMap) << c.what;
    }

    // A boolean counts as a number for the receiver, on every main member.
    ReceiverSettingsView view;
    // True reads as 1 and false as 0, so these members pass here although they hold no number.
    ASSERT_EQ(readSettingsAsReceiver(R"({"enabled":true,"top":true,"bottom":false,"left":0.3,)"
                                     R"("right":0.3,"lessRed":0.1,"lessBlue":0,"falloff":1.5})",
                                     view),
              ReceiverReading::ok);
    EXPECT_EQ(view.top, 1.0);
    EXPECT_EQ(view.bottom, 0.0);
}

TEST(SettingsJson, TheReceiverReadsEveryRecordTheAppWritesAsWritten) {
    // Taking the map also turns the correction on and zeroes lessRed, which the checks on the view
    // below depend on.
    Settings s = *Settings::defaults().withCalibrationMap(patternMap(), Date{3});
    s.top = 0.07;
    s.falloff = 2.25;
    s.care = true;
    ReceiverSettingsView view;
    ASSERT_EQ(readSettingsAsReceiver(*encodeSettingsJson(s), view), ReceiverReading::ok);
    EXPECT_TRUE(view.enabled);
    EXPECT_EQ(view.top, 0.07);
    EXPECT_EQ(view.falloff, 2.25);
    EXPECT_EQ(view.lessRed, 0.0);
    EXPECT_EQ(view.map, patternMap());
}

// --- in the defaults domain --------------------------------------------------------------------

class SettingsStore : public ::testing::Test {
  protected:
    // The order of these members matters: the store is built on the folder's path and the domain
    // on the store. Construction follows declaration and destruction runs backwards, so the folder
    // outlives both.
    TempFolder tmp;
    mw::DefaultsStore store{tmp.path()};
    mw::DefaultsDomain domain{store, std::string(kAppDomain)};
};

TEST_F(SettingsStore, SavedAsADataItemUnderSettingsAndLoadedBack) {
    EXPECT_FALSE(Settings::load(domain));
    Settings s = *Settings::defaults().withCalibrationMap(patternMap(), Date{756000000.125});
    s.care = true;
    ASSERT_TRUE(s.save(domain));

    // Reads with the domain and key spelled out instead of through the constants, so renaming
    // either one, which would orphan stored settings, fails here.
    auto raw = store.get("app.corvex.CorVex", "settings");
    ASSERT_TRUE(raw && raw->asData());
    auto text = std::string(raw->asData()->begin(), raw->asData()->end());
    EXPECT_EQ(text, encodeSettingsJson(s));

    // A second store shares nothing with the first but the folder, so the record must come from
    // what the first one left there.
    mw::DefaultsStore other(tmp.path());
    EXPECT_EQ(Settings::load(mw::DefaultsDomain(other, "app.corvex.CorVex")), s);
}

TEST_F(SettingsStore, WhatIsNotADataItemOrNotReadableLoadsAsNothing) {
    ASSERT_EQ(domain.set("settings", mw::DefaultsValue(record(""))), 0); // a text, not data
    EXPECT_FALSE(Settings::load(domain));
    // This item has the right type, but its JSON lacks most main members and has a number for
    // enabled.
    ASSERT_EQ(domain.set("settings", mw::DefaultsValue::data(R"({"enabled":1})")), 0);
    EXPECT_FALSE(Settings::load(domain));
}

TEST_F(SettingsStore, UnknownMembersDisappearOnTheNextSave) {
    // Decoding keeps known members only, so the extra one is already gone from the loaded record
    // and the save overwrites it in the domain.
    ASSERT_EQ(domain.set("settings", mw::DefaultsValue::data(record(R"("future":42)"))), 0);
    auto s = Settings::load(domain);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->save(domain));
    auto raw = domain.get("settings");
    auto text = std::string(raw->asData()->begin(), raw->asData()->end());
    EXPECT_EQ(text.find("future"), std::string::npos);
}

TEST_F(SettingsStore, ANonFiniteValueIsNotSavedAndIsLogged) {
    Settings good = Settings::defaults();
    // Stores a good record first, so the last check can tell whether a refused save touched it.
    ASSERT_TRUE(good.save(domain));
    for (double bad : {NAN, INFINITY}) {
        Settings s = good;
        s.falloff = bad;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.save(domain));
        // Fetching the text also ends the capture, which must happen in each pass because only one
        // stderr capture can be active at a time.
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[corvex] settings not saved: a value is not a finite number\n");
    }
    Settings s = good;
    s.map = patternMap();
    // The finite check has to reach into the map as well: one bad cell among its entries stops the
    // save.
    s.map->blue[3] = NAN;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.save(domain));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Settings::load(domain), good); // the stored record stayed as it was
}

TEST_F(SettingsStore, KeepBlackMigrationRunsOnce) {
    Settings s = Settings::defaults();
    s.blend.reset();
    EXPECT_TRUE(Settings::migrateKeepBlackOnByDefault(s, domain));
    EXPECT_EQ(s.blend, false);
    // The marker for this migration is its own key in the domain, apart from the keepBlackMigrated
    // member of the record. With it set, the second call below returns false and the user's later
    // choice of blend stays.
    EXPECT_EQ(domain.get(Settings::keepBlackMigrationKey), mw::DefaultsValue(true));
    s.blend = true;
    EXPECT_FALSE(Settings::migrateKeepBlackOnByDefault(s, domain));
    EXPECT_EQ(s.blend, true);
}

TEST_F(SettingsStore, KeepBlackMigrationReportsAChangeOnlyWhenBlendWasNotAlreadyOff) {
    struct Case {
        std::optional<bool> blend;
        bool changed;
    } cases[] = {{std::nullopt, true}, {true, true}, {false, false}};
    for (const auto &c : cases) {
        // The previous pass left the marker behind. Without removing it the migration would do
        // nothing in the second row and report no change.
        domain.remove(Settings::keepBlackMigrationKey);
        Settings s = Settings::defaults();
        s.blend = c.blend;
        // The return value tells whether blend changed, not whether the migration ran. With blend
        // already false it returns false, yet the marker is still written, as the check below
        // shows.
        EXPECT_EQ(Settings::migrateKeepBlackOnByDefault(s, domain), c.changed);
        EXPECT_EQ(s.blend, false);
        EXPECT_EQ(domain.boolValue(Settings::keepBlackMigrationKey), true);
    }
    // A first launch only marks the migration done.
    domain.remove(Settings::keepBlackMigrationKey);
    // Marking writes the key without touching a record, so the blend set to true below is left
    // alone by the migration that follows.
    Settings::markKeepBlackMigrationDone(domain);
    Settings s = Settings::defaults();
    s.blend = true;
    EXPECT_FALSE(Settings::migrateKeepBlackOnByDefault(s, domain));
    EXPECT_EQ(s.blend, true);
}

} // namespace
} // namespace corvex
