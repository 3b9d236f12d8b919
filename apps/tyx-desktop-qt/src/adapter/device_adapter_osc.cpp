// Oscilloscope capture: the start command, the consumption of the capture's chunks into a
// waveform repository of this adapter's instance folder, completion with the tail stop, failure
// and cancellation.
//
// Lock discipline: a poll holds `oscConsumeMutex` for one whole consumption (file writes,
// finish, the tail stop) and takes `adapterMutex` only to look at and commit state. While it
// works, the writer is out of `oscWriter`; every commit checks that the capture is still in
// flight and that `oscCaptureGeneration` has not moved, so a cancel or a newer start that
// happened meanwhile wins and the superseded work is thrown away.

#include <QDateTime>
#include <QVariantList>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "adapter/build_revision.h"
#include "adapter/device_adapter.h"
#include "adapter/osc_temporary_storage.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/oscilloscopy/waveform_repository.h"
#include "tyx/oscilloscopy/waveform_writer.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "oscilloscopy";
constexpr std::uint32_t kRequiredWaveMask = 0x3FFu;
constexpr std::uint32_t kCaptureIdModulus = 65536u;

using tyx::foundation::format_integer;
using Writer = tyx::oscilloscopy::WaveformRepositoryWriter;

QVariant u64(std::uint64_t value) { return QVariant::fromValue<qulonglong>(value); }

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

bool chunkMatchesRequest(const std::array<std::uint32_t, 4>& request, const tyx::driver::OscCaptureChunk& chunk) {
    return chunk.capture_id == request[0] && chunk.wave_mask == request[1] &&
           (request[2] == 0 || request[2] == chunk.valid_sample) && (request[3] == 0 || request[3] == chunk.decim);
}

std::string chunkMismatchText(const std::array<std::uint32_t, 4>& request, const tyx::driver::OscCaptureChunk& chunk) {
    return "chunk identity does not match active capture request; expectedCaptureID=" + format_integer(request[0]) +
           ", actualCaptureID=" + format_integer(chunk.capture_id) + ", expectedWaveMask=" + format_integer(request[1]) +
           ", actualWaveMask=" + format_integer(chunk.wave_mask) +
           ", expectedSampleCount=" + format_integer(request[2]) +
           ", actualValidSample=" + format_integer(chunk.valid_sample) +
           ", expectedDecim=" + format_integer(request[3]) + ", actualDecim=" + format_integer(chunk.decim) +
           ", frameID=" + format_integer(chunk.frame_id);
}

tyx::oscilloscopy::WaveformChunk waveformChunkOf(const tyx::driver::OscCaptureChunk& chunk) {
    return {chunk.result_code,  chunk.capture_id, chunk.wave_mask,
            chunk.valid_sample, chunk.decim,      chunk.valid_byte,
            chunk.frame_id,     std::span<const std::uint8_t>(chunk.data)};
}

void logOscCaptureFailure(std::uint32_t captureId, const std::string& error) {
    TYX_LOG_WARN(kCategory, "pollOscCapture failed; captureID=" + format_integer(captureId) + ", error=" + error);
}

void abortAndClean(Writer& writer, const std::string& reason) {
    if (writer.state() == Writer::State::Writing) {
        writer.abort(reason);
    }
    (void)writer.retry_cleanup();
}

}  // namespace

void removeCaptureStateKeys(QVariantMap& map) {
    for (const char* key : {"capturing", "complete", "failed", "cancelled", "error"}) {
        map.remove(QString::fromLatin1(key));
    }
}

QString DeviceAdapter::applicationBuildId() {
    const QString revision = QString::fromLatin1(kTyxSourceRevision).trimmed();
    return QStringLiteral("TYX_QT@") + (revision.isEmpty() ? QStringLiteral("unknown") : revision);
}

// --- start --------------------------------------------------------------------------------------

