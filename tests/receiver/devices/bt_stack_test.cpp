// Trackpad follows' operations over the modelled stack: records from the class of device and
// the modalias, the paired-only rules, the page timeout's bounds and the cable test.
#include "platform/bluetooth/bluetooth.h"
#include "receiver/devices/bt_stack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Paired and connected unless told otherwise, as most cases need. Text too long for a field is cut
// to fit by snprintf.
mw_bluetooth_device dev(const char *address, const char *name, uint32_t cls, const char *modalias,
                        bool paired = true, bool connected = true) {
    mw_bluetooth_device d{};
    snprintf(d.address, sizeof d.address, "%s", address);
    snprintf(d.name, sizeof d.name, "%s", name);
    snprintf(d.modalias, sizeof d.modalias, "%s", modalias);
    d.device_class = cls;
    d.paired = paired;
    d.connected = connected;
    return d;
}

TEST(BtStack, RecordsFromClassAndModalias) {
    // The major class sits in bits 8 to 12: 0x002594 gives 5, a peripheral, and 0x5a020c gives 2,
    // a phone. Bits 6 and 7 then tell keyboard (0x40) from pointing (0x80). The vendor number
    // counts together with its source prefix, as Apple has a different one for USB and for
    // Bluetooth.
    struct Case {
        const char *name;
        uint32_t cls;
        const char *modalias;
        int kind;
        uint16_t product;
        const char *model;
    } cases[] = {
        {"Magic Trackpad", 0x002594, "bluetooth:v004Cp0265d0100", MW_BT_KIND_TRACKPAD, 0x0265,
         "0x0265"},
        {"Magic Mouse", 0x002580, "usb:v05ACp030Dd0100", MW_BT_KIND_MOUSE, 0x030D, "0x030d"},
        {"Magic Keyboard", 0x002540, "bluetooth:v004Cp0267d0100", MW_BT_KIND_KEYBOARD, 0x0267,
         "0x0267"},
        // Pointing with the word in the name; another vendor has no product id.
        {"Desk TrackPad", 0x002580, "bluetooth:v046Dp1234d0100", MW_BT_KIND_TRACKPAD, 0,
         "Desk "
         "TrackPad"},
        // Apple's USB number under the Bluetooth source is not Apple.
        {"Some Mouse", 0x002580, "bluetooth:v05ACp030Dd0100", MW_BT_KIND_MOUSE, 0, "Some Mouse"},
        // A phone (major 2) is nothing here, whatever its ids.
        {"Phone", 0x5a020c, "bluetooth:v004Cp0265d0100", MW_BT_KIND_NONE, 0, "Phone"},
        // Uncategorised: by the name alone.
        {"Wireless Mouse", 0x001f00, "", MW_BT_KIND_MOUSE, 0, "Wireless Mouse"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const mw_bluetooth_device in = dev("AA:BB:CC:00:00:01", c.name, c.cls, c.modalias);
        mw_bt_device out;
        mw_bt_record_of(&in, &out);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.product_id, c.product);
        // With a known product the model is its number in lower-case hex, so 0x030D becomes
        // "0x030d"; without one it is the device's name.
        EXPECT_STREQ(out.model, c.model);
        EXPECT_STREQ(out.name, c.name);
    }
    // No name: the address stands in; a long name is cut on a character boundary.
    mw_bluetooth_device in = dev("AA:BB:CC:00:00:01", "", 0x002580, "");
    mw_bt_device out;
    mw_bt_record_of(&in, &out);
    EXPECT_STREQ(out.name, "AA:BB:CC:00:00:01");
    // The accented letter takes two bytes, the 127th and 128th. The record must end before it
    // rather than keep its first half, which would be broken UTF-8.
    std::string longname(126, 'a');
    longname += "\xc3\xa9 mouse";
    snprintf(in.name, sizeof in.name, "%s", longname.c_str());
    mw_bt_record_of(&in, &out);
    EXPECT_EQ(std::string(out.name), std::string(126, 'a'));
}

// Values are clamped to 100 through 40960. Each bound is tried together with its neighbour
// outside, and a negative value goes to the lower bound.
TEST(BtStack, PageTimeoutBounds) {
    struct Case {
        int ms, want;
    } cases[] = {{0, 100},       {99, 100},      {100, 100}, {2500, 2500},
                 {40960, 40960}, {40961, 40960}, {-5, 100}};
    for (const auto &c : cases)
        EXPECT_EQ(mw_bt_page_timeout_ms(c.ms), c.want) << c.ms;
}

