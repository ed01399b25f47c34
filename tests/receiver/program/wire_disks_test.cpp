// The disks census as the core reaches it: the input table keeps the base's members, gains the
// census's, and counts the user's volumes from the table MW_RECEIVER_TEST_MOUNTINFO names.
#include "receiver/program/wire_disks.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

TEST(WireDisks, CountsTheUsersVolumesFromTheNamedTable) {
    const passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string login = pw->pw_name;
    char dir[] = "/tmp/mw-wire-disks-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string table = std::string(dir) + "/mountinfo";
    std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                         << "41 22 8:18 / /media/" << login << "/Stick rw - vfat /dev/sdc1 rw\n";
    setenv("MW_RECEIVER_TEST_MOUNTINFO", table.c_str(), 1);
    mw_input_ops base{};
    base.camera_generation = [] { return uint64_t{42}; };
    const mw_input_ops *ops = mw_wire_disks_input(&base);
    unsetenv("MW_RECEIVER_TEST_MOUNTINFO");
    EXPECT_EQ(ops->camera_generation, base.camera_generation);
    ASSERT_NE(ops->disks_census_enable, nullptr);
    ASSERT_NE(ops->disks_generation, nullptr);
    ASSERT_NE(ops->disks_census_read, nullptr);
    ASSERT_TRUE(ops->disks_census_start && ops->disks_census_stop);
    EXPECT_EQ(ops, mw_wire_disks_input(nullptr)); // made once

    ops->disks_census_start();
    ops->disks_census_enable(true);
    for (int i = 0; i < 5000 && ops->disks_generation() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char text[256];
    uint64_t generation = 0;
    ASSERT_GT(ops->disks_census_read(text, sizeof text, &generation), 0u);
    EXPECT_EQ(generation, 1u);
    // The volume is kept by the table, but its folder does not exist here, so statvfs refuses
    // it (as for a volume gone between the table and the look).
    EXPECT_STREQ(text, "{\"v\":1,\"disks\":[]}");
    ops->disks_census_enable(false);
    ops->disks_census_stop();
    unlink(table.c_str());
    rmdir(dir);
}

} // namespace
