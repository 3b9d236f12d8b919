#pragma once

// The channels of a sliding window whose values decrease from the front: the window's largest
// value is its front's. Each channel is held with its value, so a pass may write over the values
// it has read. Held in one vector with the front an index (a window's channels enter once each),
// where a deque allocates block by block on every pass; clear() keeps the storage for the next.

#include <cstddef>
#include <vector>

namespace tyx::algorithm {

class MonotoneQueue {
public:
    MonotoneQueue() = default;
    explicit MonotoneQueue(std::size_t capacity) { held_.reserve(capacity); }

    bool empty() const { return front_ == held_.size(); }
    std::size_t front() const { return held_[front_].channel; }
    double front_value() const { return held_[front_].value; }
    // Enters a channel, first leaving out the channels behind it whose values do not exceed its.
    void push(std::size_t channel, double value) {
        while (!empty() && held_.back().value <= value) {
            held_.pop_back();
        }
        held_.push_back({channel, value});
    }
    void pop_front() { ++front_; }
    void clear() {
        held_.clear();
        front_ = 0;
    }

private:
    struct Held {
        std::size_t channel;
        double value;
    };
    std::vector<Held> held_;
    std::size_t front_ = 0;
};

}  // namespace tyx::algorithm
