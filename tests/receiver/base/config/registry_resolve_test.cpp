/*
 * Builds a small registry as JSON text, parses it once and checks which value a knob ends up with
 * when rules, facts, environment variables and switch files compete. In the table test each case
 * gets its own temporary home and a value or an explicit "not set" for each variable the registry
 * names, so cases do not disturb one another. Log output is compared as exact text, because a
 * refused override shows up there. The later tests send the same registry through the receiver's
 * report, then turn to the registry the receiver finds by itself, whose switch file paths can also
 * be served through a hook. That hook is global state, so the test that installs it takes it out
 * again.
 */
#include "receiver/base/cfg_apply.h"
#include "receiver/base/cfg_registry.h"
#include "receiver/base/cfg_resolve.h"
#include "receiver/base/switches.h"
#include "shared/support_paths.h"
#include "tests/receiver/base/config/config_test_env.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using mwtest::ScopedEnv;
using mwtest::TempHome;
using std::string;

// A knob object with its variables and switch file.
string wired(const string &id, const string &def, const string &owner, const string &env,
             const string &file) {
    // def is pasted in as raw JSON, so a string default must bring its own quotes ("\"sdr\"")
    // while a number or boolean comes bare. env is the inside of an array: names already quoted
    // and parted by commas, or empty for none. id, owner and file get their quotes here, and
    // nothing is escaped.
    string k = "{\"id\":\"" + id + "\",\"owner\":\"" + owner +
               "\",\"class\":\"universal\",\"default\":" + def + ",\"facts\":[],\"environment\":[" +
               env + "],\"evidence\":\"E3\"";
    // With an empty file the member is left out altogether, rather than written as an empty path.
    if (!file.empty()) k += ",\"switchFile\":\"" + file + "\"";
    return k + "}";
}

// Three knobs share this file: presentMode, partialPresents and copyAhead each take their own part
// of its one line. From "fast:1+lock pdirty ahead" they get the whole line, "pdirty" and on.
const string kPresentFile = "Library/present-mode";

// The order of the knobs matters: the report test expects the receiver's knobs in the order they
// have here. Owner matters too, since a knob moved from sender to receiver would add a line to
// that report.
string test_registry_text() {
    string knobs =
        wired("transport", "\"tiles\"", "sender", "", "") + "," +
        wired("deepColour", "\"sdr\"", "sender", "", "") + "," +
        wired("tileBands", "4", "receiver", "\"MW_TEST_BANDS\"", "bands") + "," +
        wired("captureQueueDepth", "4", "sender", "", "") + "," +
        wired("captureMaxFPS", "120", "sender", "", "") + "," +
        wired("vdRefresh", "60", "sender", "", "") + "," +
        wired("presentMode", "\"fast:1+lock pfull\"", "receiver", "\"MW_TEST_MODE\"",
              kPresentFile) +
        "," +
        wired("keepWarm", "true", "receiver", "\"MW_TEST_WARM_A\",\"MW_TEST_WARM_B\"", "warm") +
        "," +
        wired("partialPresents", "\"pfull\"", "receiver", "\"MW_TEST_PARTIAL\"", kPresentFile) +
        "," + wired("scrollCopy", "true", "sender", "", "") + "," +
        wired("sidewaysCopies", "false", "sender", "", "") + "," +
        wired("copyAhead", "false", "receiver", "", kPresentFile) + "," +
        wired("encryption", "true", "sender", "", "") + "," +
        wired("cursorLane", "\"UDP\"", "sender", "\"MW_TEST_LANE\"", "") + "," +
        wired("language", "\"fr\"", "receiver", "", "Library/lang.json") + "," +
        wired("gain", "1.5", "receiver", "\"MW_TEST_GAIN\"", "");
    // The two conditional rules stand before the shared default rules. At panel.width 5120
    // tileBands takes 8 from wide.bands, and where that condition fails it takes 4 from
    // default.picture. No rule gives a value for gain or language, so these two show the
    // registry.default source.
    string rules =
        "{\"id\":\"wide.bands\",\"when\":{\"panel.width\":{\"gte\":5120}},\"set\":{\"tileBands\":"
        "8},\"reason\":\"Wide panel.\",\"evidence\":\"E20\"},"
        "{\"id\":\"imac.lane\",\"when\":{\"imac.model\":{\"contains\":\"imac\"}},\"set\":{"
        "\"cursorLane\":\"TCP\"},\"reason\":\"An iMac.\",\"evidence\":\"E21\"}," +
        mwtest::default_rules();
    return "{\"version\":1,\"knobs\":[" + knobs + "],\"rules\":[" + rules + "]}";
}

