#pragma once

// A scripted detector for tests: a real TCP server on 127.0.0.1 (an ephemeral port unless one is
// given) that speaks one wire dialect, answers host commands as each test scripts it, sends
// uploads, image lines and oscilloscope chunks on demand and records every frame it received,
// byte for byte.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tyx/driver/device_payloads.h"
#include "tyx/models/protocol_variant.h"
#include "tyx/models/transport_config.h"

namespace tyx::fake_device {

inline constexpr std::uint32_t kResultSuccess = 0xB004u;
inline constexpr std::uint32_t kResultFailure = 0xB005u;

// One host frame as the device received it.
struct ReceivedFrame {
    std::size_t connection = 0;  // 1 for the first accepted connection, 2 for the next ...
    std::uint16_t command = 0;
    std::uint16_t subcommand = 0;
    std::vector<std::uint32_t> params;  // the twenty parameter words, 16-bit words widened
    std::vector<std::uint8_t> bytes;    // the whole frame, magic included
};

enum class ReplyAction {
    Answer,  // reply with the result word (or the handshake words)
    Silent,  // never reply
    Drop,    // close the connection instead of replying
};

struct ReplyRule {
    ReplyAction action = ReplyAction::Answer;
    std::uint32_t result_word = kResultSuccess;
    // Stay silent for the first n receipts of the sub-command, then act: an answer that comes
    // only to a repeated command, as a late reply does from the host's point of view.
    std::size_t silent_first = 0;
    // Answer this long after the command arrived (the device goes on reading meanwhile).
    std::chrono::milliseconds delay{0};
};

// One scan frame of an upload, written in the layout with the 32-bit input count.
struct ScanFrame {
    std::uint16_t x1 = 0;
    std::uint16_t y1 = 0;
    std::uint32_t input_count = 0;
    std::vector<std::uint16_t> values;  // 1 to 65535 values
};

class FakeDevice {
public:
    // port 0: a free port chosen by the system. Throws std::runtime_error when it cannot listen.
    explicit FakeDevice(tyx::models::ProtocolVariant dialect, std::uint16_t port = 0);
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    std::uint16_t port() const { return port_; }
    tyx::models::ProtocolVariant dialect() const { return dialect_; }
    // A "tcp" configuration that reaches this device; the receive time-out is the host's
    // acknowledgement wait per attempt, so tests keep it short.
    tyx::models::TransportConfig transport_config(std::uint32_t receive_timeout_ms = 1000) const;

    // Scripting. Defaults: the handshake is answered with {4, 0x20250828, 2, 0, 15}; every
    // acknowledged parameter command (InitCfgParam, SampleParam, StopDataCompute,
    // TrapeziumParam, PgFieldAdjParam, PgAdjustSetupParam, OscCaptureStop) is answered with
    // success; everything else gets no reply.
    void set_rule(std::uint16_t subcommand, ReplyRule rule);
    void answer(std::uint16_t subcommand, std::uint32_t result_word = kResultSuccess, std::size_t silent_first = 0);
    void refuse(std::uint16_t subcommand);
    void stay_silent(std::uint16_t subcommand);
    void drop_on(std::uint16_t subcommand);
    void set_handshake_words(std::array<std::uint32_t, 5> words);
    // Called on the device's thread for every received frame, after its scripted reply; it may
    // call the send_* operations (to answer a scan start with uploads, for example).
    void set_frame_hook(std::function<void(const ReceivedFrame&)> hook);

    // Device-initiated traffic, sent on the newest open connection; false when there is none.
    bool send_frame(std::uint16_t command, std::uint16_t subcommand, const std::vector<std::uint32_t>& words,
                    const std::vector<std::uint8_t>& payload = {});
    bool send_raw(const std::vector<std::uint8_t>& bytes);
    bool send_scan_upload(std::uint16_t scan_subcommand, std::array<std::uint32_t, 5> header,
                          const std::vector<ScanFrame>& frames);
    bool send_image_line(std::uint32_t line, const std::vector<std::uint8_t>& pixels);
    // The record the host's driver decodes the chunk into (0x5104 / 0xA066).
    bool send_osc_chunk(const tyx::driver::OscCaptureChunk& chunk);
    // One whole capture: data cut into chunks of at most chunk_bytes, frame ids 0, 1, ..., each
    // chunk announcing validByte = data.size(). False as soon as a chunk cannot be sent.
    bool send_osc_capture(std::uint32_t capture_id, std::uint32_t wave_mask, std::uint32_t valid_sample,
                          std::uint32_t decim, const std::vector<std::uint8_t>& data, std::size_t chunk_bytes = 65536);
    // Closes every open connection from the device's side.
    void drop_connections();

    // Observation.
    std::vector<ReceivedFrame> frames() const;
    std::vector<ReceivedFrame> frames_with(std::uint16_t subcommand) const;
    std::size_t connection_count() const;  // connections accepted so far
    std::size_t open_connection_count() const;
    // Condition waits with a safety limit; true when the condition held.
    bool wait_for_frame_count(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool wait_for_subcommand_count(std::uint16_t subcommand, std::size_t count,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool wait_for_open_connections(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Frame composition in a dialect, usable without a server.
    static std::vector<std::uint8_t> compose_frame(tyx::models::ProtocolVariant dialect, std::uint16_t command,
                                                   std::uint16_t subcommand, const std::vector<std::uint32_t>& words,
                                                   const std::vector<std::uint8_t>& payload = {});
    static std::vector<std::uint8_t> compose_scan_payload(const std::vector<ScanFrame>& frames);

private:
    struct Connection {
        int fd = -1;
        std::size_t index = 0;
        std::vector<std::uint8_t> buffer;
    };

    struct DelayedReply {
        std::chrono::steady_clock::time_point due;
        std::size_t connection = 0;
        std::vector<std::uint8_t> bytes;
    };

    void run();
    void handle_readable(Connection& connection);
    void handle_frame(Connection& connection, const std::vector<std::uint8_t>& frame);
    void send_due_replies();
    int poll_timeout_ms() const;
    bool write_all(int fd, const std::vector<std::uint8_t>& bytes);
    bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& condition);

    const tyx::models::ProtocolVariant dialect_;
    int listen_fd_ = -1;
    int wake_read_fd_ = -1;
    int wake_write_fd_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::vector<Connection> connections_;
    std::size_t accepted_ = 0;
    std::vector<ReceivedFrame> frames_;
    std::map<std::uint16_t, ReplyRule> rules_;
    std::map<std::uint16_t, std::size_t> receipts_;
    std::array<std::uint32_t, 5> handshake_words_{4, 0x20250828u, 2, 0, 15};
    std::vector<DelayedReply> delayed_;
    std::function<void(const ReceivedFrame&)> hook_;
    bool stopping_ = false;

    std::thread thread_;
};

}  // namespace tyx::fake_device
