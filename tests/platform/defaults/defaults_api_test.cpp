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
    ASSERT_EQ(mw::DefaultsStore::standard().folder(), home / "Library/Preferences");

    std::vector<std::uint8_t> data;
    EXPECT_EQ(mw_defaults_read_data("app.corvex.CorVex", "settings", &data), -ENOENT);
    ASSERT_EQ(mw_defaults_write_data("app.corvex.CorVex", "settings", "{}", 2), 0);
    ASSERT_EQ(mw_defaults_read_data("app.corvex.CorVex", "settings", &data), 0);
    EXPECT_EQ(std::string(data.begin(), data.end()), "{}");

    int on = -1;
    EXPECT_EQ(mw_defaults_read_bool("app.corvex.CorVex", "settings", &on), -ENOMSG);
    ASSERT_EQ(mw_defaults_write_bool("local.example", "pinkEdges", 1), 0);
    ASSERT_EQ(mw_defaults_read_bool("local.example", "pinkEdges", &on), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(mw_defaults_read_data("local.example", "pinkEdges", &data), -ENOMSG);

    EXPECT_TRUE(std::filesystem::exists(home / "Library/Preferences/local.example.plist"));
    ASSERT_EQ(mw_defaults_remove("local.example", "pinkEdges"), 0);
    mw_defaults_synchronize("local.example");
    EXPECT_EQ(mw_defaults_read_bool("local.example", "pinkEdges", &on), -ENOENT);

    EXPECT_EQ(mw_defaults_write_bool("../up", "k", 1), -EINVAL);
    EXPECT_EQ(mw_defaults_write_bool(nullptr, "k", 1), -EINVAL);
    EXPECT_EQ(mw_defaults_read_data("local.example", "k", nullptr), -EINVAL);
}

} // namespace
