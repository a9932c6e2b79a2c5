#pragma once
// A fixed set of threads that run one function over the numbers 0..count-1, each once, and
// let the caller take the results in order as they become ready. A second, smaller set of
// threads may finish each number after the first: reading and writing then run on as many
// threads as each of them rewards, and neither waits for the other.
//
// The threads share no lock on their way: each number has a state of its own, which a thread
// that waits for it sleeps on (a futex), and a thread that changes it wakes only when somebody
// sleeps there. Dozens of reading threads and a few writing ones then never queue for one
// another, as they did at one mutex.
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace cli {

class WorkPool {
public:
    // Starts `threads` threads (0: one a processor; never more than count) that call work(i)
    // for every i below count, lowest first. With `finishers` above 0 and a finish function,
    // that many more threads call finish(i) for every i, lowest first, each once work(i) has
    // returned; the work then runs at most some 64 numbers ahead of the finishing. Neither
    // function may throw.
    //
    // With `first` between 1 and `threads`, the work starts on that many threads. Once every
    // working thread has done some work, it gains one more thread, up to `threads`, each time a
    // finisher finds its next number not worked yet while nothing beyond the numbers being
    // worked is done (a number merely slower than those after it is no reason), and doubles
    // each time one in four of the latest calls of work read from the disk (getrusage's
    // ru_inblock grew during the call): work that keeps up with its finishing (files in the
    // cache) stays on a few threads, and work that waits for a disk soon has as many as it may.
    // Waiting for a lock or for the processor is no reason either: counting those made threads
    // that contended for the process's memory map and file table start more threads.
    WorkPool(int threads, int count, std::function<void(int)> work, int finishers = 0, std::function<void(int)> finish = {},
             int first = 0)
        : work_(std::move(work)),
          finish_(std::move(finish)),
          count_(std::max(count, 0)),
          state_(std::make_unique<std::atomic<int>[]>(static_cast<size_t>(std::max(count, 1)))) {
        int n = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
        n = std::clamp(n, 1, std::max(count, 1));
        const int f = finish_ ? std::clamp(finishers, 0, std::max(count, 1)) : 0;
        if (f == 0) finish_ = nullptr;
        most_ = n;
        const int start = finish_ && first > 0 ? std::min(first, n) : n;
        std::lock_guard<std::mutex> lock(threads_mutex_);
        for (int t = 0; t < start && count_ > 0; ++t) start_worker();
        for (int t = 0; t < f && count_ > 0; ++t) threads_.emplace_back([this] { finish_run(); });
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
                std::lock_guard<std::mutex> lock(threads_mutex_);
                if (joined == threads_.size()) break;
                t = std::move(threads_[joined]);
            }
            t.join();
        }
    }

    // Blocks until work(i), and finish(i) when there is one, have returned.
    void wait_for(int i) { wait_until(state_[static_cast<size_t>(i)], kDone, false); }
    // Starts no further calls.
    void stop() {
        stopped_ = true;
        wake(finishing_at_);
    }

    // The threads that have called work so far.
    int working_threads() {
        std::lock_guard<std::mutex> lock(threads_mutex_);
        return started_;
    }

