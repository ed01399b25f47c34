/*
 * Checks how a backlight device is chosen, read and set in a fake device tree, and that the login
 * manager is asked when the brightness file cannot be written. Before each test the fixture
 * installs a screen model and a login manager model, and it detaches both afterwards. The device
 * tree is a member of the fixture, so no test sees another's devices.
 */
#include "platform/logind/logind.h"
#include "platform/screen/backlight.h"
#include "platform/screen/screen.h"
#include "tests/support/backlight/fake_backlight.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FakeBacklight : public ::testing::Test {
  protected:
    void SetUp() override {
        model_ = mw_screen_model_install();
        logind_ = mw_logind_model_create(nullptr);
        mw_logind_use(mw_logind_model_handle(logind_));
    }
    void TearDown() override {
        mw_screen_use(nullptr);
        // Detached before it is destroyed, so that no handle to a freed model stays in use.
        mw_logind_use(nullptr);
        mw_logind_model_destroy(logind_);
    }
    void device(const std::string &name, const std::string &type, const std::string &value,
                const std::string &max) {
        tree_.device(name, type, value, max);
    }
    std::string read(const std::string &name) { return tree_.read(name); }
    mwtest::FakeBacklightTree tree_;
    // Initialised from tree_, so it has to be declared after it.
    const fs::path &root_ = tree_.root();
    mw_screen_model *model_ = nullptr;
    mw_logind_model *logind_ = nullptr;
};

TEST_F(FakeBacklight, DeviceChoiceFirmwareThenPlatformThenRaw) {
    char name[64];
    EXPECT_EQ(mw_backlight_device(name, sizeof name), -1);
    device("zz_raw", "raw", "1", "10");
    ASSERT_EQ(mw_backlight_device(name, sizeof name), 0);
    EXPECT_STREQ(name, "zz_raw");
    device("b_platform", "platform", "1", "10");
    // Created after b_platform yet chosen, so the name decides within a type. The type comes
    // first: zz_raw loses to both.
    device("a_platform", "platform", "1", "10");
    ASSERT_EQ(mw_backlight_device(name, sizeof name), 0);
    EXPECT_STREQ(name, "a_platform");
    device("intel_backlight", "firmware", "1", "10");
    ASSERT_EQ(mw_backlight_device(name, sizeof name), 0);
    EXPECT_STREQ(name, "intel_backlight");
    EXPECT_EQ(mw_backlight_device(name, 4), -1) << "a name that does not fit";
}

TEST_F(FakeBacklight, ReadsTheLevel) {
    device("acpi_video0", "firmware", "300", "1200");
    // 300 of 1200 is a quarter.
    EXPECT_DOUBLE_EQ(mw_backlight_get(), 0.25);
    device("acpi_video0", "firmware", "5", "0");
    EXPECT_EQ(mw_backlight_get(), -1.0) << "a maximum of 0";
    device("acpi_video0", "firmware", "abc", "10");
    EXPECT_EQ(mw_backlight_get(), -1.0);
}

TEST_F(FakeBacklight, SetsTheFileWhenWritable) {
    device("acpi_video0", "firmware", "0", "1000");
    // Levels are clamped to 0 through 1 and scaled by the maximum of 1000: 1.5 writes 1000, 0.3333
    // writes 333 and -1 writes 0. NaN cannot be clamped; it is refused and the file keeps its
    // value.
    EXPECT_EQ(mw_backlight_set(1.5), 0);
    EXPECT_EQ(read("acpi_video0"), "1000");
    EXPECT_EQ(mw_backlight_set(0.3333), 0);
    EXPECT_EQ(read("acpi_video0"), "333");
    EXPECT_EQ(mw_backlight_set(NAN), -1);
    EXPECT_EQ(read("acpi_video0"), "333");
    EXPECT_EQ(mw_backlight_set(-1), 0);
    EXPECT_EQ(read("acpi_video0"), "0");
    // The file took every write, so the login manager was never asked.
    EXPECT_TRUE(mw_logind_model_calls(logind_).empty());
}

TEST_F(FakeBacklight, AsksLogindWhenTheFileIsNotWritable) {
    // A brightness that cannot be opened for writing, even by root.
    device("acpi_video0", "firmware", "10", "100");
    fs::path file = root_ / "class" / "backlight" / "acpi_video0" / "brightness";
    fs::remove(file);
    // A folder cannot be opened for writing by anyone, while root would get past mere permission
    // bits.
    fs::create_directory(file);
    EXPECT_EQ(mw_backlight_set(0.5), 0);
    // The request carries the device's own units: 0.5 of a maximum of 100 is 50.
    EXPECT_EQ(mw_logind_model_calls(logind_),
              std::vector<std::string>{"brightness auto backlight acpi_video0 50"});
    mw_logind_use(nullptr);
    EXPECT_EQ(mw_backlight_set(0.6), -1) << "the system's login manager never sees a test tree";
    EXPECT_EQ(mw_logind_model_calls(logind_).size(), 1u);
    mw_logind_use(mw_logind_model_handle(logind_));
    // The model is attached again but its sessions now fail, so both ways of setting the level are
    // closed.
    mw_logind_model_fail_sessions(logind_, -EACCES);
    EXPECT_EQ(mw_backlight_set(0.5), -1);
}

TEST_F(FakeBacklight, ModelRecordsAndAnswers) {
    EXPECT_EQ(mw_screen_cursor_hide(1), 0);
    EXPECT_EQ(model_->cursor_hidden, 1);
    EXPECT_EQ(model_->cursor_calls, 1);
    mw_screen_panel panel{};
    EXPECT_EQ(mw_screen_panel_of(0, &panel), 0);
    EXPECT_EQ(panel.pixel_width, 2560);
    // The test changes the model's fields directly, and the next call answers from them.
    model_->has_panel = 0;
    EXPECT_EQ(mw_screen_panel_of(0, &panel), -1);
    model_->asleep = 1;
    EXPECT_EQ(mw_screen_display_asleep(), 1);
    EXPECT_EQ(mw_screen_edr_headroom(), 1.0);
    model_->edr_headroom = 2.5;
    EXPECT_EQ(mw_screen_edr_headroom(), 2.5);
}

} // namespace