bool DeviceAdapter::rejectOscStart(const char* text, const std::string& logLine) {
    {
        std::lock_guard lock(adapterMutex);
        lastErrorText = QString::fromLatin1(text);
    }
    TYX_LOG_WARN(kCategory, logLine);
    return false;
}

bool DeviceAdapter::rejectOscStartLocked(const char* text, const std::string& logLine) {
    lastErrorText = QString::fromLatin1(text);
    TYX_LOG_WARN(kCategory, logLine);
    return false;
}

bool DeviceAdapter::admitOscStart(int waveMask, int sampleCount, int decim) {
    {
        std::lock_guard lock(adapterMutex);
        if (!oscInstanceLease) {
            return rejectOscStartLocked("osc: temporary storage is not available",
                                        "startOscCapture rejected: temporary storage is not available");
        }
    }
    if (!connected.load()) {
        return rejectOscStart("osc: device not connected", "startOscCapture rejected: device not connected");
    }
    std::lock_guard lock(adapterMutex);
    if (oscCaptureInFlight) {
        return rejectOscStartLocked("osc: a capture is already in flight",
                                    "startOscCapture rejected: capture already in flight");
    }
    if (waveMask != static_cast<int>(kRequiredWaveMask)) {
        return rejectOscStartLocked("osc: invalid waveMask (current protocol requires 0x000003FF)",
                                    "startOscCapture rejected: invalid waveMask=" + format_integer(waveMask));
    }
    if (sampleCount < 0 || decim < 0) {
        return rejectOscStartLocked("osc: sampleCount/decim must be non-negative",
                                    "startOscCapture rejected: negative sampleCount/decim");
    }
    return true;
}

std::optional<std::uint32_t> DeviceAdapter::reserveOscCaptureId() {
    std::lock_guard lock(adapterMutex);
    if (oscCaptureInFlight) {
        (void)rejectOscStartLocked("osc: a capture is already in flight",
                                   "startOscCapture rejected: capture already in flight");
        return std::nullopt;
    }
    // Consumed even when the dispatch is refused, so a retry never reuses an id whose chunks may
    // still be on their way.
    const std::uint32_t captureId = oscNextCaptureId;
    oscNextCaptureId = (captureId + 1u) % kCaptureIdModulus;
    lastErrorText.clear();
    return captureId;
}

bool DeviceAdapter::startOscCapture(int waveMask, int sampleCount, int decim) {
    if (!admitOscStart(waveMask, sampleCount, decim)) {
        return false;
    }
    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    if (!snapshot) {
        return rejectOscStart("osc: no device session snapshot", "startOscCapture rejected: no device session snapshot");
    }
    const std::optional<std::uint32_t> captureId = reserveOscCaptureId();
    if (!captureId) {
        return false;
    }

    const auto samples = static_cast<std::uint32_t>(sampleCount);
    const auto decimation = static_cast<std::uint32_t>(decim == 0 ? 1 : decim);
    const tyx::device_session::DeviceSessionCommandResult sent = session.dispatch_scan_command(
        {snapshot->identity.protocol_variant, "OscCaptureParam", {*captureId, kRequiredWaveMask, samples, decimation}});
    if (!sent.success) {
        {
            std::lock_guard lock(adapterMutex);
            lastErrorText = fromUtf8(sent.message);
        }
        TYX_LOG_WARN(kCategory, "startOscCapture dispatch rejected: " + sent.message);
        return false;
    }

    {
        std::lock_guard lock(adapterMutex);
        ++oscCaptureGeneration;
        oscCaptureInFlight = true;
        oscRequest = {*captureId, kRequiredWaveMask, samples, decimation};
        oscDiscardedStaleChunks = 0;
        oscDiscardedStaleBytes = 0;
        resetOscCaptureWriter();
    }
    TYX_LOG_INFO(kCategory, "startOscCapture dispatched; captureID=" + format_integer(*captureId) + ", waveMask=0x" +
                                hex8(kRequiredWaveMask) + ", sampleCount=" + format_integer(samples) +
                                ", decim=" + format_integer(decimation));
    return true;
}

