/*
 * Builds a block step by step, storing each resource in it as soon as it exists, so that on an
 * early return the destructor releases just what was obtained.
 */
#include "platform/memory/shared_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<uint64_t> g_next_serial{0};

} // namespace

mw_shared_block::~mw_shared_block() {
    if (data) munmap(data, size);
    if (fd >= 0) close(fd);
}

std::shared_ptr<mw_shared_block> mw_shared_block_new(size_t bytes) {
    const long page_size = sysconf(_SC_PAGESIZE);
    const size_t page = page_size > 0 ? size_t(page_size) : 4096;
    if (bytes == 0 || bytes > (size_t(1) << 40)) return nullptr;
    // With 4096-byte pages, 5000 bytes become 8192; the limit checked above keeps this sum from
    // wrapping.
    const size_t size = (bytes + page - 1) / page * page;
    auto b = std::make_shared<mw_shared_block>();
    b->fd = memfd_create("mw-shared-block", MFD_CLOEXEC);
    if (b->fd < 0 || ftruncate(b->fd, off_t(size)) != 0) return nullptr;
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, b->fd, 0);
    if (p == MAP_FAILED) return nullptr;
    b->data = static_cast<uint8_t *>(p);
    b->size = size;
    b->serial = g_next_serial.fetch_add(1) + 1;
    return b;
}
