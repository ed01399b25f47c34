// A bus connection whose handshake has a bound of our own. sd-bus bounds a connection's
// authentication and Hello by a minute and a half of its own, and a call made before they end
// waits for them without the call's time-out: a bus that accepts and never answers would hold
// the caller that long.
#pragma once

#include <cstdint>

typedef struct sd_bus sd_bus;

// Waits until a started connection is ready: 0, -ETIMEDOUT after `timeout_us`, or the library's
// error.
int mw_bus_await_ready(sd_bus *bus, uint64_t timeout_us);

// Opens the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket), gives its method
// calls `timeout_us` and waits at most as long for it to be ready. 0 with `*out` set, else a
// negative errno and `*out` untouched.
int mw_bus_open_system(sd_bus **out, uint64_t timeout_us);
