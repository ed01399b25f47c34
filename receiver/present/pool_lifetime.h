// The pool's lifetime guard: counts the users of the frame-store pool, so that the pool is
// torn down or changed only after every admitted user has left. Every helper takes null (no
// pool kind): enter answers true, leave and close do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

struct mw_group;

struct mw_pool_lifetime {
    std::mutex lock;
    mw_group *active = nullptr;
    bool closed = false;
};

using mw_pool_lifetime_ptr = std::unique_ptr<mw_pool_lifetime, void (*)(mw_pool_lifetime *)>;
mw_pool_lifetime_ptr mw_pool_lifetime_new();
bool mw_pool_lifetime_enter(mw_pool_lifetime *lifetime);
void mw_pool_lifetime_leave(mw_pool_lifetime *lifetime);
// Refuses new users, then waits at most timeout_ns for the admitted ones: 0, or -1 on timeout.
int mw_pool_lifetime_close(mw_pool_lifetime *lifetime, int64_t timeout_ns);
