// An object that lives until the process ends and is never destroyed: for process-wide locks and
// condition variables that threads may still use while exit() runs the static destructors (a
// condition variable destroyed under a waiting thread waits for it for ever).
#pragma once

#include <new>
#include <utility>

namespace mw {

template <class T> class NeverDestroyed {
  public:
    template <class... Args> explicit NeverDestroyed(Args &&...args) {
        ::new (static_cast<void *>(bytes_)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed &) = delete;
    NeverDestroyed &operator=(const NeverDestroyed &) = delete;

    T &get() { return *std::launder(reinterpret_cast<T *>(bytes_)); }
    T *operator->() { return &get(); }

  private:
    alignas(T) unsigned char bytes_[sizeof(T)];
};

} // namespace mw
