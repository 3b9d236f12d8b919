#pragma once

// Test support of the device adapter's tests: a transport wrapper that lets a test wait until
// the session has handled what the device sent, small repositories written by the capture
// writer, scan frames and device positions.

#include <atomic>
#include <initializer_list>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "adapter/acquisition_request.h"
#include "adapter/device_adapter.h"
#include "device_adapter_test_access.h"
#include "adapter/osc_temporary_storage.h"
#include "adapter/spatial_point_spectra_handle.h"
#include "tyx/device_session/device_session_records.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/hardware/byte_stream_transport.h"
#include "tyx/hardware/tcp_byte_stream_transport.h"
#include "tyx/oscilloscopy/waveform_format.h"
#include "tyx/oscilloscopy/waveform_repository.h"
#include "tyx/oscilloscopy/waveform_writer.h"
#include "tyx/scan/online_scan.h"

namespace tyx::desktop::testing {

namespace fs = std::filesystem;

// Log capture at INFO, the level of the adapter's state lines, and at DEBUG for its per-poll frame lines.
inline constexpr int kDebugLevel = tyx::foundation::logging::to_int(tyx::foundation::logging::LogLevel::Debug);
inline constexpr int kInfoLevel = tyx::foundation::logging::to_int(tyx::foundation::logging::LogLevel::Info);

#ifdef TYX_LEASE_PROBE
}  // namespace tyx::desktop::testing
#include <gtest/gtest.h>
extern char** environ;
namespace tyx::desktop::testing {

// The lease probe as a child process, with its standard input and output on pipes.
class ProbeProcess {
public:
    ProbeProcess(const fs::path& root, const char* mode, const std::string& extra = {}) {
        int out[2];
        int in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        std::string program = TYX_LEASE_PROBE;
        std::string rootText = root.string();
        std::string modeText = mode;
        std::string extraText = extra;
        char* argv[] = {program.data(), rootText.data(), modeText.data(), extra.empty() ? nullptr : extraText.data(),
                        nullptr};
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        output_ = out[0];
        input_ = in[1];
        if (spawned != 0) {
            pid_ = -1;
            ADD_FAILURE() << "posix_spawn failed: " << spawned;
        }
    }
    ~ProbeProcess() {
        closeInput();
        (void)wait();
        if (output_ >= 0) {
            ::close(output_);
        }
    }
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    // The first line the probe writes (its instance folder); empty when it wrote none.
    std::string readLine() {
        std::string line;
        char c = 0;
        while (::read(output_, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }
    void closeInput() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
    }
    pid_t pid() const { return pid_; }
    // Ends the child as a crash would: nothing of it runs any more.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
        }
    }
    // Exit status once the child has ended and was reaped (-1 when it could not be waited for).
    int wait() {
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        }
        return exitStatus_;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    int exitStatus_ = -1;
};
#endif

inline std::size_t entryCount(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        ++n;
    }
    return n;
}

// A TCP transport whose deliveries the test can wait on: every time the session has finished
// handling received bytes or a state report, waiting conditions are checked again.
class ObservedTcpTransport final : public tyx::hardware::ByteStreamTransport {
public:
    explicit ObservedTcpTransport(tyx::models::TransportConfig config)
        : inner_(std::make_shared<tyx::hardware::TcpByteStreamTransport>(std::move(config))) {}

    bool open() override {
        ++opens_;
        return inner_->open();
    }
    void close() override { inner_->close(); }
    bool send(const std::vector<std::uint8_t>& bytes) override { return inner_->send(bytes); }
    void pause() override { inner_->pause(); }
    void resume() override { inner_->resume(); }
    void set_sinks(tyx::hardware::TransportSinks sinks) override {
        if (sinks.on_bytes) {
            sinks.on_bytes = [this, handler = std::move(sinks.on_bytes)](const std::vector<std::uint8_t>& bytes) {
                handler(bytes);
                handled();
            };
        }
        if (sinks.on_state) {
            sinks.on_state =
                [this, handler = std::move(sinks.on_state)](const tyx::hardware::TransportStateSnapshot& snapshot) {
                    handler(snapshot);
                    handled();
                };
        }
        inner_->set_sinks(std::move(sinks));
    }
    tyx::hardware::TransportStateSnapshot snapshot() const override { return inner_->snapshot(); }

