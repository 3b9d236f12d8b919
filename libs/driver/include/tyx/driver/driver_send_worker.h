#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tyx::driver {

struct SendRequest {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<std::promise<bool>> result;  // empty for a posted frame
    bool posted = false;
};

// One thread that writes the frames of a session one at a time, in queue order.
class DriverSendWorker {
public:
    using SendFunction = std::function<bool(const std::vector<std::uint8_t>&)>;

    explicit DriverSendWorker(SendFunction send_function);
    ~DriverSendWorker();
    DriverSendWorker(const DriverSendWorker&) = delete;
    DriverSendWorker& operator=(const DriverSendWorker&) = delete;

    // Queues the frame and blocks until it was written (true) or failed or was discarded.
    bool send_and_wait(std::vector<std::uint8_t> bytes);
    // Queues a frame nobody waits for, only while no waited send is queued or being written
    // and no other posted frame is queued; otherwise the frame is dropped.
    void post(std::vector<std::uint8_t> bytes);
    // Completes every queued waited request with false and lets the frame in hand finish.
    void stop();

private:
    void run();

    SendFunction send_function_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<SendRequest> queue_;
    bool stopping_ = false;
    bool writing_waited_ = false;
    bool post_pending_ = false;
    std::uint64_t waited_count_ = 0;
    std::thread thread_;
};

}  // namespace tyx::driver