// The static is filled on first use and then shared by the tests that ask for it, so the tests
// must treat it as read-only. The check inside is an EXPECT because a gtest ASSERT returns without
// a value and cannot stand in a lambda that returns the registry.
const mw_cfg_registry &test_registry() {
    static mw_cfg_registry reg = [] {
        mw_cfg_registry r;
        string text = test_registry_text();
        EXPECT_EQ(mw_cfg_registry_parse(text.data(), text.size(), &r), 0);
        return r;
    }();
    return reg;
}

// The type tag decides which member counts: num goes with MW_CFG_NUMBER, str with MW_CFG_STRING,
// so the two must be set together. snprintf cuts a name that is too long and still ends it with a
// zero byte.
mw_cfg_fact fact_num(const char *name, double v) {
    mw_cfg_fact f;
    snprintf(f.name, sizeof f.name, "%s", name);
    f.value.type = MW_CFG_NUMBER;
    f.value.num = v;
    return f;
}

// A numeric text stays a string here. fact_str("panel.width", "5120") therefore fails the gte 5120
// condition that fact_num with 5120 meets, and tileBands stays at 4.
mw_cfg_fact fact_str(const char *name, const char *v) {
    mw_cfg_fact f;
    snprintf(f.name, sizeof f.name, "%s", name);
    f.value.type = MW_CFG_STRING;
    snprintf(f.value.str, sizeof f.value.str, "%s", v);
    return f;
}

// Brings each type to one text form so that the case table can hold plain strings. %g writes 1e3
// as 1000 and 1.5 as 1.5, but keeps only six significant digits, so an expected number should not
// need more.
string value_text(const mw_cfg_value &v) {
    char buf[80];
    switch (v.type) {
    case MW_CFG_NUMBER:
        snprintf(buf, sizeof buf, "%g", v.num);
        return buf;
    case MW_CFG_BOOL:
        return v.boolean ? "on" : "off";
    default:
        return v.str;
    }
}

// Lines written to a stream, as text.
using Lines = mwtest::MemStream;

// Holds every variable the test registry names. One added to the registry belongs here too,
// otherwise a value from the surrounding environment could reach a case that expects it to be
// unset.
const char *const kVars[] = {"MW_TEST_BANDS", "MW_TEST_MODE",    "MW_TEST_WARM_A", "MW_TEST_WARM_B",
                             "MW_TEST_LANE",  "MW_TEST_PARTIAL", "MW_TEST_GAIN"};

// source names where the base value came from and stays the same when an override replaces that
// value. With panel.width 6000 and MW_TEST_BANDS=6 the value is 6, the source is still wide.bands,
// and override_source is MW_TEST_BANDS.
struct Case {
    const char *what;
    const char *knob;
    std::vector<mw_cfg_fact> facts;
    std::map<string, string> env;   // variable → value
    std::map<string, string> files; // path under home → text
    // Written as value_text prints it, so a boolean knob is "on" or "off" here.
    string value;
    string source;
    string override_source; // empty: not overridden
    // The whole log and not an extract: an empty string means that nothing may be written.
    string log;
};

