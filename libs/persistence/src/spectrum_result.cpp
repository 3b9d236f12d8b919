#include "tyx/persistence/spectrum_result.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include "file_access.h"
#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/regular_file.h"
#include "tyx/persistence/spectrum_file_format.h"

namespace tyx::persistence {

namespace {

using models::AcquisitionContext;
using models::CoatingState;
using models::coating_state_word;
using models::parse_coating_state;
using models::parse_surface_flatness;
using models::surface_flatness_word;
using models::ElementMap;
using models::LineDistribution;
using models::SurfaceFlatness;

// ---------------------------------------------------------------------------------------------
// Writing

// Every real carries 17 significant digits so that each finite double reads back unchanged.
std::string format_real(double value) { return foundation::format_general(value, 17); }

// A control byte in a text would end or break its line; it is written as a space.
std::string format_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
        }
    }
    return out;
}

// Inside a compound value a "|" would shift the fields on reading; it becomes a space too.
std::string format_field_text(std::string_view text) {
    std::string out = format_text(text);
    for (char& c : out) {
        if (c == '|') {
            c = ' ';
        }
    }
    return out;
}

std::string format_number_list(const std::vector<double>& values) {
    std::string out;
    out.reserve(values.size() * 20);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += format_real(values[i]);
    }
    return out;
}

std::string format_index_list(const std::vector<std::uint64_t>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += foundation::format_integer(values[i]);
    }
    return out;
}

std::string format_element_row(const PersistedElementRow& row) {
    return format_field_text(row.elementSymbol) + '|' + format_field_text(row.line) + '|' +
           format_real(row.weightPercent) + '|' + format_real(row.sigma) + '|' + format_real(row.atomicPercent) + '|' +
           format_real(row.lineEnergyKev) + (row.traceByCorrection || row.chamberStray ? "|1" : "") +
           (row.chamberStray ? "|1" : "");
}

std::string format_point_spectrum(const PointSpectrumRecord& record) {
    return foundation::format_integer(record.x) + '|' + foundation::format_integer(record.y) + '|' +
           format_real(record.live_time_seconds) + '|' + format_number_list(record.counts);
}

std::string format_line_distribution(const LineDistribution& distribution) {
    return format_field_text(distribution.selector_id) + '|' + format_field_text(distribution.element) + '|' +
           format_field_text(distribution.display_name) + '|' + format_field_text(distribution.unit) + '|' +
           format_real(distribution.min) + '|' + format_real(distribution.max) + '|' +
           format_index_list(distribution.point_indices) + '|' + format_number_list(distribution.x_coordinates) + '|' +
           format_number_list(distribution.y_coordinates) + '|' + format_number_list(distribution.values);
}

std::string format_element_map(const ElementMap& map) {
    return format_field_text(map.selector_id) + '|' + format_field_text(map.element) + '|' +
           format_field_text(map.display_name) + '|' + format_field_text(map.render_mode) + '|' +
           foundation::format_integer(map.width) + '|' + foundation::format_integer(map.height) + '|' +
           format_field_text(map.unit) + '|' + format_real(map.min) + '|' + format_real(map.max) + '|' +
           format_number_list(map.x_coordinates) + '|' + format_number_list(map.y_coordinates) + '|' +
           format_number_list(map.values);
}

bool within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

double positive_or_zero(double value) { return std::isfinite(value) && value > 0.0 ? value : 0.0; }

double within_or_zero(double value, double low, double high) { return within(value, low, high) ? value : 0.0; }

// ---------------------------------------------------------------------------------------------
// Reading

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The longest decimal prefix after leading blanks, with the textual forms of infinity and NaN;
// fails when nothing converts or the value overflows a double.
std::optional<double> parse_number(std::string_view text) {
    const auto parsed = foundation::parse_double_c(text);
    if (parsed.consumed == 0 || (parsed.out_of_range && std::isinf(parsed.value))) {
        return std::nullopt;
    }
    // The C reader also takes hexadecimal forms; of "0x1A" only the decimal "0" is a number.
    std::size_t at = 0;
    while (at < text.size() && is_c_space(text[at])) {
        ++at;
    }
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        ++at;
    }
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        return negative ? -0.0 : 0.0;
    }
    return parsed.value;
}

