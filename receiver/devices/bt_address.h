// Bluetooth addresses as the Mac and the stack write them, and the kind of an input device.
#pragma once

#include <cstddef>
#include <cstdint>

// Separators (space, "-", ":") ignored, exactly 12 hex digits each, any case.
bool mw_bt_address_equal(const char *a, const char *b);
// Six lower-case hex pairs joined by ":"; -1 without exactly 12 hex digits or size below 18.
int mw_bt_address_format(const char *address, char *out, size_t size);
// The kind (mw_bt_kind) from the class of device's major and minor parts and the name.
int32_t mw_bt_device_kind(int major, int minor, const char *name);
// Copies at most max bytes of text, never splitting a UTF-8 character; always terminated.
void mw_bt_copy_cut(char *out, size_t max, const char *text);
