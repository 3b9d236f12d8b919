#pragma once

// The desktop layer's one gateway to the detector electronics: it owns the driver registry and
// the device session, connects through device profiles and sends the commands of acquisitions,
// image scans and oscilloscope captures; what each of them receives is kept by a part of its
// own (AcquisitionRun, ImageScanReceiver, OscCaptureReceiver). Below it nothing knows about Qt;
// it converts between QString/QVariantMap and the UTF-8 records of the lower layers.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QVariantMap>

#include "adapter/acquisition_run.h"
#include "adapter/image_scan_receiver.h"
#include "adapter/osc_capture_receiver.h"
#include "adapter/spatial_point_spectra_handle.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/driver/device_payloads.h"
#include "tyx/driver/driver_registry.h"
#include "tyx/models/sample_param.h"
#include "tyx/scan/online_scan.h"
#include "tyx/settings/settings_snapshot.h"

namespace tyx::hardware {
class ByteStreamTransport;
}

namespace tyx::foundation {
class HolderLock;
}

namespace tyx::desktop {

// Name of a run status code ("planned" ... "cancelled"; "idle" for anything else) and of a
// session link state code ("disconnected" ... "faulted"; "unknown" for anything else).
QString acquisitionStateName(std::int32_t code);
QString sessionLinkStateName(std::int32_t code);

// What a scan's status says of the frames the session dropped because its queue was full: the
// count in words, nothing when none were dropped.
QString queueDropNotice(std::uint64_t dropped);
// The same for the log line that ends a scan: ", queue_frames_dropped=N", or nothing.
std::string queueDropLogSuffix(std::uint64_t dropped);

// This computer's lock file of a device endpoint, in the per-user runtime folder: one
// application at a time drives a device. Empty when the folder cannot be had.
std::filesystem::path deviceEndpointLockPath(const QString& host, quint16 port);
// What a refused connect says of the process that holds the endpoint (pid 0: not known).
QString endpointHeldText(long pid);
// What a connect says of a peer that answered nothing a detector would.
QString peerNotDetectorText();

// Thread use: the controller calls one operation at a time from its worker thread (and the
// connection operations from the GUI thread); the session-lost handler arrives on a session
// thread. Locks: `adapterMutex` is taken by every public operation except isConnected and is
// never held while the electronics are waited on (open, close, command dispatch, sample
// parameters); the oscilloscope receiver's consume lock is always taken before `adapterMutex`;
// `sessionLostMutex` guards only the hook. A step whose name ends in "Locked" expects
// `adapterMutex` held, and so does every call into the acquisition run and the image receiver.
class DeviceAdapter {
public:
    // The default temporary root and no injected transport.
    DeviceAdapter();
    // An injected transport (tests, simulators) is handed out for every open, whatever the
    // profile's transport says. The oscilloscope storage is set up under `oscTemporaryRoot`;
    // when it cannot be had the adapter still works, with the oscilloscope disabled.
    DeviceAdapter(std::filesystem::path oscTemporaryRoot,
                  std::shared_ptr<tyx::hardware::ByteStreamTransport> transport);
    ~DeviceAdapter();
    DeviceAdapter(const DeviceAdapter&) = delete;
    DeviceAdapter& operator=(const DeviceAdapter&) = delete;
    DeviceAdapter(DeviceAdapter&&) = delete;
    DeviceAdapter& operator=(DeviceAdapter&&) = delete;

    // Connection. All synchronous; a failure is reported by the result and lastError(). An open
    // first takes the endpoint's lock (deviceEndpointLockPath), held until disconnect() or the
    // adapter's end, also while a lost session is retried; an endpoint another holder has is
    // not connected to at all, so that its run goes on undisturbed.
    bool connect(const QString& host, quint16 port);
    bool connectWithProfile(const tyx::settings::DeviceProfile& profile);
    bool reconnectWithProfile(const tyx::settings::DeviceProfile& profile);
    bool disconnect();
    bool isConnected() const;
    QString lastError() const;
    void setSessionCommandTimeoutMs(int timeoutMs);
    void setProtocolTraceEnabled(bool enabled);
    void setSessionLostHandler(std::function<void(const QString&)> handler);
    // Called on a session thread, with no adapter lock held, whenever the session's link went
    // up or down or its own reconnect attempts began or ended; read linkUp() for what holds.
    void setLinkStateHandler(std::function<void()> handler);
    // The session's link is connected now (false while it is being reconnected).
    bool linkUp() const { return session.link_up(); }
    // Installed on the session; runs on a session thread and calls the hook with no adapter
    // lock held.
    void handleSessionLost(const QString& reason);
    bool applySampleParam(const tyx::models::SampleParam& param);