private:
    // A number's state: not worked, worked (waiting for its finishing), done; kSleeper is set
    // while somebody sleeps on it.
    static constexpr int kWorked = 1, kDone = 2, kSleeper = 4;
    // Work runs at most this far ahead of its finishing: it would only hold its results longer.
    static constexpr int kAhead = 64;
    // The finishers wake the work waiting for room once for this many numbers, not for each.
    static constexpr int kRoomEvery = 16;
    static constexpr int kWindow = 64;  // calls of work among which the waits are counted
    // How often a sleeper that may be stopped looks again.
    static constexpr struct timespec kTick {0, 20'000'000};

    static long futex(std::atomic<int>& word, int op, int value, const struct timespec* timeout = nullptr) {
        static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
        return ::syscall(SYS_futex, reinterpret_cast<int*>(&word), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
    }
    static void wake(std::atomic<int>& word) { futex(word, FUTEX_WAKE, INT_MAX); }

    // Sets the state `s` to at least `to` (kWorked or kDone) and wakes whoever sleeps on it.
    static void reach(std::atomic<int>& s, int to) {
        if (s.exchange(to) & kSleeper) wake(s);
    }
    // Sleeps until the state `s` has reached `at_least`; with `stoppable`, also returns when the
    // pool stops (false then). A sleeper looks again now and then, so that a stop is never missed.
    bool wait_until(std::atomic<int>& s, int at_least, bool stoppable) {
        for (;;) {
            int v = s.load();
            if ((v & ~kSleeper) >= at_least) return true;
            if (stoppable && stopped_) return false;
            if (!(v & kSleeper) && !s.compare_exchange_weak(v, v | kSleeper)) continue;
            futex(s, FUTEX_WAIT, v | kSleeper, stoppable ? &kTick : nullptr);
        }
    }

    // How often the calling thread has read from a disk so far.
    static long disk_reads_so_far() {
        struct rusage use {};
        return ::getrusage(RUSAGE_THREAD, &use) == 0 ? use.ru_inblock : 0;
    }

    // Called with threads_mutex_ held. A thread that cannot be started while the work runs is
    // done without: the work goes on on those it has.
    void start_worker() {
        ++started_;
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            --started_;
            most_ = started_;
            if (started_ == 0) throw;
        }
    }
    // Whether another thread for the work would find work to do. Called with threads_mutex_ held.
    bool may_start_more() const {
        return !stopped_ && started_ < most_ && worked_.load() >= started_ && next_.load() < count_;
    }

    void run() {
        for (bool first_call = true;; first_call = false) {
            // The room is waited for before a number is taken, so that no number waits for its
            // work while its thread sleeps.
            if (finish_ && !wait_for_room()) break;
            const int i = next_.fetch_add(1);
            if (i >= count_ || stopped_) break;
            const long before = disk_reads_so_far();
            work_(i);
            // A thread's first call may read what starting threads needs from the disk.
            const bool waited = !first_call && disk_reads_so_far() > before;
            ++worked_;
            const int calls = ++calls_;
            if (waited || calls >= kWindow) {
                // Among the latest calls, one in four or more read from the disk, and as many
                // as half the threads: the threads double. Work from memory keeps its threads.
                std::lock_guard<std::mutex> lock(threads_mutex_);
                if (waited) ++waits_;
                const bool doubles = waited && waits_ * 4 >= calls && waits_ * 2 >= started_ && may_start_more();
                if (doubles)
                    for (int more = std::min(started_.load(), most_ - started_); more > 0; --more) start_worker();
                if (doubles || calls_ >= kWindow) {
                    calls_ = 0;
                    waits_ = 0;
                }
            }
            reach(state_[static_cast<size_t>(i)], finish_ ? kWorked : kDone);
        }
    }

    // Waits until the next number to work is no more than kAhead past the finishing (a few
    // threads that look at once may take a few more); false when the pool stops first.
    bool wait_for_room() {
        for (;;) {
            const int at = finishing_at_.load();
            const int next = next_.load();
            if (next < at + kAhead || next >= count_) return true;
            if (stopped_) return false;
            ++room_sleepers_;
            if (finishing_at_.load() == at && !stopped_) futex(finishing_at_, FUTEX_WAIT, at, &kTick);
            --room_sleepers_;
        }
    }

    void finish_run() {
        for (;;) {
            const int i = finishing_at_.fetch_add(1);
            if (i >= count_) break;
            // Another number may be worked now: wake the work that waits for room, once in a while.
            if ((i + 1) % kRoomEvery == 0 && room_sleepers_.load() > 0) wake(finishing_at_);
            std::atomic<int>& s = state_[static_cast<size_t>(i)];
            if ((s.load() & ~kSleeper) < kWorked && next_.load() - i <= started_) {
                // Nothing to finish, and the work has nothing done beyond what its threads are
                // at: the work is what holds the run up. (A number merely slower than those
                // after it is no reason.)
                std::lock_guard<std::mutex> lock(threads_mutex_);
                if (may_start_more()) start_worker();
            }
            if (!wait_until(s, kWorked, true) || stopped_) break;
            finish_(i);
            reach(s, kDone);
        }
        // The last numbers are taken: nothing more will make room for the work.
        wake(finishing_at_);
    }

    std::function<void(int)> work_;
    std::function<void(int)> finish_;
    const int count_;
    std::unique_ptr<std::atomic<int>[]> state_;  // one a number
    std::atomic<int> next_{0};                   // the next number to work
    std::atomic<int> finishing_at_{0};           // the next number to finish
    std::atomic<int> room_sleepers_{0};          // threads of the work waiting for room
    std::atomic<bool> stopped_{false};
    std::atomic<int> worked_{0};  // calls of work that have returned
    std::atomic<int> calls_{0};   // calls of work among the latest
    std::mutex threads_mutex_;    // over starting threads, and what decides it
    std::atomic<int> started_{0};  // threads started to call work (changed with threads_mutex_ held)
    int most_ = 0;                // and the most there may be
    int waits_ = 0;               // calls among the latest that read from the disk
    std::vector<std::thread> threads_;
};

}  // namespace cli
