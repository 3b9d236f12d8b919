// The fake device's uploads and the device simulator, received by the real host side: the
// device session over TCP, and the waveform writer for oscilloscope captures.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tyx/device_session/device_session_service.h"
#include "tyx/driver/driver_registry.h"
#include "tyx/fake_device/closed_port.h"
#include "tyx/fake_device/device_simulator.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/fake_device/scan_upload_stream.h"
#include "tyx/fake_device/simulated_specimen.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/hardware/tcp_byte_stream_transport.h"
#include "tyx/oscilloscopy/waveform_format.h"
#include "tyx/oscilloscopy/waveform_repository.h"
#include "tyx/oscilloscopy/waveform_writer.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "tyx/testing/synthetic_waveform.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::fake_device {
namespace {

using tyx::device_session::DeviceSessionService;
using tyx::models::ProtocolVariant;

// The session logs every frame at INFO; these tests read none of it.
class QuietLog : public ::testing::Environment {
public:
    void SetUp() override {
        namespace logging = tyx::foundation::logging;
        logging::Logger::instance().configure({logging::to_int(logging::LogLevel::Warn), true, {}});
    }
};
[[maybe_unused]] ::testing::Environment* const quiet_log = ::testing::AddGlobalTestEnvironment(new QuietLog);

std::string variant_name(ProtocolVariant dialect) {
    return dialect == ProtocolVariant::Protocol32 ? "protocol32" : "protocol16";
}

// Polls until the condition holds or ten seconds have passed.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A frame's pulse heights folded into `channels` channels as the host folds them (v * C / 65536).
std::vector<double> spectrum_of(const std::vector<std::uint16_t>& heights, std::size_t channels) {
    std::vector<double> counts(channels, 0.0);
    for (const std::uint16_t v : heights) {
        counts[static_cast<std::size_t>(v) * channels / 65536] += 1.0;
    }
    return counts;
}

// The host: a device session over TCP to a device on the given port.
class Host {
public:
    Host(ProtocolVariant dialect, std::uint16_t port, std::uint32_t channels = 4096) : dialect_(dialect) {
        tyx::driver::DriverRegistration registration;
        registration.driver_registration_id = "device";
        registration.device_type = "tyx-detector";
        registration.device_model = "device";
        registration.protocol = dialect;
        registration.transport_kind = "tcp";
        registration.transport_factory = [](const tyx::models::TransportConfig& config) {
            return std::make_shared<tyx::hardware::TcpByteStreamTransport>(config);
        };
        registry_.register_driver(registration);
        service_ = std::make_unique<DeviceSessionService>(registry_);
        tyx::device_session::DeviceSessionOpenRequest request;
        request.driver_registration_id = "device";
        request.transport.kind = "tcp";
        request.transport.host = "127.0.0.1";
        request.transport.port = port;
        request.transport.connectTimeoutMs = 2000;
        request.transport.sendTimeoutMs = 2000;
        request.transport.receiveTimeoutMs = 2000;
        request.tuning.initialChannelNum = channels;
        opened_ = service_->open(request).success;
    }

    bool opened() const { return opened_; }
    DeviceSessionService& service() { return *service_; }

    bool dispatch(const std::string& name, std::vector<std::uint32_t> words) {
        tyx::models::ScanCommandDescriptor command;
        command.protocol_variant = variant_name(dialect_);
        command.command_name = name;
        command.parameters = std::move(words);
        return service_->dispatch_scan_command(command).success;
    }

    // Takes scan frames until at least `count` have arrived.
    std::vector<tyx::device_session::ReceivedScanFrame> scan_frames(std::size_t count) {
        std::vector<tyx::device_session::ReceivedScanFrame> all;
        eventually([&] {
            for (auto& f : service_->take_scan_frames()) {
                all.push_back(std::move(f));
            }
            return all.size() >= count;
        });
        return all;
    }

