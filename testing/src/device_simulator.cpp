#include "tyx/fake_device/device_simulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "tyx/driver/protocol.h"
#include "tyx/oscilloscopy/waveform_format.h"
#include "tyx/testing/deterministic_random.h"
#include "tyx/testing/synthetic_waveform.h"

namespace tyx::fake_device {

namespace {

using tyx::driver::Level2FrameType;

// The sub-command words the simulator acts on.
constexpr std::uint16_t word(Level2FrameType type) { return static_cast<std::uint16_t>(type); }
constexpr std::uint16_t kHandshake = word(Level2FrameType::Handshake);
constexpr std::uint16_t kInitCfgParam = word(Level2FrameType::InitCfgParam);
constexpr std::uint16_t kStopDataCompute = word(Level2FrameType::StopDataCompute);
constexpr std::uint16_t kSpotScan = word(Level2FrameType::SetSpotScanParam);
constexpr std::uint16_t kLineScan = word(Level2FrameType::SetLineScanParam);
constexpr std::uint16_t kMapScan = word(Level2FrameType::SetMapScanParam);
constexpr std::uint16_t kPgSetupParam = word(Level2FrameType::PgSetupParam);
constexpr std::uint16_t kOscCaptureParam = word(Level2FrameType::OscCaptureParam);
constexpr std::uint16_t kOscCaptureStop = word(Level2FrameType::OscCaptureStop);

constexpr std::size_t kMaxLinePoints = 4096;
// The image scan's largest resolution: a fine map of a whole image has a point per pixel.
constexpr std::size_t kMaxMapSide = 8192;
// A point's dwell time sets the pace of a line or map, up to this many uploads a second (one
// TCP frame each).
constexpr double kMaxScanFramesPerSecond = 20000.0;
constexpr std::size_t kSixteenBitLinePoints = 64;  // the 16-bit commands carry no step
constexpr std::size_t kSixteenBitMapSide = 32;
constexpr std::uint32_t kMaxImageResolution = 8192;
constexpr std::uint32_t kMaxOscSamples = 1u << 21;  // 64 MiB of packed records

std::uint16_t to_coordinate(double v) {
    return static_cast<std::uint16_t>(std::clamp<long>(std::lround(v), 0, 0xFFFF));
}

std::string number(double v) { return std::to_string(std::lround(v)); }

// A line's or map's uploads per second from the dwell time its command carries (10 ns units:
// the 32-bit command's seventh word, the 16-bit one's sixth); `fallback` without one.
double scan_frames_per_second(const std::vector<std::uint32_t>& p, bool wide, double fallback) {
    const std::uint32_t dwell = wide ? p[6] : p[5];
    if (dwell == 0) {
        return fallback;
    }
    return std::min(1e8 / static_cast<double>(dwell), kMaxScanFramesPerSecond);
}

// Where pixel k of an image scan's `resolution` pixels falls between the window's ends (both
// scanned: k = 0 at `start`, the last pixel at `end`).
double window_position(double start, double end, std::uint32_t k, std::uint32_t resolution) {
    return start + (end - start) * static_cast<double>(k) / static_cast<double>(std::max<std::uint32_t>(resolution - 1, 1));
}

}  // namespace

tyx::testing::SyntheticSpectrumOptions simulator_spectrum_options(
    const DeviceSimulatorOptions& options, std::vector<tyx::testing::SyntheticComponent> specimen,
    std::size_t channels, double total_counts) {
    tyx::testing::SyntheticSpectrumOptions spectrum;
    spectrum.composition = std::move(specimen);
    spectrum.beam_kv = options.beam_kv;
    spectrum.takeoff_deg = tyx::models::kDefaultTakeoffAngleDeg;
    spectrum.channels = channels;
    spectrum.offset_ev = options.channel_offset_ev;
    spectrum.channel_width_ev = options.channel_width_ev;
    spectrum.quadratic_ev = options.channel_quadratic_ev;
    spectrum.total_counts = total_counts;
    spectrum.poisson_noise = false;
    spectrum.resource_dir = options.resource_dir;
    return tyx::testing::with_line_weights_detector(std::move(spectrum));
}

DeviceSimulator::DeviceSimulator(DeviceSimulatorOptions options)
    : options_(std::move(options)), channels_(options_.default_channels) {
    specimen_.has_inclusion = !options_.inclusion.empty();
    // Refuse a composition the generator cannot model before anyone connects.
    (void)frame_means(options_.composition, 16, 0.0);
    if (!options_.inclusion.empty()) {
        (void)frame_means(options_.inclusion, 16, 0.0);
    }
    device_ = std::make_unique<FakeDevice>(options_.dialect, options_.port);
    device_->set_frame_hook([this](const ReceivedFrame& frame) { on_frame(frame); });
}

DeviceSimulator::~DeviceSimulator() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    stop_streams();
    osc_.stop();
    device_.reset();  // joins the device's thread: no frame hook runs after this
}

bool DeviceSimulator::streaming() const {
    std::lock_guard lock(mutex_);
    return (scan_ && !scan_->finished()) || image_running_.load();
}

