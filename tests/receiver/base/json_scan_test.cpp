/*
 * Pins down how single members are picked out of JSON text by a key that is passed with its
 * quotes. The first match counts, also inside a nested object, and the text need not be complete
 * or valid as a whole. The integer, boolean and number getters report whether they found something
 * and leave the result alone if not, while the two text getters empty their buffer. Most tests run
 * a table through one getter, and one test feeds texts without a zero byte to check that the
 * length is respected.
 */
#include "receiver/base/json_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using std::string;

// The text with its zero byte, as the receiver holds it.
size_t L(const string &s) {
    // size() does not count the terminator that c_str() puts behind the text, so the scanners are
    // given the characters alone.
    return s.size();
}

// key includes its quotes. value is looked at only when found is 1.
struct UintCase {
    const char *what;
    string text;
    const char *key;
    int found;
    uint32_t value;
};

// A key is a whole string followed by a colon. In {"a":"w","w":3} the first "w" has no colon after
// it, so the search goes on and finds 3. An escaped quote does not end a string, which keeps a
// member spelled out inside a string value from being found.
TEST(JsonScan, Uint) {
    // Numbers are read wide and then cut to 32 bits: 4294967297 is 2^32 + 1 and leaves 1, and -1
    // becomes 0xffffffff. The long row of nines stops at the largest 64-bit long, whose low 32
    // bits are all ones.
    const UintCase cases[] = {
        {"after a string member", R"({"codec":"hevc","captureWidth":1920})", "\"captureWidth\"", 1,
         1920},
        {"the closing quote is part of the key", R"({"captureWidthMax":1920})", "\"captureWidth\"",
         0, 0},
        {"inside a nested object", R"({"screen":{"captureWidth":1280}})", "\"captureWidth\"", 1,
         1280},
        {"white space around the colon", "{\"w\" \t\r\n: \t 42}", "\"w\"", 1, 42},
        {"strtol skips a line feed after the blanks", "{\"w\": \n 7}", "\"w\"", 1, 7},
        {"negative wraps to 32 bits", R"({"w":-1})", "\"w\"", 1, 0xffffffffu},
        {"cut to 32 bits", R"({"w":4294967297})", "\"w\"", 1, 1},
        {"huge number saturates, then is cut", R"({"w":99999999999999999999999999})", "\"w\"", 1,
         0xffffffffu},
        {"not a number", R"({"w":"12"})", "\"w\"", 0, 0},
        {"nothing after the colon", R"({"w":)", "\"w\"", 0, 0},
        {"only blanks after the colon", "{\"w\":  \t", "\"w\"", 0, 0},
        {"key only inside a string value", R"({"note":"\"w\":5"})", "\"w\"", 0, 0},
        {"value equal to the key is no member", R"({"a":"w","w":3})", "\"w\"", 1, 3},
        {"forged member inside a string comes first", R"({"n":"x\",\"w\":666","w":3})", "\"w\"", 1,
         3},
        {"escaped backslash ends the string", R"({"n":"x\\","w":5})", "\"w\"", 1, 5},
        {"unterminated string", R"({"n":"abc,"w":5)", "\"w\"", 0, 0},
        {"key without a colon", R"({"w" 5})", "\"w\"", 0, 0},
        {"first member wins", R"({"w":1,"w":2})", "\"w\"", 1, 1},
        {"empty text", "", "\"w\"", 0, 0},
        {"unquoted key never matches", R"({"w":1})", "w", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // No case expects 77, so finding it afterwards proves that a failed lookup wrote nothing.
        uint32_t v = 77;
        EXPECT_EQ(mw_json_get_uint(c.text.c_str(), L(c.text), c.key, &v), c.found);
        EXPECT_EQ(v, c.found ? c.value : 77u);
    }
}

// Each text breaks off inside a number, a string, a word or the key, or right after the key. The
// loop checks no results, because only the reads matter there.
TEST(JsonScan, NeverReadsPastTheLength) {
    // No zero byte inside the length: each scanner must stop at len (the sanitizer would
    // catch a read past the heap block).
    const string texts[] = {R"({"w":12345)", R"({"w":"abcdef)", R"({"w":tru)",
                            R"({"w")",       R"({"w":1.5e)",    R"({"w)"};
    // A std::string keeps a zero byte behind its text, which would hide a read one byte too far.
    // The vector holds the characters alone.
    for (const auto &t : texts) {
        SCOPED_TRACE(t);
        std::vector<char> exact(t.begin(), t.end()); // no zero byte
        uint32_t u = 0;
        int b = 0;
        double d = 0;
        char s[32];
        mw_json_get_uint(exact.data(), exact.size(), "\"w\"", &u);
        mw_json_get_bool(exact.data(), exact.size(), "\"w\"", &b);
        mw_json_get_number(exact.data(), exact.size(), "\"w\"", &d);
        mw_json_get_string(exact.data(), exact.size(), "\"w\"", s, sizeof s);
        mw_json_sunrise_flag(exact.data(), exact.size(), 5);
    }
    // The length cuts a number short, and a zero byte ends the text early.
    string t = R"({"w":12345})";
    uint32_t u = 0;
    // The first 8 characters are {"w":123, so the digits 45 must not be seen.
    ASSERT_EQ(mw_json_get_uint(t.data(), 8, "\"w\"", &u), 1);
    EXPECT_EQ(u, 123u);
    // size() counts the zero byte and what follows it, so "w":9 lies within the length and still
    // must not be found.
    string z = string("{\"a\":1}") + '\0' + R"({"w":9})";
    EXPECT_EQ(mw_json_get_uint(z.data(), z.size(), "\"w\"", &u), 0);
}

