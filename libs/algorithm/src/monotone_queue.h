#pragma once

// The channels of a sliding window whose values decrease from the front: the window's largest
// value is its front's. Held in one vector with the front an index (a window's channels enter
// once each), where a deque allocates block by block on every pass.

#include <cstddef>
#include <vector>

namespace tyx::algorithm {

class MonotoneQueue {
public:
    explicit MonotoneQueue(std::size_t capacity) { channels_.reserve(capacity); }

    bool empty() const { return front_ == channels_.size(); }
    std::size_t front() const { return channels_[front_]; }
    std::size_t back() const { return channels_.back(); }
    void push_back(std::size_t channel) { channels_.push_back(channel); }
    void pop_back() { channels_.pop_back(); }
    void pop_front() { ++front_; }

private:
    std::vector<std::size_t> channels_;
    std::size_t front_ = 0;
};

}  // namespace tyx::algorithm
