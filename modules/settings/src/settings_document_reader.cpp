#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tyx/foundation/numbers.h"
#include "tyx/settings/settings_document.h"
#include "tyx/settings/settings_fields.h"
#include "tyx/settings/settings_normalizer.h"
#include "xml_reader.h"

namespace tyx::settings {

namespace {

using xml::FieldMap;

double real_or_zero(const FieldMap& map, const std::string& name) { return xml::read_double(map, name).value_or(0.0); }

constexpr std::uint32_t kUnknownWord = 0xFFFFFFFFU;

bool field_present(const FieldMap& map, std::string_view name) { return map.find(std::string(name)) != map.end(); }

constexpr std::array<std::string_view, 9> kCurrentSampleFields{
    "sampleParamVersion", "sampleGainIndex", "sampleU27Edge",       "samplePolarity",      "sampleBiasConnection",
    "sampleC206Mode",     "sampleMax531",    "sampleFastThreshold", "sampleSlowThreshold"};

bool any_current_sample_field(const FieldMap& map) {
    return std::any_of(kCurrentSampleFields.begin(), kCurrentSampleFields.end(),
                       [&](std::string_view name) { return field_present(map, name); });
}

// The register form of older documents: the eight words and the gain index they came with.
bool any_register_field(const FieldMap& map) {
    return field_present(map, "xrayCoarseGainIndex") ||
           std::any_of(models::kSampleParamRegisterFields.begin(), models::kSampleParamRegisterFields.end(),
                       [&](const models::SampleParamRegisterField& field) { return field_present(map, field.name); });
}

std::uint32_t word_code(const std::optional<std::string>& word, std::uint32_t absent,
                        std::initializer_list<std::pair<std::string_view, std::uint32_t>> words) {
    if (!word) {
        return absent;
    }
    for (const auto& [text, code] : words) {
        if (*word == text) {
            return code;
        }
    }
    return kUnknownWord;  // left for validate_sample_param to refuse
}

void read_current_sample_param(const FieldMap& map, DetectorTuning& tuning) {
    const auto version = xml::read_text(map, "sampleParamVersion");
    const auto u27 = xml::read_text(map, "sampleU27Edge");
    const auto polarity = xml::read_text(map, "samplePolarity");
    const auto bias = xml::read_text(map, "sampleBiasConnection");
    const auto c206 = xml::read_text(map, "sampleC206Mode");
    const auto gain = xml::read_int(map, "sampleGainIndex");
    const auto max531 = xml::read_int(map, "sampleMax531");
    const auto fast = xml::read_int(map, "sampleFastThreshold");
    const auto slow = xml::read_int(map, "sampleSlowThreshold");
    const bool complete = version && *version == models::kSampleParamVersion && u27 && polarity && bias && c206 &&
                          gain && max531 && fast && slow;

    models::SampleParam& param = tuning.sampleParam;
    param.coarseGainIndex = gain ? static_cast<std::uint32_t>(*gain) : 0U;
    param.u27Edge = word_code(u27, 0, {{"nc", 0}, {"no", 1}});
    param.polarity = word_code(polarity, 0, {{"non-inverting", 0}, {"inverting", 1}});
    param.biasConnection = word_code(bias, 2, {{"out3", 0}, {"out12", 1}, {"all-grounded", 2}});
    param.c206Mode = word_code(c206, 1, {{"parallel", 0}, {"not-parallel", 1}});
    param.max531 = max531 ? static_cast<std::uint32_t>(*max531) : 2048U;
    param.fastThreshold = fast ? static_cast<std::uint32_t>(*fast) : 140000U;
    param.slowThreshold = slow ? static_cast<std::uint32_t>(*slow) : 2700000U;
    if (!complete) {
        tuning.sampleParamPersistenceInvalid = true;
        tuning.sampleParamPersistenceError = kSampleParamPersistenceError;
    }
}

// Register values of older documents turned back into the business fields.
void read_raw_sample_param(const FieldMap& map, DetectorTuning& tuning) {
    std::array<std::optional<std::int32_t>, models::kSampleParamRegisterFields.size()> words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = xml::read_int(map, std::string(models::kSampleParamRegisterFields[i].name));
    }
    const auto& [ad7376, max4649, adg1212, adg1436, adg417, max531, fast, slow] = words;

