#include "tyx/settings/settings_snapshot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <set>
#include <system_error>

#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/platform.h"
#include "tyx/settings/settings_document.h"
#include "tyx/settings/settings_fields.h"
#include "tyx/settings/settings_file.h"
#include "tyx/settings/settings_normalizer.h"
#include "xml_reader.h"

namespace tyx::settings {

ImageScanSettings default_image_scan_settings() { return ImageScanSettings{1024, 2, 2, 100}; }

DetectorTuning default_detector_tuning() {
    DetectorTuning tuning;
    tuning.slowPeakWidth = 100;
    tuning.slowFlatWidth = 50;
    tuning.fastPeakWidth = 20;
    tuning.fastFlatWidth = 10;
    tuning.threshold = 1500;
    tuning.initialChannelNum = 4096;
    tuning.digitalOffset = 210;
    tuning.trapeziumParameter2 = 1930327528133ULL;
    tuning.trapeziumParameter3 = 3568121696292ULL;
    tuning.trapeziumParameter4 = 1639091603805ULL;
    tuning.timeConst1 = 350;
    tuning.timeConst2 = 5;
    tuning.fs = 100;
    tuning.pgFieldRotX = 32767;
    tuning.pgFieldShiftX = 32767;
    tuning.pgFieldGainX = 62000;
    tuning.pgFieldRotY = 32767;
    tuning.pgFieldShiftY = 32767;
    tuning.pgFieldGainY = 62000;
    tuning.pgBrightnessAdc1 = 19;
    tuning.pgContrastAdc1 = 11;
    tuning.pgBrightnessAdc2 = 50;
    tuning.pgContrastAdc2 = 1;
    tuning.redFactorDac1 = 1;
    tuning.redFactorDac2 = 1;
    return tuning;
}

std::optional<DeviceProfile> resolve_active_device_profile(const SettingsSnapshot& snapshot) {
    for (const auto& profile : snapshot.deviceProfiles) {
        if (profile.profileId == snapshot.activeDeviceProfileId) {
            return profile;
        }
    }
    if (snapshot.deviceProfiles.empty()) {
        return std::nullopt;
    }
    return snapshot.deviceProfiles.front();
}

const char* spectrum_axis_mode_word(SpectrumAxisMode mode) {
    return mode == SpectrumAxisMode::Energy ? "energy" : "channel";
}

const char* spectrum_value_mode_word(SpectrumValueMode mode) {
    return mode == SpectrumValueMode::CountRate ? "countRate" : "counts";
}

std::string_view field_word(SpectrumAxisMode mode) { return spectrum_axis_mode_word(mode); }
std::string_view field_word(SpectrumValueMode mode) { return spectrum_value_mode_word(mode); }
std::string_view field_word(DetectorType type) { return models::detector_type_word(type); }
std::string_view field_word(models::ProtocolVariant variant) { return models::protocol_variant_name(variant); }

std::optional<SpectrumAxisMode> parse_field_word(std::string_view word, const SpectrumAxisMode*) {
    if (word == "energy") {
        return SpectrumAxisMode::Energy;
    }
    if (word == "channel") {
        return SpectrumAxisMode::Channel;
    }
    return std::nullopt;
}

std::optional<SpectrumValueMode> parse_field_word(std::string_view word, const SpectrumValueMode*) {
    if (word == "countRate") {
        return SpectrumValueMode::CountRate;
    }
    if (word == "counts") {
        return SpectrumValueMode::Counts;
    }
    return std::nullopt;
}

std::optional<DetectorType> parse_field_word(std::string_view word, const DetectorType*) {
    return models::detector_type_from_name(word);
}

std::optional<models::ProtocolVariant> parse_field_word(std::string_view word, const models::ProtocolVariant*) {
    if (word == "protocol16" || word == "16") {
        return models::ProtocolVariant::Protocol16;
    }
    if (word == "protocol32" || word == "32") {
        return models::ProtocolVariant::Protocol32;
    }
    return models::ProtocolVariant::Unknown;
}

// ---------------------------------------------------------------------------------------------
// Load and save

namespace {

constexpr const char* kLogCategory = "settings";
constexpr const char* kMissingValue = "<missing>";
// Documents nest four levels deep; anything far deeper is not a settings document.
constexpr int kMaxFlattenDepth = 32;

enum class ReadStatus { Ok, CannotOpen, TooLarge };

struct FileText {
    ReadStatus status = ReadStatus::CannotOpen;
    std::string text;
};

FileText read_whole_file(const std::filesystem::path& path) {
    FileText result;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return result;
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return result;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxSettingsFileBytes) {
        result.status = ReadStatus::TooLarge;
        return result;
    }
    std::string text;
    char buffer[16384];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(stream.gcount()));
        if (text.size() > kMaxSettingsFileBytes) {  // grew while being read
            result.status = ReadStatus::TooLarge;
            return result;
        }
    }
    if (stream.bad()) {
        return result;
    }
    result.status = ReadStatus::Ok;
    result.text = std::move(text);
    return result;
}

