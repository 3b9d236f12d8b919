#pragma once

// Spectrum result files: one key=value text per measured geometry below
// "payloads/results/<point|line|surface>/", with the per-point spectra of line and map scans
// in a binary sidecar beside it (point_spectra_sidecar.h). Writers answer true when the file
// was replaced whole; readers answer nullopt when there is nothing to read.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "tyx/models/acquisition_context.h"
#include "tyx/models/analysis_result.h"
#include "tyx/models/instrument_defaults.h"
#include "tyx/models/project_snapshot.h"
#include "tyx/persistence/point_spectra_sidecar.h"

namespace tyx::persistence {

inline constexpr std::string_view kSpectrumResultTag = "tyx-spectrum-result";
inline constexpr std::string_view kPointSpectraSidecarFormat = "tyx-point-spectrum-sidecar-v1";

// One row of the element table. A row of an element identified without quantification
// carries only its line energy.
struct PersistedElementRow {
    std::string elementSymbol;
    std::string line;  // X-ray line label
    double weightPercent = 0.0;
    double sigma = 0.0;
    double atomicPercent = 0.0;
    double lineEnergyKev = 0.0;
    // A trace or an artefact of the matrix correction, not a major. A seventh field written only
    // when set: older readers take the first six, and a row without it reads as not flagged.
    bool traceByCorrection = false;
    // Of those, a chamber's stray line: an eighth field of 1 after the seventh's, which older
    // readers leave (they keep the row's trace mark).
    bool chamberStray = false;
};

// Where a result's point spectra lie in binary form. Readers use only relativePath; the rest
// is informative and never checked against the sidecar.
struct PointSpectraSidecarRef {
    std::string relativePath;  // relative to the project root, "/" separators
    std::string format;
    std::uint64_t recordCount = 0;
    std::uint64_t valuesPerRecord = 0;  // counts of the first record that has any
};

// The defaults are what a reader leaves for a field the file has no usable line for.
struct PersistedSpectrumResult {
    std::string geometryId;  // also the base name of both files
    std::string acquiredAt;
    double liveTimeSeconds = 0.0;
    double realTimeSeconds = 0.0;
    bool hasRecordedRealTime = false;
    // A run that ended before its target (device lost, time-out, stop, device error): what it
    // reached and why it ended. Written only when set, so older readers see a plain result.
    bool incomplete = false;
    std::uint64_t pointsDone = 0;
    std::uint64_t pointsPlanned = 0;
    std::string endReason;
    bool hasAcquisitionContext = false;
    models::AcquisitionContext acquisitionContext;
    std::int32_t channelCount = 0;
    double maxEnergyKev = models::kDefaultMaxEnergyKev;
    double calibrationOffsetKev = 0.0;
    double calibrationSlopeKevPerChannel = 0.0;
    double calibrationQuadraticKevPerChannel2 = 0.0;
    std::string analysisMethod;  // "none", "fp", "standard", "zaf" or empty
    std::string quantStatus;     // "ready", "invalidInput", "blocked" or empty
    // The fit did not describe the counts: its reduced chi-square and the share of the counts it
    // misplaced. Written only when set, so older readers see a plain result; a file without it
    // reads as a reliable fit.
    bool fitUnreliable = false;
    double reducedChiSquare = 0.0;
    double unexplainedCountFraction = 0.0;
    std::vector<double> counts;  // the summed spectrum
    std::vector<PersistedElementRow> elementRows;
    std::vector<PointSpectrumRecord> pointSpectra;
    // The point spectra held by their counts (a map's run, or a sidecar of whole counts): the
    // sidecar is written and read from them point by point. When set, it stands in for
    // pointSpectra, which is then empty.
    std::shared_ptr<const models::PointSpectra> compactPointSpectra;
    std::vector<models::LineDistribution> lineDistributions;
    std::vector<models::ElementMap> elementMaps;
    // Filled by the reader only; the writer takes the reference from its options.
    std::optional<PointSpectraSidecarRef> pointSpectrumSidecar;
};

// Number of point spectra a result carries in either form (those with a position when held by
// their counts), and the number of counts of the first one that has any.
std::size_t point_spectrum_count(const PersistedSpectrumResult& result);
std::size_t point_spectrum_values_per_record(const PersistedSpectrumResult& result);

// Writes the result's point spectra to the sidecar at `target` and describes it by
// `relativePath`; nullopt when the write failed. Call only when point_spectrum_count > 0.
std::optional<PointSpectraSidecarRef> write_result_point_spectra(const std::filesystem::path& target,
                                                                 std::string relativePath,
                                                                 const PersistedSpectrumResult& result);

// Replaces the result's point spectra by the sidecar's: held by their counts where the file
// allows, else as read. False (and nothing changed) when the sidecar cannot be read.
bool read_result_point_spectra(const std::filesystem::path& path, PersistedSpectrumResult& result);

struct SpectrumResultWriteOptions {
    bool inlinePointSpectra = false;  // the point spectra as lines of the text
    std::optional<PointSpectraSidecarRef> pointSpectrumSidecar;
};

// Project-relative paths ("/" separators) from the geometry's kind word and the result's
// geometryId: "payloads/results/<folder>/<geometryId>.result.txt" and ".point-spectra.bin".
std::string spectrum_result_path(std::string_view kind, const PersistedSpectrumResult& result);
std::string point_spectra_sidecar_path(std::string_view kind, const PersistedSpectrumResult& result);
// Beside the result: "<geometryId>.partial.result.txt", a partial run held next to a complete
// result it must not replace unasked. No project.xml reference names it; older readers skip it.
std::string held_partial_result_path(std::string_view kind, std::string_view geometryId);

// Creates the parent folder and replaces the file atomically. Text values cannot break the
// format: control bytes are written as spaces, and so is "|" inside a compound value. On a
// failure `systemError`, when given, receives the operating system's reason (a full disk, a
// read-only folder) when there is one.
bool write_spectrum_result(const std::filesystem::path& target, const PersistedSpectrumResult& result,
                           const SpectrumResultWriteOptions& options, std::error_code* systemError = nullptr);

// Field-by-field tolerant reading of a regular file. nullopt, with the reason in `error` when
// given, when the file cannot be opened or carries no tag line, when a channelCount line is not
// matched by the number of counts (a file cut short), or when a value reads as a number that no
// measurement has: counts, a live time or a calibration slope that are not finite or negative
// (a slope of 0 is a result without calibration), a non-finite offset, quadratic term or
// maximum energy, a channelCount below 0 or above kMaxSpectrumChannels.
std::optional<PersistedSpectrumResult> read_spectrum_result(const std::filesystem::path& path,
                                                            std::string* error = nullptr);

// Every spectrum result the project's payload references name, keyed by sourceGeometryId (the
// first reference wins), with the sidecar's point spectra and without count-rate ("cps")
// distributions and maps. References that lead outside the project root are skipped. Never
// fails: what cannot be read is left out.
std::unordered_map<std::string, PersistedSpectrumResult> load_spectrum_results(const models::ProjectSnapshot& snapshot);

// The held partial runs beside the project's geometries' results, keyed by geometry id; those
// that cannot be read are left out. Never fails.
std::unordered_map<std::string, PersistedSpectrumResult> load_held_partial_results(
    const models::ProjectSnapshot& snapshot);

}  // namespace tyx::persistence
