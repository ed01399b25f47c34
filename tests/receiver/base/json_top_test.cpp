/*
 * Checks how a number is read out of the top level of a JSON object, and how a growth value is
 * derived from two such members. Each table row gives a text, whether a read should succeed and
 * the number expected. The readers return 1 or 0 and hand the number back through a pointer, so
 * the tests check both channels. Text goes in with an explicit length.
 */
#include "receiver/base/json_top.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::string;

struct TopCase {
    string text;
    int found;
    double value;
};

TEST(JsonTopNumber, Table) {
    const TopCase cases[] = {
        {R"({"g":1.5})", 1, 1.5},
        {R"({ "g" : -0.25e+1 , "h":1})", 1, -2.5},
        {R"({"g":0})", 1, 0},
        {R"({"o":{"g":3},"g":4})", 1, 4}, // nested member is not seen
        {R"({"o":{"g":3}})", 0, 0},       // only nested
        {R"({"a":"g","g":2})", 1, 2},     // a string value is not a member name
        {R"({"a":"}\"{","g":2})", 1, 2},  // braces and quotes inside strings
        {R"({"g":01})", 0, 0},            // leading zero
        {R"({"g":1.})", 0, 0},
        {R"({"g":.5})", 0, 0},
        {R"({"g":1e})", 0, 0},
        {R"({"g":+1})", 0, 0},
        {R"({"g":1 2})", 0, 0},
        {R"({"g":"1"})", 0, 0},
        {R"({"g":1e999})", 0, 0}, // not finite
        {R"({"g":1)", 0, 0},      // runs off the end
        {R"({"g":1]})", 0, 0},
        {R"({"g":1,"g":2})", 1, 1},
        {R"({"g":x,"g":2})", 0, 0}, // a bad candidate ends the search
        {R"({"g\u0020":1})", 0, 0}, // names with escapes never match
        {R"({"a":"unterminated)", 0, 0},
        {"{\"g\":" + string(128, '1') + "}", 0, 0}, // longer than 127 characters
        {"{\"g\":" + string(127, '1') + "}", 1, 1.1111111111111111e126},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // 42 marks the output as untouched: on a failed read the caller's value has to survive, so
        // the else branch expects 42 again.
        double v = 42;
        EXPECT_EQ(mw_json_top_number(c.text.c_str(), c.text.size(), "g", &v), c.found);
        if (c.found)
            EXPECT_DOUBLE_EQ(v, c.value);
        else
            EXPECT_EQ(v, 42);
    }
}

TEST(JsonTopNumber, StaysWithinTheLength) {
    string t = R"({"g":12})";
    // Dropping the last byte leaves 7 bytes without the closing brace, so a reader that relied on
    // a terminator would run past the vector.
    std::vector<char> exact(t.begin(), t.end() - 1); // {"g":12 with no zero byte
    double v = 0;
    EXPECT_EQ(mw_json_top_number(exact.data(), exact.size(), "g", &v), 0);
    EXPECT_EQ(mw_json_top_number(t.c_str(), t.size(), nullptr, &v), 0);
    EXPECT_EQ(mw_json_top_number(nullptr, 4, "g", &v), 0);
}

TEST(TreeGrowth, Table) {
    // A valid wispStage wins over treeGrowth: 8 with stage 2 gives 2.6, and -0.5 with stage 1
    // gives 1.6. Stages must be whole numbers; 2.0 passes, while 2.5, 5 and -1 fail.
    const TopCase cases[] = {
        {R"({"treeGrowth":3.25})", 1, 3.25},
        {R"({"treeGrowth":0})", 1, 0},
        {R"({"treeGrowth":7})", 1, 7},
        {R"({"treeGrowth":8,"wispStage":2})", 1, 2.6},
        {R"({"wispStage":0})", 1, 0.5},
        {R"({"wispStage":4})", 1, 4.5},
        {R"({"wispStage":2.0})", 1, 2.6},
        {R"({"wispStage":2.5})", 0, 0},
        {R"({"wispStage":5})", 0, 0},
        {R"({"wispStage":-1})", 0, 0},
        {R"({"o":{"treeGrowth":3}})", 0, 0},
        {R"({"treeGrowth":01})", 0, 0},
        {R"({"treeGrowth":-0.5,"wispStage":1})", 1, 1.6},
        {R"({})", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        double v = 42;
        EXPECT_EQ(mw_tree_growth_read(c.text.c_str(), c.text.size(), &v), c.found);
        EXPECT_DOUBLE_EQ(v, c.found ? c.value : 42);
    }
}

} // namespace
