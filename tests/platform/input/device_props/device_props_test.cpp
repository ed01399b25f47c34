// Device properties under a private X server: a refused call (a device that is not there) is an
// error for that call only, and the process goes on to the next.
// gtest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "platform/input/device_props.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <memory>

namespace {

// The server's first slave pointer (the XTEST pointer under Xvfb), -1 when there is none.
int slave_pointer(Display *dpy) {
    int n = 0, id = -1;
    XIDeviceInfo *info = XIQueryDevice(dpy, XIAllDevices, &n);
    for (int i = 0; info && i < n && id < 0; i++)
        if (info[i].use == XISlavePointer) id = info[i].deviceid;
    if (info) XIFreeDeviceInfo(info);
    return id;
}

TEST(DeviceProps, RefusedCallsFailAloneUnderXvfb) {
    mwtest::XvfbServer x{1280, 800};
    if (!x.started()) GTEST_SKIP() << x.error();
    // Held open throughout: the server resets when its last client leaves, and a connection
    // made during the reset is refused.
    std::unique_ptr<Display, decltype(&XCloseDisplay)> held(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(held, nullptr);
    int pointer = slave_pointer(held.get());
    ASSERT_GT(pointer, 0);
    const struct {
        const char *what;
        int device;
        const char *property;
        int want;
    } cases[] = {
        {"no such device", 250, "Device Enabled", -1},
        {"an existing device after a refusal", pointer, "Device Enabled", 1},
        {"no such device again", 251, "Device Enabled", -1},
        {"a property the device lacks", pointer, "libinput Tapping Enabled", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mw_input_device_flag_set(nullptr, c.device, c.property, 1), c.want) << c.what;
    // Xvfb's devices have none of the trackpad properties.
    mw_trackpad_props props{1, 1, 0, 1};
    EXPECT_EQ(mw_input_trackpad_props_set(nullptr, &props), 0);
}

} // namespace