void DeviceAdapter::resetOscCaptureWriter() {
    if (oscWriter) {
        abortAndClean(*oscWriter, "replaced by a new capture");
        oscWriter.reset();
    }
    oscValidByte = 0;
    tyx::oscilloscopy::WaveformCaptureMetadata metadata;
    metadata.fs = oscSampleRateHz;
    metadata.fsCalibrated = oscSampleRateCalibrated;
    metadata.capturedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    metadata.applicationVersion = applicationBuildId().toStdString();
    metadata.tuning = oscTuning;
    // The writer touches the disk only when the first chunk arrives.
    oscWriter = std::make_unique<Writer>(oscInstanceDir, std::move(metadata));
}

// --- maps ---------------------------------------------------------------------------------------

QVariantMap DeviceAdapter::oscCaptureSnapshotBase() const {
    QVariantMap base = oscManifest;
    removeCaptureStateKeys(base);
    base.insert(QStringLiteral("repositoryVersion"), u64(oscRepositoryVersion));
    return base;
}

QVariantMap DeviceAdapter::oscProgressMapLocked() const {
    QVariantMap map = oscCaptureSnapshotBase();
    map.insert(QStringLiteral("capturing"), true);
    if (!oscWriter) {
        // The writer is out: a completion is being finalised.
        map.insert(QStringLiteral("finalizing"), oscFinalizing.load() != 0);
        return map;
    }
    map.insert(QStringLiteral("captureId"), u64(oscRequest[0]));
    map.insert(QStringLiteral("receivedBytes"), u64(oscWriter->bytes_written()));
    map.insert(QStringLiteral("validByte"), u64(oscValidByte));
    return map;
}

QVariantMap DeviceAdapter::buildOscCaptureManifest(const tyx::oscilloscopy::WaveformRepository& repository) const {
    const tyx::oscilloscopy::WaveformMetadata& metadata = repository.metadata();
    QVariantMap manifest;
    manifest.insert(QStringLiteral("complete"), true);
    manifest.insert(QStringLiteral("captureId"), u64(oscRequest[0]));
    manifest.insert(QStringLiteral("waveMask"), u64(metadata.waveMask));
    manifest.insert(QStringLiteral("validSample"), u64(metadata.validSample));
    manifest.insert(QStringLiteral("validByte"), u64(metadata.validByte));
    manifest.insert(QStringLiteral("decim"), u64(metadata.decim));
    manifest.insert(QStringLiteral("fs"), metadata.fs);
    manifest.insert(QStringLiteral("fsCalibrated"), metadata.fsCalibrated);
    manifest.insert(QStringLiteral("repositoryVersion"), u64(oscRepositoryVersion));
    QVariantList channels;
    channels.reserve(static_cast<qsizetype>(metadata.channels.size()));
    for (const tyx::oscilloscopy::WaveformChannel& channel : metadata.channels) {
        QVariantMap entry;
        entry.insert(QStringLiteral("bit"), u64(channel.bit));
        entry.insert(QStringLiteral("lane"), u64(channel.lane));
        entry.insert(QStringLiteral("name"), fromUtf8(channel.name));
        entry.insert(QStringLiteral("isSigned"), channel.isSigned);
        entry.insert(QStringLiteral("valueMask"), u64(channel.valueMask));
        channels.push_back(entry);
    }
    manifest.insert(QStringLiteral("channels"), channels);
    return manifest;
}

// --- poll ---------------------------------------------------------------------------------------

