// The census of Apple pointing devices: which mouse and which trackpad product this machine's
// input comes from, for the Mac's input messages. Read from the kernel's HID device list (a
// folder of "BUS:VENDOR:PRODUCT.N" entries); the root is settable for tests.
#pragma once

#include <cstdint>

#define MW_HID_DEVICES_ROOT "/sys/bus/hid/devices"

// The trackpad's product ID in the upper 32 bits, the mouse's in the lower: a kind's ID is the
// one its devices agree on, 0 when none is Apple's or two disagree. Only USB and Bluetooth
// devices count; a trackpad by its name, a mouse by its relative X and Y axes.
uint64_t mw_input_hid_census(const char *root);
inline uint32_t mw_census_mouse(uint64_t c) { return static_cast<uint32_t>(c); }
inline uint32_t mw_census_trackpad(uint64_t c) { return static_cast<uint32_t>(c >> 32); }
