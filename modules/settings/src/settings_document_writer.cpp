#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tyx/foundation/numbers.h"
#include "tyx/settings/settings_document.h"
#include "tyx/settings/settings_fields.h"
#include "tyx/settings/settings_normalizer.h"

namespace tyx::settings {

namespace {

// Numbers go through the locale-independent formatter: "%g" under a German locale would
// write "0,5" and lose the value on the next load.
std::string real6(double value) { return foundation::format_general(value, 6); }
std::string format_double_exact(double value) { return foundation::format_general(value, 17); }

class Writer {
public:
    void line(int indent, std::string_view text) {
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += text;
        out_ += '\n';
    }
    void open(int indent, std::string_view name, std::string_view attributes = {}) {
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += '<';
        out_ += name;
        out_ += attributes;
        out_ += ">\n";
    }
    void close(int indent, std::string_view name) {
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }
    void text(int indent, std::string_view name, std::string_view value) {
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += '<';
        out_ += name;
        out_ += '>';
        out_ += escape_xml_text(value);
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }
    void u32(int indent, std::string_view name, std::uint32_t value) { text(indent, name, foundation::format_integer(value)); }
    void exact(int indent, std::string_view name, double value) { text(indent, name, format_double_exact(value)); }

    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

const char* u27_edge_word(std::uint32_t value) { return value == 1 ? "no" : "nc"; }
const char* polarity_word(std::uint32_t value) { return value == 1 ? "inverting" : "non-inverting"; }
const char* bias_connection_word(std::uint32_t value) {
    switch (value) {
    case 0: return "out3";
    case 1: return "out12";
    case 2: return "all-grounded";
    default: return "invalid";
    }
}
const char* c206_mode_word(std::uint32_t value) { return value == 0 ? "parallel" : "not-parallel"; }

// The front-end parameters: their version, then the business fields, words where there are.
void write_sample_param(Writer& w, int indent, const models::SampleParam& p) {
    w.text(indent, "sampleParamVersion", models::kSampleParamVersion);
    w.u32(indent, "sampleGainIndex", p.coarseGainIndex);
    w.text(indent, "sampleU27Edge", u27_edge_word(p.u27Edge));
    w.text(indent, "samplePolarity", polarity_word(p.polarity));
    w.text(indent, "sampleBiasConnection", bias_connection_word(p.biasConnection));
    w.text(indent, "sampleC206Mode", c206_mode_word(p.c206Mode));
    w.u32(indent, "sampleMax531", p.max531);
    w.u32(indent, "sampleFastThreshold", p.fastThreshold);
    w.u32(indent, "sampleSlowThreshold", p.slowThreshold);
}

std::string join_tags(const std::vector<std::string>& tags) {
    std::string joined;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) {
            joined += ',';
        }
        joined += tags[i];
    }
    return joined;
}

// The document text of a plain field; nothing for an absent optional value.
template <typename T>
std::optional<std::string> document_text(const T& value, bool exact) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return std::string(value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, double>) {
        return exact ? format_double_exact(value) : real6(value);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
        return value ? std::optional<std::string>(real6(*value)) : std::nullopt;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return join_tags(value);
    } else if constexpr (std::is_enum_v<T>) {
        return std::string(field_word(value));
    } else {
        return foundation::format_integer(value);
    }
}

// Whether a field written only when it differs from its default holds that default.
template <typename Record, typename T>
bool holds_default(const Record& record, T Record::*member) {
    if constexpr (std::is_same_v<Record, DetectorTuning>) {
        static const DetectorTuning defaults = default_detector_tuning();
        return record.*member == defaults.*member;
    } else {
        return false;  // no other record has such fields
    }
}

// The attributes of a record's element: ` name="value"` each.
template <typename Record, std::size_t N>
std::string attribute_text(const Record& record, const std::array<Field<Record>, N>& table) {
    std::string text;
    for (const Field<Record>& field : table) {
        if (!field.has(kWrite | kAttribute)) {
            continue;
        }
        std::visit(
            [&]<typename T>(T Record::*member) {
                if constexpr (!TabledRecord<T> && !std::is_same_v<T, models::SampleParam>) {
                    if (const auto value = document_text(record.*member, field.has(kExactDigits))) {
                        text += ' ';
                        text += field.key;
                        text += "=\"";
                        text += escape_xml_text(*value);
                        text += '"';
                    }
                }
            },
            field.member);
    }
    return text;
}

