#include "platform/memory/large_buffer.h"

#include <cstdlib>
#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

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
    if (!mw_large_alloc_hugepage_hint(bytes)) return std::malloc(bytes);
    if (bytes > SIZE_MAX - kHugePage) return nullptr;
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    // Only a hint: without transparent huge pages the block works as plain pages.
    if (p) (void)madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

void mw_large_free(void *p) {
    std::free(p);
}