    models::SampleParam param;
    param.coarseGainIndex = 0;
    param.u27Edge = 0;
    param.polarity = 0;
    param.biasConnection = 2;
    param.c206Mode = 1;
    bool representable = ad7376 && max4649 && adg1212 && adg1436 && adg417 && max531 && fast && slow;

    bool gainFound = false;
    if (max4649 && adg1212) {
        const auto max4649Word = static_cast<std::uint32_t>(*max4649);
        const auto adg1212Word = static_cast<std::uint32_t>(*adg1212);
        for (std::uint32_t index = 0; index < models::kCoarseGainTable.size(); ++index) {
            const auto& row = models::kCoarseGainTable[index];
            if (row.max4649 == (max4649Word & ~1U) && row.adg1212 == adg1212Word) {
                param.coarseGainIndex = index;
                param.u27Edge = max4649Word & 1U;
                gainFound = true;
                break;
            }
        }
    }
    representable = representable && gainFound;
    if (max531 && static_cast<std::uint32_t>(*max531) > 4095U) {
        representable = false;
    }
    if (adg1436) {
        switch (*adg1436) {
        case 0: param.polarity = 0; param.biasConnection = 0; break;
        case 2: param.polarity = 0; param.biasConnection = 2; break;
        case 3: param.polarity = 0; param.biasConnection = 1; break;
        case 12: param.polarity = 1; param.biasConnection = 0; break;
        case 14: param.polarity = 1; param.biasConnection = 2; break;
        case 15: param.polarity = 1; param.biasConnection = 1; break;
        default:
            param.polarity = 0;
            param.biasConnection = 2;
            representable = false;
            break;
        }
    }
    if (adg417 && *adg417 == 0) {
        param.c206Mode = 0;
    } else if (!adg417 || *adg417 != 1) {
        representable = false;
    }
    param.max531 = max531 ? static_cast<std::uint32_t>(*max531) : 2048U;
    param.fastThreshold = fast ? static_cast<std::uint32_t>(*fast) : 140000U;
    param.slowThreshold = slow ? static_cast<std::uint32_t>(*slow) : 2700000U;

    tuning.sampleParam = param;
    if (!representable) {
        tuning.legacySampleParamInvalid = true;
        tuning.legacySampleParamError = kLegacySampleParamError;
    }
}

// The front-end parameters in their current form, else in the register form of older documents.
void read_sample_param(const FieldMap& map, DetectorTuning& tuning) {
    if (any_current_sample_field(map)) {
        read_current_sample_param(map, tuning);
    } else if (any_register_field(map)) {
        read_raw_sample_param(map, tuning);
    }
}

std::vector<std::string> split_capability_tags(std::string_view text) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        const std::string_view piece = xml::trim_blanks(text.substr(start, comma - start));
        if (!piece.empty()) {
            tags.emplace_back(piece);
        }
        start = comma + 1;
    }
    return tags;
}

// The field's value when the document holds a readable one; nothing otherwise.
template <typename T>
std::optional<T> read_value(const FieldMap& map, const std::string& key) {
    if constexpr (std::is_same_v<T, std::string>) {
        return xml::read_text(map, key);
    } else if constexpr (std::is_same_v<T, bool>) {
        return xml::read_bool(map, key);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return xml::read_u16(map, key);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        const auto value = xml::read_int(map, key);
        return value ? std::optional<T>(static_cast<std::uint32_t>(*value)) : std::nullopt;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return xml::read_int(map, key);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (const auto value = xml::read_i64(map, key)) {
            return static_cast<std::uint64_t>(*value);
        }
        // The writer prints the whole unsigned range; values above the signed one read back as written.
        const auto text = xml::read_text(map, key);
        return text ? foundation::parse_uint64(*text) : std::nullopt;
    } else if constexpr (std::is_same_v<T, double>) {
        return xml::read_double(map, key);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
        const auto value = xml::read_double(map, key);
        return value ? std::optional<T>(value) : std::nullopt;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        const auto text = xml::read_text(map, key);
        return text ? std::optional<T>(split_capability_tags(*text)) : std::nullopt;
    } else {
        static_assert(std::is_enum_v<T>);
        const auto text = xml::read_text(map, key);
        return text ? parse_field_word(*text, static_cast<const T*>(nullptr)) : std::nullopt;
    }
}

