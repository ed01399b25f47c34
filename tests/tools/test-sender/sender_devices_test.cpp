// The sender's trackpad request and the device packets it prints.
#include "tools/test-sender/sender_devices.h"

#include <gtest/gtest.h>

namespace {

// Only the first two commas divide the option, so takeBack,a,b,c has the method b,c. Absent parts
// leave their keys out of the JSON. An empty operation, or one with a quote, a backslash or a
// newline, gives an empty string instead of a request.
TEST(SenderDevices, TrackpadRequest) {
    struct Case {
        const char *option, *json;
    } cases[] = {
        {"list", "{\"v\":1,\"seq\":1,\"op\":\"list\"}"},
        {"release,AA:BB:CC:00:00:01",
         "{\"v\":1,\"seq\":1,\"op\":\"release\",\"address\":\"AA:BB:CC:00:00:01\"}"},
        {"release,AA:BB:CC:00:00:01,B", "{\"v\":1,\"seq\":1,\"op\":\"release\",\"address\":"
                                        "\"AA:BB:CC:00:00:01\",\"method\":\"B\"}"},
        {"takeBack,a,b,c", "{\"v\":1,\"seq\":1,\"op\":\"takeBack\",\"address\":\"a\",\"method\":"
                           "\"b,c\"}"},
        {"", ""},
        {",AA", ""},
        {"li\"st", ""},
        {"list\\", ""},
        {"list\n", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sender_devices::trackpad_request(c.option), c.json) << c.option;
}

// The flag widens what is printed: 0x57 has a name only when it is set, while 0x4C has one without
// it. Null means that the packet has no printed name.
TEST(SenderDevices, PrintedPackets) {
    EXPECT_STREQ(sender_devices::printed_as(0x4C, false), "trackpad");
    EXPECT_EQ(sender_devices::printed_as(0x57, false), nullptr);
    EXPECT_STREQ(sender_devices::printed_as(0x57, true), "disks");
    EXPECT_STREQ(sender_devices::printed_as(0x58, true), "camera state");
    EXPECT_EQ(sender_devices::printed_as(0x4E, true), nullptr);
}

} // namespace
