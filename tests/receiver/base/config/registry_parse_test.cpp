/*
 * Feeds the registry parser rule files built as text and checks which ones it takes and what it
 * keeps of them. The helpers add a knob, a rule or a top-level member to a base file that is
 * accepted as it stands, or change a piece of its text, and parse() reduces the outcome to 0 or
 * -1. Further tests look at the order and contents of a parsed registry, load the shipped rules
 * file, and try the size limits through a temporary file on disk.
 */
#include "receiver/base/cfg_registry.h"
#include "tests/receiver/base/config/config_test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using mwtest::knob;
using mwtest::rules_file;
using std::string;

// Each call gets a registry of its own, so nothing from one text can carry over into the next.
int parse(const string &text) {
    mw_cfg_registry reg;
    return mw_cfg_registry_parse(text.data(), text.size(), &reg);
}

// A rule of the given id, conditions and assignments.
string rule(const string &id, const string &when, const string &set,
            const string &reason = "\"Because.\"") {
    // The text starts with a comma because it is placed behind the default rules. The when and set
    // arguments are the inside of their JSON objects, so an empty when makes an unconditional
    // rule; reason is a whole JSON value with its own quotes, which lets a case pass escapes or
    // raw bytes in it.
    return ",{\"id\":\"" + id + "\",\"when\":{" + when + "},\"set\":{" + set +
           "},\"reason\":" + reason + ",\"evidence\":\"E7\"}";
}

// The base file with one piece of text replaced.
string replaced(const string &what, const string &with) {
    string s = rules_file();
    // Only the first match is replaced, and it is matched as plain text, so the piece given must
    // be distinctive enough to hit the intended member.
    size_t at = s.find(what);
    // ASSERT_NE needs a void function, so a text that is not found is recorded as a failure here
    // and the base file goes back unchanged.
    EXPECT_NE(at, string::npos) << what;
    return at == string::npos ? s : s.replace(at, what.size(), with);
}

// The text with the default rule's cursorLane assignment taken out.
string without_lane_default(string s) {
    // The leading comma and the closing brace pin the match to an assignment that comes last in a
    // set but not first. A rule that sets only cursorLane, such as lane.cond below, has no comma
    // before it and so keeps its assignment.
    const string lane = ",\"cursorLane\":\"UDP\"},\"reason\"";
    size_t at = s.find(lane);
    EXPECT_NE(at, string::npos);
    // The brace and the reason key are put back, so what is left is still well-formed JSON and the
    // refusal is about the missing assignment.
    return at == string::npos ? s : s.replace(at, lane.size(), "},\"reason\"");
}

// For example, nested(2) is [[]]. The tiers cases put the result inside the tiers array itself, so
// nested(16) makes 17 pairs of brackets in all and is still accepted, while nested(17) is refused.
string nested(int depth) {
    return string(static_cast<size_t>(depth), '[') + string(static_cast<size_t>(depth), ']');
}

struct Case {
    const char *what;
    string text;
    int expected; // 0 accepted, -1 refused
};