// Every readable field the document holds replaces the record's value; the others keep theirs.
template <typename Record, std::size_t N>
void read_fields(const FieldMap& map, Record& record, const std::array<Field<Record>, N>& table) {
    for (const Field<Record>& field : table) {
        if (!field.has(kRead)) {
            continue;
        }
        std::visit(
            [&]<typename T>(T Record::*member) {
                if constexpr (std::is_same_v<T, models::SampleParam>) {
                    if constexpr (std::is_same_v<Record, DetectorTuning>) {  // the only record that holds one
                        read_sample_param(map, record);
                    }
                } else if constexpr (TabledRecord<T>) {
                    read_fields(map, record.*member, field_table(static_cast<const T*>(nullptr)));
                } else if (auto value = read_value<T>(map, std::string(field.key))) {
                    record.*member = std::move(*value);
                }
            },
            field.member);
    }
}

// Zero or empty for every field the reader reads: the normaliser's cue for "not set".
template <typename Record, std::size_t N>
void clear_fields(Record& record, const std::array<Field<Record>, N>& table) {
    for (const Field<Record>& field : table) {
        if (!field.has(kRead)) {
            continue;
        }
        std::visit(
            [&]<typename T>(T Record::*member) {
                if constexpr (TabledRecord<T>) {
                    clear_fields(record.*member, field_table(static_cast<const T*>(nullptr)));
                } else {
                    record.*member = T{};
                }
            },
            field.member);
    }
}

DeviceProfile read_device_profile(const FieldMap& map) {
    DeviceProfile p;
    p.tuning = default_detector_tuning();
    read_fields(map, p, kDeviceProfileFields);
    return p;
}

// The single device of older documents: its address and tuning; everything else is fixed.
DeviceProfile read_legacy_device(const FieldMap& map) {
    DeviceProfile p;
    p.profileId = kLegacyDefaultProfileId;
    p.name = kDefaultProfileName;
    read_fields(map, p.transportConfig, kTransportFields);
    p.transportConfig.reconnectIntervalMs = 0;
    p.transportConfig.maxSendBytes = 0;
    p.tuning = default_detector_tuning();
    read_fields(map, p.tuning, kDetectorTuningFields);
    return p;
}

// Older documents stored a numeric sampling step instead of the speed word.
void read_sampling_speed(const FieldMap& map, std::string& speed, const char* stepName) {
    if (!speed.empty()) {
        return;
    }
    const auto step = xml::read_int(map, stepName);
    speed = step ? sampling_step_to_speed(static_cast<std::uint32_t>(*step)) : "fine";
}

// A field the document leaves out is 0 or empty here, so that the normaliser fills it from the
// general fields (a scan's energy range from the general one, for instance).
void read_acquisition(const FieldMap& map, AcquisitionSettings& a) {
    clear_fields(a, kAcquisitionFields);
    read_fields(map, a, kAcquisitionFields);
    read_sampling_speed(map, a.line.samplingSpeed, "lineSamplingStep");
    read_sampling_speed(map, a.map.samplingSpeed, "mapSamplingStep");
}

// `sample` children of the first element `section` that carry both fields.
template <typename Sample>
Sample read_sample(const FieldMap& map, const SampleColumns<Sample>& columns) {
    Sample sample;
    sample.*columns.firstMember = real_or_zero(map, std::string(columns.first));
    sample.*columns.secondMember = real_or_zero(map, std::string(columns.second));
    return sample;
}

template <typename Sample>
void append_section_samples(const std::string& text, const char* section, const SampleColumns<Sample>& columns,
                            std::vector<Sample>& out) {
    const auto content = xml::find_first_element_content(text, section);
    if (!content) {
        return;
    }
    for (const auto sampleContent : xml::find_element_contents(*content, "sample")) {
        const FieldMap map = xml::parse_leaf_children(sampleContent);
        if (map.count(std::string(columns.first)) == 0 || map.count(std::string(columns.second)) == 0) {
            continue;
        }
        out.push_back(read_sample(map, columns));
    }
}