bool DeviceAdapter::isStaleOscChunk(std::uint32_t expectedCaptureId, const tyx::driver::OscCaptureChunk& chunk) {
    if (chunk.capture_id > 0xFFFFu) {
        return false;
    }
    const std::uint32_t distance = (expectedCaptureId - chunk.capture_id) % kCaptureIdModulus;
    if (distance < 1u || distance > 0x7FFFu) {
        return false;
    }
    ++oscDiscardedStaleChunks;
    oscDiscardedStaleBytes += chunk.data.size();
    TYX_LOG_WARN(kCategory, "discarded stale osc chunk; expectedCaptureID=" + format_integer(expectedCaptureId) +
                                ", actualCaptureID=" + format_integer(chunk.capture_id) +
                                ", frameID=" + format_integer(chunk.frame_id) +
                                ", validByte=" + format_integer(chunk.valid_byte) +
                                ", attachedBytes=" + format_integer(chunk.data.size()));
    return true;
}

QVariantMap DeviceAdapter::pollOscCapture() {
    {
        std::lock_guard lock(adapterMutex);
        if (!oscCaptureInFlight) {
            return {};
        }
    }
    // The chunks are taken under the consume lock too, so that two polls can never interleave
    // the chunks of one capture out of their order.
    std::lock_guard consume(oscConsumeMutex);
    return consumeOscCaptureChunksLocked(session.take_osc_chunks());
}

std::optional<QVariantMap> DeviceAdapter::takeOscWriterFor(const tyx::driver::OscCaptureChunk& chunk,
                                                            OscChunkTurn& turn) {
    std::lock_guard lock(adapterMutex);
    if (!oscCaptureInFlight) {
        return QVariantMap{};
    }
    if (!oscWriter) {
        return oscProgressMapLocked();
    }
    turn.generation = oscCaptureGeneration;
    turn.request = oscRequest;
    turn.matches = chunkMatchesRequest(turn.request, chunk);
    if (turn.matches && oscValidByte == 0) {
        oscValidByte = chunk.valid_byte;
    }
    turn.writer = std::move(oscWriter);
    return std::nullopt;
}

DeviceAdapter::OscChunkOutcome DeviceAdapter::commitOscChunk(OscChunkTurn& turn, bool lastOfBatch) {
    std::unique_lock lock(adapterMutex);
    if (!oscCaptureInFlight || oscCaptureGeneration != turn.generation) {
        lock.unlock();
        abortAndClean(*turn.writer, "capture generation changed");
        return OscChunkOutcome::Superseded;
    }
    // Bytes beyond validByte in the rest of a batch are still handed to the writer, which counts
    // them as dropped; completion waits for the batch's last chunk.
    if (turn.writer->bytes_written() == oscValidByte && lastOfBatch) {
        ++oscFinalizing;
        return OscChunkOutcome::Complete;
    }
    oscWriter = std::move(turn.writer);
    return OscChunkOutcome::Continue;
}

QVariantMap DeviceAdapter::consumeOscCaptureChunksLocked(std::vector<tyx::driver::OscCaptureChunk> chunks) {
    if (!chunks.empty()) {
        std::lock_guard lock(adapterMutex);
        if (!oscCaptureInFlight) {
            return {};
        }
        const std::uint32_t expected = oscRequest[0];
        std::erase_if(chunks, [&](const tyx::driver::OscCaptureChunk& chunk) { return isStaleOscChunk(expected, chunk); });
    }
    if (chunks.empty()) {
        std::lock_guard lock(adapterMutex);
        return oscCaptureInFlight ? oscProgressMapLocked() : QVariantMap{};
    }

    for (std::size_t index = 0; index < chunks.size(); ++index) {
        const tyx::driver::OscCaptureChunk& chunk = chunks[index];
        OscChunkTurn turn;
        if (std::optional<QVariantMap> early = takeOscWriterFor(chunk, turn)) {
            return *std::move(early);
        }
        if (!turn.matches) {
            return failOscCapture(std::move(turn.writer), turn.generation, chunkMismatchText(turn.request, chunk));
        }
        if (turn.writer->append_chunk(waveformChunkOf(chunk)) == Writer::State::Failed) {
            const std::string error = turn.writer->error();
            return failOscCapture(std::move(turn.writer), turn.generation, error);
        }
        switch (commitOscChunk(turn, index + 1 == chunks.size())) {
            case OscChunkOutcome::Superseded: return {};
            case OscChunkOutcome::Complete: return completeOscCapture(std::move(turn.writer), turn.generation);
            case OscChunkOutcome::Continue: break;
        }
    }

    std::lock_guard lock(adapterMutex);
    return oscCaptureInFlight && oscWriter ? oscProgressMapLocked() : QVariantMap{};
}

