#pragma once

// The inner loop of the envelope: minimum and maximum of every channel over a run of sample
// records. Record by record, all channels at once, each value turned into a 32-bit key that
// orders like the value (signed values sign-extended, unsigned ones with the top bit flipped), so
// the per-channel minima and maxima are plain 32-bit vector operations.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tyx/oscilloscopy/waveform_format.h"

namespace tyx::oscilloscopy::detail {

class RecordFold {
public:
    static constexpr std::size_t kLanes = 16;  // channels of the widest layout

    // Every channel of both signal tables fits the scheme; std::logic_error for one that does not
    // (value bits not contiguous from bit 0, or outside a 4-byte word that lies inside the record).
    RecordFold(const std::vector<WaveformChannel>& channels, std::size_t stride);

    // Folds `count` records into lo[lane] and hi[lane] (kLanes each; lanes past the channel
    // count are scratch). Start a fold with lo = INT32_MAX and hi = INT32_MIN.
    void fold(const unsigned char* records, std::size_t count, std::int32_t* lo, std::int32_t* hi) const;

    std::int64_t value(std::size_t lane, std::int32_t key) const noexcept {
        return flip_[lane] != 0 ? static_cast<std::int64_t>(static_cast<std::uint32_t>(key) ^ flip_[lane])
                                : static_cast<std::int64_t>(key);
    }

private:
    using Fold = void (*)(const RecordFold&, const unsigned char*, std::size_t, std::int32_t*, std::int32_t*);
    static void fold_portable(const RecordFold& f, const unsigned char* records, std::size_t count, std::int32_t* lo,
                              std::int32_t* hi);
#if defined(__x86_64__)
    static void fold_avx2(const RecordFold& f, const unsigned char* records, std::size_t count, std::int32_t* lo,
                          std::int32_t* hi);
#endif

    std::size_t stride_ = 0;
    std::uint32_t offset_[kLanes] = {};
    std::uint32_t shift_[kLanes] = {};
    std::uint32_t mask_[kLanes] = {};
    std::uint32_t sign_[kLanes] = {};  // sign bit of a signed value, else 0
    std::uint32_t flip_[kLanes] = {};  // 0x80000000 for an unsigned value, else 0
    Fold fold_ = &fold_portable;
};

}  // namespace tyx::oscilloscopy::detail