    int opens() const { return opens_.load(); }
    // Deliveries the session has finished handling so far.
    std::uint64_t deliveries() const { return deliveries_.load(); }

    // True when `condition` held before the limit; it is evaluated now and after every
    // delivery the session has handled (the last check runs after the limit).
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, condition);
    }

private:
    void handled() {
        {
            std::lock_guard lock(mutex_);
            ++deliveries_;
        }
        changed_.notify_all();
    }

    std::shared_ptr<tyx::hardware::TcpByteStreamTransport> inner_;
    std::atomic<int> opens_{0};
    std::atomic<std::uint64_t> deliveries_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A small complete repository written by the capture writer under `root`.
inline std::shared_ptr<tyx::oscilloscopy::WaveformRepository> writeSmallRepository(const fs::path& root,
                                                                                   std::uint32_t captureId = 1) {
    using namespace tyx::oscilloscopy;
    constexpr std::uint32_t kMask = 0x3FF;
    constexpr std::uint32_t kSamples = 256;
    const auto bytes = static_cast<std::uint32_t>(kSamples * waveform_record_stride(kMask));
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    WaveformCaptureMetadata metadata;
    metadata.fs = 1.0e8;
    metadata.capturedAt = "2025-01-01T00:00:00.000Z";
    metadata.applicationVersion = "TYX_QT@test";
    WaveformRepositoryWriter writer(root, metadata);
    const WaveformChunk chunk{
        kCaptureSuccessResult, captureId, kMask, kSamples, 1, bytes, 0, std::span<const std::uint8_t>(data)};
    if (writer.append_chunk(chunk) == WaveformRepositoryWriter::State::Failed) {
        return nullptr;
    }
    return writer.finish();
}

// A scan frame as the session queues it.
inline tyx::device_session::ReceivedScanFrame scanFrame(std::uint16_t x, std::uint16_t y,
                                                        std::vector<std::uint16_t> values, std::uint32_t inputCount = 0,
                                                        std::optional<std::uint32_t> peakCount = std::nullopt) {
    tyx::device_session::ReceivedScanFrame frame;
    frame.frame.x1 = x;
    frame.frame.y1 = y;
    frame.frame.peakvalue_cnt = peakCount.value_or(static_cast<std::uint32_t>(values.size()));
    frame.frame.inputCount = inputCount;
    frame.frame.values = std::move(values);
    return frame;
}

// Device units of an image pixel in a plan built for `width` pixels (as the plan maps them).
// Readers of the adapter's snapshot maps.
inline QVariantMap req(std::initializer_list<std::pair<const char*, QVariant>> entries) {
    QVariantMap map;
    for (const auto& [name, value] : entries) {
        map.insert(QString::fromLatin1(name), value);
    }
    return map;
}

inline double countAt(const QVariantMap& snapshot, int channel) {
    return snapshot.value(QStringLiteral("spectrumCounts")).toList().at(channel).toDouble();
}

inline std::uint64_t u64(const QVariantMap& snapshot, const char* key) {
    return snapshot.value(QString::fromLatin1(key)).toULongLong();
}

inline int i32(const QVariantMap& snapshot, const char* key) { return snapshot.value(QString::fromLatin1(key)).toInt(); }

inline QString text(const QVariantMap& snapshot, const char* key) {
    return snapshot.value(QString::fromLatin1(key)).toString();
}

inline SpatialPointSpectraHandle handleOf(const QVariantMap& snapshot) {
    return snapshot.value(QStringLiteral("pointSpectraHandle")).value<SpatialPointSpectraHandle>();
}

inline std::uint16_t deviceUnits(std::int32_t pixel, std::uint32_t width = 1024) {
    const tyx::scan::ImageScanGeometry geometry = [&] {
        auto g = tyx::scan::make_image_scan_geometry(width, {});
        g.visible_width = g.visible_height = width;
        return g;
    }();
    return static_cast<std::uint16_t>(tyx::scan::pixel_to_device(geometry, {pixel, pixel}).device.x);
}

}  // namespace tyx::desktop::testing
