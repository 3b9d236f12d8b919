#include "envelope_fold.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace tyx::oscilloscopy::detail {

namespace {

[[gnu::always_inline]] inline void fold_body(const unsigned char* records, std::size_t stride, std::size_t count,
                                             const std::uint32_t* offset, const std::uint32_t* shift,
                                             const std::uint32_t* mask, const std::uint32_t* sign,
                                             const std::uint32_t* flip, std::int32_t* lo, std::int32_t* hi) {
    constexpr std::size_t n = RecordFold::kLanes;
    std::int32_t l[n];
    std::int32_t h[n];
    for (std::size_t c = 0; c < n; ++c) {
        l[c] = lo[c];
        h[c] = hi[c];
    }
    for (std::size_t k = 0; k < count; ++k, records += stride) {
        std::uint32_t word[n];
        for (std::size_t c = 0; c < n; ++c) {
            std::memcpy(&word[c], records + offset[c], 4);
            if constexpr (std::endian::native == std::endian::big) {
                const std::uint32_t w = word[c];
                word[c] = (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
            }
        }
        for (std::size_t c = 0; c < n; ++c) {
            const std::uint32_t v = (word[c] >> shift[c]) & mask[c];
            const auto key = static_cast<std::int32_t>(((v ^ sign[c]) - sign[c]) ^ flip[c]);
            l[c] = std::min(l[c], key);
            h[c] = std::max(h[c], key);
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        lo[c] = l[c];
        hi[c] = h[c];
    }
}

}  // namespace

RecordFold::RecordFold(const std::vector<WaveformChannel>& channels, std::size_t stride) : stride_(stride) {
    if (channels.size() > kLanes || stride < 4) {
        throw std::logic_error("channel layout not supported by the envelope fold");
    }
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const WaveformChannel& ch = channels[c];
        const std::uint32_t mask = ch.valueMask;
        const int width = std::popcount(mask);
        const bool contiguous = mask != 0 && (mask & (mask + 1)) == 0;
        const std::uint64_t storage_bits = 8ull * std::min<std::uint32_t>(ch.storageBytes, 4);
        if (!contiguous || ch.bitOffset >= 32 || ch.bitOffset + static_cast<std::uint64_t>(width) > storage_bits ||
            static_cast<std::uint64_t>(ch.byteOffset) + 4 > stride) {
            throw std::logic_error("channel layout not supported by the envelope fold");
        }
        offset_[c] = ch.byteOffset;
        shift_[c] = ch.bitOffset;
        mask_[c] = mask;
        sign_[c] = ch.isSigned ? 1u << (width - 1) : 0u;
        flip_[c] = ch.isSigned ? 0u : 0x80000000u;
    }
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        fold_ = &fold_avx2;
    }
#endif
}

void RecordFold::fold(const unsigned char* records, std::size_t count, std::int32_t* lo, std::int32_t* hi) const {
    fold_(*this, records, count, lo, hi);
}

void RecordFold::fold_portable(const RecordFold& f, const unsigned char* records, std::size_t count, std::int32_t* lo,
                               std::int32_t* hi) {
    fold_body(records, f.stride_, count, f.offset_, f.shift_, f.mask_, f.sign_, f.flip_, lo, hi);
}

#if defined(__x86_64__)
// The same loop with per-lane shifts and 32-bit minima in 256-bit registers.
[[gnu::target("avx2")]] void RecordFold::fold_avx2(const RecordFold& f, const unsigned char* records,
                                                   std::size_t count, std::int32_t* lo, std::int32_t* hi) {
    fold_body(records, f.stride_, count, f.offset_, f.shift_, f.mask_, f.sign_, f.flip_, lo, hi);
}
#endif

}  // namespace tyx::oscilloscopy::detail
