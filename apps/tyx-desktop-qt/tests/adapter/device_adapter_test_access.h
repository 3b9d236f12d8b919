#pragma once

// Reach into the device adapter from its tests and its benchmark: internal state, and a run as
// a successful start leaves it, without electronics.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter/acquisition_request.h"
#include "adapter/device_adapter.h"
#include "tyx/device_session/device_session_records.h"
#include "tyx/scan/online_scan.h"

namespace tyx::desktop {

struct DeviceAdapterTestAccess {
    static std::filesystem::path instanceDirectory(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.oscReceiver.instanceDir;
    }
    static std::shared_ptr<OscTemporaryInstanceLease> instanceLease(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.oscReceiver.instanceLease;
    }
    static QString imageScanState(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.imageReceiver.state;
    }
    static QString endpointHost(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.endpointHost;
    }
    static quint16 endpointPort(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.endpointPort;
    }
    static std::int32_t commandTimeoutMs(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.commandTimeoutMs;
    }
    static std::pair<double, bool> oscSampleRate(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return {a.oscReceiver.sampleRateHz, a.oscReceiver.sampleRateCalibrated};
    }
    static std::array<std::int32_t, 6> pulseGenerator(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        const ImageScanReceiver::PulseGenerator& g = a.imageReceiver.pulseGenerator();
        return {g.brightnessAdc1, g.contrastAdc1, g.brightnessAdc2, g.contrastAdc2, g.reverseX, g.reverseY};
    }
    static tyx::settings::DetectorTuning oscTuning(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.oscReceiver.tuning;
    }
    static std::optional<tyx::driver::DriverRegistration> registration(DeviceAdapter& a, const std::string& id) {
        return a.driverRegistry.find(id);
    }
    static bool driversRegistered(DeviceAdapter& a) { return a.driversRegistered; }
    static std::optional<tyx::device_session::DeviceSessionSnapshot> sessionSnapshot(DeviceAdapter& a) {
        return a.session.snapshot();
    }
    static void setFrameQueueLimitBytes(DeviceAdapter& a, std::uint64_t bytes) {
        a.session.set_frame_queue_limit_bytes(bytes);
    }
    static std::size_t pendingFrameCount(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.acquisition.pendingFrames.size();
    }
    static std::optional<tyx::scan::OnlineScanRun> run(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.acquisition.scanRun;
    }
    static bool frameWindowGateEnabled(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.acquisition.frameWindowGateEnabled;
    }
    static std::uint64_t frameWindowSkipsTotal(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return a.acquisition.frameWindowSkipsTotal;
    }

    // A run as a successful start leaves it, without electronics: the adapter reports itself
    // connected while its session stays closed, so that polls process only queued frames.
    static void startOfflineRun(DeviceAdapter& a, const QVariantMap& request) {
        tyx::device_session::DeviceSessionSnapshot session;
        session.ready = true;
        session.link_state = tyx::device_session::DeviceLinkState::Connected;
        session.identity.protocol_variant = "protocol32";
        session.dead_time = 0.25;
        const tyx::scan::OnlineScanResult started =
            tyx::scan::start_online_scan(buildAcquisitionPlan(request), session, [](const auto&) {
                return tyx::scan::OnlineScanCommandDispatchResult{true, {}};
            });
        std::lock_guard lock(a.adapterMutex);
        a.connected.store(started.ok);
        if (started.ok) {
            a.acquisition.adopt(started, requestRunTargets(request), session.dead_time);
        }
    }
    // Moves the start of the acquisition so that the next poll finds about `seconds` elapsed
    // (a few milliseconds more): tests keep their expectations clear of such margins.
    static void setElapsedSeconds(DeviceAdapter& a, double seconds) {
        std::lock_guard lock(a.adapterMutex);
        a.acquisition.startTime =
            std::chrono::steady_clock::now() -
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    static void setConnected(DeviceAdapter& a, bool connected) {
        std::lock_guard lock(a.adapterMutex);
        a.connected.store(connected);
    }
    // Image lines and oscilloscope chunks handed to the adapter's steps as if the session had
    // queued them.
    static bool applyImageFrame(DeviceAdapter& a, const tyx::driver::ImageFrameData& frame) {
        std::lock_guard lock(a.adapterMutex);
        return a.imageReceiver.applyLine(frame, a.lastErrorText);
    }
    static void setImageResolution(DeviceAdapter& a, std::uint32_t resolution) {
        std::lock_guard lock(a.adapterMutex);
        a.imageReceiver.settings.resolution = resolution;
        a.imageReceiver.rows.clear();
    }
    static bool isStaleOscChunk(DeviceAdapter& a, std::uint32_t expected, const tyx::driver::OscCaptureChunk& chunk) {
        std::lock_guard lock(a.adapterMutex);
        return a.oscReceiver.isStaleChunkLocked(expected, chunk);
    }
    static std::pair<std::uint64_t, std::uint64_t> staleCounters(DeviceAdapter& a) {
        std::lock_guard lock(a.adapterMutex);
        return {a.oscReceiver.discardedStaleChunks, a.oscReceiver.discardedStaleBytes};
    }
    static void queueFrames(DeviceAdapter& a, std::vector<tyx::device_session::ReceivedScanFrame> frames) {
        std::lock_guard lock(a.adapterMutex);
        for (auto& frame : frames) {
            a.acquisition.pendingFrames.push_back(std::move(frame));
        }
    }
};

}  // namespace tyx::desktop
