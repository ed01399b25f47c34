// This machine's Bluetooth for trackpad follows: BlueZ on the system bus, behind the eleven
// operations its worker runs, and the permission its requests ask.
#pragma once

struct mw_bt_ops;

// Made on first use and kept for the program's life; its connection opens on the worker.
const mw_bt_ops *mw_wire_bluetooth(void);
// The permission (0 go ahead, 2 the bus refuses BlueZ to this user); ctx is unused.
int mw_wire_bluetooth_authorization(void *ctx);
