#pragma once
// A fixed set of threads that run one function over the numbers 0..count-1, each once, and
// let the caller take the results in order as they become ready.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

class WorkPool {
public:
    // Starts `threads` threads (0: one a processor; never more than count) that call work(i)
    // for every i below count, lowest first. work must not throw.
    WorkPool(int threads, int count, std::function<void(int)> work)
        : work_(std::move(work)), count_(count), done_(static_cast<size_t>(std::max(count, 0)), false) {
        int n = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
        n = std::clamp(n, 1, std::max(count, 1));
        for (int t = 0; t < n && count > 0; ++t) threads_.emplace_back([this] { run(); });
    }
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    // Lets the running calls finish, starts no more, and waits for the threads.
    ~WorkPool() {
        stop();
        for (auto& t : threads_) t.join();
    }

    // Blocks until work(i) has returned.
    void wait_for(int i) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return done_[static_cast<size_t>(i)]; });
    }
    // Starts no further calls.
    void stop() { stopped_ = true; }

private:
    void run() {
        for (;;) {
            const int i = next_.fetch_add(1);
            if (i >= count_ || stopped_) return;
            work_(i);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_[static_cast<size_t>(i)] = true;
            }
            ready_.notify_all();
        }
    }

    std::function<void(int)> work_;
    const int count_;
    std::atomic<int> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<bool> done_;
    std::vector<std::thread> threads_;
};

}  // namespace cli
