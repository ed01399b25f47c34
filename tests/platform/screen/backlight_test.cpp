#include "platform/logind/logind.h"
#include "platform/screen/backlight.h"
#include "platform/screen/screen.h"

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
        std::string tmpl = (fs::temp_directory_path() / "mw-sysfs-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        mw_backlight_set_root(root_.c_str());
        model_ = mw_screen_model_install();
        logind_ = mw_logind_model_create(nullptr);
        mw_logind_use(mw_logind_model_handle(logind_));
    }
    void TearDown() override {
        mw_backlight_set_root(nullptr);
        mw_screen_use(nullptr);
        mw_logind_use(nullptr);
        mw_logind_model_destroy(logind_);
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    void device(const std::string &name, const std::string &type, const std::string &value,
                const std::string &max) {
        fs::path dir = root_ / "class" / "backlight" / name;
        fs::create_directories(dir);
        std::ofstream(dir / "type") << type << "\n";
        std::ofstream(dir / "brightness") << value << "\n";
        std::ofstream(dir / "max_brightness") << max << "\n";
    }
    std::string read(const std::string &name) {
        std::ifstream in(root_ / "class" / "backlight" / name / "brightness");
        std::string text;
        in >> text;
        return text;
    }
    fs::path root_;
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
    EXPECT_DOUBLE_EQ(mw_backlight_get(), 0.25);
    device("acpi_video0", "firmware", "5", "0");
    EXPECT_EQ(mw_backlight_get(), -1.0) << "a maximum of 0";
    device("acpi_video0", "firmware", "abc", "10");
    EXPECT_EQ(mw_backlight_get(), -1.0);
}

TEST_F(FakeBacklight, SetsTheFileWhenWritable) {
    device("acpi_video0", "firmware", "0", "1000");
    EXPECT_EQ(mw_backlight_set(1.5), 0);
    EXPECT_EQ(read("acpi_video0"), "1000");
    EXPECT_EQ(mw_backlight_set(0.3333), 0);
    EXPECT_EQ(read("acpi_video0"), "333");
    EXPECT_EQ(mw_backlight_set(NAN), -1);
    EXPECT_EQ(read("acpi_video0"), "333");
    EXPECT_EQ(mw_backlight_set(-1), 0);
    EXPECT_EQ(read("acpi_video0"), "0");
    EXPECT_TRUE(mw_logind_model_calls(logind_).empty());
}

TEST_F(FakeBacklight, AsksLogindWhenTheFileIsNotWritable) {
    // A brightness that cannot be opened for writing, even by root.
    device("acpi_video0", "firmware", "10", "100");
    fs::path file = root_ / "class" / "backlight" / "acpi_video0" / "brightness";
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(mw_backlight_set(0.5), 0);
    EXPECT_EQ(mw_logind_model_calls(logind_),
              std::vector<std::string>{"brightness auto backlight acpi_video0 50"});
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
    model_->has_panel = 0;
    EXPECT_EQ(mw_screen_panel_of(0, &panel), -1);
    model_->asleep = 1;
    EXPECT_EQ(mw_screen_display_asleep(), 1);
}

} // namespace
