/*
 * Looks a drawable's id up in a small ring and records it when new, both under one lock, so of two
 * racing presents of one id just one gets true.
 */
#include "receiver/present/first_present.h"

#include "platform/display/display.h"

#include <mutex>

namespace {

struct Entry {
    uint64_t id = 0;
    const char *caller = nullptr;
    bool used = false;
};

constexpr unsigned kRing = 32;
std::mutex g_lock;
Entry g_ring[kRing];
unsigned g_next = 0;

} // namespace

bool mw_present_audit_first_present(mw_drawable *drawable, const char *caller, FILE *log) {
    if (!drawable) return false;
    const uint64_t id = mw_drawable_id(drawable);
    // A drawable with id 0 passes without entering the ring.
    if (!id) return true;
    std::lock_guard<std::mutex> lock(g_lock);
    for (const Entry &e : g_ring)
        if (e.used && e.id == id && e.caller) {
            std::fprintf(log ? log : stderr,
                         "[tile] drawable %lu presented again by %s (first by %s): not presented "
                         "twice\n",
                         (unsigned long)id, caller ? caller : "?", e.caller);
            return false;
        }
    // Only the pointer is kept, so caller has to stay valid as long as the entry; string literals
    // do. The 33rd id overwrites the first.
    g_ring[g_next % kRing] = Entry{id, caller ? caller : "?", true};
    g_next++;
    return true;
}

const char *mw_present_first_caller(void *, uint64_t drawable_id) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const Entry &e : g_ring)
        if (e.used && e.id == drawable_id) return e.caller;
    return nullptr;
}
