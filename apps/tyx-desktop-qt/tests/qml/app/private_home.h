#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>

namespace tyx::desktop::test {

// A home of its own for one run of the real application: HOME and the XDG folders point into a
// temporary folder, and settings.xml holds one device profile whose endpoint is a port on
// 127.0.0.1 that nothing listens on, so that start-up's auto-connect fails at once.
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

}  // namespace tyx::desktop::test
