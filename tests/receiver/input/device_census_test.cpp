// The census of Apple pointing devices over a made-up HID device folder.
#include "receiver/input/device_census.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One made-up HID entry. The census is expected to read bus, vendor and product out of the folder
// name, as hexadecimal: 0003:05AC:0269.0001 stands for product 0x0269.
struct Device {
    const char *entry; // "BUS:VENDOR:PRODUCT.N"
    const char *name;
    const char *rel; // the input node's "rel" mask; null: no input node
};

// Writes one folder per entry, each with a uevent file, under a fresh temporary root. An empty
// string means the root could not be made; otherwise the caller has to remove the tree.
std::string make_root(const std::vector<Device> &devices) {
    char tmpl[] = "/tmp/mw-census-XXXXXX";
    if (!mkdtemp(tmpl)) return {};
    for (const Device &d : devices) {
        std::string dev = std::string(tmpl) + "/" + d.entry;
        std::filesystem::create_directories(dev);
        std::ofstream(dev + "/uevent") << "DRIVER=hid-generic\nHID_ID=x\nHID_NAME=" << d.name
                                       << "\nHID_PHYS=usb\n";
        // Null and "0" are different cases: null leaves out the whole input folder, as for the
        // keyboard, while "0" gives an input node without relative axes, which is how a trackpad
        // appears here.
        if (d.rel) {
            std::filesystem::create_directories(dev + "/input/input7/capabilities");
            std::ofstream(dev + "/input/input7/capabilities/rel") << d.rel << "\n";
        }
    }
    return tmpl;
}

TEST(DeviceCensus, AppleMiceAndTrackpadsByTheirAgreedProduct) {
    struct Case {
        const char *name;
        std::vector<Device> devices;
        // The product each accessor should return; 0 stands for none, and also for mice whose
        // products disagree.
        uint32_t mouse, trackpad;
    };
    const Case cases[] = {
        {"an Apple mouse and trackpad on USB",
         {{"0003:05AC:0269.0001", "Apple Inc. Magic Mouse", "143"},
          {"0003:05AC:0265.0002", "Apple Inc. Magic Trackpad", "0"}},
         0x0269, 0x0265},
        {"over Bluetooth, vendor 76 is Apple's too",
         {{"0005:004C:0269.0003", "Magic Mouse", "3"}},
         0x0269, 0},
        {"two mice that disagree give none",
         {{"0003:05AC:0269.0001", "Magic Mouse", "3"},
          {"0003:05AC:030D.0002", "Magic Mouse 2", "3"}},
         0, 0},
        {"another vendor's mouse counts as 0",
         {{"0003:046D:C077.0001", "Logitech USB Optical Mouse", "903"}}, 0, 0},
        {"a keyboard (no relative axes) and another bus are left out",
         {{"0003:05AC:024F.0001", "Apple Keyboard", nullptr},
          {"0018:05AC:0269.0002", "Magic Mouse", "3"},
          {"0003:05AC:0265.0003", "Trackpad", "0"}},
         0, 0x0265},
        {"names that are not devices are skipped",
         {{"not-a-device", "Magic Mouse", "3"}, {"0003:05AC:0269.0004x", "Magic Mouse", "3"}},
         0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string root = make_root(k.devices);
        ASSERT_FALSE(root.empty());
        // One 64-bit value carries both products, and the two accessors below take it apart.
        uint64_t c = mw_input_hid_census(root.c_str());
        EXPECT_EQ(mw_census_mouse(c), k.mouse);
        EXPECT_EQ(mw_census_trackpad(c), k.trackpad);
        std::filesystem::remove_all(root);
    }
    // A folder that does not exist gives the same 0 as a folder without Apple devices.
    EXPECT_EQ(mw_input_hid_census("/nonexistent/mw-census"), 0u);
}

} // namespace
