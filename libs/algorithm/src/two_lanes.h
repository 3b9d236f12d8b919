#pragma once

// Two sums side by side, each lane its own: GCC's and Clang's vector of two doubles, which adds
// and multiplies both lanes in one instruction; elsewhere a plain pair with the same lane-wise
// arithmetic, so that the sums come out the same either way.

#include <cstddef>

namespace tyx::algorithm {

#if defined(__GNUC__)
using TwoLanes = double __attribute__((vector_size(16)));
#else
struct TwoLanes {
    double lane[2];

    double operator[](std::size_t i) const { return lane[i]; }
    TwoLanes& operator+=(const TwoLanes& other) {
        lane[0] += other.lane[0];
        lane[1] += other.lane[1];
        return *this;
    }
    friend TwoLanes operator*(const TwoLanes& a, const TwoLanes& b) {
        return {a.lane[0] * b.lane[0], a.lane[1] * b.lane[1]};
    }
};
#endif

}  // namespace tyx::algorithm