// The model logs the calls that reach it, so the test checks the return values and also which
// operations were settled without touching the stack.
TEST(BtStack, PairedOnlyMovesAndTheClampedConnect) {
    mw_bluetooth_model *m = mw_bluetooth_model_new();
    const mw_bluetooth_device a = dev("AA:BB:CC:00:00:01", "Magic Trackpad", 0x002594,
                                      "bluetooth:v004Cp0265d0100", true, false);
    const mw_bluetooth_device b =
        dev("AA:BB:CC:00:00:02", "Magic Mouse", 0x002580, "usb:v05ACp030Dd0100", false, false);
    mw_bluetooth_model_add(m, &a);
    mw_bluetooth_model_add(m, &b);
    mw_bt_stack s;
    s.stack = mw_bluetooth_model_ops(m);
    s.sysfs_root = "/nonexistent";
    const mw_bt_ops ops = mw_bt_stack_ops(&s);
    mw_bt_device list[4];
    ASSERT_EQ(ops.list(ops.ctx, list, 4), 1); // the unpaired mouse is not listed
    EXPECT_STREQ(list[0].address, "AA:BB:CC:00:00:01");
    mw_bt_device d;
    // The addresses here come with spaces, dashes, no separators or lower case, and all of them
    // must find the same device.
    EXPECT_EQ(ops.device(ops.ctx, "aa bb cc 00 00 02", &d), 0); // unpaired is still found
    EXPECT_EQ(ops.close(ops.ctx, "aa-bb-cc-00-00-02"), -1);     // not paired
    EXPECT_EQ(ops.remove(ops.ctx, "AABBCC000002"), -1);
    // Past the upper bound, so the log below shows 40960 for this call and not 50000.
    EXPECT_EQ(ops.connect(ops.ctx, "AA:BB:CC:00:00:01", 50000), 0);
    EXPECT_EQ(ops.is_connected(ops.ctx, "aa:bb:cc:00:00:01"), 1);
    EXPECT_EQ(ops.connect(ops.ctx, "AA:BB:CC:00:00:01", 2500), 0); // already: no call
    EXPECT_EQ(ops.pair(ops.ctx, "AA:BB:CC:00:00:02", 8000), 0);
    EXPECT_EQ(ops.pair(ops.ctx, "AA:BB:CC:00:00:02", 8000), 0); // already: no call
    // One digit short. A malformed address gives -1, so it cannot be taken for a device that is
    // merely disconnected, which is 0.
    EXPECT_EQ(ops.is_connected(ops.ctx, "AA:BB:CC:00:00:0"), -1);
    char calls[256];
    mw_bluetooth_model_calls(m, calls, sizeof calls);
    // Two lines for all of the above: the refused close and remove never reached the stack, nor
    // did the repeated connect and pair. The pairing time of 8000 is passed on unchanged.
    EXPECT_STREQ(calls, "connect aa:bb:cc:00:00:01 40960\npair aa:bb:cc:00:00:02 8000\n");
    // Product 0 is what a record without a known product carries, and it matches no cable.
    EXPECT_EQ(ops.cable(ops.ctx, 0), 0);
    EXPECT_EQ(mw_bt_stack_authorization(&s), 0);
    mw_bluetooth_model_set_access(m, 2);
    EXPECT_EQ(mw_bt_stack_authorization(&s), 2);
    mw_bluetooth_model_set_power(m, -1);
    EXPECT_EQ(ops.power(ops.ctx), -1);
    // Without an adapter the list is an error, not an empty list of 0 devices.
    EXPECT_EQ(ops.list(ops.ctx, list, 4), -1);
    mw_bluetooth_model_free(m);
}

TEST(BtStack, CableIsTheSameAppleProductOnUsb) {
    // The process id keeps test runs at the same time out of each other's folder.
    const auto root =
        std::filesystem::temp_directory_path() / ("mw-bt-cable-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "bus/usb/devices/1-3");
    // The files hold hex text without a prefix and end in a newline, as sysfs writes them, so the
    // reader must compare them as numbers or trim them.
    std::ofstream(root / "bus/usb/devices/1-3/idVendor") << "05ac\n";
    std::ofstream(root / "bus/usb/devices/1-3/idProduct") << "0265\n";
    mw_bt_stack s;
    // sysfs_root is a bare pointer into this string, so the string has to live as long as the
    // stack is used.
    const std::string r = root.string();
    s.sysfs_root = r.c_str();
    const mw_bt_ops ops = mw_bt_stack_ops(&s);
    EXPECT_EQ(ops.cable(ops.ctx, 0x0265), 1);
    // The vendor is still Apple, but another product on the cable does not count.
    EXPECT_EQ(ops.cable(ops.ctx, 0x030D), 0);
    std::filesystem::remove_all(root);
}

} // namespace