QVariantMap DeviceAdapter::failedCaptureMapLocked(const std::string& error) {
    QVariantMap map = oscCaptureSnapshotBase();
    map.insert(QStringLiteral("failed"), true);
    map.insert(QStringLiteral("error"), fromUtf8(error));
    oscCaptureInFlight = false;
    oscValidByte = 0;
    return map;
}

QVariantMap DeviceAdapter::completedCaptureMapLocked(const tyx::oscilloscopy::WaveformRepository& repository,
                                                     std::uint64_t droppedBytes) const {
    QVariantMap map = buildOscCaptureManifest(repository);
    map.insert(QStringLiteral("repositoryVersion"), u64(oscRepositoryVersion + 1));
    map.insert(QStringLiteral("discardedStaleChunks"), u64(oscDiscardedStaleChunks));
    map.insert(QStringLiteral("discardedStaleBytes"), u64(oscDiscardedStaleBytes));
    if (droppedBytes > 0) {
        map.insert(QStringLiteral("discardedBytes"), u64(droppedBytes));
        map.insert(QStringLiteral("warning"),
                   QStringLiteral("设备返回数据超过声明长度，已舍弃尾部 %1 Byte").arg(droppedBytes));
    }
    return map;
}

void DeviceAdapter::sendOscTailStop(QVariantMap& map) {
    // The tail stop tells the electronics the capture is over; a refusal leaves the capture
    // complete but warns that the device may need reconnecting.
    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    if (!snapshot) {
        return;
    }
    const tyx::device_session::DeviceSessionCommandResult stopped =
        session.dispatch_scan_command({snapshot->identity.protocol_variant, "OscCaptureStop", {}});
    if (!stopped.success) {
        map.insert(QStringLiteral("warning"),
                   QStringLiteral("未收到下位机示波器停止应答，设备状态可能未复位，请重新连接设备"));
        TYX_LOG_WARN(kCategory, "completed capture tail-stop rejected; message=" + stopped.message);
    }
}

QVariantMap DeviceAdapter::publishCompletedCapture(
    const std::shared_ptr<const tyx::oscilloscopy::WaveformRepository>& repository, QVariantMap map,
    std::uint64_t generation, std::uint32_t captureId) {
    // Declared before the lock: the previous repository removes its folder after it is let go.
    std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> previous;
    std::size_t channelCount = 0;
    std::uint64_t validSample = 0;
    {
        std::lock_guard lock(adapterMutex);
        if (!oscCaptureInFlight || oscCaptureGeneration != generation) {
            return {};
        }
        ++oscRepositoryVersion;
        previous = std::exchange(oscRepository, repository);
        oscManifest = map;
        oscCaptureInFlight = false;
        channelCount = repository->metadata().channels.size();
        validSample = repository->metadata().validSample;
    }
    TYX_LOG_INFO(kCategory, "pollOscCapture completed; captureID=" + format_integer(captureId) +
                                ", channels=" + format_integer(channelCount) +
                                ", validSample=" + format_integer(validSample));
    return map;
}

