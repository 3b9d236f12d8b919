// The oscilloscope capture's chunks into a waveform repository: stale and foreign chunks, the
// writer's turns, completion with the tail stop, failure, and the maps the poll returns.

#include "adapter/osc_capture_receiver.h"

#include <QDateTime>
#include <QVariantList>

#include <utility>

#include "adapter/build_revision.h"
#include "adapter/osc_temporary_storage.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/oscilloscopy/waveform_repository.h"
#include "tyx/oscilloscopy/waveform_writer.h"

namespace tyx::desktop {

namespace {

// Builds one capture's waveform repository out of the chunk batches the session queues. poll()
// hands a batch to consume(), which drops stale chunks and then, chunk by chunk, moves the writer
// out under the adapter's mutex, appends with that mutex free, and lets commit() put the writer
// back or pass it on to complete(). Each turn carries a copy of the generation, compared again
// whenever the mutex is retaken, so beginLocked() and abandonLocked() can overtake file work or
// the tail stop simply by incrementing it. A finished capture becomes visible only in publish(); a
// failed one leaves the previous repository and manifest in place.
constexpr const char* kCategory = "oscilloscopy";
// Both the handing out of ids and the stale-chunk distance use this modulus; they must wrap at the
// same value.
constexpr std::uint32_t kCaptureIdModulus = 65536u;

using tyx::foundation::format_integer;
using Writer = tyx::oscilloscopy::WaveformRepositoryWriter;
using Request = OscCaptureReceiver::Request;

QVariant u64(std::uint64_t value) { return QVariant::fromValue<qulonglong>(value); }

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// A blank or whitespace-only revision is trimmed to empty and yields "TYX_QT@unknown".
QString applicationBuildId() {
    const QString revision = QString::fromLatin1(kTyxSourceRevision).trimmed();
    return QStringLiteral("TYX_QT@") + (revision.isEmpty() ? QStringLiteral("unknown") : revision);
}

// The id and wave mask must be equal, while a 0 for sample count or decim in the request accepts
// whatever the chunk reports. A request {7, 3, 0, 4} accepts id 7, mask 3, decim 4 with any
// valid_sample, but not decim 2.
bool chunkMatchesRequest(const Request& request, const tyx::driver::OscCaptureChunk& chunk) {
    return chunk.capture_id == request[0] && chunk.wave_mask == request[1] &&
           (request[2] == 0 || request[2] == chunk.valid_sample) && (request[3] == 0 || request[3] == chunk.decim);
}

std::string chunkMismatchText(const Request& request, const tyx::driver::OscCaptureChunk& chunk) {
    return "chunk identity does not match active capture request; expectedCaptureID=" + format_integer(request[0]) +
           ", actualCaptureID=" + format_integer(chunk.capture_id) + ", expectedWaveMask=" + format_integer(request[1]) +
           ", actualWaveMask=" + format_integer(chunk.wave_mask) +
           ", expectedSampleCount=" + format_integer(request[2]) +
           ", actualValidSample=" + format_integer(chunk.valid_sample) +
           ", expectedDecim=" + format_integer(request[3]) + ", actualDecim=" + format_integer(chunk.decim) +
           ", frameID=" + format_integer(chunk.frame_id);
}

// The data goes in as a span over the chunk's own bytes, so the chunk must outlive the use of the
// result; consume() uses it only within the append call.
tyx::oscilloscopy::WaveformChunk waveformChunkOf(const tyx::driver::OscCaptureChunk& chunk) {
    return {chunk.result_code,  chunk.capture_id, chunk.wave_mask,
            chunk.valid_sample, chunk.decim,      chunk.valid_byte,
            chunk.frame_id,     std::span<const std::uint8_t>(chunk.data)};
}

void logCaptureFailure(std::uint32_t captureId, const std::string& error) {
    TYX_LOG_WARN(kCategory, "pollOscCapture failed; captureID=" + format_integer(captureId) + ", error=" + error);
}

// Only a writer still in Writing is aborted, but cleanup is attempted in whatever state it is in
// and its result is ignored. The caller must be the writer's sole user.
void abortAndClean(Writer& writer, const std::string& reason) {
    if (writer.state() == Writer::State::Writing) {
        writer.abort(reason);
    }
    (void)writer.retry_cleanup();
}

}  // namespace

// Without this, a progress or failure map built from the last manifest would still carry that
// capture's "complete" beside its own state.
void removeCaptureStateKeys(QVariantMap& map) {
    for (const char* key : {"capturing", "complete", "failed", "cancelled", "error"}) {
        map.remove(QString::fromLatin1(key));
    }
}

OscCaptureReceiver::OscCaptureReceiver(std::mutex& adapterMutex, tyx::device_session::DeviceSessionService& session,
                                       const std::filesystem::path& temporaryRoot)
    : adapterMutex(adapterMutex), session(session) {
    // A storage failure is logged there and leaves the oscilloscope disabled.
    OscTemporaryStorage storage = setUpOscTemporaryStorage(temporaryRoot);
    instanceDir = std::move(storage.instanceDirectory);
    instanceLease = std::move(storage.lease);
}

OscCaptureReceiver::~OscCaptureReceiver() = default;

// --- state the adapter sets ---------------------------------------------------------------------

void OscCaptureReceiver::setDetectorLocked(const tyx::settings::DetectorTuning& detector) {
    tuning = detector;
    // An fs of 0 means no calibrated rate and falls back to 1.0e8; an fs of 250 gives 2.5e8. An fs
    // of 100 gives the same number as the fallback, so only the flag tells the two apart.
    sampleRateCalibrated = detector.fs != 0;
    sampleRateHz = sampleRateCalibrated ? static_cast<double>(detector.fs) * 1.0e6 : 1.0e8;
}

std::uint32_t OscCaptureReceiver::takeCaptureIdLocked() {
    const std::uint32_t captureId = nextCaptureId;
    // Ids start at 0 and wrap: after 65535, (65535 + 1) % 65536 gives 0 again.
    nextCaptureId = (captureId + 1u) % kCaptureIdModulus;
    return captureId;
}

void OscCaptureReceiver::beginLocked(const Request& accepted) {
    // A consumption may hold the old writer right now, out of reach of the block below. The new
    // generation makes its next check fail, and it then cleans up that writer itself.
    ++generation;
    inFlight = true;
    request = accepted;
    discardedStaleChunks = 0;
    discardedStaleBytes = 0;
    if (writer) {
        abortAndClean(*writer, "replaced by a new capture");
        writer.reset();
    }
    // 0 stands for "not known yet"; the first matching chunk supplies the value in
    // takeWriterFor().
    validByte = 0;
    tyx::oscilloscopy::WaveformCaptureMetadata metadata;
    // Rate and tuning are copied at the start, so a later setDetectorLocked() does not alter the
    // capture already in flight.
    metadata.fs = sampleRateHz;
    metadata.fsCalibrated = sampleRateCalibrated;
    metadata.capturedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    metadata.applicationVersion = applicationBuildId().toStdString();
    metadata.tuning = tuning;
    // The writer touches the disk only when the first chunk arrives.
    writer = std::make_unique<Writer>(instanceDir, std::move(metadata));
}

// The last completed repository and its manifest stay available; only the capture in flight goes.
// A writer that is out with a consumption is not touched here: the moved generation leaves its
// cleanup to that consumption.
void OscCaptureReceiver::abandonLocked(const std::string& reason) {
    ++generation;
    discardWriterLocked(reason);
    inFlight = false;
}

// Drops only this object's reference, so a caller still holding a pointer from repositoryLocked()
// keeps the repository alive. The version is not reset and goes on counting.
void OscCaptureReceiver::forgetRepositoryLocked() {
    repository.reset();
    manifest.clear();
}

void OscCaptureReceiver::releaseStorage() { instanceLease.reset(); }

void OscCaptureReceiver::discardWriterLocked(const std::string& reason) {
    if (!writer) {
        return;
    }
    abortAndClean(*writer, reason);
    writer.reset();
    validByte = 0;
}

// --- maps ---------------------------------------------------------------------------------------

QVariantMap OscCaptureReceiver::snapshotBaseLocked() const {
    // Progress and failure maps start from the last completed capture's description, so it stays
    // readable during a new capture. Before the first completion the base holds nothing but the
    // version.
    QVariantMap base = manifest;
    removeCaptureStateKeys(base);
    base.insert(QStringLiteral("repositoryVersion"), u64(repositoryVersion));
    return base;
}

QVariantMap OscCaptureReceiver::progressMapLocked() const {
    QVariantMap map = snapshotBaseLocked();
    map.insert(QStringLiteral("capturing"), true);
    if (!writer) {
        // The writer is out: a completion is being finalised.
        map.insert(QStringLiteral("finalizing"), finalizing.load() != 0);
        return map;
    }
    // These overwrite the captureId and validByte copied from the last manifest. Other copied
    // keys, such as waveMask and channels, still describe the completed capture.
    map.insert(QStringLiteral("captureId"), u64(request[0]));
    map.insert(QStringLiteral("receivedBytes"), u64(writer->bytes_written()));
    map.insert(QStringLiteral("validByte"), u64(validByte));
    return map;
}

QVariantMap OscCaptureReceiver::manifestOfLocked(const tyx::oscilloscopy::WaveformRepository& completed) const {
    const tyx::oscilloscopy::WaveformMetadata& metadata = completed.metadata();
    QVariantMap result;
    result.insert(QStringLiteral("complete"), true);
    // The id comes from the current request, not from the repository, so the request must still be
    // that of the completed capture; complete() checks the generation under the same lock first.
    result.insert(QStringLiteral("captureId"), u64(request[0]));
    result.insert(QStringLiteral("waveMask"), u64(metadata.waveMask));
    result.insert(QStringLiteral("validSample"), u64(metadata.validSample));
    result.insert(QStringLiteral("validByte"), u64(metadata.validByte));
    result.insert(QStringLiteral("decim"), u64(metadata.decim));
    result.insert(QStringLiteral("fs"), metadata.fs);
    result.insert(QStringLiteral("fsCalibrated"), metadata.fsCalibrated);
    result.insert(QStringLiteral("repositoryVersion"), u64(repositoryVersion));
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
    result.insert(QStringLiteral("channels"), channels);
    return result;
}

// Ends the capture without moving the generation, which is enough because both callers own the
// writer by then and nothing is left in `writer`.
QVariantMap OscCaptureReceiver::failedMapLocked(const std::string& error) {
    QVariantMap map = snapshotBaseLocked();
    map.insert(QStringLiteral("failed"), true);
    map.insert(QStringLiteral("error"), fromUtf8(error));
    inFlight = false;
    validByte = 0;
    return map;
}

QVariantMap OscCaptureReceiver::completedMapLocked(const tyx::oscilloscopy::WaveformRepository& completed,
                                                   std::uint64_t droppedBytes) const {
    QVariantMap map = manifestOfLocked(completed);
    // The map is built before publish() increments the version, so it announces the coming one:
    // with version 4 now, the map says 5 and publish() then makes it 5. Consumptions are
    // serialised, so no other completion can slip in between.
    map.insert(QStringLiteral("repositoryVersion"), u64(repositoryVersion + 1));
    map.insert(QStringLiteral("discardedStaleChunks"), u64(discardedStaleChunks));
    map.insert(QStringLiteral("discardedStaleBytes"), u64(discardedStaleBytes));
    if (droppedBytes > 0) {
        map.insert(QStringLiteral("discardedBytes"), u64(droppedBytes));
        map.insert(QStringLiteral("warning"),
                   QStringLiteral("设备返回数据超过声明长度，已舍弃尾部 %1 Byte").arg(droppedBytes));
    }
    return map;
}

// --- poll ---------------------------------------------------------------------------------------

bool OscCaptureReceiver::isStaleChunkLocked(std::uint32_t expectedCaptureId,
                                            const tyx::driver::OscCaptureChunk& chunk) {
    // An id outside the 16-bit range is not treated as old; it stays in the batch for
    // chunkMatchesRequest() to judge.
    if (chunk.capture_id > 0xFFFFu) {
        return false;
    }
    // The unsigned subtraction may wrap, and the modulus still gives how far the chunk lies
    // behind. Expected 2 and actual 65534 give 4, an older capture's chunk; expected 2 and actual
    // 3 give 65535.
    const std::uint32_t distance = (expectedCaptureId - chunk.capture_id) % kCaptureIdModulus;
    // Distance 0 is the current capture, and more than half the id range counts as ahead rather
    // than behind. Neither is discarded: an id ahead fails the capture as a mismatch instead of
    // vanishing silently.
    if (distance < 1u || distance > 0x7FFFu) {
        return false;
    }
    ++discardedStaleChunks;
    discardedStaleBytes += chunk.data.size();
    TYX_LOG_WARN(kCategory, "discarded stale osc chunk; expectedCaptureID=" + format_integer(expectedCaptureId) +
                                ", actualCaptureID=" + format_integer(chunk.capture_id) +
                                ", frameID=" + format_integer(chunk.frame_id) +
                                ", validByte=" + format_integer(chunk.valid_byte) +
                                ", attachedBytes=" + format_integer(chunk.data.size()));
    return true;
}

QVariantMap OscCaptureReceiver::poll() {
    {
        // Lets an idle poll return without waiting for a running consumption or taking chunks. The
        // lock ends with this block because the consume mutex must be taken before the adapter's;
        // consume() therefore checks again.
        std::lock_guard lock(adapterMutex);
        if (!inFlight) {
            return {};
        }
    }
    // The chunks are taken under the consume lock too, so that two polls can never interleave
    // the chunks of one capture out of their order.
    std::lock_guard consumeLock(consumeMutex);
    return consume(session.take_osc_chunks());
}

std::optional<QVariantMap> OscCaptureReceiver::takeWriterFor(const tyx::driver::OscCaptureChunk& chunk,
                                                             ChunkTurn& turn) {
    std::lock_guard lock(adapterMutex);
    if (!inFlight) {
        // An engaged but empty map ends the consumption with nothing to report, unlike nullopt,
        // which means the writer was taken.
        return QVariantMap{};
    }
    if (!writer) {
        return progressMapLocked();
    }
    // Copied so that the checks and the mismatch text after the unlock still refer to this
    // capture, even if beginLocked() replaces the request meanwhile.
    turn.generation = generation;
    turn.request = request;
    turn.matches = chunkMatchesRequest(turn.request, chunk);
    // Only a matching chunk may set the expected length, and only the first one to do so counts.
    if (turn.matches && validByte == 0) {
        validByte = chunk.valid_byte;
    }
    // The writer is taken for a mismatching chunk as well, since fail() needs it to abort and
    // clean up.
    turn.writer = std::move(writer);
    return std::nullopt;
}

OscCaptureReceiver::ChunkOutcome OscCaptureReceiver::commit(ChunkTurn& turn, bool lastOfBatch) {
    std::unique_lock lock(adapterMutex);
    if (!inFlight || generation != turn.generation) {
        // Released first, so that users of the adapter's mutex do not wait for the cleanup.
        lock.unlock();
        abortAndClean(*turn.writer, "capture generation changed");
        return ChunkOutcome::Superseded;
    }
    // Bytes beyond validByte in the rest of a batch are still handed to the writer, which counts
    // them as dropped; completion waits for the batch's last chunk.
    if (turn.writer->bytes_written() == validByte && lastOfBatch) {
        // Raised under the same lock that leaves the writer out, so progressMapLocked() can report
        // the finalising from then on. complete() lowers it again.
        ++finalizing;
        return ChunkOutcome::Complete;
    }
    // Back in its member between chunks, the writer can be reached directly by a cancel or a new
    // start.
    writer = std::move(turn.writer);
    return ChunkOutcome::Continue;
}

QVariantMap OscCaptureReceiver::consume(std::vector<tyx::driver::OscCaptureChunk> chunks) {
    if (!chunks.empty()) {
        std::lock_guard lock(adapterMutex);
        if (!inFlight) {
            return {};
        }
        const std::uint32_t expected = request[0];
        // Stale chunks go before the loop, so that its last index is the last chunk that counts; a
        // stale one at the end would otherwise keep commit() from seeing the batch's end.
        std::erase_if(chunks,
                      [&](const tyx::driver::OscCaptureChunk& chunk) { return isStaleChunkLocked(expected, chunk); });
    }
    if (chunks.empty()) {
        std::lock_guard lock(adapterMutex);
        return inFlight ? progressMapLocked() : QVariantMap{};
    }

    for (std::size_t index = 0; index < chunks.size(); ++index) {
        const tyx::driver::OscCaptureChunk& chunk = chunks[index];
        ChunkTurn turn;
        if (std::optional<QVariantMap> early = takeWriterFor(chunk, turn)) {
            return *std::move(early);
        }
        if (!turn.matches) {
            return fail(std::move(turn.writer), turn.generation, chunkMismatchText(turn.request, chunk));
        }
        // Runs without the adapter's mutex, as the turn owns the writer alone.
        if (turn.writer->append_chunk(waveformChunkOf(chunk)) == Writer::State::Failed) {
            // Copied before the writer is moved into fail().
            const std::string error = turn.writer->error();
            return fail(std::move(turn.writer), turn.generation, error);
        }
        switch (commit(turn, index + 1 == chunks.size())) {
            case ChunkOutcome::Superseded: return {};
            case ChunkOutcome::Complete: return complete(std::move(turn.writer), turn.generation);
            case ChunkOutcome::Continue: break;
        }
    }

    // The mutex was free since the last commit, so the capture may have been abandoned; the poll
    // then returns an empty map.
    std::lock_guard lock(adapterMutex);
    return inFlight && writer ? progressMapLocked() : QVariantMap{};
}

void OscCaptureReceiver::sendTailStop(QVariantMap& map) {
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

QVariantMap OscCaptureReceiver::publish(const std::shared_ptr<const tyx::oscilloscopy::WaveformRepository>& completed,
                                        QVariantMap map, std::uint64_t turnGeneration, std::uint32_t captureId) {
    // Declared before the lock: the previous repository removes its folder after it is let go.
    std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> previous;
    std::size_t channelCount = 0;
    std::uint64_t validSample = 0;
    {
        std::lock_guard lock(adapterMutex);
        // Checked once more because the tail stop ran unlocked; a capture cancelled or replaced
        // meanwhile must not become the current repository.
        if (!inFlight || generation != turnGeneration) {
            return {};
        }
        ++repositoryVersion;
        previous = std::exchange(repository, completed);
        // The stored manifest is the map the poll returns, including any warning and discard
        // counts.
        manifest = map;
        inFlight = false;
        channelCount = completed->metadata().channels.size();
        validSample = completed->metadata().validSample;
    }
    TYX_LOG_INFO(kCategory, "pollOscCapture completed; captureID=" + format_integer(captureId) +
                                ", channels=" + format_integer(channelCount) +
                                ", validSample=" + format_integer(validSample));
    return map;
}

QVariantMap OscCaptureReceiver::complete(std::unique_ptr<Writer> finished, std::uint64_t turnGeneration) {
    // A repository released at the end of this function (a superseded one) removes its folder
    // after the adapter lock is let go.
    const std::uint64_t dropped = finished->bytes_dropped();
    const std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> managed =
        manage_temporary_repository(finished->finish(), instanceLease);

    QVariantMap map;
    std::uint32_t captureId = 0;
    {
        std::unique_lock lock(adapterMutex);
        // Lowered before the check, so that the superseded and failed paths balance commit()'s
        // increment too.
        --finalizing;
        if (!inFlight || generation != turnGeneration) {
            // Superseded: the finished repository is released (and its folder removed) on return.
            lock.unlock();
            if (!managed) {
                (void)finished->retry_cleanup();
            }
            return {};
        }
        validByte = 0;
        // Copied while the lock is held; a new start may replace the request once it is released.
        captureId = request[0];
        if (!managed) {
            const std::string error = finished->error();
            map = failedMapLocked(error);
            lock.unlock();
            (void)finished->retry_cleanup();
            logCaptureFailure(captureId, error);
            return map;
        }
        map = completedMapLocked(*managed, dropped);
    }
    if (dropped > 0) {
        TYX_LOG_WARN(kCategory, "osc capture discarded bytes beyond validByte; captureID=" + format_integer(captureId) +
                                    ", discardedBytes=" + format_integer(dropped));
    }
    sendTailStop(map);
    return publish(managed, std::move(map), turnGeneration, captureId);
}

QVariantMap OscCaptureReceiver::fail(std::unique_ptr<Writer> failed, std::uint64_t turnGeneration,
                                     const std::string& text) {
    abortAndClean(*failed, text);
    QVariantMap map;
    std::uint32_t captureId = 0;
    bool reported = false;
    {
        std::lock_guard lock(adapterMutex);
        // A failure of a superseded capture yields an empty map and no log entry, and must not end
        // the newer capture in flight.
        if (inFlight && generation == turnGeneration) {
            map = failedMapLocked(text);
            captureId = request[0];
            reported = true;
        }
    }
    if (reported) {
        logCaptureFailure(captureId, text);
    }
    failed.reset();
    return map;
}

}  // namespace tyx::desktop
