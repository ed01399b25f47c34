#include "receiver/base/log_names.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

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

TEST(LogPacing, SampleDue) {
    struct Case {
        uint64_t n;
        int want;
    } cases[] = {{0, 1},   {1, 1},   {20, 1},  {21, 0},  {99, 0},
                 {100, 1}, {101, 0}, {150, 0}, {200, 1}, {1000000, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_log_sample_due(c.n), c.want) << c.n;
}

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

} // namespace
