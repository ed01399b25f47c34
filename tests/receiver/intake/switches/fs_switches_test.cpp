/*
 * Checks how the frame store's switches are read from an environment value or a small control file
 * in the support folder of a home directory. Each test writes a file into a temporary home, calls
 * the reader and compares the result; the next write replaces the file. The environment value is
 * passed in as an argument, so these tests do not touch the process environment. Text that does
 * not parse gives the switch's default, which differs from switch to switch.
 */
#include <gtest/gtest.h>

#include <string>

#include "receiver/intake/fs_switches.h"
#include "tests/support/scoped_env.h"

namespace {

// h() points into home_text, so the pointer is good only while the Reader lives.
struct Reader {
    mwtest::TempHome home;
    const char *h() const { return home_text.c_str(); }
    // Must stay declared after home: members are initialised in declaration order, and this one
    // reads the path from home.
    std::string home_text = home.path().string();
};

// Surrounding spaces, tabs and line ends are ignored, but the rest must match a name exactly,
// including case. No text, blank text and unknown words all give 0.
TEST(FrameStoreMode, Parse) {
    EXPECT_EQ(mw_fs_mode_parse(nullptr), 0);
    EXPECT_EQ(mw_fs_mode_parse(""), 0);
    EXPECT_EQ(mw_fs_mode_parse("   "), 0);
    EXPECT_EQ(mw_fs_mode_parse("pool\n"), 5);
    EXPECT_EQ(mw_fs_mode_parse("\t pool-motion  "), 6);
    EXPECT_EQ(mw_fs_mode_parse("Pool"), 0);
    EXPECT_EQ(mw_fs_mode_parse("pool x"), 0);
    EXPECT_EQ(mw_fs_mode_parse("profile-legacy"), 1);
    EXPECT_EQ(mw_fs_mode_parse("colour-check"), 2);
    EXPECT_EQ(mw_fs_mode_parse("colour"), 3);
    EXPECT_EQ(mw_fs_mode_parse("pool-check"), 4);
}

TEST(FrameStoreMode, ReadWithReasons) {
    Reader r;
    const char *reason = nullptr;
    // The environment wins, even when it names no kind.
    r.home.put_support_file("frame-store", "pool");
    EXPECT_EQ(mw_fs_mode_read(r.h(), "nothing", &reason), 0);
    EXPECT_STREQ(reason, "environment-disabled");
    // The reason is optional: a null pointer for it is accepted.
    EXPECT_EQ(mw_fs_mode_read(r.h(), "colour", nullptr), 3);
    // The reason is written for a working mode too: 5 comes back together with
    // "control-value-disabled". Only the return value tells whether a mode is on.
    EXPECT_EQ(mw_fs_mode_read(r.h(), nullptr, &reason), 5);
    EXPECT_STREQ(reason, "control-value-disabled");
    r.home.put_support_file("frame-store", "pool\n");
    EXPECT_EQ(mw_fs_mode_read(r.h(), nullptr, &reason), 5);
    r.home.put_support_file("frame-store", "Pool");
    EXPECT_EQ(mw_fs_mode_read(r.h(), nullptr, &reason), 0);
    r.home.put_support_file("frame-store", "");
    EXPECT_EQ(mw_fs_mode_read(r.h(), nullptr, &reason), 0);
    EXPECT_STREQ(reason, "control-value-disabled");
    // All 6 bytes count. A NUL inside the file does not end the value, so this is not taken as
    // "pool".
    r.home.put_support_file("frame-store", std::string("pool\0x", 6));
    EXPECT_EQ(mw_fs_mode_read(r.h(), nullptr, &reason), 0);
    // 127 bytes are read, 128 are too many.
    r.home.put_support_file("frame-store", "pool" + std::string(123, ' '));
    EXPECT_EQ(mw_fs_mode_read(r.h(), nullptr, &reason), 5);
    r.home.put_support_file("frame-store", "pool" + std::string(124, ' '));
    EXPECT_EQ(mw_fs_mode_read(r.h(), nullptr, &reason), 0);
    // A file that is too long, a file that is absent and a home that is null or empty all give 0,
    // and only the reason tells them apart.
    EXPECT_STREQ(reason, "control-file-incomplete");
    std::filesystem::remove(r.home.support() / "frame-store");
    EXPECT_EQ(mw_fs_mode_read(r.h(), nullptr, &reason), 0);
    EXPECT_STREQ(reason, "control-file-unavailable");
    EXPECT_EQ(mw_fs_mode_read(nullptr, nullptr, &reason), 0);
    EXPECT_STREQ(reason, "control-path-unavailable");
    EXPECT_EQ(mw_fs_mode_read("", nullptr, &reason), 0);
    EXPECT_STREQ(reason, "control-path-unavailable");
}

TEST(PoolSwitches, Copies) {
    Reader r;
    EXPECT_EQ(mw_fs_pool_copies_read(r.h(), nullptr), 2);
    // 2 is the answer for no file, an empty file or an unknown word, so a misspelt value behaves
    // as if the switch had not been set.
    for (auto [text, v] : {std::pair<const char *, int>{"blit", 1}, {"  compute \n", 0},
                           {"blitz", 2}, {"Blit", 2}, {"", 2}}) {
        r.home.put_support_file("pool-copies", text);
        EXPECT_EQ(mw_fs_pool_copies_read(r.h(), nullptr), v) << text;
    }
    // The file was left empty by the last round and would give 2, so this 0 can only come from the
    // environment.
    EXPECT_EQ(mw_fs_pool_copies_read(r.h(), "compute"), 0);
}

TEST(PoolSwitches, BlitMinimum) {
    Reader r;
    EXPECT_EQ(mw_fs_pool_blit_min_read(r.h(), nullptr), 16u);
    // Only plain decimal digits with optional trailing blanks count as a number. 0 is not a usable
    // minimum and gives the default of 16; 4294967295 is the largest 32-bit value, and one more
    // gives 16 too, without wrapping to 0.
    for (auto [text, v] : {std::pair<const char *, uint32_t>{"0", 16}, {"8   ", 8}, {"8\n", 8},
                           {"\xE2\x88\x9E", MW_FS_BLIT_NO_LIMIT}, {"inf", MW_FS_BLIT_NO_LIMIT},
                           {"infinity ", MW_FS_BLIT_NO_LIMIT}, {"4294967295", 4294967295u},
                           {"4294967296", 16}, {"0x10", 16}, {"1e3", 16}, {"-5", 16},
                           {"+5", 16}, {"12a", 16}, {"99999999999999999999999", 16}}) {
        r.home.put_support_file("pool-copy-blit-min", text);
        EXPECT_EQ(mw_fs_pool_blit_min_read(r.h(), nullptr), v) << text;
    }
    EXPECT_EQ(mw_fs_pool_blit_min_read(r.h(), "3"), 3u);
    EXPECT_EQ(mw_fs_blit_min_for_intake(16), 16);
    // The result is a signed int, so 2147483647 is the last value that passes unchanged. Anything
    // larger becomes -1, as does the "no limit" value.
    EXPECT_EQ(mw_fs_blit_min_for_intake(2147483647u), 2147483647);
    EXPECT_EQ(mw_fs_blit_min_for_intake(2147483648u), -1);
    EXPECT_EQ(mw_fs_blit_min_for_intake(MW_FS_BLIT_NO_LIMIT), -1);
}

TEST(PoolSwitches, ReentrySeconds) {
    Reader r;
    EXPECT_EQ(mw_fs_pool_reentry_read(r.h()), 2.0);
    // Here 0 is a valid setting, unlike for the blit minimum. A decimal point needs digits on both
    // sides, so ".5" and "2." fall back to 2.0. The fractions used are exact in binary, which is
    // why EXPECT_EQ can compare them.
    for (auto [text, v] : {std::pair<const char *, double>{"0", 0.0}, {".5", 2.0}, {"1.5", 1.5},
                           {"3 \n", 3.0}, {"1e3", 2.0}, {"0x10", 2.0}, {"inf", 2.0},
                           {"-1", 2.0}, {"2.", 2.0}, {"7.25", 7.25}, {"1.5s", 2.0}}) {
        r.home.put_support_file("pool-reentry-s", text);
        EXPECT_EQ(mw_fs_pool_reentry_read(r.h()), v) << text;
    }
    r.home.put_support_file("pool-reentry-s", std::string(400, '9'));
    EXPECT_EQ(mw_fs_pool_reentry_read(r.h()), 2.0); // 128 bytes or more: not read
}

} // namespace
