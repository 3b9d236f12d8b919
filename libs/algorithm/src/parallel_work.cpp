#include "parallel_work.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "tyx/foundation/platform.h"

namespace tyx::algorithm {

namespace {

// Threads kept for the process's life: starting one for each piece of work costs about as much
// as the pieces themselves (its stack and its allocator's memory are given back and taken anew).
// One caller at a time has them; another, or one of them asking again, runs its body alone.
class Helpers {
public:
    static Helpers& shared() {
        static Helpers helpers;
        return helpers;
    }

    ~Helpers() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    void run(std::size_t threads, const std::function<void()>& body) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (busy_ || threads < 2) {
            lock.unlock();
            body();
            return;
        }
        busy_ = true;
        while (threads_.size() + 1 < threads) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::exception&) {
                break;  // none to be had (or no memory for one): those there are share the work
            }
        }
        job_ = &body;
        wanted_ = std::min(threads - 1, threads_.size());
        failure_ = nullptr;
        lock.unlock();
        wake_.notify_all();
        std::exception_ptr own;
        try {
            body();
        } catch (...) {
            own = std::current_exception();
        }
        lock.lock();
        wanted_ = 0;  // a helper that has not taken the body yet is not needed
        done_.wait(lock, [this] { return active_ == 0; });
        job_ = nullptr;
        busy_ = false;
        const std::exception_ptr failure = own ? own : failure_;
        lock.unlock();
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

private:
    Helpers() = default;

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || wanted_ > 0; });
            if (stop_) {
                return;
            }
            --wanted_;
            ++active_;
            const std::function<void()>* job = job_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                (*job)();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure && !failure_) {
                failure_ = failure;
            }
            if (--active_ == 0) {
                done_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const std::function<void()>* job_ = nullptr;
    std::size_t wanted_ = 0;  // helpers still to take the body
    std::size_t active_ = 0;  // helpers running it
    bool busy_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
};

std::atomic<std::size_t> g_most_threads{kMostThreads};

}  // namespace

std::size_t threads_for(std::size_t pieces) {
    static const std::size_t cores = foundation::usable_cores();
    return std::max<std::size_t>(std::min({pieces, cores, g_most_threads.load()}), 1);
}

MostThreads::MostThreads(std::size_t most) : before_(g_most_threads.exchange(std::max<std::size_t>(most, 1))) {}

MostThreads::~MostThreads() { g_most_threads = before_; }

void run_on_threads(std::size_t threads, const std::function<void()>& body) { Helpers::shared().run(threads, body); }

}  // namespace tyx::algorithm
