/*
 * Opens a system bus connection and drives its handshake against a deadline, handing the
 * connection out only once it is ready.
 */
#include "platform/bus/bus_open.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>

int mw_bus_await_ready(sd_bus *bus, uint64_t timeout_us) {
    // A single end point on the steady clock: partial progress does not extend the wait, and
    // changes of the system time do not affect it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us);
    int r;
    while ((r = sd_bus_is_ready(bus)) == 0) {
        if ((r = sd_bus_process(bus, nullptr)) < 0) return r;
        // A positive result means work was done and more may be queued, so waiting now could stall
        // on messages already received.
        if (r > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return -ETIMEDOUT;
        if ((r = sd_bus_wait(bus, static_cast<uint64_t>(left))) < 0) return r;
    }
    // Readiness is reported as a positive number, which becomes 0 here.
    return r < 0 ? r : 0;
}

int mw_bus_open_system(sd_bus **out, uint64_t timeout_us) {
    sd_bus *bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) return r;
    if ((r = sd_bus_set_method_call_timeout(bus, timeout_us)) < 0 ||
        (r = mw_bus_await_ready(bus, timeout_us)) < 0) {
        // Not flushed: a flush would wait out the very handshake that did not end.
        sd_bus_close_unref(bus);
        return r;
    }
    *out = bus;
    return 0;
}
