// The GPU layer's workers: a fixed pool that runs one indexed job at a time, with the calling
// thread taking part.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mw_gpu_detail {

class ThreadPool {
  public:
    explicit ThreadPool(uint32_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    uint32_t threads() const { return uint32_t(workers_.size()) + 1; }
    // Calls work(i) for every i below count, spread over the pool; returns when all are done.
    void run(size_t count, const std::function<void(size_t)> &work);

  private:
    void worker();
    void take_part(const std::function<void(size_t)> *work, size_t count);

    std::vector<std::thread> workers_;
    std::mutex job_mutex_; // one job at a time (two queues may dispatch together)
    std::mutex m_;
    std::condition_variable wake_, done_;
    const std::function<void(size_t)> *work_ = nullptr;
    std::atomic<size_t> next_{0};
    size_t count_ = 0;
    uint64_t generation_ = 0;
    uint32_t busy_ = 0;
    bool stop_ = false;
};

} // namespace mw_gpu_detail
