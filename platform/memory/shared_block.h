// Memory another process may map: a block on an anonymous memory file (memfd), mapped shared
// here. A window hands its descriptor to the X server, which then reads pixels where they lie
// instead of from a copy in a buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct mw_shared_block {
    int fd = -1;             // the memory file, open while the block lives
    uint8_t *data = nullptr; // `size` bytes, zero when made
    size_t size = 0;
    uint64_t serial = 0; // unique in the process for its life, never reused (unlike fd or data)

    mw_shared_block() = default;
    mw_shared_block(const mw_shared_block &) = delete;
    mw_shared_block &operator=(const mw_shared_block &) = delete;
    ~mw_shared_block(); // unmaps and closes
};

// A block of `bytes` (rounded up to whole pages) that unmaps and closes itself when its last
// reference goes; null when the system gives none.
std::shared_ptr<mw_shared_block> mw_shared_block_new(size_t bytes);
