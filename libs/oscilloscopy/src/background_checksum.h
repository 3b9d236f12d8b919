#pragma once

// FNV-1a of a byte stream, computed on a thread of its own so that the hash (a serial chain of
// multiplications, about 1 GB/s) does not slow the writer down. The bytes are copied into a
// fixed ring; add() waits while the ring is full, so memory never grows with the stream. Not
// for concurrent producers: one thread calls add(), finish() and stop().

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace tyx::oscilloscopy::detail {

class BackgroundChecksum {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t{4} << 20;

    // Starts the thread; std::system_error when it cannot be started.
    explicit BackgroundChecksum(std::size_t capacity = kDefaultCapacity);
    // Stops the thread without waiting for the bytes still queued.
    ~BackgroundChecksum();
    BackgroundChecksum(const BackgroundChecksum&) = delete;
    BackgroundChecksum& operator=(const BackgroundChecksum&) = delete;

    void add(const unsigned char* bytes, std::size_t count);
    // Waits until every added byte is hashed and returns the hash; once only, not after stop().
    std::uint64_t finish();
    // Abandons the queued bytes and joins the thread; idempotent.
    void stop() noexcept;

private:
    void run();
    void join() noexcept;

    const std::size_t capacity_;
    std::unique_ptr<unsigned char[]> ring_;
    std::mutex mutex_;
    std::condition_variable data_ready_;
    std::condition_variable space_ready_;
    // Guarded by mutex_. Stream positions: [consumed_, produced_) is queued in the ring.
    std::uint64_t produced_ = 0;
    std::uint64_t consumed_ = 0;
    bool closing_ = false;
    bool stopping_ = false;
    // The thread's alone until it is joined.
    std::uint64_t hash_;
    std::thread thread_;
};

}  // namespace tyx::oscilloscopy::detail
