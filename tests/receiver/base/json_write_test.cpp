/*
 * Checks two writers that work in caller-owned character buffers: one escapes text for a JSON
 * string, the other adds an integer member to an object in place. Escaping cuts its output at the
 * buffer size, while appending is all or nothing. An append returns the new length, or the old
 * length when it refuses, and the tables use that to tell the two apart.
 */
#include "receiver/base/json_write.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using std::string;

struct EscapeCase {
    string in;
    string out;
};

TEST(JsonEscape, Table) {
    const EscapeCase cases[] = {
        {"plain", "plain"},
        {"\x01", "\\u0001"},
        {"\x1f", "\\u001f"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"caf\xc3\xa9 \x7f", "caf\xc3\xa9 \x7f"}, // UTF-8 and DEL pass unchanged
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char out[64];
        mw_json_escape(c.in.c_str(), out, sizeof out);
        EXPECT_EQ(string(out), c.out);
    }
}

TEST(JsonEscape, CutsAtTheBufferAndHandlesNulls) {
    char out[4];
    mw_json_escape("abcdef", out, sizeof out);
    EXPECT_STREQ(out, "abc");
    mw_json_escape("\x01", out, sizeof out); // a cut may fall inside an escape
    EXPECT_STREQ(out, "\\u0");
    mw_json_escape(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    char one[1] = {'#'};
    mw_json_escape("abc", one, 1);
    EXPECT_EQ(one[0], '\0');
    out[0] = '#';
    mw_json_escape("abc", out, 0);
    EXPECT_EQ(out[0], '#');
    mw_json_escape("abc", nullptr, 8); // must not crash
}

struct AppendCase {
    const char *what;
    string text;
    size_t capacity; // 0: plenty
    string name;
    int value;
    string expected; // empty: unchanged
};

TEST(JsonAppendInt, Table) {
    // The new member goes before the last closing brace, with a comma only if the object already
    // has content. The 100-letter name is refused for its own length, since the result would fit
    // in 256 bytes. {"ab":1} is 8 characters, so with its zero byte it needs a capacity of 9.
    const AppendCase cases[] = {
        {"empty object", "{}", 0, "promptRelay", 1, R"({"promptRelay":1})"},
        {"after a member, line feed kept", "{\"a\":1}\n", 0, "promptRelay", 1,
         "{\"a\":1,\"promptRelay\":1}\n"},
        {"blanks before the brace", "{\"a\":1 \n }", 0, "x_2", -5, "{\"a\":1 \n ,\"x_2\":-5}"},
        {"empty object with blanks", "{ \t}", 0, "n", 0, "{ \t\"n\":0}"},
        {"hyphen in the name", "{}", 0, "prompt-relay", 1, ""},
        {"quote in the name", "{}", 0, "a\"b", 1, ""},
        {"empty name", "{}", 0, "", 1, ""},
        {"no closing brace", "{\"a\":1", 0, "n", 1, ""},
        {"brace at the first byte", "}", 0, "n", 1, ""},
        {"only blanks before the brace", "  }", 0, "n", 1, ""},
        {"last brace wins over a nested one", "{\"o\":{}}", 0, "n", 1, "{\"o\":{},\"n\":1}"},
        {"member too long", "{}", 0, string(100, 'a'), 1, ""},
        {"exactly fills the buffer", "{}", 9, "ab", 1, R"({"ab":1})"},
        {"one byte short", "{}", 8, "ab", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t cap = c.capacity ? c.capacity : 256;
        char buf[256] = {};
        memcpy(buf, c.text.data(), c.text.size());
        size_t n = mw_json_append_int(buf, cap, c.text.size(), c.name.c_str(), c.value);
        // An empty expected text stands for a refusal, where both the length and the bytes must
        // stay as they were.
        string expected = c.expected.empty() ? c.text : c.expected;
        EXPECT_EQ(n, expected.size());
        EXPECT_EQ(string(buf, n), expected);
        if (!c.expected.empty()) {
            EXPECT_EQ(buf[n], '\0');
        }
    }
}

TEST(JsonAppendInt, RefusesBadArguments) {
    char buf[16] = "{}";
    EXPECT_EQ(mw_json_append_int(nullptr, 16, 2, "a", 1), 2u);
    EXPECT_EQ(mw_json_append_int(buf, 16, 2, nullptr, 1), 2u);
    EXPECT_EQ(mw_json_append_int(buf, 16, 0, "a", 1), 0u);
    // With 2 bytes of text in a capacity of 2 there is no place even for the zero byte.
    EXPECT_EQ(mw_json_append_int(buf, 2, 2, "a", 1), 2u); // len not below capacity
    EXPECT_STREQ(buf, "{}");
}

} // namespace