std::string log_quoted(std::string_view text) {
    std::string out = "\"";
    out += escape_log_value(text);
    out += '"';
    return out;
}

std::string settings_actor() {
    for (const char* name : {"USERNAME", "USER"}) {
        if (auto value = foundation::environment_variable(name); value && !value->empty()) {
            return *value;
        }
    }
    return "unknown";
}

bool profiles_acceptable(const SettingsSnapshot& snapshot) {
    for (const auto& profile : snapshot.deviceProfiles) {
        if (profile.beamCurrentNa &&
            (!std::isfinite(*profile.beamCurrentNa) || *profile.beamCurrentNa < 0.0)) {
            return false;
        }
    }
    for (const auto& profile : snapshot.deviceProfiles) {
        if (profile.protocol != models::ProtocolVariant::Protocol32) {
            continue;
        }
        if (profile.tuning.legacySampleParamInvalid || profile.tuning.sampleParamPersistenceInvalid ||
            !models::validate_sample_param(profile.tuning.sampleParam).ok) {
            return false;
        }
    }
    return true;
}

// "20261214T051500Z": sortable and free of characters that some file systems refuse.
std::string utc_file_stamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm tm = foundation::utc_calendar_time(now);
    auto two = [](int value) { return foundation::format_zero_padded(static_cast<std::uint64_t>(value), 2); };
    return foundation::format_integer(tm.tm_year + 1900) + two(tm.tm_mon + 1) + two(tm.tm_mday) + "T" + two(tm.tm_hour) +
           two(tm.tm_min) + two(tm.tm_sec) + "Z";
}

// Keeps a document we cannot read before anything replaces it. Returns false when the copy
// could not be made; the caller then leaves the document alone.
bool keep_unreadable_copy(const std::filesystem::path& path) {
    const std::string base = path.filename().string() + ".unreadable-" + utc_file_stamp();
    std::filesystem::path copy = path.parent_path() / base;
    std::error_code ec;
    for (int attempt = 2; std::filesystem::exists(copy, ec) && attempt < 1000; ++attempt) {
        copy = path.parent_path() / (base + "-" + foundation::format_integer(attempt));
    }
    if (ec || std::filesystem::exists(copy, ec)) {
        TYX_LOG_WARN(kLogCategory, "settings save refused: cannot choose a name to keep unreadable " +
                                       log_quoted(path.string()));
        return false;
    }
    if (!std::filesystem::copy_file(path, copy, std::filesystem::copy_options::none, ec)) {
        TYX_LOG_WARN(kLogCategory, "settings save refused: cannot keep a copy of unreadable " + log_quoted(path.string()) +
                                       " at " + log_quoted(copy.string()) + ": " + ec.message());
        return false;
    }
    TYX_LOG_WARN(kLogCategory, "settings document " + log_quoted(path.string()) +
                                   " could not be parsed; kept a copy at " + log_quoted(copy.string()) +
                                   " before replacing it");
    return true;
}

