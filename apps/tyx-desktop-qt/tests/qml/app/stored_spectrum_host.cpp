/*
 * Writes a synthetic steel spectrum into a project on disk, as a result that can be opened later.
 * A writer with its own history file opens the project, the counts are generated, and the save
 * comes last, so a project that cannot be opened gives false with no result stored.
 */
#include "stored_spectrum_host.h"

#include "synthetic_spectrum.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop::test {

namespace {

// Used both to generate the counts and as the stored calibration slope; if the two differed, peaks
// would be read back at wrong energies. Counted from zero energy, 6.4008 keV falls near channel
// 640.
constexpr double kGain = 0.01;  // keV per channel

}  // namespace

StoredSpectrumHost::StoredSpectrumHost(QString historyFile, QObject* parent)
    : QObject(parent), historyFile_(std::move(historyFile)) {}

bool StoredSpectrumHost::storeSteelSpectrum(const QString& projectRoot, const QString& geometryId,
                                            double liveTimeSeconds) const {
    workstation::ProjectEntryController writer(foundation::path_from_utf8(historyFile_.toStdString()));
    if (!writer.open_project(foundation::path_from_utf8(projectRoot.toStdString())).success) {
        return false;
    }
    persistence::PersistedSpectrumResult result;
    result.geometryId = geometryId.toStdString();
    result.acquiredAt = "2026-12-01T08:00:00.000Z";
    result.liveTimeSeconds = liveTimeSeconds;
    // Line areas as the analysis module's steel-on-glass spectrum: Si K, Fe K and L, Cu K and L.
    result.counts = analysis::testing::synthetic_counts(
        2048, kGain,
        {{1.7396, 40000}, {6.4008, 60000}, {7.0596, 8000}, {0.7048, 126000}, {8.0396, 30000}, {0.9277, 180000}}, 40.0);
    // Must equal the number of channels requested from synthetic_counts above.
    result.channelCount = 2048;
    result.maxEnergyKev = 20.0;
    result.calibrationSlopeKevPerChannel = kGain;
    return writer.save_spectrum_result(result).success;
}

}  // namespace tyx::desktop::test