std::optional<double> parse_finite_number(std::string_view text) {
    const auto value = parse_number(text);
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int32_t> parse_int32_prefix(std::string_view text) {
    const auto parsed = foundation::parse_int_c(text, 10);
    if (parsed.consumed == 0 || parsed.out_of_range || parsed.value < INT32_MIN || parsed.value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(parsed.value);
}

std::optional<std::uint64_t> parse_uint64_prefix(std::string_view text) {
    const auto parsed = foundation::parse_uint_c(text, 10);
    if (parsed.consumed == 0 || parsed.out_of_range) {
        return std::nullopt;
    }
    // strtoull wraps "-5" round to a huge value; a negative number is outside the range.
    std::size_t at = 0;
    while (at < text.size() && is_c_space(text[at])) {
        ++at;
    }
    if (at < text.size() && text[at] == '-' && parsed.value != 0) {
        return std::nullopt;
    }
    return parsed.value;
}

// Items are cut at ","; empty items and items that do not read are skipped.
template <typename T, typename Parse>
std::vector<T> parse_list(std::string_view text, Parse parse_item) {
    std::vector<T> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto end = comma == std::string_view::npos ? text.size() : comma;
        const auto item = text.substr(start, end - start);
        if (!item.empty()) {
            if (const auto value = parse_item(item)) {
                values.push_back(*value);
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return values;
}

std::vector<double> parse_number_list(std::string_view text) {
    return parse_list<double>(text, [](std::string_view item) { return parse_number(item); });
}

std::vector<std::uint64_t> parse_index_list(std::string_view text) {
    return parse_list<std::uint64_t>(text, [](std::string_view item) { return parse_uint64_prefix(item); });
}

// Cuts at every "|", empty fields kept; fewer than `required` fields fail, more are ignored.
std::optional<std::vector<std::string_view>> split_fields(std::string_view value, std::size_t required) {
    std::vector<std::string_view> fields;
    fields.reserve(required);
    std::size_t start = 0;
    while (fields.size() < required) {
        const auto bar = value.find('|', start);
        if (bar == std::string_view::npos) {
            fields.push_back(value.substr(start));
            break;
        }
        fields.push_back(value.substr(start, bar - start));
        start = bar + 1;
    }
    if (fields.size() < required) {
        return std::nullopt;
    }
    return fields;
}

// Always a row: missing fields are empty, and the first number that does not read leaves
// itself and every later number at 0.
PersistedElementRow parse_element_row(std::string_view value) {
    std::string_view fields[8];
    std::size_t start = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const auto bar = value.find('|', start);
        if (bar == std::string_view::npos) {
            fields[i] = value.substr(start);
            break;
        }
        fields[i] = value.substr(start, bar - start);
        start = bar + 1;
    }
    PersistedElementRow row;
    row.elementSymbol = std::string(fields[0]);
    row.line = std::string(fields[1]);
    double* numbers[4] = {&row.weightPercent, &row.sigma, &row.atomicPercent, &row.lineEnergyKev};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto field = fields[2 + i];
        if (field.empty()) {
            continue;
        }
        const auto number = parse_number(field);
        if (!number) {
            break;
        }
        *numbers[i] = *number;
    }
    row.traceByCorrection = fields[6] == "1";
    row.chamberStray = fields[7] == "1";
    return row;
}

std::optional<PointSpectrumRecord> parse_point_spectrum(std::string_view value) {
    const auto fields = split_fields(value, 4);
    if (!fields) {
        return std::nullopt;
    }
    const auto x = parse_int32_prefix((*fields)[0]);
    const auto y = parse_int32_prefix((*fields)[1]);
    const auto live_time = parse_number((*fields)[2]);
    if (!x || !y || !live_time) {
        return std::nullopt;
    }
    PointSpectrumRecord record;
    record.x = *x;
    record.y = *y;
    record.live_time_seconds = *live_time;
    record.counts = parse_number_list((*fields)[3]);
    return record;
}

std::optional<PointSpectraSidecarRef> parse_point_spectra_sidecar_ref(std::string_view value) {
    const auto fields = split_fields(value, 4);
    if (!fields) {
        return std::nullopt;
    }
    const auto record_count = parse_uint64_prefix((*fields)[2]);
    const auto values_per_record = parse_uint64_prefix((*fields)[3]);
    if (!record_count || !values_per_record) {
        return std::nullopt;
    }
    return PointSpectraSidecarRef{std::string((*fields)[0]), std::string((*fields)[1]), *record_count,
                                  *values_per_record};
}

std::optional<LineDistribution> parse_line_distribution(std::string_view value) {
    const auto fields = split_fields(value, 10);
    if (!fields) {
        return std::nullopt;
    }
    const auto& f = *fields;
    const auto min = parse_number(f[4]);
    const auto max = parse_number(f[5]);
    if (!min || !max) {
        return std::nullopt;
    }
    LineDistribution distribution;
    distribution.selector_id = std::string(f[0]);
    distribution.element = std::string(f[1]);
    distribution.display_name = std::string(f[2]);
    distribution.unit = std::string(f[3]);
    distribution.min = *min;
    distribution.max = *max;
    distribution.point_indices = parse_index_list(f[6]);
    distribution.x_coordinates = parse_number_list(f[7]);
    distribution.y_coordinates = parse_number_list(f[8]);
    distribution.values = parse_number_list(f[9]);
    return distribution;
}

std::optional<ElementMap> parse_element_map(std::string_view value) {
    const auto fields = split_fields(value, 12);
    if (!fields) {
        return std::nullopt;
    }
    const auto& f = *fields;
    const auto width = parse_uint64_prefix(f[4]);
    const auto height = parse_uint64_prefix(f[5]);
    const auto min = parse_number(f[7]);
    const auto max = parse_number(f[8]);
    if (!width || !height || !min || !max) {
        return std::nullopt;
    }
    ElementMap map;
    map.selector_id = std::string(f[0]);
    map.element = std::string(f[1]);
    map.display_name = std::string(f[2]);
    map.render_mode = std::string(f[3]);
    map.width = *width;
    map.height = *height;
    map.unit = std::string(f[6]);
    map.min = *min;
    map.max = *max;
    map.x_coordinates = parse_number_list(f[9]);
    map.y_coordinates = parse_number_list(f[10]);
    map.values = parse_number_list(f[11]);
    return map;
}

bool parse_flag(std::string_view value) { return value == "1" || value == "true" || value == "TRUE"; }

std::string_view folder_word(std::string_view kind) {
    if (kind == "line" || kind == "multiline") {
        return "line";
    }
    if (kind == "rectangle" || kind == "polygon" || kind == "grid" || kind == "area") {
        return "surface";
    }
    return "point";
}

// What the lines of one file have said beyond the fields themselves.
struct ReadMarks {
    bool tagged = false;
    bool contextSeen = false;
    bool realTimeAccepted = false;
    bool realTimeRejected = false;
    std::optional<bool> recordedRealTimeFlag;
    std::optional<bool> contextFlag;
    bool channelCountSeen = false;
    std::string refused;  // the first value no measurement has: "<key> must be ..."
};

bool is_finite(double value) { return std::isfinite(value); }

bool is_finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

// A number that reads but breaks its key's rule refuses the file; the first is reported.
void refuse_value(ReadMarks& marks, std::string_view key, std::string_view rule) {
    if (marks.refused.empty()) {
        marks.refused = std::string(key) + " must be " + std::string(rule);
    }
}

void take_number(double& field, std::string_view key, std::string_view value, ReadMarks& marks,
                 bool (*usable)(double), std::string_view rule) {
    if (const auto number = parse_number(value)) {
        if (!usable(*number)) {
            refuse_value(marks, key, rule);
        }
        field = *number;
    }
}

void take_finite_within(double& field, std::string_view value, double low, double high) {
    if (const auto number = parse_finite_number(value); number && *number >= low && *number <= high) {
        field = *number;
    }
}

// The "context.*" keys: a value outside what a microscope can have is left at its default.
void apply_context_line(std::string_view key, std::string_view value, AcquisitionContext& context) {
    if (key == "context.microscopeModel") {
        context.microscopeModel = std::string(value);
    } else if (key == "context.beamCurrentMode") {
        context.beamCurrentMode = std::string(value);
    } else if (key == "context.detectorModel") {
        context.detectorModel = std::string(value);
    } else if (key == "context.acceleratingVoltageKv") {
        if (const auto kv = parse_finite_number(value); kv && *kv > 0.0) {
            context.acceleratingVoltageKv = *kv;
        }
    } else if (key == "context.detectorFwhmEv") {
        take_finite_within(context.detectorFwhmEv, value, 20.0, 400.0);
    } else if (key == "context.takeoffAngleDeg") {
        take_finite_within(context.takeoffAngleDeg, value, 5.0, 89.0);
    } else if (key == "context.beamCurrentNa") {
        const auto na = parse_finite_number(value);
        context.beamCurrentNa = na && *na >= 0.0 ? na : std::nullopt;
    } else if (key == "context.sampleTiltDeg") {
        const auto tilt = parse_finite_number(value);
        context.sampleTiltDeg = tilt && *tilt >= -90.0 && *tilt <= 90.0 ? tilt : std::nullopt;
    } else if (key == "context.detectorType") {
        context.detectorType = models::detector_type_from_name(value);
    } else if (key == "context.coatingState") {
        context.coatingState = parse_coating_state(value);
    } else if (key == "context.surfaceFlatness") {
        context.surfaceFlatness = parse_surface_flatness(value);
    }
}

// The measurement's numbers; false when the key is none of them.
bool apply_measurement_line(std::string_view key, std::string_view value, PersistedSpectrumResult& result,
                            ReadMarks& marks) {
    if (key == "liveTimeSeconds") {
        take_number(result.liveTimeSeconds, key, value, marks, is_finite_non_negative, "finite and not negative");
    } else if (key == "maxEnergyKev") {
        take_number(result.maxEnergyKev, key, value, marks, is_finite, "finite");
    } else if (key == "calibrationOffsetKev") {
        take_number(result.calibrationOffsetKev, key, value, marks, is_finite, "finite");
    } else if (key == "calibrationSlopeKevPerChannel") {
        // 0 is what a result without a calibration is written with.
        take_number(result.calibrationSlopeKevPerChannel, key, value, marks, is_finite_non_negative,
                    "finite and not negative");
    } else if (key == "calibrationQuadraticKevPerChannel2") {
        take_number(result.calibrationQuadraticKevPerChannel2, key, value, marks, is_finite, "finite");
    } else if (key == "channelCount") {
        if (const auto count = parse_int32_prefix(value)) {
            if (*count < 0 || *count > kMaxSpectrumChannels) {
                refuse_value(marks, key, "from 0 to " + std::to_string(kMaxSpectrumChannels));
            }
            result.channelCount = *count;
            marks.channelCountSeen = true;
        }
    } else if (key == "realTimeSeconds") {
        if (const auto seconds = parse_finite_number(value); seconds && *seconds >= 0.0) {
            result.realTimeSeconds = *seconds;
            marks.realTimeAccepted = true;
        } else {
            result.realTimeSeconds = 0.0;
            marks.realTimeRejected = true;
        }
    } else {
        return false;
    }
    return true;
}

// The repeated records and the counts.
void apply_record_line(std::string_view key, std::string_view value, PersistedSpectrumResult& result,
                       ReadMarks& marks) {
    if (key == "element") {
        result.elementRows.push_back(parse_element_row(value));
    } else if (key == "pointSpectrum") {
        if (auto record = parse_point_spectrum(value)) {
            result.pointSpectra.push_back(std::move(*record));
        }
    } else if (key == "pointSpectrumSidecar") {
        result.pointSpectrumSidecar = parse_point_spectra_sidecar_ref(value);
    } else if (key == "lineDistribution") {
        if (auto distribution = parse_line_distribution(value)) {
            result.lineDistributions.push_back(std::move(*distribution));
        }
    } else if (key == "elementMap") {
        if (auto map = parse_element_map(value)) {
            result.elementMaps.push_back(std::move(*map));
        }
    } else if (key == "counts") {
        result.counts = parse_number_list(value);
        if (!std::all_of(result.counts.begin(), result.counts.end(), is_finite_non_negative)) {
            refuse_value(marks, key, "finite and not negative");
        }
    }
}

void apply_line(std::string_view key, std::string_view value, PersistedSpectrumResult& result, ReadMarks& marks) {
    if (key.starts_with("context.")) {
        marks.contextSeen = true;
        apply_context_line(key, value, result.acquisitionContext);
    } else if (key == "geometryId") {
        result.geometryId = std::string(value);
    } else if (key == "acquiredAt") {
        result.acquiredAt = std::string(value);
    } else if (key == "analysisMethod") {
        result.analysisMethod = std::string(value);
    } else if (key == "quantStatus") {
        result.quantStatus = std::string(value);
    } else if (key == "fitUnreliable") {
        result.fitUnreliable = parse_flag(value);
    } else if (key == "reducedChiSquare" || key == "unexplainedCountFraction") {
        // A value no fit has reads as unknown (0); the mark itself stands.
        const auto number = parse_finite_number(value);
        (key == "reducedChiSquare" ? result.reducedChiSquare : result.unexplainedCountFraction) =
            number && *number >= 0.0 ? *number : 0.0;
    } else if (key == "hasRecordedRealTime") {
        marks.recordedRealTimeFlag = parse_flag(value);
    } else if (key == "hasAcquisitionContext") {
        marks.contextFlag = parse_flag(value);
    } else if (key == "incomplete") {
        result.incomplete = parse_flag(value);
    } else if (key == "pointsDone" || key == "pointsPlanned") {
        if (const auto count = parse_number(value); count && *count >= 0.0 && *count < 1e15) {
            (key == "pointsDone" ? result.pointsDone : result.pointsPlanned) = static_cast<std::uint64_t>(*count);
        }
    } else if (key == "endReason") {
        result.endReason = std::string(value);
    } else if (!apply_measurement_line(key, value, result, marks)) {
        apply_record_line(key, value, result, marks);
    }
}

void take_result_line(std::string_view line, PersistedSpectrumResult& result, ReadMarks& marks) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    if (line.front() == '#') {
        if (line.size() >= 19 && line.find(kSpectrumResultTag) != std::string_view::npos) {
            marks.tagged = true;
        }
        return;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    apply_line(line.substr(0, equals), line.substr(equals + 1), result, marks);
}

// Hands every line of the file to take_result_line; the error text, empty when all was read.
// Lines are cut from large pieces of the file; a line that spans pieces is gathered.
std::string read_result_lines(foundation::RegularFile& file, const std::filesystem::path& path,
                              PersistedSpectrumResult& result, ReadMarks& marks) {
    constexpr std::size_t kPieceBytes = std::size_t{1} << 16;
    const auto piece = std::make_unique_for_overwrite<char[]>(kPieceBytes);
    std::string pending;
    for (;;) {
        const auto got = file.read_some(piece.get(), kPieceBytes);
        if (got < 0) {
            return "read-failed: " + path.string() + ": " + file.error().message();
        }
        if (got == 0) {
            break;
        }
        std::string_view rest(piece.get(), static_cast<std::size_t>(got));
        for (auto lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
            if (pending.empty()) {
                take_result_line(rest.substr(0, lf), result, marks);
            } else {
                pending.append(rest.substr(0, lf));
                take_result_line(pending, result, marks);
                pending.clear();
            }
            rest.remove_prefix(lf + 1);
        }
        pending.append(rest);
    }
    take_result_line(pending, result, marks);
    return {};
}

// Settles what the lines left open and checks the whole; the error text, empty when the result
// stands.
std::string settle_read_result(PersistedSpectrumResult& result, const ReadMarks& marks,
                               const std::filesystem::path& path) {
    if (!marks.tagged) {
        return "not-a-result: " + path.string() + " carries no " + std::string(kSpectrumResultTag) + " line";
    }
    if (marks.realTimeRejected) {
        result.realTimeSeconds = 0.0;
    }
    result.hasRecordedRealTime =
        marks.realTimeAccepted && !marks.realTimeRejected && marks.recordedRealTimeFlag.value_or(true);
    result.hasAcquisitionContext = marks.contextFlag.value_or(marks.contextSeen);

    // Values no measurement has, or a file cut short inside or before its counts, must not
    // pass for a spectrum.
    if (!marks.refused.empty()) {
        return "result-bad-value: " + path.string() + ": " + marks.refused;
    }
    // Counts without a channelCount line (not written by us) give the channel count themselves,
    // so that the result reads back the same once it is written.
    if (result.counts.size() > static_cast<std::size_t>(kMaxSpectrumChannels)) {
        return "result-bad-value: " + path.string() + ": counts must not hold more than " +
               std::to_string(kMaxSpectrumChannels) + " channels";
    }
    if (!marks.channelCountSeen) {
        result.channelCount = static_cast<std::int32_t>(result.counts.size());
    }
    if (result.counts.size() != static_cast<std::size_t>(result.channelCount)) {
        return "result-truncated: " + path.string() + ": channelCount " + std::to_string(result.channelCount) +
               " but " + std::to_string(result.counts.size()) + " counts";
    }
    return {};
}

// One "key=value" line after another into the atomic file; the sink remembers the first failed
// write.
class ResultLineWriter {
public:
    explicit ResultLineWriter(foundation::AtomicFileSink& sink) : sink_(sink) {}

    void put(std::string_view key, std::string_view value) {
        line_.assign(key);
        line_ += '=';
        line_ += value;
        line_ += '\n';
        sink_.write(line_);
    }

private:
    foundation::AtomicFileSink& sink_;
    std::string line_;
};

void write_acquisition_context(ResultLineWriter& out, const AcquisitionContext& context) {
    out.put("context.microscopeModel", format_text(context.microscopeModel));
    out.put("context.acceleratingVoltageKv", format_real(positive_or_zero(context.acceleratingVoltageKv)));
    out.put("context.beamCurrentMode", format_text(context.beamCurrentMode));
    out.put("context.detectorType", models::detector_type_word(context.detectorType));
    out.put("context.detectorModel", format_text(context.detectorModel));
    out.put("context.detectorFwhmEv", format_real(within_or_zero(context.detectorFwhmEv, 20.0, 400.0)));
    out.put("context.takeoffAngleDeg", format_real(within_or_zero(context.takeoffAngleDeg, 5.0, 89.0)));
    out.put("context.coatingState", coating_state_word(context.coatingState));
    out.put("context.surfaceFlatness", surface_flatness_word(context.surfaceFlatness));
    if (context.beamCurrentNa && std::isfinite(*context.beamCurrentNa) && *context.beamCurrentNa >= 0.0) {
        out.put("context.beamCurrentNa", format_real(*context.beamCurrentNa));
    }
    if (context.sampleTiltDeg && within(*context.sampleTiltDeg, -90.0, 90.0)) {
        out.put("context.sampleTiltDeg", format_real(*context.sampleTiltDeg));
    }
}

// The lines up to the method and status: times, conditions and calibration.
void write_measurement(ResultLineWriter& out, const PersistedSpectrumResult& result) {
    out.put("geometryId", format_text(result.geometryId));
    out.put("acquiredAt", format_text(result.acquiredAt));
    out.put("liveTimeSeconds", format_real(result.liveTimeSeconds));
    out.put("hasRecordedRealTime", result.hasRecordedRealTime ? "1" : "0");
    if (result.hasRecordedRealTime) {
        const double seconds = result.realTimeSeconds;
        out.put("realTimeSeconds", format_real(std::isfinite(seconds) && seconds >= 0.0 ? seconds : 0.0));
    }
    if (result.incomplete) {
        out.put("incomplete", "1");
        out.put("pointsDone", foundation::format_integer(result.pointsDone));
        out.put("pointsPlanned", foundation::format_integer(result.pointsPlanned));
        out.put("endReason", format_text(result.endReason));
    }
    out.put("hasAcquisitionContext", result.hasAcquisitionContext ? "1" : "0");
    if (result.hasAcquisitionContext) {
        write_acquisition_context(out, result.acquisitionContext);
    }
    out.put("channelCount", foundation::format_integer(result.channelCount));
    out.put("maxEnergyKev", format_real(result.maxEnergyKev));
    out.put("calibrationOffsetKev", format_real(result.calibrationOffsetKev));
    out.put("calibrationSlopeKevPerChannel", format_real(result.calibrationSlopeKevPerChannel));
    out.put("calibrationQuadraticKevPerChannel2", format_real(result.calibrationQuadraticKevPerChannel2));
    out.put("analysisMethod", format_text(result.analysisMethod));
    out.put("quantStatus", format_text(result.quantStatus));
    if (result.fitUnreliable) {
        const auto measure = [](double v) { return format_real(std::isfinite(v) && v >= 0.0 ? v : 0.0); };
        out.put("fitUnreliable", "1");
        out.put("reducedChiSquare", measure(result.reducedChiSquare));
        out.put("unexplainedCountFraction", measure(result.unexplainedCountFraction));
    }
}

// The repeated records and the counts, last.
void write_records(ResultLineWriter& out, const PersistedSpectrumResult& result,
                   const SpectrumResultWriteOptions& options) {
    for (const auto& row : result.elementRows) {
        out.put("element", format_element_row(row));
    }
    if (const auto& sidecar = options.pointSpectrumSidecar) {
        out.put("pointSpectrumSidecar", format_field_text(sidecar->relativePath) + '|' +
                                            format_field_text(sidecar->format) + '|' +
                                            foundation::format_integer(sidecar->recordCount) + '|' +
                                            foundation::format_integer(sidecar->valuesPerRecord));
    }
    if (options.inlinePointSpectra) {
        for (const auto& record : result.pointSpectra) {
            out.put("pointSpectrum", format_point_spectrum(record));
        }
    }
    for (const auto& distribution : result.lineDistributions) {
        out.put("lineDistribution", format_line_distribution(distribution));
    }
    for (const auto& map : result.elementMaps) {
        out.put("elementMap", format_element_map(map));
    }
    out.put("counts", format_number_list(result.counts));
}

}  // namespace

std::string spectrum_result_path(std::string_view kind, const PersistedSpectrumResult& result) {
    std::string path = "payloads/results/";
    path += folder_word(kind);
    path += '/';
    path += result.geometryId;
    path += ".result.txt";
    return path;
}

std::string point_spectra_sidecar_path(std::string_view kind, const PersistedSpectrumResult& result) {
    std::string path = "payloads/results/";
    path += folder_word(kind);
    path += '/';
    path += result.geometryId;
    path += ".point-spectra.bin";
    return path;
}

std::string held_partial_result_path(std::string_view kind, std::string_view geometryId) {
    std::string path = "payloads/results/";
    path += folder_word(kind);
    path += '/';
    path += geometryId;
    path += ".partial.result.txt";
    return path;
}

bool write_spectrum_result(const std::filesystem::path& target, const PersistedSpectrumResult& result,
                           const SpectrumResultWriteOptions& options, std::error_code* systemError) {
    if (const std::error_code folder = create_parent_folders_error(target)) {
        if (systemError != nullptr) {
            *systemError = folder;
        }
        return false;
    }
    const auto written = foundation::write_file_atomically(target, [&](foundation::AtomicFileSink& sink) {
        sink.write("# ");
        sink.write(kSpectrumResultTag);
        sink.write(" v1\n");
        ResultLineWriter out(sink);
        write_measurement(out, result);
        write_records(out, result, options);
        // The sink remembers the first failed write.
        return sink.good();
    });
    if (!written.ok && systemError != nullptr) {
        *systemError = written.system_error;
    }
    return written.ok;
}

std::optional<PersistedSpectrumResult> read_spectrum_result(const std::filesystem::path& path, std::string* error) {
    const auto refuse = [error](std::string text) -> std::optional<PersistedSpectrumResult> {
        if (error != nullptr) {
            *error = std::move(text);
        }
        return std::nullopt;
    };
    // Only a regular file: a FIFO placed in a copied project would block the open forever.
    auto opened = foundation::open_regular_file(path, std::numeric_limits<std::uint64_t>::max());
    if (!opened) {
        return refuse(read_failure_text(opened.failure, opened.error, opened.system_error, path));
    }
    PersistedSpectrumResult result;
    ReadMarks marks;
    if (std::string failure = read_result_lines(opened.file, path, result, marks); !failure.empty()) {
        return refuse(std::move(failure));
    }
    if (std::string failure = settle_read_result(result, marks, path); !failure.empty()) {
        return refuse(std::move(failure));
    }
    return result;
}

}  // namespace tyx::persistence
