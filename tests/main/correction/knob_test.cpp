/*
 * Checks the table that describes the seven adjustable numbers of Settings, and the functions that
 * show, set and reset those numbers. A table entry reaches its number through a pointer to member,
 * so the same index selects the text, the range and the field, and the order of the table is part
 * of what is tested. Texts come from a lookup that the caller hands in; the tests pass one that
 * counts its calls. The shared table keeps the texts of its first use in the process, so the test
 * for it has to make that first use itself.
 */
#include "main/correction/knob.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <map>

namespace corvex {
namespace {

struct RecordingWords {
    std::map<std::string, int> asked;
    // The returned function holds `this`, so the object must outlive it. It wraps the key in angle
    // brackets, which lets a test tell a looked-up text from a bare key.
    TextLookup lookup() {
        return [this](std::string_view key) {
            ++asked[std::string(key)];
            std::string text(1, '<');
            text.append(key).push_back('>');
            return text;
        };
    }
};

TEST(Knob, TheTableNamesSevenFieldsWithTheirTextsRangesAndReadouts) {
    RecordingWords words;
    auto table = Knob::makeTable(words.lookup());
    ASSERT_EQ(table.size(), 7u);
    struct Row {
        const char *title, *help;
        double Settings::*key;
        KnobRange range;
        const char *shownDefault;
    } rows[] = {
        {"corvex.ui.top", "corvex.ui.band_help", &Settings::top, {0, 0.4}, "6%"},
        {"corvex.ui.bottom", "corvex.ui.band_help", &Settings::bottom, {0, 0.4}, "8%"},
        {"corvex.ui.left", "corvex.ui.band_help", &Settings::left, {0, 0.4}, "30%"},
        {"corvex.ui.right", "corvex.ui.band_help", &Settings::right, {0, 0.4}, "30%"},
        {"corvex.ui.less_red", "corvex.ui.less_red_help", &Settings::lessRed, {0, 0.4}, "10%"},
        {"corvex.ui.less_blue", "corvex.ui.less_blue_help", &Settings::lessBlue, {0, 0.4}, "0%"},
        {"corvex.ui.falloff", "corvex.ui.falloff_help", &Settings::falloff, {1, 5}, "1.50"},
    };
    const Settings d = Settings::defaults();
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(table[i].title, std::string("<").append(rows[i].title).append(">"));
        EXPECT_EQ(table[i].help, std::string("<").append(rows[i].help).append(">"));
        EXPECT_EQ(table[i].key, rows[i].key);
        EXPECT_EQ(table[i].key, Knob::fields[i]);
        EXPECT_EQ(table[i].range, rows[i].range);
        // Reads the default through the entry's own pointer to member, so a wrong pointer shows up
        // as a wrong readout: 0.06 in `top` gives "6%", while falloff uses the plain form, "1.50".
        EXPECT_EQ(table[i].readout(d.*table[i].key), rows[i].shownDefault);
    }
    // Eleven keys, each asked once: the four band knobs share one help text.
    EXPECT_EQ(words.asked.size(), 11u);
    for (const auto &[key, times] : words.asked)
        EXPECT_EQ(times, 1) << key;
}

TEST(Knob, TheSharedTableIsBuiltOnceWithTheTextsOfItsFirstUse) {
    RecordingWords first, later;
    const auto &a = Knob::all(first.lookup());
    const auto &b = Knob::all(later.lookup());
    EXPECT_EQ(&a, &b);
    EXPECT_TRUE(later.asked.empty());
    EXPECT_EQ(b[6].title, "<corvex.ui.falloff>");
}

TEST(Knob, ReadoutsRoundAndIgnoreTheLocale) {
    struct Case {
        double value;
        const char *percent, *plain;
    } cases[] = {
        {0.064, "6%", "0.06"},   {0.066, "7%", "0.07"}, {0.4, "40%", "0.40"},
        {0.0, "0%", "0.00"},     {1.5, "150%", "1.50"}, {4.999, "500%", "5.00"},
        {1.005, "100%", "1.00"}, // 1.005 is a little below itself in binary
    };
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the text that `old` points to.
    std::string saved = old ? old : "C";
    bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    for (const auto &c : cases) {
        EXPECT_EQ(Knob::percent(c.value), c.percent) << c.value;
        EXPECT_EQ(Knob::plain(c.value), c.plain) << c.value;
    }
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!comma) GTEST_LOG_(INFO) << "no comma locale installed; checked in the C locale only";
}

TEST(Knob, SettingAKnobRefusesBadIndexesAndNumbersButNotValuesOutsideItsRange) {
    Settings s = Settings::defaults();
    EXPECT_TRUE(Knob::set(s, 0, 0.9)); // outside the slider's range: the slider keeps it in
    EXPECT_EQ(s.top, 0.9);
    EXPECT_TRUE(Knob::set(s, 6, 3.25));
    EXPECT_EQ(s.falloff, 3.25);

    const Settings before = s;
    EXPECT_FALSE(Knob::set(s, 7, 0.1));
    // The largest std::size_t, which catches a bounds check that adds to the index and wraps round
    // to 0.
    EXPECT_FALSE(Knob::set(s, static_cast<std::size_t>(-1), 0.1));
    EXPECT_FALSE(Knob::set(s, 4, NAN));
    EXPECT_FALSE(Knob::set(s, 4, INFINITY));
    EXPECT_FALSE(Knob::set(s, 4, -INFINITY));
    EXPECT_EQ(s, before);
    EXPECT_TRUE(s.allFinite());
}

TEST(Knob, ResetPutsTheKnobsBackAndLeavesTheRest) {
    Settings s = Settings::defaults();
    s.enabled = true;
    s.care = true;
    // 0.33 is below the falloff range of 1 to 5 but is stored all the same, so the reset has
    // something to undo in all seven fields.
    for (std::size_t i = 0; i < Knob::count; ++i)
        Knob::set(s, i, 0.33);
    Knob::reset(s);
    Settings expected = Settings::defaults();
    expected.enabled = true;
    expected.care = true;
    EXPECT_EQ(s, expected);

    // After a calibration the map carries the colour: lessRed stays 0.
    Settings calibrated = *Settings::defaults().withCalibrationMap(CorrectionMap::zeroed(), Date{});
    Knob::set(calibrated, 0, 0.2);
    Knob::reset(calibrated);
    // Without a map the reset would give the default of 0.1 here; `top` goes back to its usual
    // 0.06 either way.
    EXPECT_EQ(calibrated.lessRed, 0.0);
    EXPECT_EQ(calibrated.top, 0.06);
    EXPECT_TRUE(calibrated.map && calibrated.enabled && calibrated.calibratedAt);
}

} // namespace
} // namespace corvex
