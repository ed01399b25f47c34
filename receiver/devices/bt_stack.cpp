/*
 * Fits a Bluetooth stack's table to the operations the moves call. The context is the mw_bt_stack;
 * operations that take an address pass through lookup, which rewrites it to one spelling and asks
 * the stack for the record again, so nothing is cached here between calls. Records headed for the
 * moves go through mw_bt_record_of, which derives kind and product id. Close and remove refuse
 * unpaired devices, while device, connect and pair accept them.
 */
#include "receiver/devices/bt_stack.h"

#include "platform/clock/clock.h"
#include "receiver/devices/bt_address.h"

#include <cstdio>
#include <memory>

namespace {

constexpr uint16_t kAppleBluetooth = 0x004C; // the Bluetooth SIG's number
constexpr uint16_t kAppleUsb = 0x05AC;       // 1452, the USB one

mw_bt_stack *self(void *ctx) {
    return static_cast<mw_bt_stack *>(ctx);
}

// The stack's record by address (any spelling): 0, or -1.
int lookup(mw_bt_stack *s, const char *address, mw_bluetooth_device *out, char canon[18]) {
    if (mw_bt_address_format(address, canon, 18) != 0) return -1;
    return s->stack.device(s->stack.ctx, canon, out);
}

int power(void *ctx) {
    return self(ctx)->stack.power(self(ctx)->stack.ctx);
}

int list(void *ctx, mw_bt_device *out, int max) {
    mw_bt_stack *s = self(ctx);
    auto all = std::make_unique<mw_bluetooth_device[]>(MW_BLUETOOTH_DEVICES_MAX);
    const int n = s->stack.list(s->stack.ctx, all.get(), MW_BLUETOOTH_DEVICES_MAX);
    if (n < 0) return -1;
    int count = 0;
    for (int i = 0; i < n && count < max; ++i) {
        // Unpaired and kindless records are dropped here, after the full fetch, so they take none
        // of the caller's max places.
        if (!all[i].paired) continue;
        mw_bt_device d;
        mw_bt_record_of(&all[i], &d);
        if (d.kind != MW_BT_KIND_NONE) out[count++] = d;
    }
    return count;
}

int device(void *ctx, const char *address, mw_bt_device *out) {
    mw_bluetooth_device d;
    char canon[18];
    if (lookup(self(ctx), address, &d, canon) != 0) return -1;
    mw_bt_record_of(&d, out);
    return 0;
}

int is_connected(void *ctx, const char *address) {
    mw_bluetooth_device d;
    char canon[18];
    if (lookup(self(ctx), address, &d, canon) != 0) return -1;
    return d.connected ? 1 : 0;
}

int close(void *ctx, const char *address) {
    mw_bt_stack *s = self(ctx);
    mw_bluetooth_device d;
    char canon[18];
    if (lookup(s, address, &d, canon) != 0 || !d.paired) return -1;
    return s->stack.disconnect(s->stack.ctx, canon) == 0 ? 0 : -1;
}

int remove(void *ctx, const char *address) {
    mw_bt_stack *s = self(ctx);
    mw_bluetooth_device d;
    char canon[18];
    if (lookup(s, address, &d, canon) != 0 || !d.paired) return -1;
    return s->stack.remove(s->stack.ctx, canon) == 0 ? 0 : -1;
}

int connect(void *ctx, const char *address, int ms) {
    mw_bt_stack *s = self(ctx);
    mw_bluetooth_device d;
    char canon[18];
    if (lookup(s, address, &d, canon) != 0) return -1;
    if (d.connected) return 0;
    // The call's answer is dropped and the record read again, since being connected is what
    // counts.
    s->stack.connect(s->stack.ctx, canon, mw_bt_page_timeout_ms(ms));
    return s->stack.device(s->stack.ctx, canon, &d) == 0 && d.connected ? 0 : -1;
}

int pair(void *ctx, const char *address, int ms) {
    mw_bt_stack *s = self(ctx);
    mw_bluetooth_device d;
    char canon[18];
    if (lookup(s, address, &d, canon) != 0) return -1;
    // Already paired is success, so the caller moves straight on to connecting.
    if (d.paired) return 0;
    return s->stack.pair(s->stack.ctx, canon, ms) == 0 ? 0 : -1;
}

int cable(void *ctx, uint16_t product_id) {
    if (product_id == 0) return 0;
    return mw_bluetooth_usb_present(self(ctx)->sysfs_root, kAppleUsb, product_id);
}

int64_t now(void *) {
    return mw_clock_monotonic_ns() / 1000000;
}

int wait(void *ctx, int ms) {
    return self(ctx)->stack.wait(self(ctx)->stack.ctx, ms);
}

} // namespace

// Short times are raised, so a connect may be given longer than asked: 50 becomes 100. At the
// other end 50000 is cut to 40960.
int mw_bt_page_timeout_ms(int ms) {
    return ms < MW_BT_PAGE_MS_MIN   ? MW_BT_PAGE_MS_MIN
           : ms > MW_BT_PAGE_MS_MAX ? MW_BT_PAGE_MS_MAX
                                    : ms;
}

void mw_bt_record_of(const mw_bluetooth_device *in, mw_bt_device *out) {
    *out = mw_bt_device{};
    mw_bt_copy_cut(out->address, sizeof out->address - 1, in->address);
    mw_bt_copy_cut(out->name, sizeof out->name - 1, in->name[0] ? in->name : in->address);
    // Bits 8 to 12 hold the major class and bits 2 to 7 the minor: 0x000594 gives major 5 and
    // minor 0x25, a trackpad whatever its name.
    const int major = static_cast<int>((in->device_class >> 8) & 0x1F);
    const int minor = static_cast<int>((in->device_class >> 2) & 0x3F);
    out->kind = mw_bt_device_kind(major, minor, out->name);
    out->connected = in->connected ? 1 : 0;
    out->paired = in->paired ? 1 : 0;
    int source = 0;
    uint16_t vendor = 0, product = 0;
    // The product id is kept only when the vendor number is Apple's in the numbering the source
    // names; otherwise it stays 0 and the cable test never matches.
    if (out->kind != MW_BT_KIND_NONE &&
        mw_bluetooth_modalias(in->modalias, &source, &vendor, &product) == 0 &&
        ((source == 1 && vendor == kAppleBluetooth) || (source == 2 && vendor == kAppleUsb)))
        out->product_id = product;
    if (out->product_id)
        snprintf(out->model, sizeof out->model, "0x%04x", out->product_id);
    else
        mw_bt_copy_cut(out->model, sizeof out->model - 1, out->name);
}

mw_bt_ops mw_bt_stack_ops(mw_bt_stack *s) {
    // Filled by position. is_connected, close and remove share one signature, as do connect and
    // pair, so swapping them would compile and misbehave.
    return mw_bt_ops{s,      power,   list, device, is_connected, close,
                     remove, connect, pair, cable,  now,          wait};
}

int mw_bt_stack_authorization(void *ctx) {
    mw_bt_stack *s = self(ctx);
    // A stack table without an access operation counts as permitted.
    if (!s->stack.access) return MW_BLUETOOTH_ACCESS_GO;
    return s->stack.access(s->stack.ctx);
}
