// What the loopback session tests share: a thread that stands for the receiver's main thread
// (it runs the work the test hands it, then one step of the test's loop, until stopped), a bounded
// wait for a condition, and the port a loopback listener got (0 when it has none).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <utility>

namespace looptest {

inline bool eventually(const std::function<bool()> &cond, int bound_ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline uint16_t local_port(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

class MainPump {
  public:
    MainPump() = default;
    ~MainPump() { stop(); }
    MainPump(const MainPump &) = delete;
    MainPump &operator=(const MainPump &) = delete;

    // `step` runs after each batch of work; `at_stop` once on the pump's thread as it ends.
    void start(std::function<void()> step, std::function<void()> at_stop = {}) {
        step_ = std::move(step);
        at_stop_ = std::move(at_stop);
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // Runs work on the pump's thread and waits for it.
    void run(const std::function<void()> &work) {
        std::unique_lock<std::mutex> hold(lock_);
        bool done = false;
        tasks_.push_back([&] {
            work();
            std::lock_guard<std::mutex> h(lock_);
            done = true;
            cv_.notify_all();
        });
        if (!cv_.wait_for(hold, std::chrono::seconds(10), [&] { return done; }))
            throw std::runtime_error("the pump did not run the work");
    }

  private:
    void loop() {
        while (!stop_) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard<std::mutex> hold(lock_);
                work.swap(tasks_);
            }
            for (auto &w : work)
                w();
            step_();
        }
        if (at_stop_) at_stop_();
    }

    std::function<void()> step_, at_stop_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace looptest
