#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tyx/driver/protocol.h"
#include "tyx/hardware/byte_stream_transport.h"
#include "tyx/testing/log_capture.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::driver::testing {

using Bytes = std::vector<std::uint8_t>;

using ::tyx::testing::LogCapture;
using ::tyx::testing::TempDir;

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A whole device frame of either dialect: magic, length, command, subcommand, twenty words,
// then the payload.
inline Bytes device_frame(bool wide, std::uint16_t command, std::uint16_t subcommand,
                          const std::vector<std::uint32_t>& words = {}, const Bytes& payload = {}) {
    Bytes frame;
    append_u32_le(frame, kFrameMagic);
    append_u32_le(frame, static_cast<std::uint32_t>((wide ? 96 : 52) + payload.size()));
    if (wide) {
        append_u32_le(frame, command);
        append_u32_le(frame, subcommand);
    } else {
        append_u16_le(frame, command);
        append_u16_le(frame, subcommand);
    }
    for (std::size_t i = 0; i < 20; ++i) {
        const std::uint32_t w = i < words.size() ? words[i] : 0;
        if (wide) {
            append_u32_le(frame, w);
        } else {
            append_u16_le(frame, static_cast<std::uint16_t>(w));
        }
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// A transport that records every frame it is asked to send. A gate can hold sends back, and
// a send can be made to throw once.
class RecordingTransport final : public hardware::ByteStreamTransport {
public:
    bool open() override { return true; }
    void close() override {}
    bool send(const Bytes& bytes) override {
        std::unique_lock lock(mutex_);
        ++entered_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !gated_; });
        if (throw_next_) {
            throw_next_ = false;
            throw std::runtime_error("socket exploded");
        }
        frames_.push_back(bytes);
        cv_.notify_all();
        return result_;
    }
    void pause() override {}
    void resume() override {}
    void set_sinks(hardware::TransportSinks) override {}
    hardware::TransportStateSnapshot snapshot() const override { return {}; }

    void close_gate() {
        std::lock_guard lock(mutex_);
        gated_ = true;
    }
    void open_gate() {
        std::lock_guard lock(mutex_);
        gated_ = false;
        cv_.notify_all();
    }
    void throw_next() {
        std::lock_guard lock(mutex_);
        throw_next_ = true;
    }
    void set_result(bool ok) {
        std::lock_guard lock(mutex_);
        result_ = ok;
    }
    // Waits until the n-th send call has started (it may be held at the gate).
    bool wait_entered(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= n; });
    }
    bool wait_frames(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_.size() >= n; });
    }
    std::vector<Bytes> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Bytes> frames_;
    std::size_t entered_ = 0;
    bool gated_ = false;
    bool throw_next_ = false;
    bool result_ = true;
};

}  // namespace tyx::driver::testing
