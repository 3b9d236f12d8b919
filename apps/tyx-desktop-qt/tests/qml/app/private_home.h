#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>

namespace tyx::desktop::test {

// A home of its own for one run of the real application: HOME and the XDG folders point into a
// temporary folder, and settings.xml is written by writeClosedPortSettings, so that start-up's
// auto-connect fails at once.
class PrivateHome {
public:
    PrivateHome();

    bool valid() const { return valid_; }
    QString path() const { return dir_.path(); }
    // "settings.xml" in the application data folder that the exported XDG_DATA_HOME gives.
    std::filesystem::path settingsFile() const;
    // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR of this home.
    void exportEnvironment() const;

private:
    QTemporaryDir dir_;
    bool valid_ = false;
};

// A port on 127.0.0.1 that refuses connections while this process runs.
std::uint16_t closedLocalPort();

// Writes `file` (its folder created, private to the user) with the default settings whose one
// active device profile points at closedLocalPort(): a start that reaches no device, also while
// something (the device simulator, say) listens on the default port.
bool writeClosedPortSettings(const std::filesystem::path& file);

}  // namespace tyx::desktop::test
