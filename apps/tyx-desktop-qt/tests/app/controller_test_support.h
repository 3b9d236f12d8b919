#pragma once

// Helpers every controller test uses: waiting on the event loop for a condition, reading a
// file back, paths as QString, counting log lines, a port that refuses connections, settings
// whose active profile points at a port, and a project's stored result as another reader sees it.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QString>
#include <QTest>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller_helpers.h"
#include "tyx/fake_device/closed_port.h"
#include "tyx/foundation/platform.h"
#include "tyx/settings/settings_snapshot.h"
#include "tyx/testing/log_records.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop::controller_test {

// Lets the event loop run until the condition holds; false when the limit passed first.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline QString q(const std::filesystem::path& path) {
    return QString::fromStdString(foundation::path_to_utf8(path));
}

// How many records of the category begin with the text.
inline std::size_t countStarting(const testing::LogRecordCapture& log, std::string_view category,
                                 const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& record : log.records_of(category)) {
        count += record.message.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

// A port that refuses connections for the whole run: bound, never listening, so no parallel
// test's fake device can take it.
inline std::uint16_t closedPort() {
    static const fake_device::ClosedPort refusing;
    return refusing.port();
}

// The spectrum result stored in the project for the object, as a second reader with its own
// history file reads it; empty (and a failure) where the project does not open.
inline persistence::PersistedSpectrumResult storedResult(const std::filesystem::path& history,
                                                        const std::filesystem::path& project, const std::string& id) {
    workstation::ProjectEntryController reader(history);
    const bool opened = reader.open_project(project).success;
    EXPECT_TRUE(opened) << project;
    if (!opened) {
        return {};
    }
    const auto results = reader.load_active_results();
    const auto it = results.find(id);
    return it == results.end() ? persistence::PersistedSpectrumResult{} : it->second;
}

// The default settings with the device's port refusing: the controller runs without a device.
inline settings::SettingsSnapshot offlineSettings() {
    settings::SettingsSnapshot snapshot = defaultToolsSettings();
    snapshot.deviceProfiles.front().transportConfig.port = closedPort();
    return snapshot;
}

// The default settings with the active profile "bench" ("实验台", model "QRA-2") on 127.0.0.1:port.
inline settings::SettingsSnapshot settingsWithActivePort(std::uint16_t port) {
    settings::SettingsSnapshot snapshot = defaultToolsSettings();
    settings::DeviceProfile& profile = snapshot.deviceProfiles.front();
    profile.profileId = "bench";
    profile.name = "实验台";
    profile.model = "QRA-2";
    profile.transportConfig.port = port;
    profile.transportConfig.receiveTimeoutMs = 500;
    snapshot.activeDeviceProfileId = "bench";
    // The session's command time-out: also how long the link watchdog lets bytes arrive that
    // never make a frame before it gives the session up.
    snapshot.acquisition.scanTimeoutMs = 500;
    return snapshot;
}

// The steel project at 20 kV that the simulator's specimen stands for, as a user fills in the form.
inline QString steelProjectForm(const std::filesystem::path& saveLocation) {
    return QStringLiteral(R"({"displayName":"钢","saveLocation":"%1","sampleName":"不锈钢",)"
                          R"("areaName":"A","microscopeModel":"SEM-1","acceleratingVoltage":"20"})")
        .arg(q(saveLocation));
}

inline bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace tyx::desktop::controller_test
