// Trackpad follows' eleven Bluetooth operations over a Bluetooth stack table (BlueZ or the
// modelled one): the records with their kind from the class of device and the Apple product id
// from the modalias, the paired-only rules, the page timeout's bounds, and the USB cable test.
#pragma once

#include "platform/bluetooth/bluetooth.h"
#include "receiver/devices/bt_moves.h"

// The connect call's bound: ms clamped to the page timeout's 160 to 65 535 slots of 0.625 ms.
#define MW_BT_PAGE_MS_MIN 100
#define MW_BT_PAGE_MS_MAX 40960

struct mw_bt_stack {
    mw_bluetooth_ops stack{};
    const char *sysfs_root = nullptr; // null: "/sys"
};

int mw_bt_page_timeout_ms(int ms);
// A stack record as trackpad follows sees it.
void mw_bt_record_of(const mw_bluetooth_device *in, mw_bt_device *out);
// The table; s must outlive it. Runs on the trackpad-follows worker.
mw_bt_ops mw_bt_stack_ops(mw_bt_stack *s);
// The Bluetooth permission for trackpad follows (mw_tf_auth), on any thread.
int mw_bt_stack_authorization(void *s);