// The base value comes from a rule or the registry default, then the environment may replace it,
// then the switch file may replace that. An override that parses but is not allowed is refused
// with a log line, such as 17 for tileBands. One that does not parse, such as 12abc, is passed
// over in silence. In both cases the next source down still counts: bands=99 with MW_TEST_BANDS=6
// gives 6, not the default 4.
TEST(RegistryResolve, DefaultThenRuleThenEnvironmentThenSwitchFile) {
    // Widths 5120 and 5119 sit on both sides of the gte limit and show that the limit itself is
    // included. In "\n \r\n 5 \n9" the first line that is not blank decides, so the value is 5 and
    // the 9 has no effect.
    const Case cases[] = {
        {"a rule without conditions", "tileBands", {}, {}, {}, "4", "default.picture", "", ""},
        {"a condition that holds",
         "tileBands",
         {fact_num("panel.width", 5120)},
         {},
         {},
         "8",
         "wide.bands",
         "",
         ""},
        {"a condition that fails",
         "tileBands",
         {fact_num("panel.width", 5119)},
         {},
         {},
         "4",
         "default.picture",
         "",
         ""},
        {"a fact of another type fails the condition",
         "tileBands",
         {fact_str("panel.width", "5120")},
         {},
         {},
         "4",
         "default.picture",
         "",
         ""},
        {"the environment over the rule",
         "tileBands",
         {fact_num("panel.width", 6000)},
         {{"MW_TEST_BANDS", "6"}},
         {},
         "6",
         "wide.bands",
         "MW_TEST_BANDS",
         ""},
        {"a number followed by words",
         "tileBands",
         {},
         {{"MW_TEST_BANDS", "  12 bands"}},
         {},
         "12",
         "default.picture",
         "MW_TEST_BANDS",
         ""},
        {"an environment value not allowed",
         "tileBands",
         {},
         {{"MW_TEST_BANDS", "17"}},
         {},
         "4",
         "default.picture",
         "",
         "[config] ignored tileBands override from MW_TEST_BANDS\n"},
        {"an environment value that does not parse",
         "tileBands",
         {},
         {{"MW_TEST_BANDS", "12abc"}},
         {},
         "4",
         "default.picture",
         "",
         ""},
        {"the switch file over the environment",
         "tileBands",
         {},
         {{"MW_TEST_BANDS", "6"}},
         {{"bands", "7\n"}},
         "7",
         "default.picture",
         "bands",
         ""},
        {"a switch file value not allowed",
         "tileBands",
         {},
         {{"MW_TEST_BANDS", "6"}},
         {{"bands", "99"}},
         "6",
         "default.picture",
         "MW_TEST_BANDS",
         "[config] ignored tileBands override from bands\n"},
        {"off is 0, which tileBands does not allow",
         "tileBands",
         {},
         {},
         {{"bands", "off"}},
         "4",
         "default.picture",
         "",
         "[config] ignored tileBands override from bands\n"},
        {"a switch file that does not parse",
         "tileBands",
         {},
         {{"MW_TEST_BANDS", "6"}},
         {{"bands", "many"}},
         "6",
         "default.picture",
         "MW_TEST_BANDS",
         ""},
        {"blank lines before the value",
         "tileBands",
         {},
         {},
         {{"bands", "\n \r\n 5 \n9"}},
         "5",
         "default.picture",
         "bands",
         ""},
        {"a word that is no boolean, then on",
         "keepWarm",
         {},
         {{"MW_TEST_WARM_A", "maybe"}, {"MW_TEST_WARM_B", "on"}},
         {},
         "on",
         "default.picture",
         "MW_TEST_WARM_B",
         ""},
        {"the first variable wins",
         "keepWarm",
         {},
         {{"MW_TEST_WARM_A", "OFF"}, {"MW_TEST_WARM_B", "on"}},
         {},
         "off",
         "default.picture",
         "MW_TEST_WARM_A",
         ""},
        {"an empty variable is passed over",
         "keepWarm",
         {},
         {{"MW_TEST_WARM_A", ""}, {"MW_TEST_WARM_B", "No"}},
         {},
         "off",
         "default.picture",
         "MW_TEST_WARM_B",
         ""},
        {"a boolean word of 16 bytes",
         "keepWarm",
         {},
         {},
         {{"warm", "yesyesyesyesyesy"}},
         "on",
         "default.picture",
         "",
         ""},
        {"a field reference takes the fact",
         "deepColour",
         {fact_str("settings.deepColour", "hdr")},
         {},
         {},
         "hdr",
         "default.picture",
         "",
         ""},
        {"a field reference whose value is not allowed",
         "deepColour",
         {fact_str("settings.deepColour", "ultra")},
         {},
         {},
         "sdr",
         "registry.default",
         "",
         ""},
        {"contains compares without case",
         "cursorLane",
         {fact_str("imac.model", "iMac17,1")},
         {},
         {},
         "TCP",
         "imac.lane",
         "",
         ""},
        {"an override in the wrong case",
         "cursorLane",
         {},
         {{"MW_TEST_LANE", "udp"}},
         {},
         "UDP",
         "default.rest",
         "",
         "[config] ignored cursorLane override from MW_TEST_LANE\n"},
        {"a present mode an override may name",
         "presentMode",
         {},
         {{"MW_TEST_MODE", "smooth:2 pdirty"}},
         {},
         "smooth:2 pdirty",
         "default.picture",
         "MW_TEST_MODE",
         ""},
        {"a present mode it may not",
         "presentMode",
         {},
         {{"MW_TEST_MODE", "fastest"}},
         {},
         "fast:1+lock pfull",
         "default.picture",
         "",
         "[config] ignored presentMode override from MW_TEST_MODE\n"},
        {"present-mode line: the mode",
         "presentMode",
         {},
         {},
         {{kPresentFile, "fast:1+lock pdirty ahead\n"}},
         "fast:1+lock pdirty ahead",
         "default.picture",
         kPresentFile,
         ""},
        {"present-mode line: partial presents",
         "partialPresents",
         {},
         {},
         {{kPresentFile, "fast:1+lock pdirty ahead\n"}},
         "pdirty",
         "default.rest",
         kPresentFile,
         ""},
        {"present-mode line: copy ahead",
         "copyAhead",
         {},
         {},
         {{kPresentFile, "fast:1+lock pdirty ahead\n"}},
         "on",
         "default.rest",
         kPresentFile,
         ""},
        {"present-mode line without the word",
         "copyAhead",
         {},
         {},
         {{kPresentFile, "fast:1+lock pdirty\n"}},
         "off",
         "default.rest",
         "",
         ""},
        {"pverify only from an override",
         "partialPresents",
         {},
         {{"MW_TEST_PARTIAL", "pverify"}},
         {},
         "pverify",
         "default.rest",
         "MW_TEST_PARTIAL",
         ""},
        {"another knob's override is taken as parsed",
         "gain",
         {},
         {{"MW_TEST_GAIN", "1e3"}},
         {},
         "1000",
         "registry.default",
         "MW_TEST_GAIN",
         ""},
        {"the language file names a language",
         "language",
         {},
         {},
         {{"Library/lang.json", "{\n  \"language\": \"it\"\n}\n"}},
         "it",
         "registry.default",
         "Library/lang.json",
         ""},
        {"a longer word is no language",
         "language",
         {},
         {},
         {{"Library/lang.json", "{\"language\":\"french\"}"}},
         "fr",
         "registry.default",
         "",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        // The guards are held by pointer, so a growing vector moves only the pointers. They live
        // until the end of this case, which keeps the variables in place while the knob is
        // resolved.
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const char *v : kVars) {
            // A variable the case does not list gets nullopt, which is not the same as an empty
            // string: one case sets MW_TEST_WARM_A to "" and expects the resolver to go on to
            // MW_TEST_WARM_B.
            auto it = c.env.find(v);
            env.push_back(std::make_unique<ScopedEnv>(
                v, it == c.env.end() ? std::nullopt : std::optional<string>(it->second)));
        }
        for (const auto &[path, text] : c.files) {
            std::filesystem::path p = home.path() / path;
            // An ofstream does not create folders, so a path such as Library/present-mode needs
            // its parent first. For a bare name such as bands the parent is the home itself.
            std::filesystem::create_directories(p.parent_path());
            // The stream is a temporary and closes at the end of this statement, so the text is
            // written out before the resolver reads it. Binary mode keeps the line ends exactly as
            // the case gives them.
            std::ofstream(p, std::ios::binary) << text;
        }
        // Only a pointer and a count into the case's own vector. Without facts the count is 0 and
        // the pointer may be null.
        mw_cfg_facts facts{c.facts.data(), c.facts.size()};
        Lines log;
        mw_cfg_resolution r;
        // An ASSERT, since r means nothing after a failed call. It ends the whole test, so the
        // cases after a failing one do not run.
        ASSERT_EQ(mw_cfg_registry_resolve_to(log.stream(), &test_registry(), &facts,
                                             home.path().c_str(), c.knob, &r),
                  0);
        EXPECT_STREQ(r.knob, c.knob);
        EXPECT_EQ(value_text(r.value), c.value);
        EXPECT_EQ(string(r.source), c.source);
        // Flag and name must agree: a refused override leaves the flag at 0 and the name empty.
        EXPECT_EQ(r.overridden, c.override_source.empty() ? 0 : 1);
        EXPECT_EQ(string(r.override_source), c.override_source);
        EXPECT_EQ(log.text(), c.log);
    }
}

