// Records the Active notices a watch delivers, from whichever thread delivers them.
#pragma once

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace logindtest {

struct ActiveSeen {
    std::mutex lock;
    std::vector<bool> values;
    static void fn(void *ctx, bool active) {
        auto *self = static_cast<ActiveSeen *>(ctx);
        std::lock_guard<std::mutex> hold(self->lock);
        self->values.push_back(active);
    }
    // What came since the last call.
    std::vector<bool> taken() {
        std::lock_guard<std::mutex> hold(lock);
        return std::exchange(values, {});
    }
    bool has(bool value) {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(values.begin(), values.end(), value) != values.end();
    }
};

} // namespace logindtest
