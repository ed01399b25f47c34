// The Bluetooth stack: its adapter's power, the devices it knows, and connecting, disconnecting,
// pairing and forgetting one of them. The system table talks to BlueZ on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS honoured) over a connection of its own, opened on first use by the
// thread that uses it; every call on it is bounded. A modelled table stands in for tests.
//
// A table is used by one thread at a time, except `access`, which any thread may call. Addresses
// are six hex pairs joined by ":" (any case). Each operation answers -1 when Bluetooth cannot be
// used (no bus, no daemon, no adapter, a reply of another type).
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_BLUETOOTH_DEVICES_MAX 64
// The PIN the pairing agent gives a device it pairs back.
#define MW_BLUETOOTH_PIN "4719"

struct mw_bluetooth_device {
    char address[32];
    char name[256]; // the alias, else the name; may be empty (cut bytewise: cut again to use)
    uint32_t device_class;
    char modalias[64]; // "bluetooth:v004Cp0265d0100", "usb:v05ACp0265d0100" or empty
    bool paired;
    bool connected;
};

enum mw_bluetooth_access : int {
    MW_BLUETOOTH_ACCESS_GO = 0,
    MW_BLUETOOTH_ACCESS_NOT_ASKED = 1, // never from the system table: nothing here asks
    MW_BLUETOOTH_ACCESS_REFUSED = 2,
};

struct mw_bluetooth_ops {
    void *ctx;
    // The first adapter's power: 1 on, 0 off.
    int (*power)(void *ctx);
    // Every device of the first adapter, paired or not, at most max; their count.
    int (*list)(void *ctx, mw_bluetooth_device *out, int max);
    // One device by address: 0, or -1 when it is not known.
    int (*device)(void *ctx, const char *address, mw_bluetooth_device *out);
    int (*disconnect)(void *ctx, const char *address);
    // Forgets the pairing: 0 or -1.
    int (*remove)(void *ctx, const char *address);
    // Connects within ms: 0 once the call returned without an error, else -1.
    int (*connect)(void *ctx, const char *address, int ms);
    // Pairs within ms, with an agent that answers for this device only while it runs (the PIN
    // above, confirmations yes) and refuses every other: 0 when paired, else -1.
    int (*pair)(void *ctx, const char *address, int ms);
    // Serves the connection (or sleeps without one) for ms.
    int (*wait)(void *ctx, int ms);
    // Whether this user may use the stack: refused only when the bus denies access to it; a
    // stack that is absent is no refusal (its operations fail instead). Any thread; a
    // connection of the call's own, bounded.
    int (*access)(void *ctx);
};

// BlueZ on the system bus. call_ms bounds every call but connect and pair (which take their own).
struct mw_bluez;
mw_bluez *mw_bluez_new(int call_ms);
void mw_bluez_free(mw_bluez *b); // null is allowed
mw_bluetooth_ops mw_bluez_ops(mw_bluez *b);
// The pairing agent's object path on the connection.
#define MW_BLUEZ_AGENT_PATH "/app/marlowave/display/agent"

// A USB device with this vendor and product id is plugged in: sysfs' bus/usb/devices/*/idVendor
// and idProduct under root (null: "/sys"). 1 or 0.
int mw_bluetooth_usb_present(const char *root, uint16_t vendor, uint16_t product);

// A modalias' source (1 Bluetooth SIG, 2 USB), vendor and product: 0, or -1 when it is neither.
int mw_bluetooth_modalias(const char *modalias, int *source, uint16_t *vendor, uint16_t *product);

// The modelled stack: devices added by hand; connect and pair succeed unless a device is set to
// refuse; every call is recorded.
struct mw_bluetooth_model;
mw_bluetooth_model *mw_bluetooth_model_new(void);
void mw_bluetooth_model_free(mw_bluetooth_model *m);
void mw_bluetooth_model_add(mw_bluetooth_model *m, const mw_bluetooth_device *device);
// -1: no adapter; 0 off; 1 on.
void mw_bluetooth_model_set_power(mw_bluetooth_model *m, int power);
void mw_bluetooth_model_set_access(mw_bluetooth_model *m, int access);
// The device neither connects nor pairs.
void mw_bluetooth_model_set_unreachable(mw_bluetooth_model *m, const char *address, bool on);
// The calls so far, "connect aa:bb:..:ff 2500" one per line.
size_t mw_bluetooth_model_calls(mw_bluetooth_model *m, char *out, size_t size);
mw_bluetooth_ops mw_bluetooth_model_ops(mw_bluetooth_model *m);