// Reason and evidence travel with whatever supplied the value. The registry default brings a fixed
// reason and the knob's own E3 from wired, while wide.bands brings the texts written in that rule.
TEST(RegistryResolve, ReasonAndEvidenceFollowTheSource) {
    mw_cfg_resolution r;
    mw_cfg_facts none;
    // A null stream and a null home are both accepted, and the call still returns 0.
    ASSERT_EQ(
        mw_cfg_registry_resolve_to(nullptr, &test_registry(), &none, nullptr, "deepColour", &r), 0);
    EXPECT_STREQ(r.source, "registry.default");
    EXPECT_STREQ(r.reason, "Registry baseline default.");
    EXPECT_STREQ(r.evidence, "E3");
    mw_cfg_fact wide = fact_num("panel.width", 5120);
    mw_cfg_facts facts{&wide, 1};
    ASSERT_EQ(
        mw_cfg_registry_resolve_to(nullptr, &test_registry(), &facts, nullptr, "tileBands", &r), 0);
    EXPECT_STREQ(r.reason, "Wide panel.");
    EXPECT_STREQ(r.evidence, "E20");

    // An unknown knob, a null registry and a null result each give -1.
    EXPECT_EQ(mw_cfg_registry_resolve(&test_registry(), &none, nullptr, "noSuchKnob", &r), -1);
    EXPECT_EQ(mw_cfg_registry_resolve(nullptr, &none, nullptr, "tileBands", &r), -1);
    EXPECT_EQ(mw_cfg_registry_resolve(&test_registry(), &none, nullptr, "tileBands", nullptr), -1);
}

