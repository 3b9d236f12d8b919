/*
 * Builds small waveform captures in memory, writes them through the repository writer into a
 * temporary folder and publishes the result under a version number for the chart items to find.
 * The sample values come from a formula that tests can call as well, so a drawn chart can be
 * checked against known numbers. Each repository is kept until the fixture goes away, and the
 * fixture withdraws the published one first.
 */
#include "waveform_fixture.h"

#include <QDebug>
#include <span>

#include "oscilloscopy/osc_waveform_quick_item.h"
#include "tyx/oscilloscopy/waveform_format.h"
#include "tyx/oscilloscopy/waveform_repository.h"
#include "tyx/oscilloscopy/waveform_writer.h"

namespace tyx::desktop::test {

namespace osc = tyx::oscilloscopy;

WaveformFixture::WaveformFixture(QObject* parent) : QObject(parent) {}

// The body runs before the members are destroyed, so the publication is withdrawn while the
// repositories and their folder still exist.
WaveformFixture::~WaveformFixture() { publishWaveformRepository(0, nullptr); }

// Bit 13 is constant, so that its band reports "constant"; the others are saw teeth of
// different periods on a per-channel offset, all within the narrowest signal's 8 value bits.
int WaveformFixture::valueOf(int bit, int sample) {
    // For the other channels, bit 3 at sample 20 gives (20 * 4) % 50 + 3 = 33. The largest
    // possible value is 49 + 15 = 64, for bit 15.
    if (bit == 13) return 5;
    return (sample * (bit + 1)) % 50 + bit;
}

bool WaveformFixture::publish(qulonglong version, int waveMask, int samples, double fs, bool fsCalibrated) {
    const auto mask = static_cast<std::uint32_t>(waveMask);
    // A negative waveMask turns into a large unsigned number and is refused by the 0xFFFF limit.
    if (samples <= 0 || mask == 0 || osc::is_packed_layout(mask) || mask > 0xFFFF) {
        qWarning() << "waveform fixture: lane masks and positive sample counts only";
        return false;
    }
    std::vector<std::uint8_t> bytes;
    for (int s = 0; s < samples; ++s) {
        for (const std::uint32_t bit : osc::waveform_channel_bits(mask)) {
            const auto& signal = osc::lane_signal_definition(bit);
            const auto word = (static_cast<std::uint32_t>(valueOf(static_cast<int>(bit), s)) & signal.valueMask())
                              << signal.bitOffset;
            // Each channel takes four bytes per sample, lowest byte first, with zeros beyond the
            // signal's own storage bytes. Three channels and 100 samples make 1200 bytes.
            for (std::uint32_t k = 0; k < 4; ++k) {
                bytes.push_back(k < signal.storageBytes ? static_cast<std::uint8_t>(word >> (8 * k)) : 0);
            }
        }
    }
    osc::WaveformCaptureMetadata metadata;
    metadata.fs = fs;
    metadata.fsCalibrated = fsCalibrated;
    metadata.capturedAt = "2026-01-02T03:04:05.678Z";
    metadata.applicationVersion = "tyx-test";
    osc::WaveformRepositoryWriter writer(dir_.filePath(QStringLiteral("captures")).toStdString(), metadata);
    // The counter is raised before use, so the first capture has number 1. The chunk only refers
    // to the byte vector, which must stay unchanged until it is appended.
    const osc::WaveformChunk chunk{osc::kCaptureSuccessResult, static_cast<std::uint32_t>(++captures_), mask,
                                   static_cast<std::uint32_t>(samples), 1, static_cast<std::uint32_t>(bytes.size()),
                                   0, std::span<const std::uint8_t>(bytes)};
    writer.append_chunk(chunk);
    auto repository = writer.finish();
    if (!repository) {
        qWarning() << "waveform fixture:" << QString::fromStdString(writer.error());
        return false;
    }
    // Keeps earlier repositories alive after a later one is published.
    repositories_.push_back(repository);
    publishWaveformRepository(version, repositories_.back());
    return true;
}

void WaveformFixture::unpublish() { publishWaveformRepository(0, nullptr); }

}  // namespace tyx::desktop::test
