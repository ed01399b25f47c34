/*
 * Checks how a bundle's identifier is read from Contents/Info.plist and which files are refused.
 * Each test builds its bundles in a temporary home, with encoded property lists for the good ones
 * and plain bytes for the bad, and then calls the readers on those paths.
 */
#include "shared/bundle_info.h"

#include "platform/defaults/plist_codec.h"

#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void write(const fs::path &p, const std::string &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string infoPlist(const std::string &id) {
    mw::DefaultsDictionary d;
    d["CFBundleIdentifier"] = mw::DefaultsValue(id);
    return *mw::plistEncodeDomain(d);
}

TEST(BundleInfo, ReadsTheIdentifierOfABundle) {
    mwtest::TempHome t;
    write(t.path() / "A.app/Contents/Info.plist", infoPlist("app.test.a"));
    std::string id;
    EXPECT_TRUE(mw_bundle_id_read((t.path() / "A.app").c_str(), &id));
    EXPECT_EQ(id, "app.test.a");
    // The identifier needs 11 bytes with its terminator, so 4 must fail as a whole and not return
    // a shortened name.
    char small[4];
    EXPECT_EQ(mw_bundle_id_of((t.path() / "A.app").c_str(), small, sizeof small), -1);
    char fits[64];
    EXPECT_EQ(mw_bundle_id_of((t.path() / "A.app").c_str(), fits, sizeof fits), 0);
    EXPECT_STREQ(fits, "app.test.a");
}

TEST(BundleInfo, RefusesWhatItShouldNotRead) {
    mwtest::TempHome t;
    write(t.path() / "Real.app/Contents/Info.plist", infoPlist("app.test.real"));
    // A linked Info.plist is not followed.
    fs::create_directories(t.path() / "Link.app/Contents");
    fs::create_symlink(t.path() / "Real.app/Contents/Info.plist",
                       t.path() / "Link.app/Contents/Info.plist");
    // One byte over the cap, the smallest size that is too large.
    write(t.path() / "Big.app/Contents/Info.plist", std::string(MW_PLIST_CAP + 1, ' '));
    write(t.path() / "Junk.app/Contents/Info.plist", "not a property list");
    write(t.path() / "Empty.app/Contents/Info.plist", "");
    std::string id;
    for (const char *app : {"Link.app", "Big.app", "Junk.app", "Empty.app", "Missing.app"})
        EXPECT_FALSE(mw_bundle_id_read((t.path() / app).c_str(), &id)) << app;
    EXPECT_FALSE(mw_bundle_id_read(nullptr, &id));

    // An owner other than the one asked for (and not root) is refused. Only root can give a
    // file away; others check their own file.
    std::string path = (t.path() / "Real.app/Contents/Info.plist").string();
    uint32_t owner = getuid();
    // A file owned by root is accepted whatever owner is asked for, so under root the refusal
    // below could not be seen. Giving the file to 4242 makes 4243 a real mismatch.
    if (getuid() == 0) {
        owner = 4242;
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    }
    uint32_t other = owner + 1;
    EXPECT_FALSE(mw_plist_read(path.c_str(), &other));
    EXPECT_TRUE(mw_plist_read(path.c_str(), &owner));
    EXPECT_TRUE(mw_plist_read(path.c_str(), nullptr));
}

} // namespace
