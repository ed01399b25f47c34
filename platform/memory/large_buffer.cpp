#include "platform/memory/large_buffer.h"

#include <cstdlib>
#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// The last large blocks a thread freed, kept for its next large allocation: the photo
// analysis makes the same planes for every photo, and fresh memory costs a fault every page
// again. Two blocks (the two planes); freed when the thread ends.
struct KeptBlocks {
    struct Block {
        void *p = nullptr;
        size_t bytes = 0;
    } block[2];
    ~KeptBlocks() {
        for (Block &b : block)
            std::free(b.p);
    }
};

thread_local KeptBlocks kept;

size_t rounded_size(size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

bool mw_large_alloc_hugepage_hint(size_t bytes) {
#ifdef MADV_HUGEPAGE
    return bytes >= MW_LARGE_BUFFER_HUGE;
#else
    (void)bytes;
    return false;
#endif
}

void *mw_large_alloc(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes < MW_LARGE_BUFFER_HUGE) return std::malloc(bytes);
    if (bytes > SIZE_MAX - kHugePage) return nullptr;
    const size_t rounded = rounded_size(bytes);
    // A kept block that fits without wasting more than half of it.
    for (KeptBlocks::Block &b : kept.block) {
        if (b.p && b.bytes >= rounded && b.bytes / 2 <= rounded) {
            void *p = b.p;
            b = {};
            return p;
        }
    }
    void *p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    // Only a hint: without transparent huge pages the block works as plain pages.
    if (p) (void)madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

void mw_large_free(void *p, size_t bytes) {
    if (!p) return;
    if (bytes < MW_LARGE_BUFFER_HUGE) {
        std::free(p);
        return;
    }
    // Keep it in place of an empty or smaller kept block.
    KeptBlocks::Block *slot = &kept.block[0];
    for (KeptBlocks::Block &b : kept.block)
        if (!b.p || b.bytes < slot->bytes) slot = &b;
    if (slot->p && slot->bytes >= bytes) {
        std::free(p);
        return;
    }
    std::free(slot->p);
    *slot = {p, rounded_size(bytes)};
}

size_t mw_large_kept_bytes() {
    size_t n = 0;
    for (const KeptBlocks::Block &b : kept.block)
        n += b.p ? b.bytes : 0;
    return n;
}