    // Takes oscilloscope chunks until their data add up to the announced byte count.
    std::vector<tyx::driver::OscCaptureChunk> osc_capture() {
        std::vector<tyx::driver::OscCaptureChunk> chunks;
        std::size_t bytes = 0;
        eventually([&] {
            for (auto& c : service_->take_osc_chunks()) {
                bytes += c.data.size();
                chunks.push_back(std::move(c));
            }
            return !chunks.empty() && bytes >= chunks.front().valid_byte;
        });
        return chunks;
    }

private:
    ProtocolVariant dialect_;
    tyx::driver::DriverRegistry registry_;
    std::unique_ptr<DeviceSessionService> service_;  // ends before the registry
    bool opened_ = false;
};

// Writes a capture's chunks as the device adapter does and opens the resulting repository.
std::shared_ptr<tyx::oscilloscopy::WaveformRepository> write_capture(
    const std::filesystem::path& root, const std::vector<tyx::driver::OscCaptureChunk>& chunks) {
    tyx::oscilloscopy::WaveformCaptureMetadata metadata;
    metadata.fs = 80e6;
    metadata.capturedAt = "2026-01-02T03:04:05.678Z";
    metadata.applicationVersion = "tyx-test";
    tyx::oscilloscopy::WaveformRepositoryWriter writer(root, metadata);
    for (const auto& c : chunks) {
        writer.append_chunk({c.result_code, c.capture_id, c.wave_mask, c.valid_sample, c.decim, c.valid_byte,
                             c.frame_id, c.data});
    }
    EXPECT_EQ(writer.state(), tyx::oscilloscopy::WaveformRepositoryWriter::State::Writing) << writer.error();
    auto repository = writer.finish();
    EXPECT_TRUE(repository) << writer.error();
    return repository;
}

class BothDialects : public ::testing::TestWithParam<ProtocolVariant> {};

INSTANTIATE_TEST_SUITE_P(FakeDevice, BothDialects,
                         ::testing::Values(ProtocolVariant::Protocol16, ProtocolVariant::Protocol32),
                         [](const auto& info) { return variant_name(info.param); });

TEST_P(BothDialects, OscilloscopeChunksReachTheSessionAndMakeARepository) {
    FakeDevice device(GetParam());
    Host host(GetParam(), device.port());
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.dispatch("OscCaptureParam", {7, 0x3FF, 1500, 2}));  // arms the session's osc stream

    tyx::testing::SyntheticWaveformOptions waveform;
    waveform.samples = 1500;
    waveform.decim = 2;
    const std::vector<std::uint8_t> data = tyx::testing::make_synthetic_waveform(waveform);
    ASSERT_EQ(data.size(), 1500u * 32u);  // fits the 16-bit dialect's validByte word
    ASSERT_TRUE(device.send_osc_capture(7, 0x3FF, 1500, 2, data, 10000));

    const auto chunks = host.osc_capture();
    ASSERT_EQ(chunks.size(), 5u);
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].result_code, kResultSuccess);
        EXPECT_EQ(chunks[i].capture_id, 7u);
        EXPECT_EQ(chunks[i].wave_mask, 0x3FFu);
        EXPECT_EQ(chunks[i].valid_sample, 1500u);
        EXPECT_EQ(chunks[i].decim, 2u);
        EXPECT_EQ(chunks[i].valid_byte, data.size());
        EXPECT_EQ(chunks[i].frame_id, i);
        joined.insert(joined.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
    EXPECT_EQ(joined, data);

    const tyx::testing::TempDir root("osc");
    const auto repository = write_capture(root.path(), chunks);
    ASSERT_TRUE(repository);
    EXPECT_EQ(repository->metadata().validSample, 1500u);
}