void flatten_content(SettingsParameterMap& parameters, std::string_view content, const std::string& prefix,
                     int depth) {
    struct Child {
        std::string_view name;
        std::string_view content;
    };
    constexpr auto npos = std::string_view::npos;
    const xml::ClosingTagIndex closingTags(content);
    std::vector<Child> children;
    std::size_t pos = 0;
    while (true) {
        const std::size_t lt = content.find('<', pos);
        if (lt == npos || lt + 1 >= content.size()) {
            break;
        }
        pos = lt + 1;
        const char next = content[pos];
        if (next == '!' || next == '/' || next == '?') {
            continue;
        }
        std::size_t nameEnd = pos;
        while (nameEnd < content.size() && !xml::is_blank(content[nameEnd]) && content[nameEnd] != '>' &&
               content[nameEnd] != '/') {
            ++nameEnd;
        }
        if (nameEnd == pos) {
            continue;
        }
        const std::string_view name = content.substr(pos, nameEnd - pos);
        const std::size_t gt = content.find('>', nameEnd);
        if (gt == npos) {
            break;
        }
        const std::size_t close = closingTags.find(name, gt + 1);
        if (close == npos) {
            pos = gt + 1;
            continue;
        }
        children.push_back({name, content.substr(gt + 1, close - gt - 1)});
        pos = close + name.size() + 3;
    }

    std::map<std::string_view, std::size_t> counts;
    for (const auto& child : children) {
        ++counts[child.name];
    }
    std::map<std::string_view, std::size_t> running;
    for (const auto& child : children) {
        std::string key;
        if (prefix == "deviceProfiles." && child.name == "deviceProfile") {
            key = "deviceProfile";
        } else if (prefix == "calibration.coefficients." && child.name == "coefficient") {
            key = "calibrationCoefficient";
        } else if (prefix == "calibration.samples." && child.name == "sample") {
            key = "calibrationSample";
        } else if (prefix == "resolutionCalibration.samples." && child.name == "sample") {
            key = "resolutionSample";
        } else if (prefix == "deadTimeCalibration.samples." && child.name == "sample") {
            key = "deadTimeSample";
        } else {
            key = prefix;
            key += child.name;
        }
        const std::size_t k = running[child.name]++;
        if (counts[child.name] > 1) {
            key += '[' + foundation::format_integer(k) + ']';
        }
        const std::string_view trimmed = xml::trim_blanks(child.content);
        if (!trimmed.empty() && trimmed.find('<') != npos) {
            if (depth + 1 < kMaxFlattenDepth) {
                flatten_content(parameters, child.content, key + '.', depth + 1);
            }
        } else if (auto decoded = xml::decode_xml_entities(trimmed)) {
            parameters[key] = std::move(*decoded);
        }
    }
}

}  // namespace

std::optional<std::string> read_file_text(const std::filesystem::path& path) {
    FileText file = read_whole_file(path);
    if (file.status != ReadStatus::Ok) {
        return std::nullopt;
    }
    return std::move(file.text);
}

std::optional<SettingsSnapshot> load_settings_file(const std::filesystem::path& path) {
    const FileText file = read_whole_file(path);
    if (file.status == ReadStatus::CannotOpen) {
        log_settings_xml_load_attempt(path, "missing");
        return std::nullopt;
    }
    std::optional<SettingsSnapshot> parsed;
    if (file.status == ReadStatus::Ok) {
        parsed = parse_settings_xml(file.text);
    }
    if (!parsed) {
        log_settings_xml_load_attempt(path, "parse_failed");
        return std::nullopt;
    }
    SettingsSnapshot snapshot = normalize_settings(*parsed);
    log_settings_xml_load_attempt(path, "loaded");
    return snapshot;
}

