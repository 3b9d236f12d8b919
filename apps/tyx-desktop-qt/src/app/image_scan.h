#pragma once

#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>

class QTimer;

namespace tyx::workstation {
class ProjectEntryController;
}

namespace tyx::desktop {

class ControllerWorkQueue;
class DeviceAdapter;
class ImageActionHandler;
class SessionHubActionHandler;
class SettingsStore;
class ShellBridge;

// An SEM image scan of the images page: its start and stop on the worker, the poll's GUI part,
// and the scanned image stored once in the open project. The poll timer is the composition
// root's; the scan starts and stops it. The device status and a stored image reach the other
// pages through the hooks.
class ImageScan {
public:
    struct Hooks {
        // Connects the active profile in sight of the device monitor; true when connected.
        std::function<bool()> connectDevice;
        // A device status for every page that shows one.
        std::function<void(const QVariantMap&)> publishStatus;
        // The scan's image is in the project: the images page shows the project's images anew.
        std::function<void()> imageStored;
    };

    struct Pages {
        ImageActionHandler& images;
        const SessionHubActionHandler& sessionHub;  // why the last connect failed, in words
        const ShellBridge& shell;                   // whether the device shows connected
    };

    ImageScan(Pages pages, DeviceAdapter& device, workstation::ProjectEntryController& projects,
              const SettingsStore& settings, ControllerWorkQueue& worker, QTimer& pollTimer, Hooks hooks);

    ImageScan(const ImageScan&) = delete;
    ImageScan& operator=(const ImageScan&) = delete;

    // The images page's start and stop.
    void installHooks();

    // GUI thread. False (with the reason on the page) without an open project or a device.
    bool start(int resolution, const QVariantMap& request);
    // What was received is stored before the device is told to stop.
    bool stop();
    // The poll timer's tick: one poll on the worker at a time.
    void poll();
    bool pollBusy() const { return pollBusy_.load(); }

private:
    void finishStart(bool started, const QVariantMap& deviceStatus, const QVariantMap& semImage);
    void finishPoll(const QVariantMap& semImage, const QVariantMap& deviceStatus);
    void finalizeCompleted();
    void finishStop(const QVariantMap& deviceStatus);
    // The scan shown inactive in `state` ("completed", "stopping") before the device answers.
    void showEnding(const QString& state);
    // True when this call stored (or settled) the scan's image; false when it was done before.
    bool recordAsset(const QVariantMap& semImage, const QVariantMap& status);

    Pages pages_;
    DeviceAdapter& device_;
    workstation::ProjectEntryController& projects_;
    const SettingsStore& settings_;
    ControllerWorkQueue& worker_;
    QTimer& pollTimer_;
    Hooks hooks_;
    std::atomic<bool> pollBusy_{false};
    bool assetRecorded_ = false;  // this scan's image is stored, or there is nowhere to store it
};

}  // namespace tyx::desktop