std::size_t DeviceSimulator::scan_frames_sent() const {
    std::lock_guard lock(mutex_);
    return scan_ ? scan_->frames_sent() : 0;
}

void DeviceSimulator::event(const std::string& text) const {
    if (options_.on_event) {
        options_.on_event(text);
    }
}

std::shared_ptr<const std::vector<double>> DeviceSimulator::frame_means(
    const std::vector<tyx::testing::SyntheticComponent>& specimen, std::size_t channels,
    double frames_per_second) const {
    const tyx::testing::SyntheticSpectrumOptions spectrum = simulator_spectrum_options(
        options_, specimen, channels,
        options_.count_rate_cps / (frames_per_second > 0.0 ? frames_per_second : options_.frames_per_second));
    return std::make_shared<const std::vector<double>>(tyx::testing::make_synthetic_spectrum(spectrum).counts);
}

void DeviceSimulator::stop_streams() {
    std::unique_ptr<ScanUploadStream> scan;
    {
        std::lock_guard lock(mutex_);
        scan = std::move(scan_);
    }
    scan.reset();
    image_.stop();
    image_running_ = false;
}

void DeviceSimulator::on_frame(const ReceivedFrame& frame) {
    if (frame.params.size() < 20) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            return;
        }
    }
    switch (frame.subcommand) {
    case kHandshake:
        event("handshake answered; connection " + std::to_string(frame.connection));
        break;
    case kInitCfgParam:
        if (frame.params[5] >= 1 && frame.params[5] <= 65535) {
            channels_ = frame.params[5];
        }
        event("set-up received; " + std::to_string(channels_.load()) + " channels");
        break;
    case kSpotScan:
    case kLineScan:
    case kMapScan:
        start_scan(frame);
        break;
    case kPgSetupParam:
        start_image(frame);
        break;
    case kStopDataCompute:
        stop_streams();
        event("stopped");
        break;
    case kOscCaptureParam:
        start_osc(frame);
        break;
    case kOscCaptureStop:
        osc_.stop();
        event("oscilloscope capture stopped");
        break;
    default:
        break;
    }
}

void DeviceSimulator::start_scan(const ReceivedFrame& frame) {
    stop_streams();
    const bool wide = options_.dialect == tyx::models::ProtocolVariant::Protocol32;
    const std::vector<std::uint32_t>& p = frame.params;
    const double x0 = p[0];
    const double y0 = p[1];
    const double x1 = frame.subcommand == kSpotScan ? x0 : p[2];
    const double y1 = frame.subcommand == kSpotScan ? y0 : p[3];

    std::vector<std::pair<double, double>> positions;
    std::size_t nx = 0;
    std::size_t ny = 0;
    std::string what;
    double rate = options_.frames_per_second;
    if (frame.subcommand == kSpotScan) {
        positions.emplace_back(x0, y0);
        what = "spot scan at (" + number(x0) + ", " + number(y0) + ")";
    } else if (frame.subcommand == kLineScan) {
        const std::size_t n = std::clamp<std::size_t>(wide ? std::size_t{p[4]} + 1 : kSixteenBitLinePoints, 2,
                                                      kMaxLinePoints);
        for (std::size_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(n - 1);
            positions.emplace_back(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t);
        }
        what = "line scan of " + std::to_string(n) + " points";
        rate = scan_frames_per_second(p, wide, rate);
    } else {
        const double step = wide ? std::max<double>(p[5], 1.0) : 0.0;
        const auto side = [&](double extent) {
            const std::size_t n = wide ? static_cast<std::size_t>(extent / step) + 1 : kSixteenBitMapSide;
            return std::clamp<std::size_t>(n, 1, kMaxMapSide);
        };
        nx = side(std::fabs(x1 - x0));
        ny = side(std::fabs(y1 - y0));
        what = "map scan of " + std::to_string(nx) + " x " + std::to_string(ny) + " points";
        rate = scan_frames_per_second(p, wide, rate);
    }

    const std::size_t channels = channels_.load();
    const auto matrix = frame_means(options_.composition, channels, rate);
    const auto inclusion = options_.inclusion.empty() ? nullptr : frame_means(options_.inclusion, channels, rate);
    ScanUploadStreamOptions stream;
    stream.scan_subcommand = frame.subcommand;
    stream.frames_per_second = rate;
    stream.dead_time_fraction = options_.dead_time_fraction;
    // What lies under the beam at each point: the same specimen the image scan shows.
    const auto streamed = [=, specimen = specimen_](double x, double y) {
        const bool inside = inclusion && specimen.phase_at(x, y) == SpecimenPhase::inclusion;
        return StreamedPoint{to_coordinate(x), to_coordinate(y), inside ? inclusion : matrix};
    };
    for (const auto& [x, y] : positions) {
        stream.points.push_back(streamed(x, y));
    }
    if (nx > 0 && ny > 0) {
        // Row by row, made as they are sent.
        stream.point_count = nx * ny;
        stream.point_at = [=](std::size_t k) {
            const std::size_t i = k % nx;
            const std::size_t j = k / nx;
            const double u = nx > 1 ? static_cast<double>(i) / static_cast<double>(nx - 1) : 0.0;
            const double v = ny > 1 ? static_cast<double>(j) / static_cast<double>(ny - 1) : 0.0;
            return streamed(x0 + (x1 - x0) * u, y0 + (y1 - y0) * v);
        };
    }
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            return;
        }
        stream.seed = options_.seed + ++starts_;
        scan_ = std::make_unique<ScanUploadStream>(*device_, std::move(stream));
    }
    event(what + ": " + number(rate) + " frames/s, " + std::to_string(channels) + " channels, " +
          number(options_.count_rate_cps / rate) + " counts per frame");
}

