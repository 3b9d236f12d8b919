#pragma once

// Read-only view of one published waveform repository. Queries are const, keep no state and
// open their own streams, so any number of threads may query one repository at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_format.h"

namespace tyx::oscilloscopy {

struct WaveformViewPoint {
    std::uint64_t first_sample = 0;
    std::uint64_t sample_count = 0;
    std::int64_t min_value = 0;
    std::int64_t max_value = 0;

    bool operator==(const WaveformViewPoint&) const = default;
};

struct WaveformView {
    std::uint32_t channel_bit = 0;
    std::uint64_t sample_offset = 0;
    std::uint64_t sample_count = 0;
    std::uint64_t samples_per_point = 0;
    bool from_envelope = false;
    std::vector<WaveformViewPoint> points;
};

class WaveformRepository {
public:
    // Validates the three files completely; std::runtime_error with the first failed check.
    static std::shared_ptr<WaveformRepository> open(const std::filesystem::path& directory);

    const std::filesystem::path& directory() const noexcept { return directory_; }
    const std::filesystem::path& waveform_path() const noexcept { return waveform_path_; }
    const std::filesystem::path& envelope_path() const noexcept { return envelope_path_; }
    const WaveformMetadata& metadata() const noexcept { return metadata_; }
    const std::vector<EnvelopeLevel>& levels() const noexcept { return levels_; }

    // Min/max points of one channel over [sample_offset, sample_offset + sample_count), sized
    // for pixel_width columns: raw samples when the range is narrow, else the coarsest
    // envelope level whose span is not above the samples per column.
    WaveformView query_view(std::uint32_t channel_bit, std::uint64_t sample_offset, std::uint64_t sample_count,
                            std::uint64_t pixel_width) const;

    std::int64_t read_sample(std::uint32_t channel_bit, std::uint64_t sample_index) const;

private:
    WaveformRepository() = default;
    const WaveformChannel& channel_for(std::uint32_t bit) const;

    std::filesystem::path directory_;
    std::filesystem::path waveform_path_;
    std::filesystem::path envelope_path_;
    WaveformMetadata metadata_;
    std::vector<EnvelopeLevel> levels_;
};

}  // namespace tyx::oscilloscopy
