#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tyx::driver {

struct ProtocolTraceEvent {
    int direction = 0;            // 0: transmitted frame; anything else: received bytes
    std::string protocol;         // "protocol16"/"protocol32"; empty: inferred from the bytes
    std::string correlation_id;   // empty: a random one is made
    std::chrono::system_clock::time_point timestamp;
    std::vector<std::uint8_t> bytes;
    std::map<std::string, std::string> software_context;
};

struct ProtocolTraceWriteResult {
    bool ok = false;
    std::filesystem::path binary_file;  // set on success
    std::string error;
};

// Writes one trace session folder: "trace.jsonl" with one JSON object per event and one
// binary file per event. Calls are serialised; nothing is kept open between events.
class ProtocolTraceRecorder {
public:
    ProtocolTraceRecorder(std::filesystem::path root_directory, std::string session_id);

    // Never throws for file-system or stream failures; they come back as ok == false.
    ProtocolTraceWriteResult record(ProtocolTraceEvent event);

    const std::filesystem::path& root_directory() const noexcept { return root_directory_; }
    const std::filesystem::path& session_directory() const noexcept { return session_directory_; }
    const std::string& session_id() const noexcept { return session_id_; }

private:
    std::filesystem::path root_directory_;
    std::filesystem::path session_directory_;
    std::string session_id_;
    std::uint64_t next_event_seq_ = 1;
    std::mutex mutex_;
};

// Per-user root of the trace folders (under the user's data folder, else the per-user temp
// folder) / "TYX_QT" / "logs" / "protocol-trace". Folders made below it are private (0700).
// Throws std::runtime_error naming the folder and the reason when neither root is usable.
std::filesystem::path default_protocol_trace_root();

// "session-" + local time + "-" + 8 random upper-case hex digits [+ "-" + sanitised label].
std::string make_protocol_trace_session_id(const std::string& label);

// Every byte outside A-Z a-z 0-9 - _ becomes "_"; an empty result is "unknown".
std::string sanitize_trace_token(std::string_view text);

std::string format_trace_session_time(std::chrono::system_clock::time_point time);  // YYYYmmdd-HHMMSS-mmm
std::string format_trace_file_time(std::chrono::system_clock::time_point time);     // HHMMSS.mmm
std::string format_trace_timestamp(std::chrono::system_clock::time_point time);     // YYYY-mm-ddTHH:MM:SS.mmm

// Names of the parameter words of a command in a dialect (empty when it has none). Commands
// 0x5101/0x5301 and 0x5102/0x5302 share their tables.
std::vector<std::string_view> key_parameter_names(std::uint32_t command, std::uint32_t subcommand, bool protocol32);

}  // namespace tyx::driver
