/*
 * Checks the menu's texts as functions of a MenuState value: the status line, the calibration
 * note, the care note and the settings title. Most tests fill a fresh state from a table row, ask
 * Words for the text and compare it with the English wording. Several notes choose among competing
 * rules, so the rows set more than one condition at once to show which rule wins. The last test
 * holds the defaults that the other tests build on when they leave fields unset.
 */
#include "main/foundation/words.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using Status = MenuState::Status;

// The tests' processes have no language table: every text is the built-in English one.

TEST(WordsMenu, StatusLineFollowsTheOrderOfTheStatuses) {
    struct Case {
        Status status;
        const char *id;
        const char *text;
    } cases[] = {
        {Status::correcting, "corvex.ui.status_correcting", "Correcting the edges"},
        {Status::resting, "corvex.ui.status_resting", "Resting the screen"},
        {Status::paused, "corvex.ui.status_paused", "Paused while showing your Mac"},
        {Status::off, "corvex.ui.off", "Off"},
    };
    // The key is also worked out as statusCorrecting plus the numeric value of the status. That
    // holds while both enums list the statuses in the same order, so inserting or moving an entry
    // in one of them alone breaks the match.
    for (const Case &c : cases) {
        EXPECT_EQ(Words::menuStatus(c.status), c.text) << c.id;
        auto key = Words::keyForId(c.id);
        ASSERT_TRUE(key) << c.id;
        EXPECT_EQ(static_cast<size_t>(*key),
                  static_cast<size_t>(Words::Key::statusCorrecting) + static_cast<size_t>(c.status))
            << c.id << " must stand in the status block of the key table";
    }
}

TEST(WordsMenu, CalibrationNoteTakesTheFirstRuleThatApplies) {
    const std::string unaffected =
        "This Mac’s display doesn’t have the pink-edge defect CorVex corrects.";
    const std::string paused =
        "It uses this calibration while it streams. CorVex takes over again when it stops.";
    const std::string rough = "A rough correction is on. Three photos of the screen make it exact.";
    const std::string off = "Correction is off.";
    // The rules apply in this order: paused, unaffected display, the calibration detail, the rough
    // correction, off. The detail is returned even when it is empty or the correction is off. The
    // rough text needs an enabled correction that isn't holding black back, so the row with
    // enabled and holdsBlack both true reads as off.
    struct Case {
        const char *what;
        Status status;
        bool affected, calibrated, enabled, holdsBlack;
        std::string detail;
        std::string note;
    } cases[] = {
        {"paused beats everything", Status::paused, false, true, true, false, "Within 2%", paused},
        {"paused, not calibrated", Status::paused, true, false, false, true, "", paused},
        {"unaffected beats calibrated", Status::correcting, false, true, true, false, "Within 2%",
         unaffected},
        {"calibrated: the detail itself", Status::correcting, true, true, true, false, "Within 2%",
         "Within 2%"},
        {"calibrated with an empty detail", Status::correcting, true, true, true, false, "", ""},
        {"calibrated while off", Status::off, true, true, false, false, "Within 3%", "Within 3%"},
        {"rough correction on", Status::correcting, true, false, true, false, "", rough},
        {"black held back", Status::off, true, false, true, true, "", off},
        {"switched off", Status::off, true, false, false, false, "", off},
    };
    for (const Case &c : cases) {
        // A new state for each row keeps values of the row before from leaking in.
        MenuState s;
        s.status = c.status;
        s.displayAffected = c.affected;
        s.calibrated = c.calibrated;
        s.enabled = c.enabled;
        s.holdsBlack = c.holdsBlack;
        s.calibrationDetail = c.detail;
        EXPECT_EQ(Words::menuCalibrationNote(s), c.note) << c.what;
    }
}

TEST(WordsMenu, CareNoteCountsMinutesWithTheRightNumber) {
    // A value in left means a run is under way and wins over the care switch, as the row with 2
    // minutes and care false shows. Zero is such a value too, which is why the field is optional
    // and not a plain number. Just 1 takes the singular. Without a run, the care switch picks
    // between the waiting time and the general description.
    struct Case {
        std::optional<int64_t> left;
        bool care;
        int64_t away;
        const char *note;
    } cases[] = {
        {1, true, 10, "Running now, 1 minute left. Any key stops it."},
        {0, true, 10, "Running now, 0 minutes left. Any key stops it."},
        {2, false, 10, "Running now, 2 minutes left. Any key stops it."},
        {std::nullopt, true, 10, "Next after 10 minutes away."},
        {std::nullopt, true, 5, "Next after 5 minutes away."},
        {std::nullopt, false, 5, "Fades ghosting after long sessions."},
    };
    for (const Case &c : cases) {
        MenuState s;
        s.careMinutesLeft = c.left;
        s.care = c.care;
        s.awayMinutes = c.away;
        EXPECT_EQ(Words::menuCareNote(s), c.note);
    }
}

TEST(WordsMenu, SettingsTitleByRelease) {
    // The flag alone picks the word, so both titles can be checked on one machine.
    EXPECT_EQ(Words::menuSettingsTitle(true), "Settings…");
    EXPECT_EQ(Words::menuSettingsTitle(false), "Preferences…");
    EXPECT_TRUE(Words::noArgs().empty());
}

TEST(MenuStateValue, DefaultsAndNotPaused) {
    // Nothing is assigned before these checks, so they see the initial values of the members. A
    // changed default would also shift the meaning of table tests that don't set that field.
    MenuState s;
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.displayAffected);
    EXPECT_TRUE(s.updatesAutomatic);
    EXPECT_EQ(s.awayMinutes, 10);
    EXPECT_EQ(s.status, Status::correcting);
    EXPECT_EQ(s.testScreen, 0);
    for (bool b : {s.calibrated, s.care, s.login, s.warmthEnabled, s.updatesShown, s.holdsBlack,
                   s.offersCapture})
        EXPECT_FALSE(b);
    EXPECT_FALSE(s.calibratedAt || s.careMinutesLeft || s.updateReady || s.lastChecked);
    EXPECT_TRUE(s.calibrationDetail.empty() && s.version.empty() && s.knobs.empty());
    // Of the four statuses, just paused makes notPaused false; off and resting still count as not
    // paused.
    for (Status st : {Status::correcting, Status::resting, Status::paused, Status::off}) {
        s.status = st;
        EXPECT_EQ(s.notPaused(), st != Status::paused);
    }
}

} // namespace
} // namespace corvex
