#include "background_checksum.h"

#include <algorithm>
#include <cstring>

#include "tyx/oscilloscopy/envelope_index.h"

namespace tyx::oscilloscopy::detail {

namespace {

// Hashed per lock round trip: small enough that add() finds room again soon.
constexpr std::size_t kHashPiece = std::size_t{256} << 10;

}  // namespace

BackgroundChecksum::BackgroundChecksum(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      ring_(new unsigned char[capacity_]),
      hash_(kFnvOffsetBasis),
      thread_([this] { run(); }) {}

BackgroundChecksum::~BackgroundChecksum() { stop(); }

void BackgroundChecksum::add(const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        std::uint64_t position = 0;
        std::size_t room = 0;
        {
            std::unique_lock lock(mutex_);
            space_ready_.wait(lock, [&] { return stopping_ || produced_ - consumed_ < capacity_; });
            if (stopping_) {
                return;
            }
            position = produced_;
            room = capacity_ - static_cast<std::size_t>(produced_ - consumed_);
        }
        // The free part of the ring is the producer's alone until produced_ moves past it.
        const auto at = static_cast<std::size_t>(position % capacity_);
        const std::size_t n = std::min({count, room, capacity_ - at});
        std::memcpy(ring_.get() + at, bytes, n);
        {
            std::lock_guard lock(mutex_);
            produced_ += n;
        }
        data_ready_.notify_one();
        bytes += n;
        count -= n;
    }
}

std::uint64_t BackgroundChecksum::finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    data_ready_.notify_one();
    join();
    return hash_;
}

void BackgroundChecksum::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    data_ready_.notify_one();
    space_ready_.notify_one();
    join();
}

void BackgroundChecksum::join() noexcept {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BackgroundChecksum::run() {
    for (;;) {
        std::uint64_t position = 0;
        std::size_t available = 0;
        {
            std::unique_lock lock(mutex_);
            data_ready_.wait(lock, [&] { return stopping_ || closing_ || produced_ != consumed_; });
            if (stopping_ || produced_ == consumed_) {
                return;  // stopped, or closing with everything hashed
            }
            position = consumed_;
            available = static_cast<std::size_t>(produced_ - consumed_);
        }
        // [consumed_, produced_) stays untouched by add() until consumed_ moves past it.
        const auto at = static_cast<std::size_t>(position % capacity_);
        const std::size_t n = std::min({available, capacity_ - at, kHashPiece});
        hash_ = fnv1a_update(hash_, ring_.get() + at, n);
        {
            std::lock_guard lock(mutex_);
            consumed_ += n;
        }
        space_ready_.notify_one();
    }
}

}  // namespace tyx::oscilloscopy::detail
