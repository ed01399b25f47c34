#include "platform/memory/large_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Set once this thread's kept blocks are gone. Trivially destructible, so it stays readable
// through the rest of the thread's exit: thread_local objects are destroyed before statics,
// and a destructor that runs later (a static or an older thread_local holding a plane) still
// frees a block.
thread_local bool kept_gone = false;

// Large blocks a thread freed, kept for its next large allocation: the photo
// analysis makes the same planes for every photo, and fresh memory costs a fault every page
// again. Two blocks (the two planes), a larger one before a smaller, MW_LARGE_BUFFER_KEEP_MAX
// bytes together at most, since pool threads live as long as the process; freed when the
// thread ends.
struct KeptBlocks {
    struct Block {
        void *p = nullptr;
        size_t bytes = 0;
    } block[2];
    ~KeptBlocks() {
        kept_gone = true;
        for (Block &b : block) {
            std::free(b.p);
            b = {};
        }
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
    if (!kept_gone) {
        for (KeptBlocks::Block &b : kept.block) {
            if (b.p && b.bytes >= rounded && b.bytes / 2 <= rounded) {
                void *p = b.p;
                b = {};
                return p;
            }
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
    const size_t rounded = rounded_size(bytes);
    if (bytes < MW_LARGE_BUFFER_HUGE || rounded > MW_LARGE_BUFFER_KEEP_MAX || kept_gone) {
        std::free(p);
        return;
    }
    // Keep it in place of an empty or smaller kept block, while both fit under the cap.
    KeptBlocks::Block *slot = &kept.block[0];
    for (KeptBlocks::Block &b : kept.block)
        if (!b.p || b.bytes < slot->bytes) slot = &b;
    if ((slot->p && slot->bytes >= rounded) ||
        mw_large_kept_bytes() - slot->bytes + rounded > MW_LARGE_BUFFER_KEEP_MAX) {
        std::free(p);
        return;
    }
    std::free(slot->p);
    *slot = {p, rounded};
}

size_t mw_large_kept_bytes() {
    if (kept_gone) return 0;
    size_t n = 0;
    for (const KeptBlocks::Block &b : kept.block)
        n += b.p ? b.bytes : 0;
    return n;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapZeroed = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapZeroed = false;
#else
constexpr bool kMapZeroed = true;
#endif
#else
constexpr bool kMapZeroed = true;
#endif

bool mapped(size_t bytes) {
    return kMapZeroed && bytes >= MW_LARGE_BUFFER_HUGE;
}

} // namespace

void *mw_large_map_zeroed(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const size_t rounded = rounded_size(bytes);
    // One huge page more than asked, so a 2 MiB boundary lies inside; the ends around it go back.
    const size_t span = rounded + kHugePage;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m);
    const uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
    if (start > base) munmap(m, start - base);
    const size_t tail = base + span - (start + rounded);
    if (tail) munmap(reinterpret_cast<void *>(start + rounded), tail);
    void *p = reinterpret_cast<void *>(start);
#ifdef MADV_HUGEPAGE
    (void)madvise(p, rounded, MADV_HUGEPAGE); // only a hint, as for mw_large_alloc
#endif
    return p;
}

void mw_large_unmap_zeroed(void *p, size_t bytes) {
    if (!p) return;
    munmap(p, rounded_size(bytes == 0 ? 1 : bytes));
}

void *mw_large_alloc_zeroed(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr; // no such block, in any build
    return mapped(bytes) ? mw_large_map_zeroed(bytes) : std::calloc(1, bytes);
}

void mw_large_free_zeroed(void *p, size_t bytes) {
    if (!p) return;
    if (bytes == 0) bytes = 1;
    if (!mapped(bytes)) {
        std::free(p);
        return;
    }
    mw_large_unmap_zeroed(p, bytes);
}