// The child elements of a record in table order; nested records with an empty key in place.
template <typename Record, std::size_t N>
void write_fields(Writer& w, int indent, const Record& record, const std::array<Field<Record>, N>& table) {
    for (const Field<Record>& field : table) {
        if (!field.has(kWrite) || field.has(kAttribute)) {
            continue;
        }
        std::visit(
            [&]<typename T>(T Record::*member) {
                if constexpr (std::is_same_v<T, models::SampleParam>) {
                    write_sample_param(w, indent, record.*member);
                } else if constexpr (TabledRecord<T>) {
                    write_fields(w, indent, record.*member, field_table(static_cast<const T*>(nullptr)));
                } else if (field.has(kUnlessDefault) && holds_default(record, member)) {
                    return;
                } else if (const auto value = document_text(record.*member, field.has(kExactDigits))) {
                    w.text(indent, field.key, *value);
                }
            },
            field.member);
    }
}

// `<name attributes>`, the fields, `</name>`.
template <typename Record, std::size_t N>
void write_element(Writer& w, std::string_view name, const Record& record, const std::array<Field<Record>, N>& table) {
    w.open(2, name, attribute_text(record, table));
    write_fields(w, 4, record, table);
    w.close(2, name);
}

// `<list>` with one `<item>` of two numbers per row.
template <typename Sample>
void write_samples(Writer& w, std::string_view list, std::string_view item, const std::vector<Sample>& samples,
                   const SampleColumns<Sample>& columns) {
    w.open(4, list);
    for (const auto& sample : samples) {
        w.open(6, item);
        w.exact(8, columns.first, sample.*columns.firstMember);
        w.exact(8, columns.second, sample.*columns.secondMember);
        w.close(6, item);
    }
    w.close(4, list);
}

void write_calibrations(Writer& w, const SettingsSnapshot& s) {
    w.line(2, "<calibration>");
    write_fields(w, 4, s.calibration, kEnergyCalibrationFields);
    write_samples(w, "coefficients", "coefficient", s.calibration.coefficients, kCalibrationCoefficientColumns);
    write_samples(w, "samples", "sample", s.calibration.samples, kCalibrationSampleColumns);
    w.line(2, "</calibration>");

    const auto& r = s.resolutionCalibration;
    w.line(2, "<resolutionCalibration>");
    write_fields(w, 4, r, kResolutionCalibrationFields);
    write_samples(w, "samples", "sample", r.samples, kResolutionSampleColumns);
    w.line(2, "</resolutionCalibration>");

    const auto& d = s.deadTimeCalibration;
    w.line(2, "<deadTimeCalibration>");
    write_fields(w, 4, d, kDeadTimeCalibrationFields);
    write_samples(w, "samples", "sample", d.samples, kDeadTimeSampleColumns);
    w.line(2, "</deadTimeCalibration>");
}

}  // namespace

std::string render_settings_xml(const SettingsSnapshot& snapshot) {
    const SettingsSnapshot s = normalize_settings(snapshot);
    Writer w;
    w.line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    w.line(0, "<settings schemaVersion=\"2.1\">");
    w.line(2, "<activeDeviceProfile>");
    w.text(4, "id", s.activeDeviceProfileId);
    w.line(2, "</activeDeviceProfile>");
    for (const auto& profile : s.deviceProfiles) {
        write_element(w, "deviceProfile", profile, kDeviceProfileFields);
    }
    write_element(w, "acquisition", s.acquisition, kAcquisitionFields);
    write_element(w, "display", s.display, kDisplayFields);
    write_element(w, "report", s.report, kReportFields);
    write_element(w, "analysis", s.analysis, kAnalysisFields);
    write_element(w, "reportFormat", s.reportFormat, kReportFormatFields);
    write_calibrations(w, s);
    write_element(w, "storage", s.storage, kStorageFields);
    w.line(0, "</settings>");
    return w.take();
}

}  // namespace tyx::settings
