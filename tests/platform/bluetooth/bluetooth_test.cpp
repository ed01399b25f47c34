// The stack's identities outside BlueZ (modalias, the USB cable test in a sysfs tree) and the
// modelled stack.
#include "platform/bluetooth/bluetooth.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

TEST(BluetoothModalias, SourceVendorAndProduct) {
    // Source is 1 for the "bluetooth:" prefix and 2 for "usb:". Hex digits may be in either case
    // and the part after the product may be absent, but a product cut to two digits is refused.
    struct Case {
        const char *text;
        int rc, source;
        uint16_t vendor, product;
    } cases[] = {
        {"bluetooth:v004Cp0265d0100", 0, 1, 0x004C, 0x0265},
        {"usb:v05ACp030Dd0100", 0, 2, 0x05AC, 0x030D},
        {"usb:v05acp030d", 0, 2, 0x05AC, 0x030D},
        {"bluetooth:v004Cp02", -1, 0, 0, 0},
        {"bluetooth:x004Cp0265", -1, 0, 0, 0},
        {"pci:v00008086d00001234", -1, 0, 0, 0},
        {"", -1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int source = 0;
        uint16_t vendor = 0, product = 0;
        ASSERT_EQ(mw_bluetooth_modalias(c.text, &source, &vendor, &product), c.rc);
        // After a refusal the outputs are not compared, so the zeros in those rows are only
        // fillers.
        if (c.rc != 0) continue;
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(vendor, c.vendor);
        EXPECT_EQ(product, c.product);
    }
    // A null text is an error return even when the output pointers are null too.
    EXPECT_EQ(mw_bluetooth_modalias(nullptr, nullptr, nullptr, nullptr), -1);
}

// Builds a small imitation of sysfs in a temporary folder, so the lookup can be tested without any
// USB hardware. The process id and the test name in the path keep parallel runs apart.
class UsbTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("mw-sysfs-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_ / "bus/usb/devices");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    // Adds one entry under bus/usb/devices. A null id leaves its file out, as for an interface,
    // and the newline matches how sysfs ends its values. Each stream is a temporary that closes at
    // the end of its statement, so the file is complete before the lookup reads it.
    void add(const char *name, const char *vendor, const char *product) {
        auto dir = root_ / "bus/usb/devices" / name;
        std::filesystem::create_directories(dir);
        if (vendor) std::ofstream(dir / "idVendor") << vendor << "\n";
        if (product) std::ofstream(dir / "idProduct") << product << "\n";
    }
    std::filesystem::path root_;
};

TEST_F(UsbTree, TheSameProductPluggedInIsFound) {
    add("usb1", "1d6b", "0002");      // a root hub
    add("1-1:1.0", nullptr, nullptr); // an interface: no ids
    add("1-2", "05ac", "0265");
    const std::string root = root_.string();
    // Vendor and product must both match one device: the next two calls each change one of them
    // and find nothing.
    EXPECT_EQ(mw_bluetooth_usb_present(root.c_str(), 0x05AC, 0x0265), 1);
    EXPECT_EQ(mw_bluetooth_usb_present(root.c_str(), 0x05AC, 0x030D), 0);
    EXPECT_EQ(mw_bluetooth_usb_present(root.c_str(), 0x004C, 0x0265), 0);
    // A tree that does not exist counts as "not present", not as an error.
    EXPECT_EQ(mw_bluetooth_usb_present((root + "/missing").c_str(), 0x05AC, 0x0265), 0);
}

// Starts from a zeroed struct, so fields not set here are zero; snprintf cuts an overlong text to
// fit and still terminates it.
mw_bluetooth_device dev(const char *address, bool paired, bool connected) {
    mw_bluetooth_device d{};
    snprintf(d.address, sizeof d.address, "%s", address);
    snprintf(d.name, sizeof d.name, "Magic Trackpad");
    d.device_class = 0x002594;
    d.paired = paired;
    d.connected = connected;
    return d;
}

// Walks one device through disconnect, remove, pair and connect. Each step depends on the state
// the one before left, so the order matters.
TEST(BluetoothModel, MovesAndRecords) {
    mw_bluetooth_model *m = mw_bluetooth_model_new();
    // Added in upper case and asked for in lower case below: addresses match without regard to
    // case.
    const mw_bluetooth_device a = dev("AA:BB:CC:DD:EE:01", true, true);
    mw_bluetooth_model_add(m, &a);
    const mw_bluetooth_ops ops = mw_bluetooth_model_ops(m);
    mw_bluetooth_device out{};
    EXPECT_EQ(ops.power(ops.ctx), 1);
    EXPECT_EQ(ops.device(ops.ctx, "aa:bb:cc:dd:ee:01", &out), 0);
    EXPECT_EQ(ops.disconnect(ops.ctx, "aa:bb:cc:dd:ee:01"), 0);
    EXPECT_EQ(ops.disconnect(ops.ctx, "aa:bb:cc:dd:ee:01"), -1); // not connected any more
    EXPECT_EQ(ops.remove(ops.ctx, "aa:bb:cc:dd:ee:01"), 0);
    EXPECT_EQ(ops.connect(ops.ctx, "aa:bb:cc:dd:ee:01", 2500), -1); // not paired
    // Removing the device ended its pairing but the model still knows the address. Pairing fails
    // while it is unreachable and succeeds once that is lifted.
    mw_bluetooth_model_set_unreachable(m, "AA:BB:CC:DD:EE:01", true);
    EXPECT_EQ(ops.pair(ops.ctx, "aa:bb:cc:dd:ee:01", 8000), -1);
    mw_bluetooth_model_set_unreachable(m, "aa:bb:cc:dd:ee:01", false);
    EXPECT_EQ(ops.pair(ops.ctx, "aa:bb:cc:dd:ee:01", 8000), 0);
    EXPECT_EQ(ops.connect(ops.ctx, "aa:bb:cc:dd:ee:01", 2500), 0);
    EXPECT_EQ(ops.device(ops.ctx, "aa:bb:cc:dd:ee:02", &out), -1);
    char calls[512];
    mw_bluetooth_model_calls(m, calls, sizeof calls);
    // One line per call that tries to change something, failed calls included, with the address as
    // the caller wrote it and the timeout where there is one. The power and device queries leave
    // no line. The seven lines take 201 characters, well within the buffer.
    EXPECT_STREQ(calls, "disconnect aa:bb:cc:dd:ee:01\ndisconnect aa:bb:cc:dd:ee:01\n"
                        "remove aa:bb:cc:dd:ee:01\nconnect aa:bb:cc:dd:ee:01 2500\n"
                        "pair aa:bb:cc:dd:ee:01 8000\npair aa:bb:cc:dd:ee:01 8000\n"
                        "connect aa:bb:cc:dd:ee:01 2500\n");
    // A power state of -1 makes listing fail, while access is a separate setting and still reads
    // as granted.
    mw_bluetooth_model_set_power(m, -1);
    EXPECT_EQ(ops.list(ops.ctx, &out, 1), -1);
    EXPECT_EQ(ops.access(ops.ctx), MW_BLUETOOTH_ACCESS_GO);
    mw_bluetooth_model_set_access(m, MW_BLUETOOTH_ACCESS_NOT_ASKED);
    EXPECT_EQ(ops.access(ops.ctx), MW_BLUETOOTH_ACCESS_NOT_ASKED);
    mw_bluetooth_model_free(m);
}

} // namespace