void DeviceSimulator::start_image(const ReceivedFrame& frame) {
    stop_streams();
    const bool wide = options_.dialect == tyx::models::ProtocolVariant::Protocol32;
    const std::vector<std::uint32_t>& p = frame.params;
    std::uint32_t resolution = wide ? p[5] : p[6];
    if (resolution == 0 || resolution > kMaxImageResolution) {
        resolution = 1024;
    }
    // The device window the lines sweep: the 32-bit command's first four words, the 16-bit one's
    // third to sixth after its two reverse flags. An empty window is the whole field.
    const std::size_t at = wide ? 0 : 2;
    double sx = p[at];
    double sy = p[at + 1];
    double ex = p[at + 2];
    double ey = p[at + 3];
    if (ex <= sx || ey <= sy) {
        sx = sy = 0.0;
        ex = ey = SimulatedSpecimen::kFieldSize - 1.0;
    }
    if (!wide && p[0] != 0) {
        std::swap(sx, ex);
    }
    if (!wide && p[1] != 0) {
        std::swap(sy, ey);
    }
    const double rate = options_.image_lines_per_second;
    // Started under the lock, so that a closing simulator never gets a new worker after it
    // stopped the old one.
    std::lock_guard lock(mutex_);
    if (closing_) {
        return;
    }
    const std::uint64_t seed = options_.seed + ++starts_;
    image_running_ = true;
    image_.start([this, resolution, seed, rate, sx, sy, ex, ey](tyx::testing::PacedWorker& worker) {
        tyx::testing::DeterministicRandom random(seed);
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / rate));
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> pixels(resolution);
        // Frame after frame until stopped, as a live image does.
        for (std::int64_t k = 0;; ++k) {
            if (!worker.wait_until(start + k * period)) {
                return;
            }
            const std::uint32_t line = static_cast<std::uint32_t>(k % resolution);
            const double y = window_position(sy, ey, line, resolution);
            for (std::uint32_t x = 0; x < resolution; ++x) {
                pixels[x] = specimen_.brightness_at(window_position(sx, ex, x, resolution), y, random);
            }
            if (!device_->send_image_line(line + 1, pixels)) {
                image_running_ = false;  // no connection left
                return;
            }
            ++image_lines_;
        }
    });
    event("image scan of " + std::to_string(resolution) + " x " + std::to_string(resolution) + " pixels: " +
          number(rate) + " lines/s");
}

void DeviceSimulator::start_osc(const ReceivedFrame& frame) {
    const std::uint32_t capture_id = frame.params[0];
    const std::uint32_t wave_mask = frame.params[1];
    if (wave_mask == 0 || wave_mask >= 0x10000) {
        event("oscilloscope capture " + std::to_string(capture_id) + " refused: waveMask out of range");
        return;
    }
    const std::uint32_t stride = static_cast<std::uint32_t>(tyx::oscilloscopy::waveform_record_stride(wave_mask));
    std::uint32_t samples = frame.params[2] != 0 ? frame.params[2] : options_.osc_default_samples;
    // The 16-bit dialect carries validByte in a 16-bit word: the capture must fit it.
    const std::uint32_t limit =
        options_.dialect == tyx::models::ProtocolVariant::Protocol16 ? 0xFFFFu / stride : kMaxOscSamples;
    samples = std::min(samples, limit);
    const std::uint32_t decim = std::max<std::uint32_t>(frame.params[3], 1);
    const std::size_t chunk_bytes = options_.osc_chunk_bytes;
    std::lock_guard lock(mutex_);
    if (closing_) {
        return;
    }
    const std::uint64_t seed = options_.seed + ++starts_;
    osc_.start([this, capture_id, wave_mask, samples, decim, seed, chunk_bytes](tyx::testing::PacedWorker&) {
        tyx::testing::SyntheticWaveformOptions waveform;
        waveform.wave_mask = wave_mask;
        waveform.samples = samples;
        waveform.decim = decim;
        waveform.seed = seed;
        const std::vector<std::uint8_t> data = tyx::testing::make_synthetic_waveform(waveform);
        if (device_->send_osc_capture(capture_id, wave_mask, samples, decim, data, chunk_bytes)) {
            const std::size_t step = std::max<std::size_t>(chunk_bytes, 1);
            osc_chunks_ += std::max<std::size_t>((data.size() + step - 1) / step, 1);
            event("oscilloscope capture " + std::to_string(capture_id) + " sent: " + std::to_string(samples) +
                  " samples, " + std::to_string(data.size()) + " bytes");
        }
    });
}

}  // namespace tyx::fake_device
