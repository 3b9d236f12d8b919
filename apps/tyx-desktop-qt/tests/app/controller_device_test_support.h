#pragma once

// Support of the controller's device-profile and oscilloscope tests: condition waits on the
// event loop, settings that name scripted fake devices, and the controller state only the
// timers and the worker reach in the application.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/controller_helpers.h"
#include "app/desktop_app_controller.h"
#include "controller_test_support.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/settings/settings_file.h"
#include "tyx/testing/log_records.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {

struct DesktopAppControllerTestAccess {
    static settings::SettingsSnapshot& settings(DesktopAppController& c) { return c.settingsStore_.unsavedCurrent(); }
    static std::int64_t captureGeneration(DesktopAppController& c) { return c.oscilloscope_.captureGeneration_.load(); }
    static void finishOscPoll(DesktopAppController& c, const QVariantMap& result, std::int64_t generation) {
        c.oscilloscope_.pollBusy_.store(true);
        c.oscilloscope_.finishPoll(result, generation);
    }
    static bool oscPollBusy(DesktopAppController& c) { return c.oscilloscope_.pollBusy_.load(); }
    static void setExportFileOperations(DesktopAppController& c,
                                        std::shared_ptr<oscilloscopy::WaveformExportFileOperations> ops) {
        c.oscilloscope_.exportFileOperations_ = std::move(ops);
    }
    static const std::atomic<bool>& exportCancel(DesktopAppController& c) { return c.oscilloscope_.exportCancel_; }
    static bool exportRunning(DesktopAppController& c) { return c.oscilloscope_.exportRunning_.load(); }
};

namespace device_test {

namespace fs = std::filesystem;

using controller_test::waitUntil;
using controller_test::closedPort;

inline settings::DeviceProfile benchProfile(std::string id, std::uint16_t port) {
    settings::DeviceProfile profile = defaultConnectionProfile();
    profile.profileId = std::move(id);
    profile.name = "实验台 " + profile.profileId;
    profile.transportConfig.port = port;
    profile.transportConfig.receiveTimeoutMs = 500;
    profile.transportConfig.connectTimeoutMs = 500;
    return profile;
}

// The active profile "bench" on `port`.
inline settings::SettingsSnapshot settingsWithActivePort(std::uint16_t port) {
    settings::SettingsSnapshot snapshot = defaultToolsSettings();
    snapshot.deviceProfiles = {benchProfile("bench", port)};
    snapshot.activeDeviceProfileId = "bench";
    snapshot.acquisition.scanTimeoutMs = 500;
    return snapshot;
}

inline bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ControllerDeviceTest : public ::testing::Test {
protected:
    void writeSettings(const settings::SettingsSnapshot& snapshot) {
        ASSERT_TRUE(settings::save_settings_file(settingsPath, snapshot));
    }

    std::optional<settings::SettingsSnapshot> stored() const { return settings::load_settings_file(settingsPath); }

    testing::TempDir dir{"controller-device"};
    fs::path settingsPath = dir / "settings" / "settings.xml";
    testing::LogRecordCapture log;
};

}  // namespace device_test
}  // namespace tyx::desktop
