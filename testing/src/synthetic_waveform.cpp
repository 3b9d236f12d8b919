#include "tyx/testing/synthetic_waveform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "tyx/oscilloscopy/waveform_format.h"
#include "tyx/testing/deterministic_random.h"

namespace tyx::testing {

namespace {

// Line heights in ADC units: Si Ka, Cr Ka, Mn Ka, Fe Ka, Ni Ka at 400 units per keV.
constexpr double kLineHeights[] = {696.0, 2166.0, 2359.0, 2560.0, 2991.0};
constexpr double kAdcPerTick = 0.05;  // leakage drift of the preamplifier ramp
constexpr double kAdcBaseline = 8000.0;
constexpr double kAdcReset = 60000.0;

struct Shaper {
    int rise;
    int flat;

    int length() const { return 2 * rise + flat; }
    // Response at age t (ticks since the step) to a unit step.
    double response(std::int64_t t) const {
        if (t < 0 || t >= length()) {
            return 0.0;
        }
        if (t < rise) {
            return static_cast<double>(t) / rise;
        }
        if (t < rise + flat) {
            return 1.0;
        }
        return static_cast<double>(length() - t) / rise;
    }
    int state(std::int64_t t) const {
        if (t < 0 || t >= length()) {
            return 0;
        }
        return t < rise ? 1 : t < rise + flat ? 2 : 3;
    }
};

constexpr Shaper kFast{8, 2};
constexpr Shaper kSlow{64, 16};

// The signals in the order of the values array below.
constexpr std::string_view kSignals[] = {"raw_adc",        "f_top_data",     "s_top_data",     "f_stacking",
                                         "fast_state",     "slow_state",     "fast_local_max", "fast_local_min",
                                         "slow_local_max", "slow_local_min", "fast_out",       "slow_out",
                                         "fast_cnt",       "slow_cnt",       "fast_firstderiv", "slow_firstderiv"};
constexpr std::size_t kSignalCount = std::size(kSignals);

struct Pulse {
    std::int64_t tick;
    double height;
};

void store(std::vector<std::uint8_t>& record, const oscilloscopy::WaveformChannel& channel, std::int64_t value) {
    const std::uint32_t word = (static_cast<std::uint32_t>(value) & channel.valueMask) << channel.bitOffset;
    for (std::uint32_t i = 0; i < channel.storageBytes; ++i) {
        record[channel.byteOffset + i] |= static_cast<std::uint8_t>(word >> (8 * i));
    }
}

}  // namespace

std::vector<std::uint8_t> make_synthetic_waveform(const SyntheticWaveformOptions& options) {
    if (options.wave_mask == 0 || options.wave_mask >= 0x10000) {
        throw std::invalid_argument("synthetic waveform: waveMask must select bits 0 to 15");
    }
    const std::vector<oscilloscopy::WaveformChannel> channels = oscilloscopy::make_channel_directory(options.wave_mask);
    const std::uint64_t stride = oscilloscopy::waveform_record_stride(options.wave_mask);
    const std::int64_t decim = std::max<std::uint32_t>(options.decim, 1);
    const std::int64_t ticks = static_cast<std::int64_t>(options.samples) * decim;

    DeterministicRandom random(options.seed);
    const auto next_gap = [&] {
        return options.pulses_per_tick > 0.0 ? -std::log(1.0 - random.uniform()) / options.pulses_per_tick : 1e18;
    };
    double next_pulse = next_gap();
    std::deque<Pulse> recent;  // pulses whose slow response has not ended yet
    double ramp = kAdcBaseline;
    double fast_before = 0.0;
    double slow_before = 0.0;
    double fast_slope_before = 0.0;
    std::int64_t fast_count = 0;
    std::int64_t slow_count = 0;
    std::int64_t fast_top = 0;
    std::int64_t slow_top = 0;

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(options.samples * stride));
    std::vector<std::uint8_t> record(stride);
    // Which value each channel of the layout records; a name outside the list records 0.
    std::vector<std::size_t> source;
    for (const oscilloscopy::WaveformChannel& channel : channels) {
        source.push_back(static_cast<std::size_t>(std::find(std::begin(kSignals), std::end(kSignals), channel.name) -
                                                  std::begin(kSignals)));
    }
    std::array<std::int64_t, kSignalCount + 1> value{};
    for (std::int64_t t = 0; t < ticks; ++t) {
        while (next_pulse <= static_cast<double>(t)) {
            const double height = kLineHeights[random.next() % std::size(kLineHeights)] + 20.0 * random.normal();
            recent.push_back({t, height});
            ramp += height;
            ++fast_count;
            next_pulse += next_gap();
        }
        while (!recent.empty() && t - recent.front().tick >= kSlow.length()) {
            recent.pop_front();
        }
        ramp += kAdcPerTick;
        if (ramp > kAdcReset) {
            ramp = kAdcBaseline;
        }
        double fast = 0.0;
        double slow = 0.0;
        int fast_state = 0;
        int slow_state = 0;
        int in_fast_window = 0;
        for (const Pulse& p : recent) {
            const std::int64_t age = t - p.tick;
            fast += p.height * kFast.response(age);
            slow += p.height * kSlow.response(age);
            fast_state = std::max(fast_state, kFast.state(age));
            slow_state = std::max(slow_state, kSlow.state(age));
            in_fast_window += kFast.state(age) != 0 ? 1 : 0;
            if (age == kFast.rise) {
                fast_top = static_cast<std::int64_t>(fast);
            }
            if (age == kSlow.rise + kSlow.flat / 2) {
                slow_top = static_cast<std::int64_t>(slow);
                ++slow_count;
            }
        }
        fast += 6.0 * random.normal();
        slow += 1.5 * random.normal();
        const double fast_slope = fast - fast_before;
        const double slow_slope = slow - slow_before;
        const bool local_max = fast_slope_before > 0.0 && fast_slope <= 0.0;
        const bool local_min = fast_slope_before < 0.0 && fast_slope >= 0.0;
        fast_slope_before = fast_slope;
        fast_before = fast;
        slow_before = slow;
        if (t % decim != 0) {
            continue;
        }
        value = {static_cast<std::int64_t>(std::clamp(ramp + 4.0 * random.normal(), 0.0, 65535.0)),
                 std::clamp<std::int64_t>(fast_top, 0, 65535),
                 std::clamp<std::int64_t>(slow_top, 0, 65535),
                 in_fast_window > 1 ? 1 : 0,
                 fast_state,
                 slow_state,
                 local_max ? 1 : 0,
                 local_min ? 1 : 0,
                 slow_state == 2 ? 1 : 0,
                 slow_state == 0 ? 1 : 0,
                 std::llround(fast),
                 std::llround(slow),
                 fast_count,
                 slow_count,
                 std::llround(fast_slope),
                 std::llround(slow_slope),
                 0};
        std::fill(record.begin(), record.end(), 0);
        for (std::size_t c = 0; c < channels.size(); ++c) {
            store(record, channels[c], value[source[c]]);
        }
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

}  // namespace tyx::testing
