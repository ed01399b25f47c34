#include "receiver/base/time_stamp.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>

namespace {

TEST(TimeStamp, HoursMinutesSecondsAndMilliseconds) {
    std::string text = mw_main_time_stamp();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((\d\d):(\d\d):(\d\d)\.(\d\d\d))"))) << text;
    EXPECT_LT(std::stoi(m[1]), 24);
    EXPECT_LT(std::stoi(m[2]), 60);
    EXPECT_LT(std::stoi(m[3]), 61);
}

TEST(TimeStamp, EachThreadKeepsItsOwnText) {
    const char *mine = mw_main_time_stamp();
    std::string before = mine;
    const char *theirs = nullptr;
    std::string their_text;
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i)
            theirs = mw_main_time_stamp();
        their_text = theirs;
    });
    other.join();
    EXPECT_NE(mine, theirs);
    // Another thread's stamps never overwrite the text this thread holds.
    EXPECT_EQ(before, std::string(mine));
    EXPECT_EQ(their_text.size(), 12u);
    // The same thread gets its own buffer back, with the newer time in it.
    EXPECT_EQ(mine, mw_main_time_stamp());
}

} // namespace