// Older documents kept flat elements anywhere in the document; missing values are 0.
template <typename Sample>
void append_flat_samples(const std::string& text, const char* element, const SampleColumns<Sample>& columns,
                         std::vector<Sample>& out) {
    for (const auto& map : xml::read_all_element_fields(text, element)) {
        out.push_back(read_sample(map, columns));
    }
}

void read_calibrations(const std::string& text, SettingsSnapshot& s) {
    if (const auto map = xml::read_element_fields(text, "calibration")) {
        read_fields(*map, s.calibration, kEnergyCalibrationFields);
    }
    append_flat_samples(text, "calibrationCoefficient", kCalibrationCoefficientColumns, s.calibration.coefficients);
    append_flat_samples(text, "coefficient", kCalibrationCoefficientColumns, s.calibration.coefficients);
    append_flat_samples(text, "calibrationSample", kCalibrationSampleColumns, s.calibration.samples);
    append_section_samples(text, "calibration", kCalibrationSampleColumns, s.calibration.samples);

    auto& resolution = s.resolutionCalibration;
    if (const auto map = xml::read_element_fields(text, "resolutionCalibration")) {
        read_fields(*map, resolution, kResolutionCalibrationFields);
    }
    append_flat_samples(text, "resolutionSample", kResolutionSampleColumns, resolution.samples);
    append_section_samples(text, "resolutionCalibration", kResolutionSampleColumns, resolution.samples);

    auto& deadTime = s.deadTimeCalibration;
    if (const auto map = xml::read_element_fields(text, "deadTimeCalibration")) {
        read_fields(*map, deadTime, kDeadTimeCalibrationFields);
    }
    append_flat_samples(text, "deadTimeSample", kDeadTimeSampleColumns, deadTime.samples);
    append_section_samples(text, "deadTimeCalibration", kDeadTimeSampleColumns, deadTime.samples);
}

}  // namespace

std::string sampling_step_to_speed(std::uint32_t step) {
    if (step <= 1) {
        return "fine";
    }
    if (step <= 3) {
        return "standard";
    }
    if (step <= 7) {
        return "fast";
    }
    return "turbo";
}

std::optional<SettingsSnapshot> parse_settings_xml(const std::string& text) {
    SettingsSnapshot s;
    const auto acquisition = xml::read_element_fields(text, "acquisition");
    const auto display = xml::read_element_fields(text, "display");
    const auto report = xml::read_element_fields(text, "report");
    const auto analysis = xml::read_element_fields(text, "analysis");
    if (!acquisition || !display || !report) {
        return std::nullopt;
    }

    if (const auto active = xml::read_element_fields(text, "activeDeviceProfile")) {
        s.activeDeviceProfileId = xml::read_text(*active, "id").value_or(std::string());
    }
    for (const auto& map : xml::read_all_element_fields(text, "deviceProfile")) {
        s.deviceProfiles.push_back(read_device_profile(map));
    }
    if (s.deviceProfiles.empty()) {
        const auto device = xml::read_element_fields(text, "device");
        if (!device) {
            return std::nullopt;
        }
        s.deviceProfiles.push_back(read_legacy_device(*device));
        s.activeDeviceProfileId = kLegacyDefaultProfileId;
    }

    read_acquisition(*acquisition, s.acquisition);
    read_fields(*display, s.display, kDisplayFields);
    read_fields(*report, s.report, kReportFields);
    if (analysis) {
        read_fields(*analysis, s.analysis, kAnalysisFields);
    }
    if (const auto map = xml::read_element_fields(text, "reportFormat")) {
        read_fields(*map, s.reportFormat, kReportFormatFields);
    }
    read_calibrations(text, s);
    if (const auto map = xml::read_element_fields(text, "storage")) {
        read_fields(*map, s.storage, kStorageFields);
    }
    return normalize_settings(s);
}

}  // namespace tyx::settings
