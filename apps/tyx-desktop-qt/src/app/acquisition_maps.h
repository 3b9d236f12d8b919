#pragma once

// The controller's pure pieces of the acquisition road and of the spectrum files: scan kinds and
// sampling steps, the snapshot readers, the export format, the descriptive record written with an
// exported spectrum and the row that indexes it. No controller state, no handler, no device.

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tyx/models/acquisition_context.h"
#include "tyx/models/point_spectra.h"
#include "tyx/models/point_spectrum.h"
#include "tyx/persistence/spectrum_export_index.h"
#include "tyx/persistence/spectrum_file_format.h"
#include "tyx/settings/settings_snapshot.h"

namespace tyx::desktop {

// Per-point spectra of a line or map, by their counts, shared from the adapter to the analysis.
using SharedPointSpectra = std::shared_ptr<const models::PointSpectra>;

// 0 "Spot", 1 "Line", 2 "Map", 3 "Image"; any other value "Spot".
QString scanKindName(int kind);

// The pixel step between sampled points of a line or map: "fine" 1, "fast" 4, "turbo" 8, any
// other tier 2 (exact, case-sensitive), never more than max(span / 2, 1); a span below 1 gives 1.
int sampling_step_for_speed_tier(const QString& tier, int span);

// The snapshot without its per-point spectra: a non-empty "pointSpectra" list emptied (an
// absent one stays absent) and "pointSpectraHandle" removed.
QVariantMap stripPointSpectra(QVariantMap snapshot);

// "completed", "failed", "stopped", "error" and "cancelled", exactly.
bool isTerminalScanState(const QString& state);

// "auto" and "until-stop": a terminal state reported in these modes does not end the run.
bool isContinuousScanMode(const QString& mode);

// How long a run of the scan target (its task keys and parameters) would take, seconds: a
// frame-count line or map its points times the dwell time times the frames, a scan-time run its
// time, a live-time spot its live time; none for a run that ends only when stopped or counted.
std::optional<double> estimatedRunSeconds(const QVariantMap& target);

// The mark of a run that ended before its target, in a snapshot or spectrum map: "incomplete"
// true, "endReason" ("device-lost", "timeout", "device-error", "stopped"), "pointsDone" and
// "pointsPlanned" (0 for a spot).
void insertRunEndMark(QVariantMap& map, const QString& reason, qulonglong pointsDone, qulonglong pointsPlanned);
// The snapshot marked as a run ended early for `reason`, with the points it reached.
QVariantMap markedAsIncomplete(QVariantMap snapshot, const QString& reason);
// Copies the mark of `from` into `to`; removes it from `to` when `from` has none.
void copyRunEndMark(const QVariantMap& from, QVariantMap& to);

// When a running line or map saves what it measured so far, on a monotonic clock in ms. The
// first save falls due one interval after the run starts; each next one an interval after the
// last began, or twenty times as long as that one took when that is longer, so that saving
// never takes more than a twentieth of the run on the one core it uses. A save still running
// when the next would fall due makes it skip, not queue.
class IntervalSaveSchedule {
public:
    // A crash may cost a minute of a map. A 256 x 256 map at 200 counts a pixel saves in about
    // half a second (bench_map_analysis: the copy of its points 0.2-0.35 s on the device's
    // worker, analysis 0.3-0.4 s and file 0.1 s off it), 1-2 % of the minute; a 462 x 463 fine
    // map in about 2 s, 3-4 %.
    static constexpr std::int64_t kIntervalMs = 60000;
    static constexpr std::int64_t kDurationFactor = 20;

    void restart(std::int64_t nowMs);
    bool due(std::int64_t nowMs) const { return !running_ && nowMs >= nextMs_; }
    bool running() const { return running_; }
    void started(std::int64_t nowMs);
    void finished(std::int64_t nowMs);
    std::int64_t nextDueMs() const { return nextMs_; }

private:
    std::int64_t nextMs_ = kIntervalMs;
    std::int64_t startedMs_ = 0;
    bool running_ = false;
};

// The points of the shared handle when it holds any (shared, not copied), else those of the
// "pointSpectra" list; null when there are none.
SharedPointSpectra pointSpectraFromSnapshot(const QVariantMap& snapshot);

// The first that applies: "liveTimeSeconds" at least 0, "liveTime" above 0, "processTime" above
// 0, "realTime" whatever its value; otherwise 0.
double snapshotLiveTimeSeconds(const QVariantMap& snapshot);

// A snapshot's real time: "realTime", else "realTimeSeconds". It counts as recorded when
// "realTime" is present or "hasRecordedRealTime" is true, and only when the value is finite and
// not negative; `seconds` is 0 otherwise.
struct RecordedRealTime {
    double seconds = 0.0;
    bool recorded = false;
};
RecordedRealTime snapshotRealTime(const QVariantMap& snapshot);

// Where and how an export is written: the format by the extension in any letter case; without
// one of ".mca", ".msa", ".emsa" or ".csv" the path gets ".mca" appended and is written as MCA.
struct SpectrumExportTarget {
    QString path;
    persistence::SpectrumFileFormat format = persistence::SpectrumFileFormat::Mca;
    std::string indexFormat;  // "emsa", "csv" or "mca"
    bool extensionAppended = false;
};
SpectrumExportTarget spectrumExportTarget(const QString& outputPath);

// What is known of the exported object.
struct SpectrumExportSource {
    std::string title;  // the object's name, else its id
    double calibrationOffsetKev = 0.0;
    double calibrationSlopeKevPerChannel = 0.0;
    double calibrationQuadraticKevPerChannel2 = 0.0;
    double liveTimeSeconds = 0.0;
    double beamKv = 0.0;
    std::optional<double> recordedRealTimeSeconds;
    std::optional<models::AcquisitionContext> context;
    std::vector<std::string> identifiedElements;  // in order, repeats and empty ones allowed
};

// At most ten distinct non-empty symbols, in order of first occurrence.
std::vector<std::string> exportElementSymbols(const std::vector<std::string>& symbols);

// The descriptive record written with the spectrum. Dates and times come from the one local
// time given, in the C locale: date "dd-MMM-yyyy" upper-cased, time "HH:mm", start time
// "MM/dd/yyyy HH:mm:ss"; owner "TYX_QT".
persistence::SpectrumFileInfo spectrumExportInfo(const SpectrumExportSource& source, const QDateTime& localNow);

// What the index row needs beside the export itself.
struct SpectrumExportIndexContext {
    std::string projectId;
    std::string projectName;
    std::string objectId;
    std::string objectName;
    std::uint64_t channelCount = 0;
    std::optional<settings::DeviceProfile> activeProfile;
    double analysisDetectorFwhmEv = 0.0;
    settings::EnergyCalibration calibration;
    std::string settingsText;
};

// The row of one export: the instrument columns from the recorded conditions, else from the
// active profile (the FWHM from the analysis settings); the protocol of the active profile; the
// settings' energy calibration by power.
persistence::SpectrumExportRecord spectrumExportIndexRow(const QDateTime& localNow, const QString& writtenPath,
                                                         const std::string& indexFormat,
                                                         const persistence::SpectrumFileInfo& info,
                                                         const SpectrumExportIndexContext& context);

}  // namespace tyx::desktop
