#pragma once
// A fixed set of threads that run one function over the numbers 0..count-1, each once, and
// let the caller take the results in order as they become ready. A second, smaller set of
// threads may finish each number after the first: reading and writing then run on as many
// threads as each of them rewards, and neither waits for the other.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace cli {

class WorkPool {
public:
    // Starts `threads` threads (0: one a processor; never more than count) that call work(i)
    // for every i below count, lowest first. With `finishers` above 0 and a finish function,
    // that many more threads call finish(i) for every i whose work(i) has returned, in the
    // order the work ended. Neither function may throw.
    //
    // With `first` between 1 and `threads`, the work starts on that many threads. Once every
    // working thread has done some work, it gains one more thread, up to `threads`, each time a
    // finisher finds nothing to finish, and doubles each time one in four of the latest calls
    // of work had to wait (its thread gave up its processor during the call): work that keeps up with its finishing (files in the cache) stays on a few
    // threads, and work that waits (for a disk) soon has as many as it may.
    WorkPool(int threads, int count, std::function<void(int)> work, int finishers = 0, std::function<void(int)> finish = {},
             int first = 0)
        : work_(std::move(work)), finish_(std::move(finish)), count_(count), done_(static_cast<size_t>(std::max(count, 0)), false) {
        int n = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
        n = std::clamp(n, 1, std::max(count, 1));
        const int f = finish_ ? std::clamp(finishers, 0, std::max(count, 1)) : 0;
        if (f == 0) finish_ = nullptr;
        most_ = n;
        const int start = finish_ && first > 0 ? std::min(first, n) : n;
        std::lock_guard<std::mutex> lock(mutex_);
        for (int t = 0; t < start && count > 0; ++t) start_worker();
        for (int t = 0; t < f && count > 0; ++t) threads_.emplace_back([this] { finish_run(); });
    }
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    // Lets the running calls finish, starts no more, and waits for the threads.
    ~WorkPool() {
        stop();
        // A finisher may have started a thread until stop; none starts after it.
        for (size_t joined = 0;; ++joined) {
            std::thread t;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (joined == threads_.size()) break;
                t = std::move(threads_[joined]);
            }
            t.join();
        }
    }

    // Blocks until work(i), and finish(i) when there is one, have returned.
    void wait_for(int i) {
        std::unique_lock<std::mutex> lock(mutex_);
        awaited_ = i;
        ready_.wait(lock, [&] { return done_[static_cast<size_t>(i)]; });
        awaited_ = -1;
    }
    // Starts no further calls.
    void stop() {
        stopped_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.notify_all();
        room_.notify_all();
    }

    // The threads that have called work so far.
    int working_threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }

private:
    // How often the calling thread has waited so far (for a disk, a lock, a sleep), not
    // counting the times it was merely preempted.
    static long blocked_so_far() {
        struct rusage use {};
        return ::getrusage(RUSAGE_THREAD, &use) == 0 ? use.ru_nvcsw : 0;
    }

    // Called with mutex_ held. A thread that cannot be started while the work runs is done
    // without: the work goes on on those it has.
    void start_worker() {
        ++started_;
        ++running_;
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            --started_;
            --running_;
            most_ = started_;
            if (started_ == 0) throw;
        }
    }

    // Each number costs a thread one hold of the lock: its result is handed on, and the room
    // for the next one waited for, together.
    void run() {
        if (finish_) {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [&] { return queue_.size() < kAhead || stopped_; });
        }
        for (bool first_call = true;; first_call = false) {
            const int i = next_.fetch_add(1);
            if (i >= count_ || stopped_) break;
            const long before = blocked_so_far();
            work_(i);
            // A thread's first call may wait for what starting threads holds (the memory map).
            const bool waited = !first_call && blocked_so_far() > before;
            std::unique_lock<std::mutex> lock(mutex_);
            ++worked_;
            // Among the latest calls, one in four or more had to wait for something (a disk),
            // and as many as half the threads: the threads double. Work from memory waits
            // rarely (for a lock, at most), and keeps its threads.
            ++calls_;
            if (waited) ++waits_;
            if (waits_ * 4 >= calls_ && waits_ * 2 >= started_ && !stopped_ && started_ < most_ && worked_ >= started_ &&
                next_.load() < count_) {
                for (int more = std::min(started_, most_ - started_); more > 0; --more) start_worker();
                calls_ = waits_ = 0;
            } else if (calls_ >= kWindow) {
                calls_ = waits_ = 0;
            }
            if (finish_) {
                queue_.push_back(i);
                queued_.notify_one();
                // Work that runs far ahead of its finishing only holds its results longer.
                room_.wait(lock, [&] { return queue_.size() < kAhead || stopped_; });
            } else {
                done_[static_cast<size_t>(i)] = true;
                if (i == awaited_) ready_.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0) queued_.notify_all();  // the finishers end once the queue is empty
    }

    // As for the work, one hold of the lock a number: the last one finished is marked done and
    // the next one taken together.
    void finish_run() {
        int finished = -1;
        for (;;) {
            int i;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (finished >= 0) {
                    done_[static_cast<size_t>(finished)] = true;
                    if (finished == awaited_) ready_.notify_all();
                }
                // Nothing to finish while work remains: the work is what holds the run up.
                if (queue_.empty() && running_ > 0 && !stopped_ && started_ < most_ && worked_ >= started_ &&
                    next_.load() < count_)
                    start_worker();
                queued_.wait(lock, [&] { return !queue_.empty() || running_ == 0 || stopped_; });
                if (queue_.empty() || stopped_) return;
                i = queue_.front();
                queue_.pop_front();
                // The work waits until half the results held have gone, and then all of it goes on:
                // a wake-up for many results, not one for each.
                if (queue_.size() == kAhead / 2) room_.notify_all();
            }
            finish_(i);
            finished = i;
        }
    }

    std::function<void(int)> work_;
    std::function<void(int)> finish_;
    const int count_;
    std::atomic<int> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable queued_;
    std::condition_variable room_;
    static constexpr size_t kAhead = 64;
    static constexpr int kWindow = 64;  // results waiting for their finishing, at most
    std::deque<int> queue_;  // work done, finish not yet started
    int running_ = 0;        // threads still calling work
    int started_ = 0;        // threads started to call work
    int most_ = 0;           // and the most there may be
    int worked_ = 0;         // calls of work that have returned
    int calls_ = 0;          // calls of work among the latest (since the threads last doubled, at most kWindow)
    int waits_ = 0;          // and those that waited
    int awaited_ = -1;       // the number wait_for waits for; only its end wakes the caller
    std::vector<bool> done_;
    std::vector<std::thread> threads_;
};

}  // namespace cli
