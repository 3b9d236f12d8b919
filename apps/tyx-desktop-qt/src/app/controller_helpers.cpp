/*
 * Supplies the defaults and fallbacks the controller relies on when settings, folders or input are
 * missing. The built-in simulator profile feeds the default settings, and its host and port are
 * repeated in the connection failure text. The path functions choose a folder but do not create
 * it, and the parsing and calibration functions return a usable or empty value instead of
 * reporting an error. Apart from a category list and a clock, both set up on first use, no state
 * is kept.
 */
#include "app/controller_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QStringList>
#include <system_error>
#include <utility>

#include "actions/user_messages.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"
#include "tyx/models/instrument_defaults.h"
#include "tyx/settings/settings_normalizer.h"

namespace tyx::desktop {

// Describes a simulator reached over TCP on the local machine. Its id must stay the one
// defaultToolsSettings marks as active, or the default settings would point to a profile that is
// not in their list.
settings::DeviceProfile defaultConnectionProfile() {
    settings::DeviceProfile profile;
    profile.profileId = settings::kLegacyDefaultProfileId;
    profile.name = "本地模拟器";
    profile.type = "QRA";
    profile.detectorType = models::DetectorType::Unknown;
    profile.acceleratingVoltageKv = models::kDefaultBeamEnergyKev;
    profile.beamCurrentMode.clear();
    profile.beamCurrentNa.reset();
    profile.takeoffAngleDeg = models::kDefaultTakeoffAngleDeg;
    profile.protocol = models::ProtocolVariant::Protocol32;
    profile.transport = "tcp";
    profile.transportConfig.kind = "tcp";
    profile.transportConfig.host = "127.0.0.1";
    profile.transportConfig.port = 19000;
    profile.transportConfig.connectTimeoutMs = 1000;
    profile.transportConfig.sendTimeoutMs = 1000;
    profile.transportConfig.receiveTimeoutMs = 1000;
    profile.transportConfig.reconnectIntervalMs = 3000;
    profile.transportConfig.maxSendBytes = 0;
    profile.capabilityTags = {"simulator"};
    profile.tuning = settings::default_detector_tuning();
    return profile;
}

// A blank host or a port of 0 is shown as the default profile's values, so these have to change
// together with defaultConnectionProfile.
QString connectionFailureText(const settings::DeviceProfile& profile, const QString& reason) {
    QString host = QString::fromStdString(profile.transportConfig.host).trimmed();
    if (host.isEmpty()) {
        host = QStringLiteral("127.0.0.1");
    }
    const unsigned port = profile.transportConfig.port == 0 ? 19000U : profile.transportConfig.port;
    const QString cause = reason.trimmed().isEmpty() ? QStringLiteral("connect failed") : reason;
    // The reason is inserted last, so a percent sign followed by a digit inside it is not taken
    // for a placeholder.
    return QStringLiteral("无法连接 %1:%2：%3").arg(host).arg(port).arg(reasonInWords(cause));
}

settings::SettingsSnapshot defaultToolsSettings() {
    settings::SettingsSnapshot snapshot;
    snapshot.deviceProfiles = {defaultConnectionProfile()};
    snapshot.activeDeviceProfileId = settings::kLegacyDefaultProfileId;
    snapshot.acquisition.maxLiveTimeS = 60;
    snapshot.acquisition.maxPulseCount = 200;
    snapshot.acquisition.pointUpdateCycleMs = 1000;
    snapshot.acquisition.image = settings::default_image_scan_settings();
    // Normalising comes last, so any further default must be set before this call to go through
    // the same rules.
    return settings::normalize_settings(snapshot);
}

bool isSupportedSettingsCategory(const QString& category) {
    // Built once on the first call and then shared. A new settings category is rejected until its
    // exact spelling is added here.
    static const QStringList categories{
        QStringLiteral("instrument"), QStringLiteral("acquisition"),         QStringLiteral("calibration"),
        QStringLiteral("resolutionCalibration"), QStringLiteral("deadTimeCalibration"), QStringLiteral("display"),
        QStringLiteral("library"),    QStringLiteral("processing"),          QStringLiteral("templates"),
        QStringLiteral("storage")};
    return categories.contains(category);  // case-sensitive
}

std::filesystem::path applicationDataFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) {
        folder = QDir::home().filePath(QStringLiteral(".tyx"));
    }
    // Goes through the UTF-8 helper because building a path from a plain narrow string would use
    // the system code page on Windows and could garble a user name.
    return foundation::path_from_utf8(folder.toStdString());
}

std::filesystem::path resolveExportDirectory(const settings::SettingsSnapshot& settings,
                                             const std::filesystem::path& applicationFolder) {
    // A configured directory is taken as it stands, without checking that it exists.
    if (!settings.storage.exportDirectory.empty()) {
        return foundation::path_from_utf8(settings.storage.exportDirectory);
    }
    return applicationFolder / "exports";
}

EnergyCalibrationCoefficients resolveEnergyCalibration(const settings::EnergyCalibration& calibration,
                                                       std::uint64_t channelCount, double maxEnergyKev) {
    EnergyCalibrationCoefficients result;
    const auto& pairs = calibration.coefficients;
    // A usable calibration needs at least an offset and a slope pair. With fewer, a linear scale
    // is spread over the range: 10 keV over 1000 channels gives a gain of 0.01 and an inverse of
    // 100. The fixed gain avoids dividing by a channel count of 0, and a gain not above 0 gives an
    // inverse of 0.
    if (pairs.size() < 2) {
        const double gain = channelCount == 0 ? 0.01 : maxEnergyKev / static_cast<double>(channelCount);
        result.c1 = gain;
        result.e1 = gain > 0.0 ? 1.0 / gain : 0.0;
        return result;
    }
    // The position in the list is the power of the term. Both directions are taken as stored; the
    // inverse is not recomputed from the forward one.
    result.c0 = pairs[0].cToE;
    result.e0 = pairs[0].eToC;
    result.c1 = pairs[1].cToE;
    result.e1 = pairs[1].eToC;
    // The quadratic pair is optional, and pairs after the third are ignored.
    if (pairs.size() >= 3) {
        result.c2 = pairs[2].cToE;
        result.e2 = pairs[2].eToC;
    }
    return result;
}

std::filesystem::path resolveAlgorithmResourceDir(const std::filesystem::path& base,
                                                  const std::filesystem::path& fallback) {
    const std::filesystem::path candidate = base / "resources" / "algorithm";
    std::error_code error;
    // This overload reports through the error code instead of throwing. A folder that simply does
    // not exist is not an error, so it leads to the fallback without a warning.
    const bool exists = std::filesystem::exists(candidate, error);
    if (error) {
        // A folder we may not look into is no reason to stop the start-up: the resources fixed
        // at build time serve instead.
        TYX_LOG_WARN("app", "algorithm resource folder not readable: " + foundation::path_to_utf8(candidate) + " (" +
                                error.message() + "); using " + foundation::path_to_utf8(fallback));
        return fallback;
    }
    return exists ? candidate : fallback;
}

std::int64_t monotonicMs() {
    // The clock starts at the first call, so the values are useful only as differences between
    // calls, not as a time of day.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

QJsonObject parseJsonObject(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Malformed text and valid JSON that is not an object, such as an array, both give an empty
    // object, which the caller cannot tell from "{}".
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return {};
    }
    return document.object();
}

}  // namespace tyx::desktop