// The report is compared as one text, so the order of its lines counts as well: trackpadFollows
// first, then the receiver's knobs in registry order. A refused override is logged directly before
// the line of its knob. Sender knobs such as transport are absent.
TEST(RegistryApply, ReportsTrackpadFollowsAndEveryReceiverKnob) {
    TempHome home;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char *v : kVars)
        env.push_back(std::make_unique<ScopedEnv>(v, std::nullopt));
    // Comes after the loop that clears the same variable, or the loop would undo it. As the later
    // object it is also destroyed first, so the two guards on this variable unwind in the reverse
    // order.
    ScopedEnv bands("MW_TEST_BANDS", "99");
    home.put_support_file("trackpad-follows", "\n  ON\n");
    // The registry gives warm relative to the home, so the file lies directly in it and not in the
    // support folder. The report then names this file in place of the rule.
    std::ofstream(home.path() / "warm") << "off";

    Lines log;
    mw_cfg_apply_receiver_in(&test_registry(), log.stream(), home.path().c_str());
    EXPECT_EQ(log.text(), "[config] trackpadFollows=on (Library/Application Support/Marlowave "
                          "Display/trackpad-follows)\n"
                          "[config] ignored tileBands override from MW_TEST_BANDS\n"
                          "[config] tileBands=4 (default.picture)\n"
                          "[config] presentMode=fast:1+lock pfull (default.picture)\n"
                          "[config] keepWarm=off (warm)\n"
                          "[config] partialPresents=pfull (default.rest)\n"
                          "[config] copyAhead=off (default.rest)\n"
                          "[config] language=fr (registry.default)\n"
                          "[config] gain=1.5 (registry.default)\n");
}