// Used for both text getters. out_size is the size the getter is told, terminator included, and
// must not exceed the 64 bytes the tests provide.
struct StringCase {
    const char *what;
    string text;
    size_t out_size;
    const char *expected;
};

TEST(JsonScan, String) {
    const StringCase cases[] = {
        {"plain", R"({"uiLanguage":"fr"})", 32, "fr"},
        {"a non-string value takes the next string", R"({"uiLanguage":5,"codec":"hevc"})", 32,
         "codec"},
        {"cut to out_size - 1", R"({"uiLanguage":"abcdefghij"})", 4, "abc"},
        {"escapes are taken literally", R"({"uiLanguage":"a\"b\nc\u0041"})", 32, "a\"bncu0041"},
        {"unterminated value runs to the end", R"({"uiLanguage":"abc)", 32, "abc"},
        {"backslash as the last byte", "{\"uiLanguage\":\"ab\\", 32, "ab"},
        {"no quote after the colon", R"({"uiLanguage":5})", 32, ""},
        {"missing key", R"({"codec":"hevc"})", 32, ""},
        {"key inside a string value", R"({"t":"\"uiLanguage\":\"xx\""})", 32, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char out[64];
        // The filler makes a missing terminator visible, since the comparison would run on into
        // the # marks.
        memset(out, '#', sizeof out);
        mw_json_get_string(c.text.c_str(), L(c.text), "\"uiLanguage\"", out, c.out_size);
        EXPECT_STREQ(out, c.expected);
    }
    // With room for one byte only the terminator fits.
    char one[1] = {'#'};
    mw_json_get_string(R"({"uiLanguage":"fr"})", 19, "\"uiLanguage\"", one, 1);
    EXPECT_EQ(one[0], '\0');
    char out[8] = "stale";
    mw_json_get_string(nullptr, 10, "\"uiLanguage\"", out, sizeof out);
    EXPECT_STREQ(out, ""); // emptied even when nothing can be found
}

TEST(JsonScan, TextDecodesEscapes) {
    // With out_size 5, "ab" and the terminator leave two bytes, too few for the three of U+20AC,
    // so that character is dropped whole. Some expected texts are split in two literals because a
    // C++ \x escape would swallow a following hex digit such as A or 1.
    const StringCase cases[] = {
        {"line feed and tab", R"({"text":"line1\nline2\tend"})", 64, "line1\nline2\tend"},
        {"quote, backslash, slash", R"({"text":"a\"b\\c\/d"})", 64, "a\"b\\c/d"},
        {"b, f and r", R"({"text":"\b\f\r"})", 64, "\b\f\r"},
        {"BMP escape as UTF-8", R"({"text":"\u00e9\u20AC"})", 64, "\xc3\xa9\xe2\x82\xac"},
        {"surrogate pair joined", R"({"text":"\ud83d\ude00!"})", 64, "\xf0\x9f\x98\x80!"},
        {"lone high surrogate", R"({"text":"\ud83dx"})", 64, "\xef\xbf\xbdx"},
        {"high followed by a non-low escape", R"({"text":"\ud83d\u0041"})", 64,
         "\xef\xbf\xbd"
         "A"},
        {"lone low surrogate", R"({"text":"\ude00"})", 64, "\xef\xbf\xbd"},
        {"bad hex digits", R"({"text":"\u12G4"})", 64,
         "\xef\xbf\xbd"
         "12G4"},
        {"escape cut by the end", R"({"text":"\u12)", 64,
         "\xef\xbf\xbd"
         "12"},
        {"NUL escape cannot live in the text", R"({"text":"a\u0000b"})", 64,
         "a\xef\xbf\xbd"
         "b"},
        {"unknown letter stands for itself", R"({"text":"\q"})", 64, "q"},
        {"raw UTF-8 passes", "{\"text\":\"\xc3\xa9t\xc3\xa9\"}", 64, "\xc3\xa9t\xc3\xa9"},
        {"cut never splits a decoded character", R"({"text":"ab\u20ac"})", 5, "ab"},
        {"cut never splits a raw character", "{\"text\":\"a\xc3\xa9\"}", 3, "a"},
        {"missing key", R"({"codec":"hevc"})", 64, ""},
        {"backslash as the last byte", "{\"text\":\"ab\\", 64, "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char out[64];
        memset(out, '#', sizeof out);
        mw_json_get_text(c.text.c_str(), L(c.text), "\"text\"", out, c.out_size);
        EXPECT_STREQ(out, c.expected);
    }
    char out[8] = "stale";
    mw_json_get_text(nullptr, 10, "\"text\"", out, sizeof out);
    EXPECT_STREQ(out, "");
}

