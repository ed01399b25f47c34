// The ready window's texts from what the pass knows, and the facts it keeps about the Mac.
#include "receiver/display/ready/mac_facts.h"
#include "receiver/display/ready/ready_compose.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how a set of facts about cable, Mac, update and trackpad becomes the texts on the ready
// card, and how the kept facts about the Mac count their changes. Most tests fill a facts struct,
// compose the texts once and compare the resulting strings. The Mac's name and state live in
// storage shared by the whole process, so the tests that use them reset it first and then count
// generations from zero. The last test compares two composed cards through their structure key and
// their snapshot.
mw_update_line update(int state, int step = 0, double progress = 0, const char *version = "") {
    mw_update_line u{};
    u.state = state;
    u.step = step;
    u.progress = progress;
    snprintf(u.version, sizeof u.version, "%s", version);
    return u;
}

// The rows fix which fact wins when several hold at once. A running or failed update beats a
// sleeping Mac and the trackpad line, and a sleeping Mac beats the trackpad line. An update ready
// to install shows its line and button only while the cable is out: version 2.1 with the cable in
// leaves the usual line and an empty button label.
TEST(ReadyCompose, EachRuleReplacesWhatTheEarlierGave) {
    struct Case {
        const char *what;
        int cable, reconnecting, mac;
        const char *sender;
        mw_update_line u;
        const char *trackpad;
        const char *title, *line, *install;
        int updating;
    } cases[] = {
        {"no cable", 0, 0, 0, "", update(0), nullptr, "Ready for your Mac",
         "Plug the cable into your Mac.", "", 0},
        {"cable", 1, 0, 0, "", update(0), nullptr, "Ready for your Mac",
         "Open Marlowave on your Mac to start.", "", 0},
        {"reconnecting", 1, 1, 0, "", update(0), nullptr, "Ready for your Mac", "Reconnecting…", "",
         0},
        {"asleep, named", 1, 0, 1, "Ann's MacBook", update(0), nullptr, "Ready for your Mac",
         "Ann's MacBook is asleep. Wake it, and its picture appears here.", "", 0},
        {"locked, no name", 1, 0, 2, "", update(0), nullptr, "Ready for your Mac",
         "Your Mac is locked. Unlock it, and its picture appears here.", "", 0},
        {"a name that looks like a format", 1, 0, 2, "%{name} %s %n", update(0), nullptr,
         "Ready for your Mac", "%{name} %s %n is locked. Unlock it, and its picture appears here.",
         "", 0},
        {"installing", 1, 0, 1, "Ann", update(1, 1, 0.5), nullptr, "Updating Marlowave Display",
         "Installing…", "", 1},
        {"downloading", 0, 0, 0, "", update(1, 0, 0.25), "Trackpad line",
         "Updating Marlowave Display", "Downloading…", "", 1},
        {"failed", 1, 0, 0, "", update(2), "Trackpad line", "Marlowave Display couldn’t update",
         "Check that this iMac is online, then try again on your Mac.", "", 0},
        {"ready, cable in: no button", 1, 0, 0, "", update(3, 0, 0, "2.1"), nullptr,
         "Ready for your Mac", "Open Marlowave on your Mac to start.", "", 0},
        {"ready, no cable", 0, 0, 0, "", update(3, 0, 0, "2.1"), "Trackpad line",
         "Ready for your Mac", "Marlowave Display 2.1 is ready to install.", "Install and Relaunch",
         0},
        {"trackpad line", 1, 0, 0, "", update(0), "Trackpad line", "Ready for your Mac",
         "Trackpad line", "", 0},
        {"trackpad line while the Mac sleeps", 1, 0, 1, "", update(0), "Trackpad line",
         "Ready for your Mac", "Your Mac is asleep. Wake it, and its picture appears here.", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from zeroed facts in each round, so nothing from the previous row leaks into this
        // one.
        mw_ready_facts f{};
        f.cable = c.cable;
        f.reconnecting = c.reconnecting;
        f.computer_name = "Studio";
        f.language = "en";
        f.mac_state = c.mac;
        f.sender_name = c.sender;
        f.update = c.u;
        f.trackpad_line = c.trackpad;
        mw_ready_texts t;
        mw_ready_compose_texts(&f, &t);
        EXPECT_STREQ(t.title, c.title);
        EXPECT_STREQ(t.line, c.line);
        EXPECT_STREQ(t.install_label, c.install);
        EXPECT_EQ(t.updating, c.updating);
        // The connection text follows the cable alone, even in the rows where an update has taken
        // over the title and the line.
        EXPECT_STREQ(t.connection, c.cable ? "Connected" : "Not connected");
        EXPECT_STREQ(t.computer_name, "Studio");
    }
}

TEST(ReadyCompose, LongAndBrokenNamesAreCutAndRepaired) {
    mw_ready_mac_facts_reset();
    std::string name(200, 'a');
    name[126] = '\xc3'; // a two-byte character straddling byte 127
    name[127] = '\xa9';
    // The limit of 127 bytes covers indexes 0 to 126, which would keep the first half of the
    // character at 126 and 127. The cut steps back to a whole character and keeps 126 bytes.
    mw_ready_note_sender_name(name.c_str());
    char kept[256];
    uint32_t gen = 0;
    mw_ready_mac_status(kept, sizeof kept, &gen);
    EXPECT_EQ(std::string(kept), std::string(126, 'a'));
    EXPECT_EQ(gen, 1u);
    // Same first bytes: nothing changes.
    std::string again = name.substr(0, 126) + "zzz";
    // These 129 bytes are cut to 127, that is 126 times "a" and one "z". The name kept so far has
    // only the 126, so the generation goes from 1 to 2.
    mw_ready_note_sender_name(again.c_str());
    // A null buffer of size 0 asks for the generation alone.
    mw_ready_mac_status(nullptr, 0, &gen);
    EXPECT_EQ(gen, 2u) << "byte 127 differs, so it is a new name";
    // The same name again is cut to the same 127 bytes, so the generation stays at 2.
    mw_ready_note_sender_name(again.c_str());
    mw_ready_mac_status(nullptr, 0, &gen);
    EXPECT_EQ(gen, 2u);

    // Neither 0xff nor 0xfe can occur in UTF-8, so each one becomes its own three-byte U+FFFD.
    mw_ready_note_sender_name("Mac\xff\xfe");
    mw_ready_mac_status(kept, sizeof kept, nullptr);
    EXPECT_STREQ(kept, "Mac\xef\xbf\xbd\xef\xbf\xbd");

    // The asleep line with the name twice is filled twice and cut at 319 bytes.
    mw_ready_facts f{};
    f.cable = 1;
    f.mac_state = 1;
    std::string long_name(127, 'n');
    f.sender_name = long_name.c_str();
    mw_ready_texts t;
    mw_ready_compose_texts(&f, &t);
    EXPECT_LE(strlen(t.line), 319u);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // line begins with the whole name.
    EXPECT_EQ(std::string(t.line).rfind(long_name, 0), 0u);
}

TEST(ReadyCompose, MacStateChanges) {
    mw_ready_mac_facts_reset();
    // State 3 is refused, and clearing when nothing is set changes nothing. Both return 0 and must
    // leave the generation alone, which is why it reads 1 after the first accepted state below.
    EXPECT_EQ(mw_ready_note_mac_state(3), 0);
    EXPECT_EQ(mw_ready_clear_mac_state(), 0);
    EXPECT_EQ(mw_ready_note_mac_state(1), 1);
    EXPECT_EQ(mw_ready_note_mac_state(1), 0);
    uint32_t gen = 0;
    EXPECT_EQ(mw_ready_mac_status(nullptr, 0, &gen), 1);
    EXPECT_EQ(gen, 1u);
    EXPECT_EQ(mw_ready_clear_mac_state(), 1);
    mw_ready_mac_status(nullptr, 0, &gen);
    EXPECT_EQ(gen, 2u);
}

// The key must be equal for cards that differ only in wording of the same height, while the
// snapshot must tell them apart. With the cable in and out, both lines fit on one row, so 800 by
// 558 gives the same key twice.
TEST(ReadyCompose, StructureKeyLeavesOutTheLineAndTheConnection) {
    mw_ready_facts f{};
    f.cable = 1;
    mw_ready_texts a, b;
    mw_ready_compose_texts(&f, &a);
    f.cable = 0; // another line and connection, the same height
    mw_ready_compose_texts(&f, &b);
    char ka[2048], kb[2048], sa[2048], sb[2048];
    mw_ready_structure_key_of(&a, 800, 558, ka, sizeof ka);
    mw_ready_structure_key_of(&b, 800, 558, kb, sizeof kb);
    EXPECT_STREQ(ka, kb);
    mw_ready_snapshot(&a, 800, 558, sa, sizeof sa);
    mw_ready_snapshot(&b, 800, 558, sb, sizeof sb);
    EXPECT_STRNE(sa, sb);
}

} // namespace
