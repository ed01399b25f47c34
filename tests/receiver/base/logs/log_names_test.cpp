/*
 * Checks small helpers shared by the logs: the name for a rotated file, the pacing of repeated
 * lines, and the escaping of outside text before it is printed. The pacing functions are pure
 * decisions on the numbers passed in, so the tests need no clock. The name and escape functions
 * write to a caller's buffer and differ when space runs out: a name is refused, a text is
 * shortened.
 */
#include "receiver/base/log_names.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The ".1" goes before a final ".log" so that the ending survives. The match is case-sensitive and
// needs at least one character in front; any other path simply gets ".1" at its end.
TEST(LogRotatedName, PreviousGenerationNames) {
    struct Case {
        const char *path;
        const char *want;
    } cases[] = {
        {"a.log", "a.1.log"},
        {".log", ".log.1"}, // exactly four bytes: not a name with a ".log" ending
        {"x.txt", "x.txt.1"},
        {"/h/Library/Logs/MarlowaveDisplay.stats.log",
         "/h/Library/Logs/MarlowaveDisplay.stats.1.log"},
        {"a.LOG", "a.LOG.1"},
        {"a.log.bak", "a.log.bak.1"},
        {"", ".1"},
    };
    for (const Case &c : cases) {
        char buf[128];
        ASSERT_EQ(mw_log_rotated_name(c.path, buf, sizeof buf), 0) << c.path;
        EXPECT_STREQ(buf, c.want) << c.path;
    }
}

TEST(LogRotatedName, RefusesWhatDoesNotFit) {
    // "ab.1.log" has 8 characters, so 9 bytes is the smallest buffer that works.
    char exact[9];
    EXPECT_EQ(mw_log_rotated_name("ab.log", exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "ab.1.log");
    char short_buf[8];
    std::memset(short_buf, 'z', sizeof short_buf);
    EXPECT_EQ(mw_log_rotated_name("ab.log", short_buf, sizeof short_buf), -1);
    EXPECT_STREQ(short_buf, ""); // never a cut name
    EXPECT_EQ(mw_log_rotated_name(nullptr, exact, sizeof exact), -1);
    EXPECT_EQ(mw_log_rotated_name("a.log", nullptr, 10), -1);
    EXPECT_EQ(mw_log_rotated_name("a.log", exact, 0), -1);
}

// Counts up to 20 are all due, and after that only multiples of 100.
TEST(LogPacing, SampleDue) {
    struct Case {
        uint64_t n;
        int want;
    } cases[] = {{0, 1},   {1, 1},   {20, 1},  {21, 0},  {99, 0},
                 {100, 1}, {101, 0}, {150, 0}, {200, 1}, {1000000, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_log_sample_due(c.n), c.want) << c.n;
}

// A last time of 0 means never run, which is due even at 5,000 ms. Otherwise 10,000 ms must have
// passed, unless the call is forced.
TEST(LogPacing, IntervalDue) {
    struct Case {
        int force;
        uint64_t now, last;
        int want;
    } cases[] = {
        {0, 5000, 0, 1},      // never run
        {1, 5000, 4999, 1},   // forced
        {0, 19999, 10000, 0}, // 9,999 ms
        {0, 20000, 10000, 1}, // 10,000 ms
        {0, 10000, 20000, 0}, // the clock went back
        {0, 10000, 10000, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mw_interval_due(c.force, c.now, c.last), c.want)
            << c.force << " " << c.now << " " << c.last;
}

TEST(LogEscape, TextsFromTheMacCannotForgeLinesOrSteerATerminal) {
    struct Case {
        const char *what;
        std::string text;
        // The size the function is told, which may be less than the real 64-byte array but must
        // not exceed it.
        size_t size;
        const char *want;
    } cases[] = {
        {"plain", "Studio", 64, "Studio"},
        {"forged line", "x\n[net] pairing: paired with \"y\"", 64,
         "x\\n[net] pairing: paired with \"y\""},
        {"terminal escape", "\x1b[2Jgone", 64, "\\x1b[2Jgone"},
        {"tab, return, DEL", "a\tb\rc\x7f", 64, "a\\tb\\rc\\x7f"},
        {"zero byte inside", std::string("a\0b", 3), 64, "a\\x00b"},
        {"backslash doubled", "C:\\dir", 64, "C:\\\\dir"},
        {"C1 control as UTF-8",
         "a\xC2\x9B"
         "1m",
         64, "a\\xc2\\x9b1m"},
        {"other UTF-8 passes", "caf\xC3\xA9 \xC2\xA0", 64, "caf\xC3\xA9 \xC2\xA0"},
        {"cut never inside an escape", "ab\n", 4, "ab"},
        {"cut plain", "abcdef", 4, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char out[64];
        // The length is passed separately, so a zero byte inside the text is escaped and does not
        // end it. With size 4, "ab" and a two-character escape would need 5 bytes with the
        // terminator, so the whole escape is left out.
        size_t n = mw_log_escape(c.text.data(), c.text.size(), out, c.size);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(n, strlen(c.want));
    }
    char none[1] = {'#'};
    EXPECT_EQ(mw_log_escape("abc", 3, none, 1), 0u);
    EXPECT_EQ(none[0], '\0');
    // This form returns an object that carries the text, so it can be used inside a single
    // expression without a buffer of the caller's.
    EXPECT_STREQ(mw_log_escaped("one\ntwo").text, "one\\ntwo");
    EXPECT_STREQ(mw_log_escaped(nullptr).text, "");
}

} // namespace
