#include "tyx/driver/protocol_trace_recorder.h"

#include <charconv>
#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "tyx/driver/protocol_vocabulary.h"
#include "tyx/driver/protocol.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/platform.h"
#include "tyx/foundation/text_escape.h"

namespace tyx::driver {
namespace {

using foundation::format_integer;

namespace fs = std::filesystem;

struct LocalTime {
    std::tm tm{};
    int millis = 0;
};

LocalTime split_local(std::chrono::system_clock::time_point time) {
    LocalTime out;
    const auto since_epoch = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    out.millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count());
    out.tm = foundation::local_calendar_time(static_cast<std::time_t>(seconds.count()));
    return out;
}

std::string random_hex(std::uint32_t mask, int digits) {
    std::random_device device;
    const std::uint32_t value = static_cast<std::uint32_t>(device()) & mask;
    const std::string text = format_hex(value, digits);
    return text.substr(2);
}

struct FrameSummary {
    bool summarised = false;
    bool reply = false;
    std::string command_text;
    std::string subcommand_text;
    std::string display_name;
    std::string ack_state;
    std::map<std::string, std::uint32_t> key_params;
};

FrameSummary summarize_frame(const std::vector<std::uint8_t>& bytes, const std::string& protocol) {
    FrameSummary summary;
    if (bytes.size() < 12) {
        return summary;
    }
    const bool wide = protocol == "protocol32";
    std::uint32_t command = 0;
    std::uint32_t subcommand = 0;
    if (wide) {
        if (bytes.size() < 16) {
            return summary;  // the subcommand word is cut off
        }
        command = read_u32_le(bytes, 8);
        subcommand = read_u32_le(bytes, 12);
    } else {
        command = read_u16_le(bytes, 8);
        subcommand = read_u16_le(bytes, 10);
    }
    std::vector<std::uint32_t> words;
    const std::size_t first = wide ? 16 : 12;
    const std::size_t size = wide ? 4 : 2;
    for (std::size_t offset = first; offset + size <= bytes.size() && words.size() < kParamWordCount; offset += size) {
        words.push_back(wide ? read_u32_le(bytes, offset) : read_u16_le(bytes, offset));
    }
    summary.summarised = true;
    summary.reply = (command == word_of(Level1FrameType::TyxPrmReply) || command == word_of(Level1FrameType::PgPrmReply)) &&
                    !words.empty();
    summary.command_text = format_hex(command, 4);
    summary.subcommand_text = format_hex(subcommand, 4);
    summary.display_name = subcommand_display_name(subcommand);
    if (summary.reply) {
        summary.display_name += "Ack";
        summary.ack_state = words[0] == kResultSuccess ? "success" : "failed";
    }
    const auto names = key_parameter_names(command, subcommand, wide);
    const std::size_t start = summary.reply ? 1 : 0;
    for (std::size_t i = 0; i < names.size() && start + i < words.size(); ++i) {
        summary.key_params.emplace(std::string(names[i]), words[start + i]);
    }
    return summary;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    out += foundation::escape_json_string(text);
    out += '"';
}

}  // namespace

std::vector<std::string_view> key_parameter_names(std::uint32_t command, std::uint32_t subcommand, bool protocol32) {
    // A reply names its words like the command it answers.
    const CommandInfo* info = find_command(command);
    if (info == nullptr) {
        return {};
    }
    const auto names = parameter_names(word_of(info->command), subcommand, protocol32);
    return {names.begin(), names.end()};
}

std::string format_trace_session_time(std::chrono::system_clock::time_point time) {
    const auto t = split_local(time);
    return foundation::format_zero_padded(static_cast<std::uint64_t>(t.tm.tm_year + 1900), 4) + foundation::format_zero_padded(t.tm.tm_mon + 1, 2) +
           foundation::format_zero_padded(t.tm.tm_mday, 2) + "-" + foundation::format_zero_padded(t.tm.tm_hour, 2) + foundation::format_zero_padded(t.tm.tm_min, 2) +
           foundation::format_zero_padded(t.tm.tm_sec, 2) + "-" + foundation::format_zero_padded(t.millis, 3);
}

std::string format_trace_file_time(std::chrono::system_clock::time_point time) {
    const auto t = split_local(time);
    return foundation::format_zero_padded(t.tm.tm_hour, 2) + foundation::format_zero_padded(t.tm.tm_min, 2) + foundation::format_zero_padded(t.tm.tm_sec, 2) + "." +
           foundation::format_zero_padded(t.millis, 3);
}

std::string format_trace_timestamp(std::chrono::system_clock::time_point time) {
    const auto t = split_local(time);
    return foundation::format_zero_padded(static_cast<std::uint64_t>(t.tm.tm_year + 1900), 4) + "-" + foundation::format_zero_padded(t.tm.tm_mon + 1, 2) +
           "-" + foundation::format_zero_padded(t.tm.tm_mday, 2) + "T" + foundation::format_zero_padded(t.tm.tm_hour, 2) + ":" +
           foundation::format_zero_padded(t.tm.tm_min, 2) + ":" + foundation::format_zero_padded(t.tm.tm_sec, 2) + "." + foundation::format_zero_padded(t.millis, 3);
}

std::string sanitize_trace_token(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        out.push_back(keep ? c : '_');
    }
    return out.empty() ? "unknown" : out;
}

