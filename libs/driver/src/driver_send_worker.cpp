/*
 * Runs a send function on one background thread fed by a queue, so writes happen one at a time. A
 * caller either blocks for the result of its write or posts a best-effort one, which is dropped
 * while a waited write is outstanding or another post is queued. Queue, flags and counter share
 * one mutex; the send function runs without it. Stopping refuses new requests, fails the queued
 * ones and lets a running write finish.
 */
#include "tyx/driver/driver_send_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tyx::driver {

struct DriverSendWorker::State {
    explicit State(SendFunction function) : send_function(std::move(function)) {}

    SendFunction send_function;
    std::mutex mutex;
    std::condition_variable work;
    // Guarded by mutex.
    std::deque<SendRequest> queue;
    bool stopping = false;
    bool writing_waited = false;
    bool post_pending = false;
    std::uint64_t waited_count = 0;
};

DriverSendWorker::DriverSendWorker(SendFunction send_function)
    : state_(std::make_shared<State>(std::move(send_function))) {
    // Captures the state instead of this, so the state outlives the worker if the thread is
    // detached.
    thread_ = std::thread([state = state_] { run(state); });
}

DriverSendWorker::~DriverSendWorker() {
    stop();
    if (!thread_.joinable()) {
        return;
    }
    // True when the send function itself destroys the worker; a thread cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the thread holds the state and ends once its send returns
    } else {
        thread_.join();
    }
}

// Must not be called from within the send function: the worker thread would wait for itself.
bool DriverSendWorker::send_and_wait(std::vector<std::uint8_t> bytes) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            return false;
        }
        ++state_->waited_count;
        state_->queue.push_back(SendRequest{std::move(bytes), std::move(promise), false});
    }
    state_->work.notify_one();
    return future.get();
}

void DriverSendWorker::post(std::vector<std::uint8_t> bytes) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || state_->waited_count > 0 || state_->writing_waited || state_->post_pending) {
            return;
        }
        state_->post_pending = true;
        state_->queue.push_back(SendRequest{std::move(bytes), nullptr, true});
    }
    state_->work.notify_one();
}

void DriverSendWorker::stop() {
    std::deque<SendRequest> discarded;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            return;
        }
        state_->stopping = true;
        // Swapped out so that the promises are fulfilled after the lock is released.
        discarded.swap(state_->queue);
    }
    state_->work.notify_all();
    for (auto& request : discarded) {
        if (request.result) {
            request.result->set_value(false);
        }
    }
}

void DriverSendWorker::run(const std::shared_ptr<State>& state) {
    for (;;) {
        SendRequest request;
        {
            std::unique_lock lock(state->mutex);
            state->work.wait(lock, [&state] { return !state->queue.empty() || state->stopping; });
            if (state->queue.empty()) {
                return;  // stopping with nothing left
            }
            request = std::move(state->queue.front());
            state->queue.pop_front();
            if (request.posted) {
                // Cleared before the write, so one further post can queue while this one is
                // written.
                state->post_pending = false;
            } else {
                state->writing_waited = true;
            }
        }
        bool ok = false;
        if (state->send_function) {
            try {
                ok = state->send_function(request.bytes);
            } catch (...) {
                // An exception counts as a failed send: the thread lives on and the waiting caller
                // still gets its result.
                ok = false;
            }
        }
        {
            std::lock_guard lock(state->mutex);
            if (!request.posted) {
                state->writing_waited = false;
                if (state->waited_count > 0) {
                    --state->waited_count;
                }
            }
        }
        if (request.result) {
            // Comes after the counter has dropped, so a caller that posts right after its wait is
            // not refused because of its own send.
            request.result->set_value(ok);
        }
    }
}

}  // namespace tyx::driver