TEST_P(BothDialects, ScanUploadStreamVisitsItsPointsInTurnWithTheRequestedDeadTime) {
    FakeDevice device(GetParam());
    Host host(GetParam(), device.port(), 1024);
    ASSERT_TRUE(host.opened());
    // The session queues uploads only while a scan runs.
    const bool wide = GetParam() == ProtocolVariant::Protocol32;
    ASSERT_TRUE(wide ? host.dispatch("SetLineScanParam32", {100, 200, 300, 400, 2, 100, 50, 0})
                     : host.dispatch("SetLineScanParam16", {100, 200, 300, 400, 2, 50, 0}));
    auto flat = std::make_shared<const std::vector<double>>(1024, 2.0);
    auto other = std::make_shared<const std::vector<double>>(1024, 0.5);
    ScanUploadStreamOptions options;
    options.scan_subcommand = 0xA005;
    options.points = {{100, 200, flat}, {300, 400, other}};
    options.frames_per_second = 500.0;
    options.frame_limit = 6;
    options.dead_time_fraction = 0.2;
    ScanUploadStream stream(device, options);
    ASSERT_TRUE(stream.wait_for_frames(6));
    const auto frames = host.scan_frames(6);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_TRUE(eventually([&] { return stream.finished(); }));
    double flat_sum = 0.0;
    double other_sum = 0.0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const auto& f = frames[k];
        EXPECT_EQ(f.scan_type, tyx::driver::ScanType::Line);
        EXPECT_EQ(f.header.words[0], k);
        EXPECT_EQ(f.frame.x1, k % 2 == 0 ? 100 : 300);
        EXPECT_EQ(f.frame.y1, k % 2 == 0 ? 200 : 400);
        // One value per pulse: the count total is the number of values; the input count makes
        // the requested dead time.
        const auto pulses = static_cast<std::uint32_t>(f.frame.values.size());
        EXPECT_EQ(f.frame.peakvalue_cnt, pulses);
        EXPECT_EQ(f.frame.inputCount, static_cast<std::uint32_t>(std::ceil(pulses / (1.0 - 0.2))));
        (k % 2 == 0 ? flat_sum : other_sum) += pulses;
        if (k % 2 == 0) {
            // A flat spectrum: the heights spread over the whole range, every quarter about alike.
            const std::vector<double> counts = spectrum_of(f.frame.values, 4);
            for (const double quarter : counts) {
                EXPECT_NEAR(quarter, pulses / 4.0, 5.0 * std::sqrt(pulses / 4.0));
            }
        }
    }
    // Three frames of 1024 channels at means 2 and 0.5: 6144 and 1536 pulses, Poisson spread.
    EXPECT_NEAR(flat_sum, 6144.0, 5.0 * std::sqrt(6144.0));
    EXPECT_NEAR(other_sum, 1536.0, 5.0 * std::sqrt(1536.0));
}

TEST(SyntheticWaveform, DecodesIntoPlausibleSignalsInBothLayouts) {
    for (const std::uint32_t mask : {0x3FFu, 0x0061u}) {  // packed; lanes raw_adc, fast_cnt, slow_cnt
        SCOPED_TRACE(mask);
        tyx::testing::SyntheticWaveformOptions options;
        options.wave_mask = mask;
        options.samples = 4000;
        options.pulses_per_tick = 0.01;
        const auto bytes = tyx::testing::make_synthetic_waveform(options);
        const std::uint64_t stride = tyx::oscilloscopy::waveform_record_stride(mask);
        ASSERT_EQ(bytes.size(), 4000 * stride);
        EXPECT_EQ(tyx::testing::make_synthetic_waveform(options), bytes) << "a seed gives the same capture";
        const auto channels = tyx::oscilloscopy::make_channel_directory(mask);
        const auto read = [&](const std::string& name, std::size_t sample) -> std::int64_t {
            for (const auto& c : channels) {
                if (c.name == name) {
                    std::uint32_t word = 0;
                    for (std::uint32_t i = 0; i < c.storageBytes; ++i) {
                        word |= static_cast<std::uint32_t>(bytes[sample * stride + c.byteOffset + i]) << (8 * i);
                    }
                    return tyx::oscilloscopy::decode_channel_value(c, word);
                }
            }
            ADD_FAILURE() << "no channel " << name;
            return 0;
        };
        std::int64_t previous_count = 0;
        for (std::size_t s = 0; s < 4000; ++s) {
            const std::int64_t adc = read("raw_adc", s);
            ASSERT_GT(adc, 7000);
            ASSERT_LE(adc, 65535);
            const std::int64_t count = read("fast_cnt", s);
            ASSERT_GE(count, previous_count) << "the pulse counter never runs backwards";
            previous_count = count;
        }
        // About 40 pulses at 0.01 per tick over 4000 ticks.
        EXPECT_GT(previous_count, 15);
        EXPECT_LT(previous_count, 80);
    }
    EXPECT_THROW((void)tyx::testing::make_synthetic_waveform({0, 10, 1, 0.0, 1}), std::invalid_argument);
}

// ---- the device simulator ------------------------------------------------------------------

DeviceSimulatorOptions fast_simulator(ProtocolVariant dialect) {
    DeviceSimulatorOptions options;
    options.dialect = dialect;
    options.frames_per_second = 1000.0;
    options.count_rate_cps = 2.0e6;  // 2000 counts per frame
    options.image_lines_per_second = 5000.0;
    return options;
}

