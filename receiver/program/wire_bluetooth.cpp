#include "receiver/program/wire_bluetooth.h"

#include "platform/bluetooth/bluetooth.h"
#include "receiver/devices/bt_stack.h"

namespace {

// A bound on every BlueZ call but connect and pair, which take the job's own times.
constexpr int kCallMs = 2000;

struct Wiring {
    mw_bluez *bluez = nullptr;
    mw_bt_stack stack;
    mw_bt_ops ops{};
};

// Never freed: the worker may still run a job when the program ends.
Wiring *wiring() {
    static Wiring *w = [] {
        auto *n = new Wiring;
        n->bluez = mw_bluez_new(kCallMs);
        n->stack.stack = mw_bluez_ops(n->bluez);
        n->ops = mw_bt_stack_ops(&n->stack);
        return n;
    }();
    return w;
}

} // namespace

const mw_bt_ops *mw_wire_bluetooth(void) {
    return &wiring()->ops;
}

int mw_wire_bluetooth_authorization(void *) {
    return mw_bt_stack_authorization(&wiring()->stack);
}
