/*
 * Matches the first word of a variable, then of a file, against a list of known words, and checks
 * two parsers with fixed word sets. Sources are numbered 0 for neither, 1 for the variable and 2
 * for the file, both for the word that was used and for the first one not understood. A word that
 * isn't known falls through to the next source.
 */
#include "receiver/base/word_switch.h"

#include <gtest/gtest.h>

namespace {

// The position here is the index returned: 0 for full, 1 for lean.
const char *const kDetail[] = {"full", "lean"};

struct MatchCase {
    const char *env;
    const char *file;
    int index;
    int source;
    int not_understood;
};

TEST(WordSwitchMatch, EnvironmentFirstThenFile) {
    const MatchCase cases[] = {
        {"full", "lean", 0, 1, 0},
        {" \t\r\nLEAN\n", nullptr, 1, 1, 0},
        {nullptr, "Full", 0, 2, 0},
        {"", "lean", 1, 2, 0},
        {"   ", "lean", 1, 2, 0},
        {"fancy", "lean", 1, 2, 1}, // the variable's word was not understood
        {"fancy", "bad", -1, 0, 1}, // the first source not understood is kept
        {nullptr, "bad", -1, 0, 2},
        {nullptr, nullptr, -1, 0, 0},
        {"fullest", nullptr, -1, 0, 1}, // whole word only
        {"ful", nullptr, -1, 0, 1},
        {"full screen", nullptr, 0, 1, 0},
        {nullptr, "\n\nlean please\n", 1, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(null)") + " / " + (c.file ? c.file : "(null)"));
        // No row expects 9, so an output left unwritten fails the row.
        int source = 9, unknown = 9;
        EXPECT_EQ(mw_word_switch_match(c.env, c.file, kDetail, 2, &source, &unknown), c.index);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(unknown, c.not_understood);
    }
    EXPECT_EQ(mw_word_switch_match("lean", nullptr, kDetail, 2, nullptr, nullptr), 1);
    EXPECT_EQ(mw_word_switch_match("lean", nullptr, nullptr, 0, nullptr, nullptr), -1);
}

struct ParseCase {
    const char *env;
    const char *file;
    int on_off, on_off_source;
    int verify, verify_source;
};

// When no word is known, the first parser falls back to 1 and the second to 0. A file saying
// "Verify" therefore gives 1 from source 0 in one and 2 from source 2 in the other.
TEST(SwitchParsers, OnOffAndOffOnVerify) {
    const ParseCase cases[] = {
        {"off", "on", 0, 1, 0, 1},        {"ON", "off", 1, 1, 1, 1},
        {"yes", "OFF", 0, 2, 0, 2},       {nullptr, "Verify", 1, 0, 2, 2},
        {nullptr, nullptr, 1, 0, 0, 0},   {"offline", nullptr, 1, 0, 0, 0},
        {"\toff\n", nullptr, 0, 1, 0, 1}, {"", "on", 1, 2, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(null)") + " / " + (c.file ? c.file : "(null)"));
        int source = 9;
        EXPECT_EQ(mw_switch_parse_on_off(c.env, c.file, &source), c.on_off);
        EXPECT_EQ(source, c.on_off_source);
        source = 9;
        EXPECT_EQ(mw_switch_parse_off_on_verify(c.env, c.file, &source), c.verify);
        EXPECT_EQ(source, c.verify_source);
    }
    EXPECT_EQ(mw_switch_parse_on_off("off", nullptr, nullptr), 0);
}

} // namespace
