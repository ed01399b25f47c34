// Waits for a condition that another thread or process brings about: looked at every 10 ms
// for up to 10 s (generous, so a loaded machine never fails a test that is right).
#pragma once

#include <chrono>
#include <thread>

namespace mwtest {

template <typename F> bool eventually(F condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace mwtest
