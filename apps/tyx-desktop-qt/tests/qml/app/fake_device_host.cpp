/*
 * Runs a fake device that answers capture requests through a frame hook, and gives tests the frame
 * counts, the settings text and a way to push image lines. The constructor makes the waveform
 * before the device, because the hook keeps raw pointers to both. From then on the hook replies
 * without the test's help, while image lines go out when sendImageLines is called.
 */
#include "fake_device_host.h"

#include <QFile>

#include "tyx/fake_device/fake_device.h"
#include "tyx/testing/synthetic_waveform.h"

namespace tyx::desktop::test {

namespace {
constexpr std::uint16_t kOscCaptureParam = 0xA066;
constexpr std::uint32_t kPackedWaveMask = 0x3FF;
constexpr std::uint32_t kWaveformSamples = 1500;
}  // namespace

FakeDeviceHost::FakeDeviceHost(std::filesystem::path settingsFile, QObject* parent)
    : QObject(parent), settingsFile_(std::move(settingsFile)) {
    tyx::testing::SyntheticWaveformOptions options;
    options.samples = kWaveformSamples;
    options.seed = 5;
    options.pulses_per_tick = 0.01;
    waveform_ = tyx::testing::make_synthetic_waveform(options);
    device_ = std::make_unique<fake_device::FakeDevice>(models::ProtocolVariant::Protocol32);
    fake_device::FakeDevice* device = device_.get();
    // The hook reads waveform_ through this pointer, so the vector must outlive the device. It is
    // declared before device_ and is therefore destroyed after it.
    const std::vector<std::uint8_t>* bytes = &waveform_;
    // Whatever count the page asks for, the capture is the synthetic one (its own sample count).
    device_->set_frame_hook([device, bytes](const fake_device::ReceivedFrame& frame) {
        // The reply takes over parameters 0 and 3 of the request, so a capture frame must carry at
        // least four.
        if (frame.subcommand == kOscCaptureParam) {
            (void)device->send_osc_capture(frame.params.at(0), kPackedWaveMask, kWaveformSamples,
                                           frame.params.at(3), *bytes, 8000);
        }
    });
}

// Defined here, where FakeDevice is a complete type, because the header only forward-declares it
// and unique_ptr must be able to delete it.
FakeDeviceHost::~FakeDeviceHost() = default;

int FakeDeviceHost::port() const { return device_->port(); }

int FakeDeviceHost::framesWith(int subcommand) const {
    // The cast keeps the low 16 bits, so 0x1A066 would count the frames of 0xA066.
    return static_cast<int>(device_->frames_with(static_cast<std::uint16_t>(subcommand)).size());
}

bool FakeDeviceHost::sendImageLines(int first, int last, int width) {
    if (first < 1 || last < first || width < 1) {
        return false;
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width));
    for (int line = first; line <= last; ++line) {
        for (int i = 0; i < width; ++i) {
            pixels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((line + i) % 256);
        }
        // A failure ends the run at once, but the lines before it have already been sent.
        if (!device_->send_image_line(static_cast<std::uint32_t>(line), pixels)) {
            return false;
        }
    }
    return true;
}

QString FakeDeviceHost::settingsText() const {
    QFile file(settingsFile_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace tyx::desktop::test
