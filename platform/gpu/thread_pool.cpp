#include "platform/gpu/thread_pool.h"

#include <algorithm>

namespace mw_gpu_detail {

ThreadPool::ThreadPool(uint32_t threads) {
    if (threads == 0) threads = 1;
    for (uint32_t i = 1; i < threads; ++i)
        workers_.emplace_back([this] { worker(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto &t : workers_)
        t.join();
}

void ThreadPool::take_part(const std::function<void(size_t)> *work, size_t count) {
    // Indices are handed out in chunks: one shared counter touched per index would cost more
    // than a small threadgroup's work once many cores take part.
    const size_t chunk = std::max<size_t>(1, count / (size_t(threads()) * 16));
    for (;;) {
        const size_t begin = next_.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= count) return;
        const size_t end = std::min(count, begin + chunk);
        for (size_t i = begin; i < end; ++i)
            (*work)(i);
    }
}

void ThreadPool::worker() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        const auto *work = work_;
        const size_t count = count_;
        if (!work) continue; // woke after the job ended
        ++busy_;
        lock.unlock();
        take_part(work, count);
        lock.lock();
        if (--busy_ == 0) done_.notify_all();
    }
}

void ThreadPool::run(size_t count, const std::function<void(size_t)> &work) {
    if (count == 0) return;
    std::lock_guard<std::mutex> job(job_mutex_);
    if (workers_.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        work_ = &work;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        ++generation_;
    }
    wake_.notify_all();
    take_part(&work, count);
    // Every index was handed out; wait for the workers still inside the job. A worker that
    // wakes late finds no index left and leaves at once.
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [&] { return busy_ == 0; });
    work_ = nullptr;
    count_ = 0;
}

} // namespace mw_gpu_detail
