#pragma once

// A detector that acquires without an instrument: the fake device scripted to behave like the
// electronics. It answers the handshake and the set-up commands, and
// - on a spot, line or map scan start streams scan uploads of synthetic spectra (the matrix,
//   and the inclusion where a point falls inside it) until a stop or the next scan start;
// - on an image scan start streams image lines of the same specimen, frame after frame, until a
//   stop;
// - on an oscilloscope capture request uploads one synthetic capture in chunks.
// The channel count follows the host's InitCfgParam. A test and demonstration tool behind
// tyx-device-simulator; the product never links it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tyx/models/instrument_defaults.h"
#include "tyx/models/protocol_variant.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/fake_device/scan_upload_stream.h"
#include "tyx/fake_device/simulated_specimen.h"
#include "tyx/testing/paced_worker.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace tyx::fake_device {

struct DeviceSimulatorOptions {
    tyx::models::ProtocolVariant dialect = tyx::models::ProtocolVariant::Protocol32;
    std::uint16_t port = 0;  // 0: a free port
    // Specimen: the matrix, and a round inclusion in the middle of the scan field where
    // SimulatedSpecimen puts it (empty: none). Mass fractions.
    std::vector<tyx::testing::SyntheticComponent> composition{
        {"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.09}, {"Mn", 0.02}, {"Si", 0.01}};
    std::vector<tyx::testing::SyntheticComponent> inclusion{{"Al", 0.53}, {"O", 0.47}};
    // The default device profile's and project's accelerating voltage.
    double beam_kv = tyx::models::kDefaultBeamEnergyKev;
    double count_rate_cps = 20000.0;  // output counts per second
    // Scan uploads a second, one point each: for a spot, and for a line or map whose command
    // carries no dwell time (otherwise one upload per dwell time, up to 20,000 a second).
    double frames_per_second = 10.0;
    double dead_time_fraction = 0.1;
    double image_lines_per_second = 200.0;
    // Energy of channel i: offset + width i + quadratic i^2 (the application's default calibration).
    double channel_offset_ev = 0.168;
    double channel_width_ev = 4.8894;
    double channel_quadratic_ev = -5.38e-6;
    std::size_t default_channels = 4096;  // until the host's InitCfgParam names its count
    std::uint32_t osc_default_samples = 16384;  // for a capture request of 0 samples
    std::size_t osc_chunk_bytes = 65536;
    std::uint64_t seed = 1;
    std::filesystem::path resource_dir;  // resources/algorithm; empty = the checkout's
    // Told one line per thing the simulator does, from the device's or a stream's thread.
    std::function<void(const std::string&)> on_event;
};

// The noise-free spectrum options the simulator draws a specimen's frames from: its beam,
// calibration and channels, through the detector whose efficiency the analysis divides by (the
// line table's). The generator's default window, fitted to one carbon-coated session, passes
// O K-alpha against Al K-alpha about a quarter less than that detector, where the measured oxides
// of the other sessions read within a few per cent through it.
tyx::testing::SyntheticSpectrumOptions simulator_spectrum_options(
    const DeviceSimulatorOptions& options, std::vector<tyx::testing::SyntheticComponent> specimen,
    std::size_t channels, double total_counts);

class DeviceSimulator {
public:
    // Listens at once. Throws std::runtime_error when it cannot, std::invalid_argument for a
    // composition the synthetic spectrum refuses.
    explicit DeviceSimulator(DeviceSimulatorOptions options);
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    std::uint16_t port() const { return device_->port(); }
    FakeDevice& device() { return *device_; }

    // A scan or image stream runs (it ends on a stop, the next start or a lost connection).
    bool streaming() const;
    std::size_t scan_frames_sent() const;
    std::size_t image_lines_sent() const { return image_lines_.load(); }
    std::size_t osc_chunks_sent() const { return osc_chunks_.load(); }

private:
    void on_frame(const ReceivedFrame& frame);
    void start_scan(const ReceivedFrame& frame);
    void start_image(const ReceivedFrame& frame);
    void start_osc(const ReceivedFrame& frame);
    void stop_streams();
    void event(const std::string& text) const;
    // Expected counts per channel of one scan frame of the specimen at this many frames a second
    // (0: the options' rate).
    std::shared_ptr<const std::vector<double>> frame_means(
        const std::vector<tyx::testing::SyntheticComponent>& specimen, std::size_t channels,
        double frames_per_second) const;

    const DeviceSimulatorOptions options_;
    SimulatedSpecimen specimen_;  // set once in the constructor
    std::unique_ptr<FakeDevice> device_;
    std::atomic<std::size_t> channels_;
    std::atomic<std::size_t> image_lines_{0};
    std::atomic<bool> image_running_{false};
    std::atomic<std::size_t> osc_chunks_{0};
    std::uint64_t starts_ = 0;  // seeds each stream differently
    mutable std::mutex mutex_;  // held by the frame hook while it starts and stops the streams
    bool closing_ = false;
    std::unique_ptr<ScanUploadStream> scan_;
    tyx::testing::PacedWorker image_;
    tyx::testing::PacedWorker osc_;
};

}  // namespace tyx::fake_device
