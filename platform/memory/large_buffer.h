// Buffers of many megabytes that are written in full right after they are made (a photo's
// planes). Touching fresh memory costs a page fault every 4 KiB; blocks of at least
// MW_LARGE_BUFFER_HUGE bytes are aligned to 2 MiB and offered to the kernel for huge pages,
// which brings that down to one fault every 2 MiB.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

inline constexpr size_t MW_LARGE_BUFFER_HUGE = size_t(4) << 20;
// The most a thread keeps for reuse: pool threads never end, so whatever they keep stays
// taken for the life of the process.
inline constexpr size_t MW_LARGE_BUFFER_KEEP_MAX = size_t(128) << 20;

// Memory for `bytes` (aligned for any value), or nullptr when there is none. A thread keeps
// up to two large blocks it freed (a larger one before a smaller, MW_LARGE_BUFFER_KEEP_MAX
// bytes together at most) and hands them out again to its next large allocations that fit, so a
// plane made again for every photo is touched warm.
void *mw_large_alloc(size_t bytes);
// `bytes` as given to mw_large_alloc.
void mw_large_free(void *p, size_t bytes);
// Bytes this thread keeps for reuse.
size_t mw_large_kept_bytes();
// Whether the kernel was asked for huge pages for a block of this size (false where it
// cannot be asked).
bool mw_large_alloc_hugepage_hint(size_t bytes);

// Zeroed memory for `bytes` that is not written here: blocks of MW_LARGE_BUFFER_HUGE and more
// are fresh pages from the kernel, aligned to 2 MiB and offered for huge pages, so they read
// zero and each page is cleared once, by the kernel, when it is first touched (a 5K frame's
// textures written in full by the tile workers are not cleared a second time first). Smaller
// blocks (and every block in an address-sanitized build, so its bounds stay checked) come from
// calloc. nullptr when there is no memory.
void *mw_large_alloc_zeroed(size_t bytes);
// `bytes` as given to mw_large_alloc_zeroed.
void mw_large_free_zeroed(void *p, size_t bytes);
// The fresh-pages way of mw_large_alloc_zeroed for any size, in every build (the sanitized ones
// take calloc instead, so their tests reach it here): 2 MiB aligned, nullptr when there is no
// memory. Undone only by mw_large_unmap_zeroed with the same `bytes`.
void *mw_large_map_zeroed(size_t bytes);
void mw_large_unmap_zeroed(void *p, size_t bytes);

namespace mw {

// A block from mw_large_alloc_zeroed that frees itself.
class ZeroedBlock {
  public:
    ZeroedBlock() = default;
    explicit ZeroedBlock(size_t bytes) : p_(static_cast<uint8_t *>(mw_large_alloc_zeroed(bytes))) {
        if (!p_) throw std::bad_alloc();
        n_ = bytes;
    }
    // Without a throw: data() is nullptr and size() 0 when there is no memory.
    ZeroedBlock(size_t bytes, const std::nothrow_t &) noexcept
        : p_(static_cast<uint8_t *>(mw_large_alloc_zeroed(bytes))), n_(p_ ? bytes : 0) {}
    ZeroedBlock(const ZeroedBlock &) = delete;
    ZeroedBlock &operator=(const ZeroedBlock &) = delete;
    ZeroedBlock(ZeroedBlock &&o) noexcept
        : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
    ZeroedBlock &operator=(ZeroedBlock &&o) noexcept {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
        return *this;
    }
    ~ZeroedBlock() { mw_large_free_zeroed(p_, n_); }
    uint8_t *data() const { return p_; }
    size_t size() const { return n_; }

  private:
    uint8_t *p_ = nullptr;
    size_t n_ = 0;
};

// A std::vector allocator over mw_large_alloc whose resize() leaves new values uninitialised:
// only for planes every element of which is written before it is read, so each page is
// touched once instead of zeroed first.
template <class T> struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() = default;
    template <class U> LargeBufferAllocator(const LargeBufferAllocator<U> &) noexcept {}

    T *allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        void *p = mw_large_alloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n) noexcept { mw_large_free(p, n * sizeof(T)); }

    template <class U, class... A> void construct(U *p, A &&...args) {
        if constexpr (sizeof...(A) == 0)
            ::new (static_cast<void *>(p)) U;
        else
            ::new (static_cast<void *>(p)) U(std::forward<A>(args)...);
    }

    template <class U> bool operator==(const LargeBufferAllocator<U> &) const noexcept {
        return true;
    }
};

// A std::vector on that allocator that also takes and compares plain vectors' contents.
template <class T> struct LargeVector : std::vector<T, LargeBufferAllocator<T>> {
    using Base = std::vector<T, LargeBufferAllocator<T>>;
    using Base::Base;
    LargeVector() = default;
    LargeVector &operator=(const std::vector<T> &v) {
        this->assign(v.begin(), v.end());
        return *this;
    }
    friend bool operator==(const LargeVector &a, const std::vector<T> &b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
};

} // namespace mw