bool save_settings_file(const std::filesystem::path& path, const SettingsSnapshot& input) {
    const SettingsSnapshot snapshot = normalize_settings(input);
    if (!profiles_acceptable(snapshot)) {
        return false;
    }

    std::error_code ec;
    const bool previousExists = std::filesystem::exists(path, ec);
    const FileText previousFile = read_whole_file(path);
    std::optional<std::string> previous;
    if (previousFile.status == ReadStatus::Ok) {
        previous = previousFile.text;
    }
    if (previousExists && (!previous || !parse_settings_xml(*previous))) {
        if (!keep_unreadable_copy(path)) {
            return false;
        }
    }

    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return false;
        }
    }
    const std::string text = render_settings_xml(snapshot);
    if (!foundation::write_file_atomically(path, text).ok) {
        return false;
    }
    log_settings_xml_changes(path, previous, text);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Change log

std::string escape_log_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

void log_settings_xml_load_attempt(const std::filesystem::path& path, std::string_view status) {
    TYX_LOG_INFO(kLogCategory, "[TYX_SETTINGS_XML] event=settings_xml_load_attempt file=" + log_quoted(path.string()) +
                                   " status=" + std::string(status));
}

void log_settings_xml_changes(const std::filesystem::path& path, const std::optional<std::string>& previousText,
                              const std::string& newText) {
    const SettingsParameterMap oldMap = previousText ? flatten_settings_xml(*previousText) : SettingsParameterMap{};
    const SettingsParameterMap newMap = flatten_settings_xml(newText);
    const std::string actor = settings_actor();
    // A new file's every parameter is a change; a support engineer needs to know it was written,
    // and its values only when debugging.
    const bool created = !previousText;
    if (created) {
        TYX_LOG_INFO(kLogCategory, "[TYX_SETTINGS_XML] event=settings_xml_created file=" + log_quoted(path.string()) +
                                       " actor=" + log_quoted(actor) +
                                       " parameters=" + foundation::format_integer(newMap.size()));
    }
    const auto level = created ? foundation::logging::LogLevel::Debug : foundation::logging::LogLevel::Info;

    std::set<std::string> keys;
    for (const auto& entry : oldMap) {
        keys.insert(entry.first);
    }
    for (const auto& entry : newMap) {
        keys.insert(entry.first);
    }
    for (const auto& key : keys) {
        const auto oldIt = oldMap.find(key);
        const auto newIt = newMap.find(key);
        const std::string& oldValue = oldIt != oldMap.end() ? oldIt->second : std::string(kMissingValue);
        const std::string& newValue = newIt != newMap.end() ? newIt->second : std::string(kMissingValue);
        if (oldValue == newValue) {
            continue;
        }
        TYX_LOG(level, kLogCategory,
                "[TYX_SETTINGS_XML] event=settings_xml_change file=" + log_quoted(path.string()) + " actor=" +
                    log_quoted(actor) + " parameter=" + key + " old=" + log_quoted(oldValue) +
                    " new=" + log_quoted(newValue));
    }
}

SettingsParameterMap flatten_settings_xml(const std::string& text) {
    SettingsParameterMap parameters;
    const auto records = xml::collect_attribute_records(text);
    std::map<std::string, std::uint64_t> tagCounts;
    for (const auto& record : records) {
        auto& count = tagCounts[record.element];
        count = std::max(count, record.index + 1);
    }
    for (const auto& record : records) {
        std::string key = record.element;
        if (tagCounts[record.element] > 1) {
            key += '[' + foundation::format_integer(record.index) + ']';
        }
        key += '.';
        key += record.name;
        parameters.emplace(std::move(key), record.value);
    }
    if (const auto content = xml::find_first_element_content(text, "settings")) {
        flatten_element_content(parameters, *content, std::string());
    }
    return parameters;
}

void flatten_element_content(SettingsParameterMap& parameters, std::string_view content, const std::string& prefix) {
    flatten_content(parameters, content, prefix, 0);
}

}  // namespace tyx::settings
