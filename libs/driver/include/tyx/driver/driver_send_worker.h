#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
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
    // Stops, then joins the thread; on the worker's own thread (a callback further up that
    // thread released the owner) it lets the thread finish on its own instead.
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
    // Queue, flags and send function; shared with the thread so that they outlive a worker
    // destroyed on its own thread.
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace tyx::driver