double channel_position(const DeviceSimulatorOptions& o, double energy_ev) {
    // Inverts offset + width i + quadratic i^2 (the quadratic term is small).
    double i = (energy_ev - o.channel_offset_ev) / o.channel_width_ev;
    return (energy_ev - o.channel_offset_ev - o.channel_quadratic_ev * i * i) / o.channel_width_ev;
}

std::size_t channel_of(const DeviceSimulatorOptions& o, double energy_ev) {
    return static_cast<std::size_t>(std::lround(channel_position(o, energy_ev)));
}

TEST_P(BothDialects, SimulatorStreamsSpotSpectraWithTheHostsChannelCountUntilStopped) {
    const DeviceSimulatorOptions options = fast_simulator(GetParam());
    DeviceSimulator simulator(options);
    Host host(GetParam(), simulator.port(), 2048);
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.dispatch("SetSpotScanParam", {1234, 2345, 50, 0}));
    const auto frames = host.scan_frames(40);
    ASSERT_GE(frames.size(), 40u);
    std::vector<double> sum(2048, 0.0);
    for (const auto& f : frames) {
        EXPECT_EQ(f.scan_type, tyx::driver::ScanType::Spot);
        EXPECT_EQ(f.frame.x1, 1234);
        EXPECT_EQ(f.frame.y1, 2345);
        const auto pulses = static_cast<double>(f.frame.values.size());
        EXPECT_EQ(f.frame.inputCount, static_cast<std::uint32_t>(std::ceil(pulses / (1.0 - 0.1))));
        const std::vector<double> counts = spectrum_of(f.frame.values, 2048);
        for (std::size_t i = 0; i < 2048; ++i) {
            sum[i] += counts[i];
        }
    }
    // The stainless steel's strongest line above 2 keV is Fe Ka (6.4008 keV) at the application's
    // default calibration (below 1 keV the narrower Fe L peak, as many photons as Fe K from the
    // line table's L emission, stands taller). The centroid is taken in a window centred on
    // where the line must be, over a straight background drawn between the window's ends, so that
    // neither the noisy top channel nor the sloping continuum moves it.
    const double expected = channel_position(options, 6400.8);
    const std::size_t above = channel_of(options, 2000.0);
    const auto top = static_cast<std::size_t>(std::max_element(sum.begin() + above, sum.end()) - sum.begin());
    EXPECT_NEAR(static_cast<double>(top), expected, 4.0);
    const auto centre = static_cast<std::size_t>(std::lround(expected));
    constexpr std::size_t half = 30;
    const auto edge_mean = [&](std::size_t from) { return (sum[from] + sum[from + 1] + sum[from + 2]) / 3.0; };
    const double left = edge_mean(centre - half);
    const double right = edge_mean(centre + half - 2);
    double counts = 0.0;
    double moment = 0.0;
    for (std::size_t i = centre - half + 3; i <= centre + half - 3; ++i) {
        const double t = static_cast<double>(i - (centre - half + 1)) / static_cast<double>(2 * half - 2);
        const double net = sum[i] - (left + (right - left) * t);
        counts += net;
        moment += net * static_cast<double>(i);
    }
    EXPECT_NEAR(moment / counts, expected, 0.5);
    const double per_frame = std::accumulate(sum.begin(), sum.end(), 0.0) / static_cast<double>(frames.size());
    EXPECT_NEAR(per_frame, 2000.0, 100.0);

    ASSERT_TRUE(host.dispatch("StopDataCompute", {}));
    EXPECT_TRUE(eventually([&] { return !simulator.streaming(); }));
}