    // Acquisition.
    bool startAcquisition(const QVariantMap& request);
    QVariantMap pollAcquisition();
    QVariantMap acquisitionSnapshot();
    bool stopAcquisition();
    bool dispatchAcquisitionCompletionStop();
    // The ended run's point spectra are the caller's now: the adapter lets go of its share, so
    // that they go when the caller drops them. Nothing while a run is active.
    void releaseEndedRunPointSpectra();
    // The device can no longer end the running run (its link went, or it fell silent): the run
    // ends as an error with what it measured, its point spectra in the returned snapshot's
    // handle. The snapshot either way.
    QVariantMap endAcquisitionWithoutDevice();
    // A copy of the running line or map's point spectra so far (those with counts), for a save
    // while it goes on: proportional to the counts, taken between two polls. Null when no line
    // or map is running.
    std::shared_ptr<const tyx::models::PointSpectra> runPointSpectraSoFar();

    // Oscilloscope capture into a temporary repository of this adapter's instance folder. One
    // capture at a time; the poll does all the work and returns a progress, finalizing, failure,
    // completion or empty map.
    bool startOscCapture(int waveMask, int sampleCount, int decim);
    QVariantMap pollOscCapture();
    bool cancelOscCaptureLocally();
    bool requestOscCaptureStop();
    std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> oscWaveformRepository() const;
    QVariantMap oscWaveformManifest() const;

    // SEM image scan and the pulse generator's brightness and contrast. imageScanStatus()
    // carries a preview of at most 256 x 256 values for the page; scannedImage() is the scan
    // itself, for storing.
    bool startImageScan(int resolution, const QVariantMap& request);
    QVariantMap imageScanStatus();
    using ScannedImage = tyx::desktop::ScannedImage;
    // The last scan at its full resolution and depth as the device sent its lines.
    ScannedImage scannedImage() const;
    bool stopImageScan();
    bool applyPgAdjustParam(const tyx::settings::DeviceProfile& profile);

    // The connection, the image scan and what the session knows about the electronics.
    QVariantMap deviceStatus() const;

private:
    friend struct DeviceAdapterTestAccess;

    void registerDeviceDriver();
    // Takes the lock of the endpoint about to be opened unless this adapter holds it already;
    // an error text when another holder has it. A lock file that cannot be had at all is logged
    // and the connect goes on without it.
    std::optional<QString> takeEndpointLock(const tyx::models::TransportConfig& transport,
                                            std::unique_ptr<tyx::foundation::HolderLock>& taken,
                                            std::string& takenKey);

    // Acquisition steps (device_adapter_acquisition.cpp).
    // The start's checks before anything is sent: connected, and a spot's dwell time.
    bool admitStartRequest(const QVariantMap& request);
    // Stale frames are cleared, and a run or image scan still going is stopped on the device.
    void endScansBeforeStart();
    bool adoptStartOutcomeLocked(const tyx::scan::OnlineScanResult& started, const QVariantMap& request,
                                 const tyx::device_session::DeviceSessionSnapshot& snapshot);
    // The run ends as an error for want of a device; "device disconnected" unless a reason is known.
    void endAcquisitionWithoutDeviceLocked();
    tyx::device_session::DeviceSessionCommandResult dispatchStopDataCompute();

    // Oscilloscope start (device_adapter_osc.cpp): the checks before an id is taken; each
    // refusal sets lastError and logs a warning.
    bool admitOscStart(int waveMask, int sampleCount, int decim);
    std::optional<std::uint32_t> reserveOscCaptureId();
    bool rejectOscStart(const char* text, const std::string& logLine);
    bool rejectOscStartLocked(const char* text, const std::string& logLine);

    // Image steps (device_adapter_image.cpp).
    void failImageScanLocked(const QString& error);
    QString endpointSourceLocked() const;  // "TCP host:port"

    // Locks and hooks.
    mutable std::mutex adapterMutex;
    std::mutex sessionLostMutex;
    std::function<void(const QString&)> sessionLostHandler;
    std::function<void()> linkStateHandler;  // guarded by sessionLostMutex too

    // Driver registry (the session is the last member, see below).
    tyx::driver::DriverRegistry driverRegistry;
    std::shared_ptr<tyx::hardware::ByteStreamTransport> injectedTransport;
    bool driversRegistered = false;
    bool protocolTraceEnabled = false;
    std::int32_t commandTimeoutMs = 30000;

    // Connection.
    QString endpointHost;
    quint16 endpointPort = 19000;
    std::atomic<bool> connected{false};
    QString lastErrorText;
    std::unique_ptr<tyx::foundation::HolderLock> endpointLock;  // guarded by adapterMutex
    std::string endpointLockKey;                                // "host:port" of endpointLock

    // What the device sends, each part guarded by adapterMutex. They hold `session` by
    // reference and use it only between the adapter's constructor and destructor bodies.
    AcquisitionRun acquisition{session};  // the run, its frames, spectrum and snapshot
    ImageScanReceiver imageReceiver{session};  // the scan's state, settings and rows
    // Temporary storage, the capture in flight and the last completed one.
    OscCaptureReceiver oscReceiver;

    // Declared last so that it is destroyed first: its destructor joins the reconnect and
    // watchdog threads, which may be running handleSessionLost on this object's members.
    tyx::device_session::DeviceSessionService session{driverRegistry};
};

}  // namespace tyx::desktop