// Only the first word counts, and its case does not: "On\tplease" is on, while "onward" is a
// different word and gives off. A file with an unknown word is still named as the source;
// "default" appears only when there is no file.
TEST(RegistryApply, TrackpadFollowsWordsAndNoRegistry) {
    struct {
        const char *text; // null: no file
        const char *line;
    } cases[] = {
        {nullptr, "[config] trackpadFollows=off (default)\n"},
        {"on", "[config] trackpadFollows=on (Library/Application Support/Marlowave "
               "Display/trackpad-follows)\n"},
        {"onward", "[config] trackpadFollows=off (Library/Application Support/Marlowave "
                   "Display/trackpad-follows)\n"},
        {"On\tplease", "[config] trackpadFollows=on (Library/Application Support/Marlowave "
                       "Display/trackpad-follows)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        TempHome home;
        if (c.text) home.put_support_file("trackpad-follows", c.text);
        Lines log;
        // A null registry does not silence the report: the trackpad line still comes first, and a
        // single line about the registry takes the place of the knobs.
        mw_cfg_apply_receiver_in(nullptr, log.stream(), home.path().c_str());
        EXPECT_EQ(log.text(),
                  string(c.line) + "[config] no registry: auto-config/rules.v1.json not found\n");
    }
}

// No registry is passed in, so the receiver's own has to be found when the test runs. Single lines
// are searched for instead of comparing the whole text, which lets other knobs be added to that
// registry without breaking the test.
TEST(RegistryApply, TheShippedRegistryReportsItsReceiverKnobs) {
    TempHome home;
    // A value left in the environment could override keepWarm and change the source in the line
    // expected below.
    ScopedEnv warm("MW_RECEIVER_KEEPWARM", std::nullopt);
    ScopedEnv care("MW_RECEIVER_CARE", std::nullopt);
    Lines log;
    mw_cfg_apply_receiver(log.stream(), home.path().c_str());
    const string text = log.text();
    EXPECT_NE(text.find("[config] trackpadFollows=off (default)\n"), string::npos) << text;
    EXPECT_NE(text.find("[config] keepWarm=on (default.present)\n"), string::npos) << text;
    EXPECT_NE(text.find("[config] presentMode=fast:1+lock pfull (default.present)\n"), string::npos)
        << text;
    EXPECT_EQ(text.find("transport="), string::npos) << "a sender knob was reported";
}

// A knob without a path to give, an unknown knob and a buffer that is too small all return -1.
TEST(RegistrySwitchPath, TheRegistryNamesTheFileAndTheReadersFollowIt) {
    TempHome home;
    const string h = home.path().string();
    char buf[1024];
    ASSERT_EQ(mw_cfg_registry_switch_path(h.c_str(), "keepWarm", buf, sizeof buf), 0);
    EXPECT_EQ(string(buf), h + "/Library/Application Support/Marlowave Display/keepwarm");
    EXPECT_EQ(mw_cfg_registry_switch_path(h.c_str(), "transport", buf, sizeof buf), -1);
    EXPECT_EQ(mw_cfg_registry_switch_path(h.c_str(), "noSuchKnob", buf, sizeof buf), -1);
    // The part below the home is already longer than 16 bytes. The call has to fail here, since a
    // shortened path could name some other file.
    char small[16];
    EXPECT_EQ(mw_cfg_registry_switch_path(h.c_str(), "keepWarm", small, sizeof small), -1);

    // Installed as the hook, a knob switch reads the file the registry names.
    mw_cfg_set_switch_path_hook(mw_cfg_registry_switch_path);
    ScopedEnv warm("MW_RECEIVER_KEEPWARM", std::nullopt);
    home.put_support_file("keepwarm", "off");
    // No file called keepwarm-other is ever written, so the 0 has to come from the "off" in
    // keepwarm, the name the registry gives.
    EXPECT_EQ(mw_cfg_knob_switch("keepWarm", nullptr, "MW_RECEIVER_KEEPWARM", "keepwarm-other"), 0);
    // Left in place, the hook would steer knob switches in tests that run later in the same
    // process.
    mw_cfg_set_switch_path_hook(nullptr);
}

} // namespace
