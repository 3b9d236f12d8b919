#pragma once

// One background task that paces itself by waiting on the worker rather than sleeping, so that
// stop() ends it at once. Used by the fake device's streams and the device simulator.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tyx::testing {

class PacedWorker {
public:
    PacedWorker() = default;
    ~PacedWorker() { stop(); }
    PacedWorker(const PacedWorker&) = delete;
    PacedWorker& operator=(const PacedWorker&) = delete;

    // Stops the running task (if any), then runs `task` on a new thread.
    void start(std::function<void(PacedWorker&)> task) {
        std::lock_guard control(control_);
        stop_and_join();
        {
            std::lock_guard lock(mutex_);
            stopping_ = false;
        }
        thread_ = std::thread([this, task = std::move(task)] { task(*this); });
    }

    // Asks the task to end and waits for it. Any thread but the task's own may call it.
    void stop() {
        std::lock_guard control(control_);
        stop_and_join();
    }

    // For the task: waits until `when`; false when a stop was asked for meanwhile.
    bool wait_until(std::chrono::steady_clock::time_point when) {
        std::unique_lock lock(mutex_);
        return !changed_.wait_until(lock, when, [this] { return stopping_; });
    }

    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

private:
    void stop_and_join() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::mutex control_;  // serialises start and stop; the task never takes it
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tyx::testing
