/*
 * Builds a temporary home whose settings name a port that refuses connections. The constructor
 * makes the folders and writes the settings, and valid_ becomes true only when that write
 * succeeds, so callers check valid() first. exportEnvironment then points this process at the
 * folders, which has to happen before the application looks up its paths.
 */
#include "private_home.h"

#include <QDir>
#include <QFile>

#include "app/controller_helpers.h"
#include "tyx/fake_device/closed_port.h"
#include "tyx/settings/settings_file.h"

namespace tyx::desktop::test {

std::uint16_t closedLocalPort() {
    // Made on the first call and kept until the process ends, so each home in this process gets
    // the same refused port.
    static const fake_device::ClosedPort refusing;
    return refusing.port();
}

bool writeClosedPortSettings(const std::filesystem::path& file) {
    settings::SettingsSnapshot snapshot = defaultToolsSettings();
    // A reference into the snapshot, so the edits below are what gets saved. The default settings
    // must hold at least one profile for front() to be valid.
    settings::DeviceProfile& profile = snapshot.deviceProfiles.front();
    profile.profileId = "closed-port";
    profile.name = "无设备";
    profile.transportConfig.host = "127.0.0.1";
    profile.transportConfig.port = closedLocalPort();
    profile.transportConfig.connectTimeoutMs = 500;
    // The active id has to follow the renamed profile, or it would still name the old one.
    snapshot.activeDeviceProfileId = profile.profileId;
    // The application data folder is the user's alone.
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // Replacing the permissions drops group and other access instead of adding to what the folder
    // was created with.
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    return !error && static_cast<bool>(settings::save_settings_file(file, snapshot));
}

PrivateHome::PrivateHome() {
    // Without a temporary folder valid_ stays false and nothing is written.
    if (!dir_.isValid()) {
        return;
    }
    const QDir root(dir_.path());
    for (const char* folder : {"data", "config", "cache", "run"}) {
        root.mkpath(QLatin1String(folder));
    }
    // Qt warns about a runtime folder that is open to others, so this one is limited to its owner.
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    valid_ = writeClosedPortSettings(settingsFile());
}

std::filesystem::path PrivateHome::settingsFile() const {
    // Where the application looks for it: the application data folder under XDG_DATA_HOME.
    return std::filesystem::path(dir_.path().toStdString()) / "data" / "TYX" / "TYX" / "settings.xml";
}

void PrivateHome::exportEnvironment() const {
    const QDir root(dir_.path());
    qputenv("HOME", dir_.path().toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("run")).toUtf8());
}

}  // namespace tyx::desktop::test
