#include "tyx/driver/driver_send_worker.h"

namespace tyx::driver {

DriverSendWorker::DriverSendWorker(SendFunction send_function) : send_function_(std::move(send_function)) {
    thread_ = std::thread([this] { run(); });
}

DriverSendWorker::~DriverSendWorker() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool DriverSendWorker::send_and_wait(std::vector<std::uint8_t> bytes) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        ++waited_count_;
        queue_.push_back(SendRequest{std::move(bytes), std::move(promise), false});
    }
    work_.notify_one();
    return future.get();
}

void DriverSendWorker::post(std::vector<std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || waited_count_ > 0 || writing_waited_ || post_pending_) {
            return;
        }
        post_pending_ = true;
        queue_.push_back(SendRequest{std::move(bytes), nullptr, true});
    }
    work_.notify_one();
}

void DriverSendWorker::stop() {
    std::deque<SendRequest> discarded;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        discarded.swap(queue_);
    }
    work_.notify_all();
    for (auto& request : discarded) {
        if (request.result) {
            request.result->set_value(false);
        }
    }
}

void DriverSendWorker::run() {
    for (;;) {
        SendRequest request;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) {
                return;  // stopping with nothing left
            }
            request = std::move(queue_.front());
            queue_.pop_front();
            if (request.posted) {
                post_pending_ = false;
            } else {
                writing_waited_ = true;
            }
        }
        bool ok = false;
        if (send_function_) {
            try {
                ok = send_function_(request.bytes);
            } catch (...) {
                ok = false;
            }
        }
        {
            std::lock_guard lock(mutex_);
            if (!request.posted) {
                writing_waited_ = false;
                if (waited_count_ > 0) {
                    --waited_count_;
                }
            }
        }
        if (request.result) {
            request.result->set_value(ok);
        }
    }
}

}  // namespace tyx::driver