// The first case shows that the base file passes, so a refusal further down points at what that
// case changed. Several limits are tried from both sides: a knob id of 47 bytes passes and one of
// 48 does not, and a reason may have 255 bytes but not 256.
TEST(RegistryParse, AcceptsWhatIsWellFormedAndRefusesTheRestWhole) {
    const string long_id(48, 'k');
    // In the reason cases a doubled backslash reaches the parser as a JSON escape, while the raw
    // control byte case puts a real tab into the file. Their rule sets tileBands to 4 without a
    // condition, which is allowed because it repeats the default; default.mode is refused for
    // setting another value, and the same assignment passes under a condition in mode.slow.
    // Numbers are judged by value, so 1.0e0 is version 1 and 0.4E+1 is 4, but also by length: "4."
    // and 62 zeros make 64 characters and are refused.
    const Case cases[] = {
        {"the base file", rules_file(), 0},
        {"white space after the top object", rules_file() + " \n\t\r", 0},
        {"a member other than the four", rules_file("", "", ",\"extra\":1"), -1},
        {"tiers checked and dropped", rules_file("", "", ",\"tiers\":[{\"a\":[1,null,\"x\"]}]"), 0},
        {"tiers that are no array", rules_file("", "", ",\"tiers\":{}"), -1},
        {"tiers 16 levels deep", rules_file("", "", ",\"tiers\":[" + nested(16) + "]"), 0},
        {"tiers 17 levels deep", rules_file("", "", ",\"tiers\":[" + nested(17) + "]"), -1},
        {"null outside tiers", replaced("\"default\":4", "\"default\":null"), -1},
        {"an empty knobs array",
         "{\"version\":1,\"knobs\":[],\"rules\":[" + mwtest::default_rules() + "]}", -1},
        {"version 2", replaced("\"version\":1", "\"version\":2"), -1},
        {"version written 1.0", replaced("\"version\":1", "\"version\":1.0e0"), 0},
        {"anything after the closing brace", rules_file() + "x", -1},
        {"a second object after the first", rules_file() + "{}", -1},
        {"no rules member", "{\"version\":1,\"knobs\":[" + mwtest::known_knobs() + "]}", -1},
        {"a defaultsKey on a receiver knob",
         rules_file("," + knob("x", "1", "receiver", ",\"defaultsKey\":\"x.key\"")), -1},
        {"a defaultsKey on a sender knob",
         rules_file("," + knob("x", "1", "sender", ",\"defaultsKey\":\"x.key\"")), 0},
        {"an empty defaultsKey",
         rules_file("," + knob("x", "1", "sender", ",\"defaultsKey\":\"\"")), -1},
        {"contains on a number fact",
         rules_file("", rule("r1", "\"panel.width\":{\"contains\":5}", "\"tileBands\":8")), -1},
        {"lt on a string fact",
         rules_file("", rule("r1", "\"mac.model\":{\"lt\":\"x\"}", "\"tileBands\":8")), -1},
        {"a string where the fact is a number",
         rules_file("", rule("r1", "\"panel.width\":{\"eq\":\"5120\"}", "\"tileBands\":8")), -1},
        {"a condition with a fitting operator",
         rules_file("", rule("r1",
                             "\"panel.width\":{\"gte\":5120},\"mac.model\":{\"contains\":\"iMac\"}",
                             "\"tileBands\":8")),
         0},
        {"an unknown operator",
         rules_file("", rule("r1", "\"panel.width\":{\"between\":1}", "\"tileBands\":8")), -1},
        {"two operators in one condition",
         rules_file("", rule("r1", "\"panel.width\":{\"gt\":1,\"lt\":9}", "\"tileBands\":8")), -1},
        {"an unknown fact",
         rules_file("", rule("r1", "\"panel.colour\":{\"eq\":1}", "\"tileBands\":8")), -1},
        {"a fact named twice",
         rules_file("", rule("r1", "\"panel.width\":{\"gt\":1},\"panel.width\":{\"lt\":9}",
                             "\"tileBands\":8")),
         -1},
        {"a default rule that changes the default",
         rules_file("", rule("default.mode", "", "\"presentMode\":\"fast:1 pdirty\"")), -1},
        {"a conditional rule that changes it",
         rules_file("", rule("mode.slow", "\"probe.linkGbps\":{\"lt\":5}",
                             "\"presentMode\":\"fast:1 pdirty\"")),
         0},
        {"no unconditional rule for cursorLane", without_lane_default(rules_file()), -1},
        {"cursorLane covered only under a condition",
         without_lane_default(rules_file(
             "", rule("lane.cond", "\"receiver.cursorUDP\":{\"eq\":2}", "\"cursorLane\":\"UDP\""))),
         -1},
        {"a knob id of 48 bytes", rules_file("," + knob(long_id, "1")), -1},
        {"a knob id of 47 bytes", rules_file("," + knob(long_id.substr(1), "1")), 0},
        {"a knob id with a slash", rules_file("," + knob("a/b", "1")), -1},
        {"a knob given twice", rules_file("," + knob("tileBands", "4")), -1},
        {"a member given twice",
         replaced("\"owner\":\"sender\"", "\"owner\":\"sender\",\"owner\":\"sender\""), -1},
        {"an unknown knob member", rules_file("," + knob("x", "1", "sender", ",\"colour\":1")), -1},
        {"a missing required member", replaced(",\"facts\":[]", ""), -1},
        {"an unknown fact among a knob's facts",
         replaced("\"facts\":[]", "\"facts\":[\"mac.colour\"]"), -1},
        {"nine facts",
         replaced("\"facts\":[]", "\"facts\":[\"mac.os\",\"mac.os\",\"mac.os\",\"mac.os\","
                                  "\"mac.os\",\"mac.os\",\"mac.os\",\"mac.os\",\"mac.os\"]"),
         -1},
        {"five variables",
         replaced("\"environment\":[]", "\"environment\":[\"A\",\"B\",\"C\",\"D\",\"E\"]"), -1},
        {"an empty variable name", replaced("\"environment\":[]", "\"environment\":[\"\"]"), -1},
        {"an empty default text", rules_file("," + knob("x", "\"\"")), -1},
        {"a known knob's default outside its values", replaced("\"default\":4", "\"default\":17"),
         -1},
        {"a default of the wrong type", replaced("\"default\":\"UDP\"", "\"default\":1"), -1},
        {"a fraction where a whole number is wanted", replaced("\"default\":4", "\"default\":4.5"),
         -1},
        {"any default for another knob",
         rules_file("," + knob("panelCare", "\"whatever\"", "receiver")), 0},
        {"an absolute switch file",
         rules_file("," + knob("x", "1", "receiver", ",\"switchFile\":\"/etc/x\"")), -1},
        {"a switch file that climbs out",
         rules_file("," + knob("x", "1", "receiver", ",\"switchFile\":\"Library/../../x\"")), -1},
        {"a switch file with dots in a name",
         rules_file("," + knob("x", "1", "receiver", ",\"switchFile\":\"Library/..x/a..\"")), 0},
        {"evidence without digits", replaced("\"evidence\":\"E1\"", "\"evidence\":\"E\""), -1},
        {"evidence of another letter", replaced("\"evidence\":\"E1\"", "\"evidence\":\"X1\""), -1},
        {"a rule id with a capital", rules_file("", rule("Mode.x", "", "\"tileBands\":4")), -1},
        {"a rule given twice", rules_file("", rule("default.rest", "", "\"tileBands\":4")), -1},
        {"a rule that sets nothing", rules_file("", rule("r1", "", "")), -1},
        {"a rule that sets nine knobs",
         rules_file("", rule("r1", "",
                             "\"tileBands\":4,\"transport\":\"tiles\",\"deepColour\":\"sdr\","
                             "\"captureQueueDepth\":4,\"captureMaxFPS\":120,\"vdRefresh\":60,"
                             "\"keepWarm\":true,\"encryption\":true,\"cursorLane\":\"UDP\"")),
         -1},
        {"a rule that sets a knob outside the fourteen",
         rules_file("", rule("r1", "", "\"panelCare\":\"1\"")), -1},
        {"a rule value outside the knob's values",
         rules_file("", rule("r1", "", "\"cursorLane\":\"udp\"")), -1},
        {"a field reference the knob does not take",
         rules_file("", rule("r1", "", "\"tileBands\":{\"field\":\"derived.captureFPS\"}")), -1},
        {"a field object with another member",
         rules_file("", rule("r1", "", "\"deepColour\":{\"fact\":\"settings.deepColour\"}")), -1},
        {"a reason with a line feed",
         rules_file("", rule("r1", "", "\"tileBands\":4", "\"a\\nb\"")), -1},
        {"a reason of blanks", rules_file("", rule("r1", "", "\"tileBands\":4", "\" \\t \"")), -1},
        {"a reason of 255 bytes",
         rules_file("", rule("r1", "", "\"tileBands\":4", "\"" + string(255, 'r') + "\"")), 0},
        {"a reason of 256 bytes, never cut",
         rules_file("", rule("r1", "", "\"tileBands\":4", "\"" + string(256, 'r') + "\"")), -1},
        {"escapes that stand for characters",
         rules_file("", rule("r1", "", "\"tileBands\":4", "\"\\u00e9\\u4e2d \\\"q\\\" \\\\ \\/\"")),
         0},
        {"an unknown escape", rules_file("", rule("r1", "", "\"tileBands\":4", "\"a\\x41\"")), -1},
        {"a short unicode escape", rules_file("", rule("r1", "", "\"tileBands\":4", "\"a\\u41\"")),
         -1},
        {"an escaped zero byte", rules_file("", rule("r1", "", "\"tileBands\":4", "\"a\\u0000\"")),
         -1},
        {"a raw control byte", rules_file("", rule("r1", "", "\"tileBands\":4", "\"a\tb\"")), -1},
        {"a leading zero", replaced("\"default\":4", "\"default\":04"), -1},
        {"a point without digits", replaced("\"default\":4", "\"default\":4."), -1},
        {"an exponent", replaced("\"default\":4", "\"default\":0.4E+1"), 0},
        {"a number of 64 characters", replaced("\"default\":4", "\"default\":4." + string(62, '0')),
         -1},
        {"a boolean run into a word", replaced("\"default\":true", "\"default\":truex"), -1},
        {"a member name of 32 bytes", rules_file("", "", ",\"" + string(32, 'v') + "\":1"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT and not ASSERT, so one wrong outcome does not hide the cases after it.
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

// The base file supplies 14 knobs and two rules, so the added ones must come out last, as the
// fifteenth knob and as rules[2].
TEST(RegistryParse, KeepsKnobsAndRulesInFileOrder) {
    const string text =
        rules_file("," + knob("panelCare", "\"0\"", "receiver",
                              ",\"switchFile\":\"Library/pc\",\"environment\":[]"),
                   rule("panel.wide", "\"panel.width\":{\"gte\":5120}", "\"tileBands\":8"));
    // The knob above names environment twice: refused; without the second it is read.
    EXPECT_EQ(parse(text), -1);
    const string ok =
        rules_file("," + knob("panelCare", "\"0\"", "receiver", ",\"switchFile\":\"Library/pc\""),
                   rule("panel.wide", "\"panel.width\":{\"gte\":5120}", "\"tileBands\":8"));
    mw_cfg_registry reg;
    ASSERT_EQ(mw_cfg_registry_parse(ok.data(), ok.size(), &reg), 0);
    ASSERT_EQ(reg.knobs.size(), 15u);
    EXPECT_STREQ(reg.knobs.front().id, "transport");
    EXPECT_STREQ(reg.knobs.back().id, "panelCare");
    EXPECT_STREQ(reg.knobs.back().switch_file, "Library/pc");
    EXPECT_EQ(reg.knobs.back().owner, MW_CFG_OWNER_RECEIVER);
    ASSERT_EQ(reg.rules.size(), 3u);
    const mw_cfg_rule &r = reg.rules[2];
    EXPECT_STREQ(r.id, "panel.wide");
    ASSERT_EQ(r.nwhen, 1u);
    EXPECT_STREQ(r.when[0].fact, "panel.width");
    EXPECT_STREQ(r.when[0].op, "gte");
    EXPECT_EQ(r.when[0].value.num, 5120);
    // An assignment can name a field in place of a literal value; is_field marks that kind, and
    // field then holds the name as written.
    EXPECT_TRUE(reg.rules[0].set[1].is_field);
    EXPECT_STREQ(reg.rules[0].set[1].field, "settings.deepColour");
}

TEST(RegistryParse, TheShippedRulesFilePasses) {
    const string path = mwtest::source_resources() + "/auto-config/rules.v1.json";
    mw_cfg_registry reg;
    ASSERT_EQ(mw_cfg_registry_load_file(path.c_str(), &reg), 0);
    const mw_cfg_knob *lang = mw_cfg_registry_knob(&reg, "language");
    ASSERT_NE(lang, nullptr);
    EXPECT_STREQ(lang->switch_file, "Library/Application Support/Marlowave Display/settings.json");
    // The bundle's registry is the same file.
    const mw_cfg_registry *bundled = mw_cfg_registry_get();
    // The bundled registry comes from the resources directory that the global test environment
    // sets before any test runs. It is loaded once per process, so an earlier test may already
    // have loaded it.
    ASSERT_NE(bundled, nullptr);
    EXPECT_EQ(bundled->knobs.size(), reg.knobs.size());
}

TEST(RegistryParse, FilesOutsideTheSizeLimitsAreRefused) {
    // mkstemp writes the chosen name into this array, so it has to be writable and not a pointer
    // to a literal. The file it creates is empty, which is the first case.
    char tmpl[] = "/tmp/mw-rules-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    mw_cfg_registry reg;
    EXPECT_EQ(mw_cfg_registry_load_file(tmpl, &reg), -1); // empty
    string big = rules_file();
    // Brings the text to 1048577 bytes. Blanks after the top object are accepted, as the white
    // space case shows, so only the size is left as a reason to refuse it. The subtraction is
    // unsigned, so the base text must be shorter than 1 MiB.
    big.append((1 << 20) - big.size() + 1, ' ');
    FILE *f = fopen(tmpl, "w");
    fwrite(big.data(), 1, big.size(), f);
    fclose(f);
    EXPECT_EQ(mw_cfg_registry_load_file(tmpl, &reg), -1); // one byte over 1 MiB
    // One blank less makes exactly 1048576 bytes, which is still accepted: the limit is inclusive.
    big.pop_back();
    // Mode "w" empties the file first, so the extra byte of the earlier write does not remain.
    f = fopen(tmpl, "w");
    fwrite(big.data(), 1, big.size(), f);
    fclose(f);
    EXPECT_EQ(mw_cfg_registry_load_file(tmpl, &reg), 0);
    unlink(tmpl);
    EXPECT_EQ(mw_cfg_registry_load_file("/no/such/rules.json", &reg), -1);
}

} // namespace