// Counts near a line's energy in a frame folded into 256 channels of 40 eV.
double line_window(const DeviceSimulatorOptions& options, const std::vector<std::uint16_t>& heights, double energy_ev) {
    const std::vector<double> v = spectrum_of(heights, 256);
    const std::size_t c = channel_of(options, energy_ev);
    const auto at = [&](std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
    return std::accumulate(at(c - 10), at(c + 11), 0.0);
}

constexpr double kAlKa = 1486.4;
constexpr double kFeKa = 6400.8;

DeviceSimulatorOptions small_frames(ProtocolVariant dialect) {
    DeviceSimulatorOptions options = fast_simulator(dialect);
    options.frames_per_second = 4000.0;
    options.channel_offset_ev = 0.0;  // 256 channels of 40 eV: small frames, a quick map
    options.channel_width_ev = 40.0;
    options.channel_quadratic_ev = 0.0;
    return options;
}

TEST_P(BothDialects, SimulatorMapSeesTheInclusionInTheMiddleOfTheField) {
    const DeviceSimulatorOptions options = small_frames(GetParam());
    DeviceSimulator simulator(options);
    Host host(GetParam(), simulator.port(), 256);
    ASSERT_TRUE(host.opened());
    const bool wide = GetParam() == ProtocolVariant::Protocol32;
    // A box 20,000 units wide about the field's centre. 32-bit: 5 x 5 points 5,000 apart; 16-bit:
    // the simulator's own 32 x 32 grid.
    ASSERT_TRUE(wide ? host.dispatch("SetMapScanParam32", {22768, 22768, 42768, 42768, 4, 5000, 50, 0})
                     : host.dispatch("SetMapScanParam16", {22768, 22768, 42768, 42768, 20000, 50, 0}));
    const std::size_t points = wide ? 25 : 1024;
    const auto frames = host.scan_frames(points);
    ASSERT_TRUE(host.dispatch("StopDataCompute", {}));
    std::set<std::pair<int, int>> seen;
    const SimulatedSpecimen specimen;
    for (const auto& f : frames) {
        EXPECT_EQ(f.scan_type, tyx::driver::ScanType::Map);
        seen.emplace(f.frame.x1, f.frame.y1);
        const double r = std::hypot(f.frame.x1 - specimen.inclusion_centre_x, f.frame.y1 - specimen.inclusion_centre_y);
        if (r < 0.8 * specimen.inclusion_radius) {
            EXPECT_GT(line_window(options, f.frame.values, kAlKa), line_window(options, f.frame.values, kFeKa))
                << "alumina inside";
        } else if (r > 1.1 * specimen.inclusion_radius) {
            EXPECT_LT(line_window(options, f.frame.values, kAlKa), line_window(options, f.frame.values, kFeKa))
                << "steel outside";
        }
    }
    EXPECT_EQ(seen.size(), points);
}

// The specimen is one picture: a spot placed on a dark pixel of the simulator's own image gets
// the inclusion's spectrum, one on a bright pixel the steel's, and a box drawn inside the dark
// disc is inclusion at every point.
TEST_P(BothDialects, SpotsAndBoxesSeeTheInclusionWhereTheImageShowsIt) {
    const DeviceSimulatorOptions options = small_frames(GetParam());
    DeviceSimulator simulator(options);
    Host host(GetParam(), simulator.port(), 256);
    ASSERT_TRUE(host.opened());
    const bool wide = GetParam() == ProtocolVariant::Protocol32;
    ASSERT_TRUE(wide ? host.dispatch("SetImageScanParam32", {0, 0, 65535, 65535, 1040, 64, 50, 1, 1})
                     : host.dispatch("SetImageScanParam16", {0, 0, 0, 0, 65535, 65535, 64, 50}));
    std::vector<std::vector<std::uint8_t>> image(64);
    std::size_t filled = 0;
    ASSERT_TRUE(eventually([&] {
        for (auto& l : host.service().take_image_frames()) {
            if (l.line >= 1 && l.line <= 64 && image[l.line - 1].empty()) {
                image[l.line - 1] = std::move(l.pixels);
                ++filled;
            }
        }
        return filled == 64;
    }));
    ASSERT_TRUE(host.dispatch("StopDataCompute", {}));
    // Pixel k of 64 across the whole field lies at 65535 k / 63.
    const auto device = [](std::size_t k) { return static_cast<std::uint32_t>(std::lround(65535.0 * k / 63.0)); };
    // The inclusion is far darker than any grain (70 against 115 and more, noise 8). A pixel is
    // taken by the median of its 3 x 3 neighbourhood: a grain pixel that noise alone made dark is
    // not the disc (lines missed on a busy machine come from a later frame, with other noise).
    const auto median_around = [&image](std::size_t x, std::size_t y) {
        std::vector<std::uint8_t> around;
        for (std::size_t v = y == 0 ? 0 : y - 1; v <= std::min<std::size_t>(y + 1, 63); ++v) {
            for (std::size_t u = x == 0 ? 0 : x - 1; u <= std::min<std::size_t>(x + 1, 63); ++u) {
                around.push_back(image[v][u]);
            }
        }
        std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
        return around[around.size() / 2];
    };
    std::vector<std::pair<std::size_t, std::size_t>> dark;
    std::vector<std::pair<std::size_t, std::size_t>> bright;
    for (std::size_t y = 0; y < 64; ++y) {
        for (std::size_t x = 0; x < 64; ++x) {
            (image[y][x] < 95 && median_around(x, y) < 95 ? dark : bright).emplace_back(x, y);
        }
    }
    ASSERT_FALSE(dark.empty());
    ASSERT_FALSE(bright.empty());

    // A stop does not call back the frames already on their way: a scan's frames are told from
    // the last scan's by their kind and position.
    const auto frames_of = [&](std::size_t count, const auto& belongs) {
        std::vector<tyx::device_session::ReceivedScanFrame> taken;
        eventually([&] {
            for (auto& f : host.service().take_scan_frames()) {
                if (belongs(f)) {
                    taken.push_back(std::move(f));
                }
            }
            return taken.size() >= count;
        });
        return taken;
    };
    const auto spot_spectrum = [&](std::size_t x, std::size_t y) {
        EXPECT_TRUE(host.dispatch("SetSpotScanParam", {device(x), device(y), 50, 0}));
        const auto frames = frames_of(20, [&](const auto& f) {
            return f.scan_type == tyx::driver::ScanType::Spot && f.frame.x1 == device(x) && f.frame.y1 == device(y);
        });
        EXPECT_TRUE(host.dispatch("StopDataCompute", {}));
        std::vector<std::uint16_t> heights;
        for (const auto& f : frames) {
            heights.insert(heights.end(), f.frame.values.begin(), f.frame.values.end());
        }
        return heights;
    };
    // The first dark pixel in reading order lies at the disc's edge, the hardest place to agree.
    const auto on_disc = spot_spectrum(dark.front().first, dark.front().second);
    EXPECT_GT(line_window(options, on_disc, kAlKa), line_window(options, on_disc, kFeKa));
    const auto on_steel = spot_spectrum(bright.front().first, bright.front().second);
    EXPECT_LT(line_window(options, on_steel, kAlKa), line_window(options, on_steel, kFeKa));

    // A box of 5 x 5 pixels around the dark disc's centroid.
    double sum_x = 0.0;
    double sum_y = 0.0;
    for (const auto& [x, y] : dark) {
        sum_x += static_cast<double>(x);
        sum_y += static_cast<double>(y);
    }
    const auto cx = static_cast<std::size_t>(std::lround(sum_x / static_cast<double>(dark.size())));
    const auto cy = static_cast<std::size_t>(std::lround(sum_y / static_cast<double>(dark.size())));
    ASSERT_TRUE(wide ? host.dispatch("SetMapScanParam32",
                                     {device(cx - 2), device(cy - 2), device(cx + 2), device(cy + 2), 4,
                                      (device(cx + 2) - device(cx - 2)) / 4, 50, 0})
                     : host.dispatch("SetMapScanParam16", {device(cx - 2), device(cy - 2), device(cx + 2),
                                                           device(cy + 2), 4 * 1040, 50, 0}));
    const std::size_t points = wide ? 25 : 1024;
    const auto frames =
        frames_of(points, [](const auto& f) { return f.scan_type == tyx::driver::ScanType::Map; });
    ASSERT_TRUE(host.dispatch("StopDataCompute", {}));
    ASSERT_GE(frames.size(), points);
    for (std::size_t k = 0; k < points; ++k) {
        const auto& f = frames[k].frame;
        EXPECT_GT(line_window(options, f.values, kAlKa), line_window(options, f.values, kFeKa))
            << "point " << k << " at (" << f.x1 << ", " << f.y1 << ")";
    }
}

// A map wider than 256 points, as a fine map of a large region is, played one point per dwell
// time: 20 us here, above the simulator's cap of 20,000 uploads a second, so each frame carries
// the count rate's share of 50 us.
TEST(DeviceSimulator, PlaysAMapOfMoreThan256PointsASideAtTheDwellTimesPace) {
    DeviceSimulatorOptions options = fast_simulator(ProtocolVariant::Protocol32);
    options.count_rate_cps = 4.0e6;  // 200 counts a frame at 20,000 frames a second
    DeviceSimulator simulator(options);
    Host host(ProtocolVariant::Protocol32, simulator.port(), 1024);
    ASSERT_TRUE(host.opened());
    // 300 x 2 points 10 apart, dwell 2,000 x 10 ns.
    ASSERT_TRUE(host.dispatch("SetMapScanParam32", {0, 0, 2990, 10, 299, 10, 2000, 0}));
    const auto frames = host.scan_frames(600);
    ASSERT_TRUE(host.dispatch("StopDataCompute", {}));
    ASSERT_GE(frames.size(), 600u);
    std::set<int> firstRow;
    double pulses = 0.0;
    for (std::size_t k = 0; k < 600; ++k) {
        const auto& f = frames[k].frame;
        EXPECT_EQ(f.y1, k < 300 ? 0 : 10) << k;
        if (k < 300) {
            firstRow.insert(f.x1);
        }
        pulses += static_cast<double>(f.values.size());
    }
    EXPECT_EQ(firstRow.size(), 300u);
    EXPECT_EQ(*firstRow.rbegin(), 2990);
    EXPECT_NEAR(pulses / 600.0, 200.0, 10.0);
}

TEST_P(BothDialects, SimulatorAnswersAnImageScanWithLinesFrameAfterFrame) {
    DeviceSimulator simulator(fast_simulator(GetParam()));
    Host host(GetParam(), simulator.port());
    ASSERT_TRUE(host.opened());
    const bool wide = GetParam() == ProtocolVariant::Protocol32;
    ASSERT_TRUE(wide ? host.dispatch("SetImageScanParam32", {0, 0, 65535, 65535, 1024, 64, 50, 1, 1})
                     : host.dispatch("SetImageScanParam16", {0, 0, 0, 0, 65535, 65535, 64, 50}));
    std::vector<tyx::driver::ImageFrameData> lines;
    ASSERT_TRUE(eventually([&] {
        for (auto& l : host.service().take_image_frames()) {
            lines.push_back(std::move(l));
        }
        return lines.size() >= 70;
    }));
    ASSERT_TRUE(host.dispatch("StopDataCompute", {}));
    EXPECT_TRUE(eventually([&] { return !simulator.streaming(); }));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].line, k % 64 + 1) << "lines 1 to 64, then the next frame";
        EXPECT_EQ(lines[k].resolution, 64u);
        ASSERT_EQ(lines[k].pixels.size(), 64u);
    }
    // The inclusion is the dark disc in the middle of the image.
    const auto& middle = lines[31].pixels;
    EXPECT_LT(middle[32], middle[2]);
}

