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

using SignalValues = std::array<std::int64_t, kSignalCount + 1>;

// The detector and the pulse processor, one ADC tick at a time. The draws from the random
// sequence keep their order (arrivals, shaper noise, then the raw ADC noise of a recorded tick),
// so that a seed gives the same record.
class SignalChain {
public:
    explicit SignalChain(const SyntheticWaveformOptions& options)
        : random_(options.seed), pulses_per_tick_(options.pulses_per_tick) {
        next_pulse_ = next_gap();
    }

    void advance(std::int64_t t) {
        add_arrivals(t);
        while (!recent_.empty() && t - recent_.front().tick >= kSlow.length()) {
            recent_.pop_front();
        }
        ramp_ += kAdcPerTick;
        if (ramp_ > kAdcReset) {
            ramp_ = kAdcBaseline;
        }
        shape(t);
    }

    // The signals of the tick just advanced to, in the order of kSignals, and a last 0 for a
    // channel no signal feeds.
    SignalValues recorded_values() {
        return {static_cast<std::int64_t>(std::clamp(ramp_ + 4.0 * random_.normal(), 0.0, 65535.0)),
                std::clamp<std::int64_t>(fast_top_, 0, 65535),
                std::clamp<std::int64_t>(slow_top_, 0, 65535),
                in_fast_window_ > 1 ? 1 : 0,
                fast_state_,
                slow_state_,
                local_max_ ? 1 : 0,
                local_min_ ? 1 : 0,
                slow_state_ == 2 ? 1 : 0,
                slow_state_ == 0 ? 1 : 0,
                std::llround(fast_),
                std::llround(slow_),
                fast_count_,
                slow_count_,
                std::llround(fast_slope_),
                std::llround(slow_slope_),
                0};
    }

private:
    double next_gap() {
        return pulses_per_tick_ > 0.0 ? -std::log(1.0 - random_.uniform()) / pulses_per_tick_ : 1e18;
    }

    // Pulses due by tick t step the preamplifier's ramp.
    void add_arrivals(std::int64_t t) {
        while (next_pulse_ <= static_cast<double>(t)) {
            const double height = kLineHeights[random_.next() % std::size(kLineHeights)] + 20.0 * random_.normal();
            recent_.push_back({t, height});
            ramp_ += height;
            ++fast_count_;
            next_pulse_ += next_gap();
        }
    }

    // The fast and slow shapings of the recent steps, their states, peaks, slopes and extremes.
    void shape(std::int64_t t) {
        double fast = 0.0;
        double slow = 0.0;
        fast_state_ = 0;
        slow_state_ = 0;
        in_fast_window_ = 0;
        for (const Pulse& p : recent_) {
            const std::int64_t age = t - p.tick;
            fast += p.height * kFast.response(age);
            slow += p.height * kSlow.response(age);
            fast_state_ = std::max(fast_state_, kFast.state(age));
            slow_state_ = std::max(slow_state_, kSlow.state(age));
            in_fast_window_ += kFast.state(age) != 0 ? 1 : 0;
            if (age == kFast.rise) {
                fast_top_ = static_cast<std::int64_t>(fast);
            }
            if (age == kSlow.rise + kSlow.flat / 2) {
                slow_top_ = static_cast<std::int64_t>(slow);
                ++slow_count_;
            }
        }
        fast += 6.0 * random_.normal();
        slow += 1.5 * random_.normal();
        fast_slope_ = fast - fast_;
        slow_slope_ = slow - slow_;
        local_max_ = fast_slope_before_ > 0.0 && fast_slope_ <= 0.0;
        local_min_ = fast_slope_before_ < 0.0 && fast_slope_ >= 0.0;
        fast_slope_before_ = fast_slope_;
        fast_ = fast;
        slow_ = slow;
    }

    DeterministicRandom random_;
    double pulses_per_tick_;
    double next_pulse_ = 0.0;
    std::deque<Pulse> recent_;  // pulses whose slow response has not ended yet
    double ramp_ = kAdcBaseline;
    std::int64_t fast_count_ = 0;
    std::int64_t slow_count_ = 0;
    std::int64_t fast_top_ = 0;
    std::int64_t slow_top_ = 0;
    // The tick last advanced to.
    double fast_ = 0.0;
    double slow_ = 0.0;
    double fast_slope_ = 0.0;
    double slow_slope_ = 0.0;
    double fast_slope_before_ = 0.0;
    int fast_state_ = 0;
    int slow_state_ = 0;
    int in_fast_window_ = 0;
    bool local_max_ = false;
    bool local_min_ = false;
};

// Which value each channel of the layout records; a name outside the list records 0.
std::vector<std::size_t> channel_sources(const std::vector<oscilloscopy::WaveformChannel>& channels) {
    std::vector<std::size_t> source;
    for (const oscilloscopy::WaveformChannel& channel : channels) {
        source.push_back(static_cast<std::size_t>(std::find(std::begin(kSignals), std::end(kSignals), channel.name) -
                                                  std::begin(kSignals)));
    }
    return source;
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
    const std::vector<std::size_t> source = channel_sources(channels);

    SignalChain chain(options);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(options.samples * stride));
    std::vector<std::uint8_t> record(stride);
    for (std::int64_t t = 0; t < ticks; ++t) {
        chain.advance(t);
        if (t % decim != 0) {
            continue;
        }
        const SignalValues value = chain.recorded_values();
        std::fill(record.begin(), record.end(), 0);
        for (std::size_t c = 0; c < channels.size(); ++c) {
            store(record, channels[c], value[source[c]]);
        }
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

}  // namespace tyx::testing