std::filesystem::path default_protocol_trace_root() {
    fs::path base = foundation::user_data_root();
    if (base.empty()) {
        // No home folder: the per-user temp folder (created 0700 and owner-checked), never a
        // folder shared with other users.
        const auto temp = foundation::user_temp_dir();
        if (!temp) {
            throw std::runtime_error(temp.error);  // the refusal already names its reason and folder
        }
        base = temp.path;
    }
    return base / "TYX_QT" / "logs" / "protocol-trace";
}

std::string make_protocol_trace_session_id(const std::string& label) {
    std::string id = "session-";
    id += format_trace_session_time(std::chrono::system_clock::now());
    id += '-';
    id += random_hex(0xFFFFFFFFu, 8);
    if (!label.empty()) {
        id += '-';
        id += sanitize_trace_token(label);
    }
    return id;
}

ProtocolTraceRecorder::ProtocolTraceRecorder(std::filesystem::path root_directory, std::string session_id)
    : root_directory_(std::move(root_directory)),
      session_directory_(root_directory_ / session_id),
      session_id_(std::move(session_id)) {}

namespace {

// What names one frame's binary file and its index line.
struct TraceEntry {
    std::uint64_t seq = 0;
    const char* direction = "tx";
    std::string file_name;
};

TraceEntry trace_entry(std::uint64_t seq, const ProtocolTraceEvent& event, const FrameSummary& summary) {
    TraceEntry entry;
    entry.seq = seq;
    entry.direction = event.direction == 0 ? "tx" : "rx";
    entry.file_name = std::string(entry.direction) + "-" + foundation::format_zero_padded(seq, 6) + "-" +
                      sanitize_trace_token(summary.summarised ? summary.display_name : "Unknown") + "-" +
                      format_trace_file_time(event.timestamp) + "-" + sanitize_trace_token(event.correlation_id) +
                      ".bin";
    return entry;
}

bool write_trace_binary(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream binary(path, std::ios::binary | std::ios::out | std::ios::trunc);
    binary.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    binary.close();
    return static_cast<bool>(binary);
}

// A JSON object of the map's members, each value written by `append_value`.
template <typename Map, typename AppendValue>
void append_json_object(std::string& line, const Map& members, AppendValue append_value) {
    line += '{';
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first) {
            line += ',';
        }
        first = false;
        append_json_string(line, name);
        line += ':';
        append_value(line, value);
    }
    line += '}';
}

std::string trace_index_line(const std::string& session_id, const TraceEntry& entry, const ProtocolTraceEvent& event,
                             const FrameSummary& summary) {
    std::string line = "{\"schemaVersion\":1,\"sessionId\":";
    append_json_string(line, session_id);
    line += ",\"eventSeq\":" + format_integer(entry.seq);
    line += ",\"direction\":";
    append_json_string(line, entry.direction);
    line += ",\"timestampLocal\":";
    append_json_string(line, format_trace_timestamp(event.timestamp));
    line += ",\"correlationId\":";
    append_json_string(line, event.correlation_id);
    line += ",\"protocol\":";
    append_json_string(line, event.protocol);
    line += ",\"commandName\":";
    append_json_string(line, summary.summarised ? summary.display_name : "");
    line += ",\"cmd\":";
    append_json_string(line, summary.command_text);
    line += ",\"subcmd\":";
    append_json_string(line, summary.subcommand_text);
    if (summary.reply) {
        line += ",\"ackState\":";
        append_json_string(line, summary.ack_state);
    }
    line += ",\"binaryFile\":";
    append_json_string(line, entry.file_name);
    line += ",\"byteCount\":" + format_integer(event.bytes.size());
    line += ",\"keyParams\":";
    append_json_object(line, summary.key_params,
                       [](std::string& out, std::uint32_t value) { out += format_integer(value); });
    line += ",\"softwareContext\":";
    append_json_object(line, event.software_context, append_json_string);
    line += "}\n";
    return line;
}

bool append_trace_index(const fs::path& path, const std::string& line) {
    std::ofstream index(path, std::ios::out | std::ios::app);
    index << line;
    index.close();
    return static_cast<bool>(index);
}

}  // namespace

ProtocolTraceWriteResult ProtocolTraceRecorder::record(ProtocolTraceEvent event) {
    std::lock_guard lock(mutex_);
    ProtocolTraceWriteResult result;
    try {
        // The trace may hold device settings: every folder it creates is the user's alone.
        if (auto folder = foundation::ensure_private_dir(session_directory_); !folder) {
            result.error = std::move(folder.error);
            return result;
        }
        if (event.protocol.empty()) {
            event.protocol = infer_protocol_name(event.bytes);
        }
        if (event.correlation_id.empty()) {
            event.correlation_id = random_hex(0xFFFFFFu, 6);
        }
        const FrameSummary summary = summarize_frame(event.bytes, event.protocol);
        const TraceEntry entry = trace_entry(next_event_seq_++, event, summary);
        const fs::path binary_path = session_directory_ / entry.file_name;
        if (!write_trace_binary(binary_path, event.bytes)) {
            result.error = "failed to write protocol trace binary";
            return result;
        }
        if (!append_trace_index(session_directory_ / "trace.jsonl",
                                trace_index_line(session_id_, entry, event, summary))) {
            result.error = "failed to write protocol trace index";
            return result;
        }
        result.ok = true;
        result.binary_file = binary_path;
    } catch (const std::exception& e) {
        result.ok = false;
        result.binary_file.clear();
        result.error = e.what();
    }
    return result;
}

}  // namespace tyx::driver
