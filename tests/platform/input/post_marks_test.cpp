// The posted-event marks and the widening of the server's 32-bit times.
#include "platform/input/post_marks.h"
#include "platform/input/tap.h"

#include <gtest/gtest.h>
#include <thread>

// Marks act as a count per kind and code: two notes of key 30 allow two takes, and the third finds
// nothing left. Takes with another kind or code come first and must not use up either mark.
TEST(PostMarks, MatchOnceWithinTheWindowByKindAndCode) {
    mw_post_marks m;
    mw_post_marks_note(&m, MW_POST_KEY, 30, 1000);
    mw_post_marks_note(&m, MW_POST_KEY, 30, 1010);
    EXPECT_FALSE(mw_post_marks_take(&m, MW_POST_BUTTON, 30, 1020)) << "another kind";
    EXPECT_FALSE(mw_post_marks_take(&m, MW_POST_KEY, 31, 1020)) << "another code";
    EXPECT_TRUE(mw_post_marks_take(&m, MW_POST_KEY, 30, 1020));
    EXPECT_TRUE(mw_post_marks_take(&m, MW_POST_KEY, 30, 1020));
    EXPECT_FALSE(mw_post_marks_take(&m, MW_POST_KEY, 30, 1020)) << "each post matches once";
    mw_post_marks_note(&m, MW_POST_BUTTON, 1, 2000);
    // The window's edge is inclusive. This take is 2251 - 2000 = 251 ms after its post and misses,
    // while the one below is 3250 - 3000 = 250 ms after and matches.
    EXPECT_FALSE(mw_post_marks_take(&m, MW_POST_BUTTON, 1, 2251)) << "older than 250 ms";
    mw_post_marks_note(&m, MW_POST_BUTTON, 1, 3000);
    EXPECT_TRUE(mw_post_marks_take(&m, MW_POST_BUTTON, 1, 3250));
}

TEST(PostMarks, NotedAndTakenFromTwoThreads) {
    mw_post_marks m;
    // Both threads use the same time, 100, so every mark has age zero and no take can miss because
    // of the window.
    std::thread poster([&] {
        for (uint64_t i = 1; i <= 2000; i++)
            mw_post_marks_note(&m, MW_POST_KEY, 5, 100);
    });
    int taken = 0;
    for (int i = 0; i < 4000; i++)
        taken += mw_post_marks_take(&m, MW_POST_KEY, 5, 100);
    poster.join();
    // Once the poster is joined nothing new arrives, so this loop collects the marks the racing
    // loop left behind and then ends.
    while (mw_post_marks_take(&m, MW_POST_KEY, 5, 100))
        taken++;
    // More than 2000 would mean a mark was matched twice. Fewer is accepted, as long as at least
    // 64 get through.
    EXPECT_LE(taken, 2000);
    EXPECT_GE(taken, 64);
}

// A look finds a post within its 250 ms, used up by the tap or not, and uses nothing up.
TEST(PostMarks, ALookFindsRecentPostsAndUsesNothingUp) {
    mw_post_marks m;
    mw_post_marks_note(&m, MW_POST_KEY, 28, 1000);
    mw_post_marks_note(&m, MW_POST_BUTTON, 1, 1000);
    // The post is at 1000, so 1250 is the last moment it is seen, and 999, before the post, finds
    // nothing.
    struct {
        int kind, code;
        uint64_t now;
        bool seen;
    } cases[] = {
        {MW_POST_KEY, 28, 1000, true},   {MW_POST_KEY, 28, 1250, true},
        {MW_POST_KEY, 28, 1251, false},  {MW_POST_KEY, 28, 999, false},
        {MW_POST_KEY, 29, 1100, false},  {MW_POST_BUTTON, 28, 1100, false},
        {MW_POST_BUTTON, 1, 1100, true},
    };
    for (auto &c : cases)
        EXPECT_EQ(mw_post_marks_seen(&m, c.kind, c.code, c.now), c.seen)
            << c.kind << c.code << c.now;
    EXPECT_TRUE(mw_post_marks_take(&m, MW_POST_KEY, 28, 1100)); // not used up by the looks
    EXPECT_TRUE(mw_post_marks_seen(&m, MW_POST_KEY, 28, 1100)); // still seen once taken
    EXPECT_FALSE(mw_post_marks_take(&m, MW_POST_KEY, 28, 1100));
}

// The upper half comes from now, moved by one where the 32-bit counter wrapped between the two.
// 0xFFFFFFF0 against 0x100000010 lies 0x20 in the past, so the upper half drops to 0; 0x10 against
// 0x1FFFFFFF0 lies 0x20 ahead, so it rises to 2.
TEST(TapTime, ServerTimeWidenedAgainstNow) {
    struct {
        uint32_t server;
        uint64_t now, want;
    } cases[] = {
        {5000, 6000, 5000},
        {0xFFFFFFF0u, 0x100000010ull, 0xFFFFFFF0ull},
        {0x10, 0x1FFFFFFF0ull, 0x200000010ull},
        {0x1234, 0x300001234ull, 0x300001234ull},
    };
    for (auto &c : cases)
        EXPECT_EQ(mw_input_widen_time(c.server, c.now), c.want) << c.server;
}

TEST(InputAccess, NoDisplayMeansNeither) {
    mw_input_access a = mw_input_access_query(":9999");
    EXPECT_FALSE(a.listen);
    EXPECT_FALSE(a.post);
}
