// The sender's --devices and --trackpad: the trackpad request it sends and which of the
// receiver's device packets it prints.
#pragma once

#include <cstdint>
#include <string>

namespace sender_devices {

// The 0x4B request for "OP[,ADDRESS[,METHOD]]", seq 1; empty when the text is empty or holds a
// quote, a backslash or a control character.
std::string trackpad_request(const std::string &option);

// The line's word for a packet of this type ("trackpad" for 0x4C always; "disks" for 0x57 and
// "camera state" for 0x58 with --devices), else null.
const char *printed_as(uint8_t type, bool devices);

} // namespace sender_devices
