/*
 * Runs the plain defaults functions against the real standard store, pointed at a temporary folder
 * through HOME. Values of several kinds are written, read back and then read as the wrong kind.
 * Success is 0 and failure a negative errno: -ENOENT for a missing value, -ENOMSG for another
 * kind, -ENOSPC for a short buffer and -EINVAL for bad arguments.
 */
#include "platform/defaults/defaults_api.h"
#include "platform/defaults/defaults_store.h"
#include "tests/platform/defaults/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The plain functions work on the standard store, which takes its folder from HOME when first
// used; this is the only test of the program that uses it.
TEST(DefaultsApi, PlainFunctionsReadAndWriteTheStandardStore) {
    mw::test::TempFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    // This first use fixes the store's folder, so HOME must be set before it.
    ASSERT_EQ(mw::DefaultsStore::standard().folder(), home / "Library/Preferences");

    std::vector<std::uint8_t> data;
    EXPECT_EQ(mw_defaults_read_data("app.corvex.CorVex", "settings", &data), -ENOENT);
    ASSERT_EQ(mw_defaults_write_data("app.corvex.CorVex", "settings", "{}", 2), 0);
    ASSERT_EQ(mw_defaults_read_data("app.corvex.CorVex", "settings", &data), 0);
    EXPECT_EQ(std::string(data.begin(), data.end()), "{}");

    int on = -1;
    // The key exists but holds data, which is reported differently from a missing key.
    EXPECT_EQ(mw_defaults_read_bool("app.corvex.CorVex", "settings", &on), -ENOMSG);
    ASSERT_EQ(mw_defaults_write_bool("local.example", "pinkEdges", 1), 0);
    ASSERT_EQ(mw_defaults_read_bool("local.example", "pinkEdges", &on), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(mw_defaults_read_data("local.example", "pinkEdges", &data), -ENOMSG);

    EXPECT_TRUE(std::filesystem::exists(home / "Library/Preferences/local.example.plist"));
    ASSERT_EQ(mw_defaults_remove("local.example", "pinkEdges"), 0);
    mw_defaults_synchronize("local.example");
    EXPECT_EQ(mw_defaults_read_bool("local.example", "pinkEdges", &on), -ENOENT);

    // Reals and texts, as the updater keeps its times and a declined build.
    double t = 0;
    ASSERT_EQ(mw_defaults_write_real("local.example", "updateLastCheck", 1800000000.5), 0);
    ASSERT_EQ(mw_defaults_read_real("local.example", "updateLastCheck", &t), 0);
    // The half is exact in a double, so plain equality is enough.
    EXPECT_EQ(t, 1800000000.5);
    ASSERT_EQ(mw_defaults_write_int("local.example", "whole", 7), 0);
    // An integer can be read as a real, though text cannot, as the last check on
    // updateDeclinedBuild shows.
    ASSERT_EQ(mw_defaults_read_real("local.example", "whole", &t), 0);
    EXPECT_EQ(t, 7.0);
    EXPECT_EQ(mw_defaults_read_real("local.example", "nothing", &t), -ENOENT);
    char text[8];
    ASSERT_EQ(mw_defaults_write_text("local.example", "updateDeclinedBuild", "210"), 0);
    ASSERT_EQ(mw_defaults_read_text("local.example", "updateDeclinedBuild", text, sizeof text), 0);
    EXPECT_STREQ(text, "210");
    ASSERT_EQ(mw_defaults_write_text("local.example", "long", "12345678"), 0);
    // Eight characters and a terminator need nine bytes. The buffer comes back as an empty string,
    // not a cut-off value.
    EXPECT_EQ(mw_defaults_read_text("local.example", "long", text, sizeof text), -ENOSPC);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(mw_defaults_read_text("local.example", "whole", text, sizeof text), -ENOMSG);
    EXPECT_EQ(mw_defaults_read_real("local.example", "updateDeclinedBuild", &t), -ENOMSG);

    EXPECT_EQ(mw_defaults_write_bool("../up", "k", 1), -EINVAL);
    EXPECT_EQ(mw_defaults_write_bool(nullptr, "k", 1), -EINVAL);
    EXPECT_EQ(mw_defaults_read_data("local.example", "k", nullptr), -EINVAL);
}

} // namespace