TEST_P(BothDialects, SimulatorUploadsAnOscilloscopeCaptureTheWriterAccepts) {
    DeviceSimulator simulator(fast_simulator(GetParam()));
    Host host(GetParam(), simulator.port());
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.dispatch("OscCaptureParam", {3, 0x3FF, 2000, 1}));
    const auto chunks = host.osc_capture();
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().capture_id, 3u);
    EXPECT_EQ(chunks.front().valid_sample, 2000u);
    EXPECT_EQ(chunks.front().valid_byte, 2000u * 32u);  // within the 16-bit dialect's word
    const tyx::testing::TempDir root("osc");
    const auto repository = write_capture(root.path(), chunks);
    ASSERT_TRUE(repository);
    EXPECT_EQ(repository->metadata().validSample, 2000u);
}

TEST(DeviceSimulator, RefusesACompositionItCannotModel) {
    DeviceSimulatorOptions options;
    options.composition = {{"Qq", 1.0}};
    EXPECT_THROW(DeviceSimulator{options}, std::invalid_argument);
}

}  // namespace
}  // namespace tyx::fake_device

TEST(ClosedPortTest, RefusesConnectionsAndKeepsItsPortFromOthers) {
    const tyx::fake_device::ClosedPort first;
    const tyx::fake_device::ClosedPort second;
    EXPECT_NE(first.port(), 0);
    EXPECT_NE(first.port(), second.port());
    EXPECT_THROW(tyx::fake_device::FakeDevice(tyx::models::ProtocolVariant::Protocol32, first.port()), std::runtime_error);

    tyx::models::TransportConfig config;
    config.host = "127.0.0.1";
    config.port = first.port();
    config.connectTimeoutMs = 2000;
    tyx::hardware::TcpByteStreamTransport transport(config);
    EXPECT_FALSE(transport.open());
}