struct BoolCase {
    string value;
    int found;
    int result;
};

// Only the start of the word is compared, and case counts: trueish is 1, TRUE is not found.
// Numbers are not reduced to 0 or 1, so 2 stays 2, while 4294967296 is 2^32 and is cut to 0.
TEST(JsonScan, Bool) {
    const BoolCase cases[] = {
        {"true", 1, 1},     {"false", 1, 0},      {"  true", 1, 1}, {"2", 1, 2},
        {"falsey", 1, 0},   {"trueish", 1, 1},    {"-3", 1, -3},    {"null", 0, 0},
        {"\"true\"", 0, 0}, {"tru", 0, 0},        {"", 0, 0},       {"0", 1, 0},
        {"TRUE", 0, 0},     {"4294967296", 1, 0},
    };
    for (const auto &c : cases) {
        string t = "{\"visible\":" + c.value + "}";
        SCOPED_TRACE(t);
        int v = 99;
        EXPECT_EQ(mw_json_get_bool(t.c_str(), L(t), "\"visible\"", &v), c.found);
        EXPECT_EQ(v, c.found ? c.result : 99);
    }
}

struct NumberCase {
    string value;
    int found;
    double result;
};

// Only finite results count as found. 1e999 overflows a double and is refused like inf and nan,
// while 1e-400 is merely too small and is found as 0. Hexadecimal is read too, so 0x10 is 16.
TEST(JsonScan, Number) {
    const NumberCase cases[] = {
        {"0.75", 1, 0.75},  {"-2e3", 1, -2000}, {"1", 1, 1},         {"0x10", 1, 16},
        {" 3.5}", 1, 3.5},  {"inf", 0, 0},      {"-Infinity", 0, 0}, {"nan", 0, 0},
        {"NAN(123)", 0, 0}, {"1e999", 0, 0},    {"-1e400", 0, 0},    {"\"1.5\"", 0, 0},
        {"abc", 0, 0},      {"1e-400", 1, 0},
    };
    for (const auto &c : cases) {
        string t = "{\"audioVolume\":" + c.value + "}";
        SCOPED_TRACE(t);
        double v = 42;
        EXPECT_EQ(mw_json_get_number(t.c_str(), L(t), "\"audioVolume\"", &v), c.found);
        EXPECT_DOUBLE_EQ(v, c.found ? c.result : 42);
    }
    // A number as long as the whole text.
    string big = "{\"audioVolume\":" + string(5000, '9') + "}";
    double v = 0;
    // Refused for its size, not its length: 5000 nines are far beyond the range of a double. The
    // equally long fraction below is found, and rounds to 0.
    EXPECT_EQ(mw_json_get_number(big.c_str(), L(big), "\"audioVolume\"", &v), 0);
    string zeros = "{\"audioVolume\":0." + string(5000, '0') + "5}";
    EXPECT_EQ(mw_json_get_number(zeros.c_str(), L(zeros), "\"audioVolume\"", &v), 1);
    EXPECT_EQ(v, 0.0);
}

struct SunriseCase {
    string text;
    int expected;
};

// The last argument is returned when there is no usable flag; 7 cannot be mistaken for 0 or 1.
// Unlike the boolean getter this one wants the whole word, so trueish gives 7, and so does the
// number 1. The end of the text also ends the word.
TEST(JsonScan, SunriseFlag) {
    const SunriseCase cases[] = {
        {R"({"sunrise":true})", 1},
        {R"({"sunrise":false})", 0},
        {"{\"sunrise\" :\tfalse }", 0},
        {R"({"sunrise":true,"x":1})", 1},
        {R"({"sunrise":1})", 7},
        {R"({"sunrise":trueish})", 7},
        {R"({"sunrise":"true"})", 7},
        {R"({"x":1})", 7},
        {R"({"note":"\"sunrise\": junk","sunrise":false})", 0},
        {"{\"sunrise\":true", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mw_json_sunrise_flag(c.text.c_str(), L(c.text), 7), c.expected);
    }
    EXPECT_EQ(mw_json_sunrise_flag(nullptr, 10, 7), 7);
    // With length 0 the flag in the text must not be seen, so the fallback comes back.
    EXPECT_EQ(mw_json_sunrise_flag(R"({"sunrise":true})", 0, 7), 7);
}

} // namespace
