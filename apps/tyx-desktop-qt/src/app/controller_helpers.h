#pragma once

// The controller's defaults, paths and small readers. Pure apart from the file-system queries
// their comments name.

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <filesystem>

#include "tyx/models/instrument_defaults.h"
#include "tyx/settings/settings_snapshot.h"

namespace tyx::desktop {

// The profile a first start connects through: "legacy-default", the local loopback address,
// port 19000, the 32-bit dialect.
settings::DeviceProfile defaultConnectionProfile();
// "无法连接 <host>:<port>：<why>" for a connect or a test of the profile that failed: the endpoint
// as the adapter fills it in (loopback, port 19000) and the transport's causes in words.
QString connectionFailureText(const settings::DeviceProfile& profile, const QString& reason);
// The reason a session ends with when the user disconnects: an ordinary end, not a loss.
inline constexpr QLatin1String kUserDisconnectReason{"user disconnect"};

// The design defaults with the one default profile (active), the working acquisition targets
// and the image-scan defaults; normalised.
settings::SettingsSnapshot defaultToolsSettings();

// The ten categories the tools page saves, compared exactly.
bool isSupportedSettingsCategory(const QString& category);

// The application's writable data folder (".tyx" under the home folder when Qt knows none).
// Neither creates nor checks it.
std::filesystem::path applicationDataFolder();
// The storage category's export folder, else "exports" in the application data folder. Creates
// nothing.
std::filesystem::path resolveExportDirectory(const settings::SettingsSnapshot& settings,
                                             const std::filesystem::path& applicationFolder);

// The energy range (keV) of a spectrum when neither it nor the settings give one.
using models::kDefaultMaxEnergyKev;

struct EnergyCalibrationCoefficients {
    double c0 = 0.0;  // energy (keV) = c0 + c1 ch + c2 ch^2
    double c1 = 0.0;
    double c2 = 0.0;
    double e0 = 0.0;  // channel = e0 + e1 E + e2 E^2
    double e1 = 0.0;
    double e2 = 0.0;
    bool operator==(const EnergyCalibrationCoefficients&) const = default;
};

// Fewer than two coefficient pairs: linear over the channel count up to the maximum energy
// (0.01 keV per channel without channels). Otherwise the pairs' first three powers.
EnergyCalibrationCoefficients resolveEnergyCalibration(const settings::EnergyCalibration& calibration,
                                                       std::uint64_t channelCount, double maxEnergyKev);

// "<base>/resources/algorithm" when it exists, else the fallback. A status query that fails for
// any reason other than absence is logged (WARN, "app") and answered with the fallback.
std::filesystem::path resolveAlgorithmResourceDir(const std::filesystem::path& base,
                                                  const std::filesystem::path& fallback);

// Milliseconds on a monotonic clock that started at the first call: what the controller's
// clocks read unless a test sets its own.
std::int64_t monotonicMs();

// The object of a JSON text; an empty object for anything else.
QJsonObject parseJsonObject(const QString& text);

}  // namespace tyx::desktop
