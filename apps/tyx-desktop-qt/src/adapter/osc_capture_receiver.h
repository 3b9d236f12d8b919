#pragma once

// The receiving end of the oscilloscope capture: one capture at a time, its chunks checked
// against the request and written into a waveform repository of this process's temporary
// instance folder, its completion with the tail stop, and the last completed repository.
//
// Locks: the state here belongs to the device adapter and is guarded by the adapter's mutex,
// which the receiver is given; a function whose name ends in "Locked" expects it held. poll()
// holds the receiver's own consume mutex for one whole consumption (file writes, finish, the
// tail stop) and takes the adapter's mutex only to look at and commit state; the consume mutex
// is always taken before the adapter's. While a consumption works, the writer is out of
// `writer`; every commit checks that the capture is still in flight and that `generation` has
// not moved, so that a cancel or a newer start that happened meanwhile wins.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QVariantMap>

#include "tyx/driver/device_payloads.h"
#include "tyx/settings/settings_snapshot.h"

namespace tyx::device_session {
class DeviceSessionService;
}

namespace tyx::oscilloscopy {
class WaveformRepository;
class WaveformRepositoryWriter;
}  // namespace tyx::oscilloscopy

namespace tyx::desktop {

class OscTemporaryInstanceLease;

// Removes the capture-state keys ("capturing", "complete", "failed", "cancelled", "error") from
// an oscilloscope map, leaving its description of the last completed capture.
void removeCaptureStateKeys(QVariantMap& map);

class OscCaptureReceiver {
public:
    // captureID, waveMask, sampleCount, decim of the OscCaptureParam command.
    using Request = std::array<std::uint32_t, 4>;

    // The temporary storage is set up under `temporaryRoot`; when it cannot be had the receiver
    // stays without it (storageAvailableLocked() is false). `session` is only stored.
    OscCaptureReceiver(std::mutex& adapterMutex, tyx::device_session::DeviceSessionService& session,
                       const std::filesystem::path& temporaryRoot);
    ~OscCaptureReceiver();
    OscCaptureReceiver(const OscCaptureReceiver&) = delete;
    OscCaptureReceiver& operator=(const OscCaptureReceiver&) = delete;

    // With the adapter's mutex held.
    bool storageAvailableLocked() const { return instanceLease != nullptr; }
    bool inFlightLocked() const { return inFlight; }
    std::uint32_t captureIdLocked() const { return request[0]; }
    // The detector's tuning and sample rate that every capture's metadata records.
    void setDetectorLocked(const tyx::settings::DetectorTuning& tuning);
    // Consumed even when the start's dispatch is refused, so that a retry never reuses an id
    // whose chunks may still be on their way.
    std::uint32_t takeCaptureIdLocked();
    // The device accepted `accepted`: chunks of it are received from now on.
    void beginLocked(const Request& accepted);
    // Whatever is in flight is dropped: its writer aborted and its folder removed.
    void abandonLocked(const std::string& reason);
    // The last completed capture is let go too (the adapter's end).
    void forgetRepositoryLocked();
    std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> repositoryLocked() const { return repository; }
    QVariantMap manifestLocked() const { return manifest; }

    // Takes the session's chunks and does all the work: a progress, finalizing, failure,
    // completion or empty map. Takes the locks itself.
    QVariantMap poll();
    // The instance folder goes once no completed repository holds it any more.
    void releaseStorage();

private:
    friend struct DeviceAdapterTestAccess;

    // One chunk's turn with the writer, which is out of `writer` meanwhile.
    struct ChunkTurn {
        std::unique_ptr<tyx::oscilloscopy::WaveformRepositoryWriter> writer;
        std::uint64_t generation = 0;
        Request request{};
        bool matches = false;
    };
    enum class ChunkOutcome { Continue, Complete, Superseded };

    // With the consume mutex held; each takes the adapter's mutex itself.
    QVariantMap consume(std::vector<tyx::driver::OscCaptureChunk> chunks);
    // Nothing when the writer was taken for the chunk; otherwise the map the poll returns.
    std::optional<QVariantMap> takeWriterFor(const tyx::driver::OscCaptureChunk& chunk, ChunkTurn& turn);
    ChunkOutcome commit(ChunkTurn& turn, bool lastOfBatch);
    QVariantMap complete(std::unique_ptr<tyx::oscilloscopy::WaveformRepositoryWriter> finished,
                         std::uint64_t turnGeneration);
    QVariantMap fail(std::unique_ptr<tyx::oscilloscopy::WaveformRepositoryWriter> failed,
                     std::uint64_t turnGeneration, const std::string& text);
    void sendTailStop(QVariantMap& map);
    QVariantMap publish(const std::shared_ptr<const tyx::oscilloscopy::WaveformRepository>& completed, QVariantMap map,
                        std::uint64_t turnGeneration, std::uint32_t captureId);

    // With the adapter's mutex held.
    bool isStaleChunkLocked(std::uint32_t expectedCaptureId, const tyx::driver::OscCaptureChunk& chunk);
    void discardWriterLocked(const std::string& reason);
    QVariantMap snapshotBaseLocked() const;
    QVariantMap progressMapLocked() const;
    QVariantMap manifestOfLocked(const tyx::oscilloscopy::WaveformRepository& completed) const;
    QVariantMap completedMapLocked(const tyx::oscilloscopy::WaveformRepository& completed,
                                   std::uint64_t droppedBytes) const;
    // The capture ends as failed: its map, and nothing in flight any more.
    QVariantMap failedMapLocked(const std::string& error);

    std::mutex& adapterMutex;
    tyx::device_session::DeviceSessionService& session;
    std::mutex consumeMutex;

    // Temporary storage.
    std::filesystem::path instanceDir;
    std::shared_ptr<OscTemporaryInstanceLease> instanceLease;  // null: oscilloscope disabled

    // Detector parameters of the connected profile.
    tyx::settings::DetectorTuning tuning;
    double sampleRateHz = 0.0;
    bool sampleRateCalibrated = false;

    // The capture in flight.
    std::unique_ptr<tyx::oscilloscopy::WaveformRepositoryWriter> writer;
    Request request{};
    std::uint32_t nextCaptureId = 0;
    std::uint64_t validByte = 0;
    std::uint64_t discardedStaleChunks = 0;
    std::uint64_t discardedStaleBytes = 0;
    bool inFlight = false;
    std::atomic<std::int32_t> finalizing{0};
    std::uint64_t generation = 0;

    // The last completed capture.
    std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> repository;
    QVariantMap manifest;
    std::uint64_t repositoryVersion = 0;
};

}  // namespace tyx::desktop