QVariantMap DeviceAdapter::completeOscCapture(std::unique_ptr<Writer> writer, std::uint64_t generation) {
    // A repository released at the end of this function (a superseded one) removes its folder
    // after the adapter lock is let go.
    const std::uint64_t dropped = writer->bytes_dropped();
    const std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> managed =
        manage_temporary_repository(writer->finish(), oscInstanceLease);

    QVariantMap map;
    std::uint32_t captureId = 0;
    {
        std::unique_lock lock(adapterMutex);
        --oscFinalizing;
        if (!oscCaptureInFlight || oscCaptureGeneration != generation) {
            // Superseded: the finished repository is released (and its folder removed) on return.
            lock.unlock();
            if (!managed) {
                (void)writer->retry_cleanup();
            }
            return {};
        }
        oscValidByte = 0;
        captureId = oscRequest[0];
        if (!managed) {
            const std::string error = writer->error();
            map = failedCaptureMapLocked(error);
            lock.unlock();
            (void)writer->retry_cleanup();
            logOscCaptureFailure(captureId, error);
            return map;
        }
        map = completedCaptureMapLocked(*managed, dropped);
    }
    if (dropped > 0) {
        TYX_LOG_WARN(kCategory, "osc capture discarded bytes beyond validByte; captureID=" + format_integer(captureId) +
                                    ", discardedBytes=" + format_integer(dropped));
    }
    sendOscTailStop(map);
    return publishCompletedCapture(managed, std::move(map), generation, captureId);
}

QVariantMap DeviceAdapter::failOscCapture(std::unique_ptr<Writer> writer, std::uint64_t generation,
                                          const std::string& text) {
    abortAndClean(*writer, text);
    QVariantMap map;
    std::uint32_t captureId = 0;
    bool reported = false;
    {
        std::lock_guard lock(adapterMutex);
        if (oscCaptureInFlight && oscCaptureGeneration == generation) {
            map = failedCaptureMapLocked(text);
            captureId = oscRequest[0];
            reported = true;
        }
    }
    if (reported) {
        logOscCaptureFailure(captureId, text);
    }
    writer.reset();
    return map;
}

// --- cancel, stop, results ----------------------------------------------------------------------

bool DeviceAdapter::cancelOscCaptureLocally() {
    std::uint32_t captureId = 0;
    {
        std::lock_guard lock(adapterMutex);
        if (!oscCaptureInFlight) {
            return false;
        }
        ++oscCaptureGeneration;
        discardOscCaptureWriterLocked("cancelled by user");
        oscCaptureInFlight = false;
        captureId = oscRequest[0];
    }
    session.cancel_osc_capture();
    TYX_LOG_INFO(kCategory, "cancelOscCaptureLocally; captureID=" + format_integer(captureId));
    return true;
}

bool DeviceAdapter::requestOscCaptureStop() {
    std::string variant;
    {
        std::lock_guard lock(adapterMutex);
        const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
        if (!snapshot) {
            lastErrorText = QStringLiteral("未找到设备会话，无法确认下位机示波器已停止");
            return false;
        }
        variant = snapshot->identity.protocol_variant;
    }
    const tyx::device_session::DeviceSessionCommandResult stopped =
        session.dispatch_scan_command({variant, "OscCaptureStop", {}});
    if (!stopped.success) {
        {
            std::lock_guard lock(adapterMutex);
            lastErrorText = fromUtf8(stopped.message);
        }
        TYX_LOG_WARN(kCategory, "cancelOscCapture device stop rejected; message=" + stopped.message);
        return false;
    }
    std::uint32_t captureId = 0;
    {
        std::lock_guard lock(adapterMutex);
        captureId = oscRequest[0];
    }
    TYX_LOG_INFO(kCategory, "requestOscCaptureStop confirmed; captureID=" + format_integer(captureId));
    return true;
}

std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> DeviceAdapter::oscWaveformRepository() const {
    std::lock_guard lock(adapterMutex);
    return oscRepository;
}

QVariantMap DeviceAdapter::oscWaveformManifest() const {
    std::lock_guard lock(adapterMutex);
    return oscManifest;
}

}  // namespace tyx::desktop
