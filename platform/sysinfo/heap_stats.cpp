/*
 * Sends heap questions to a table of functions that is held with its context in one locked record.
 * Each public call copies the pair under the lock and calls the function after releasing it, so a
 * backend may itself call back into this layer. A null function in the table answers like one that
 * cannot tell: -1, or a null name.
 */
#include "platform/sysinfo/heap_stats.h"

#include <malloc.h>
#include <mutex>

// Present only when a sanitizer's allocator stands in for malloc; glibc's totals then describe
// an arena nobody allocates from.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));

namespace {

long real_list_classes(void *, uintptr_t *, size_t) {
    return 0; // no class runtime here
}

const char *real_class_name(void *, uintptr_t) {
    return nullptr;
}

int real_walk(void *, mw_heap_visit, void *) {
    return -1; // glibc lists no live blocks to a program
}

int real_bytes_in_use(void *, uint64_t *bytes) {
    // A weak symbol has a null address when no sanitizer is linked in.
    if (__sanitizer_get_current_allocated_bytes) {
        *bytes = __sanitizer_get_current_allocated_bytes();
        return 0;
    }
    // Blocks that malloc maps separately are counted in hblkhd and not in uordblks, so both are
    // added.
    struct mallinfo2 mi = mallinfo2();
    *bytes = static_cast<uint64_t>(mi.uordblks) + static_cast<uint64_t>(mi.hblkhd);
    return 0;
}

const mw_heap_ops kReal = {real_list_classes, real_class_name, real_walk, real_bytes_in_use};

struct Backend {
    std::mutex lock;
    const mw_heap_ops *ops = &kReal;
    void *ctx = nullptr;
};

Backend &backend() {
    static Backend b;
    return b;
}

std::pair<const mw_heap_ops *, void *> current() {
    Backend &b = backend();
    std::lock_guard<std::mutex> g(b.lock);
    return {b.ops, b.ctx};
}

} // namespace

void mw_heap_use(const mw_heap_ops *ops, void *ctx) {
    Backend &b = backend();
    std::lock_guard<std::mutex> g(b.lock);
    // Kept by pointer, so the table must outlive its use, including calls already under way.
    b.ops = ops ? ops : &kReal;
    b.ctx = ops ? ctx : nullptr;
}

long mw_heap_list_classes(uintptr_t *addrs, size_t cap) {
    auto [ops, ctx] = current();
    return ops->list_classes ? ops->list_classes(ctx, addrs, cap) : -1;
}

const char *mw_heap_class_name(uintptr_t cls) {
    auto [ops, ctx] = current();
    return ops->class_name ? ops->class_name(ctx, cls) : nullptr;
}

int mw_heap_walk(mw_heap_visit visit, void *user) {
    if (!visit) return -1;
    auto [ops, ctx] = current();
    return ops->walk ? ops->walk(ctx, visit, user) : -1;
}

int mw_heap_bytes_in_use(uint64_t *bytes) {
    if (!bytes) return -1;
    auto [ops, ctx] = current();
    return ops->bytes_in_use ? ops->bytes_in_use(ctx, bytes) : -1;
}
