#include "tyx/persistence/spectrum_import.h"

#include <array>
#include <cmath>
#include <system_error>

#include "file_access.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/regular_file.h"
#include "tyx/persistence/spectrum_export.h"

namespace tyx::persistence {

namespace {

constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

std::string_view trim_ascii_space(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kAsciiSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kAsciiSpace);
    return text.substr(first, last - first + 1);
}

// The lines of a text, cut at every LF with a CR before the LF removed; a last piece without
// LF is a line when it is not empty. Lines are handed out one at a time so that a text of empty
// lines costs no memory beyond the text itself.
class SpectrumLines {
public:
    explicit SpectrumLines(std::string_view text) : rest_(text) {}

    bool next(std::string_view& line) {
        if (done_ || rest_.empty()) {
            return false;
        }
        ++number_;
        const std::size_t lf = rest_.find('\n');
        if (lf == std::string_view::npos) {
            line = rest_;
            rest_ = {};
            done_ = true;
        } else {
            line = rest_.substr(0, lf);
            rest_.remove_prefix(lf + 1);
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return true;
    }

    // The next line with more than ASCII space in it, trimmed.
    bool next_filled(std::string_view& line) {
        while (next(line)) {
            line = trim_ascii_space(line);
            if (!line.empty()) {
                return true;
            }
        }
        return false;
    }

    // The 1-based number of the line last handed out, for messages.
    std::size_t number() const { return number_; }

private:
    std::string_view rest_;
    bool done_ = false;
    std::size_t number_ = 0;
};

std::string to_upper_copy(std::string_view text) {
    return to_upper_ascii(text);
}

// strtod in the "C" locale on the trimmed text: the number at its start, whatever follows.
std::optional<double> parse_spectrum_number(std::string_view text) {
    const auto parsed = foundation::parse_double_c(trim_ascii_space(text));
    if (parsed.consumed == 0) {
        return std::nullopt;
    }
    return parsed.value;
}

std::vector<std::string> split_symbol_list(std::string_view value) {
    std::vector<std::string> symbols;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) {
            comma = value.size();
        }
        const std::string_view symbol = trim_ascii_space(value.substr(start, comma - start));
        if (!symbol.empty()) {
            symbols.emplace_back(symbol);
        }
        start = comma + 1;
    }
    return symbols;
}

// Calls `piece` for every comma-separated field of a non-empty line; a trailing comma adds no
// field.
template <typename Piece>
void for_each_field(std::string_view line, Piece&& piece) {
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            piece(line.substr(start));
            return;
        }
        piece(line.substr(start, comma - start));
        start = comma + 1;
    }
}

std::optional<ImportedSpectrum> fail(std::string* error, std::string_view text) {
    if (error != nullptr) {
        *error = std::string(text);
    }
    return std::nullopt;
}

// The first line that is not empty after trimming, upper-cased.
std::string first_line_upper(std::string_view text) {
    SpectrumLines lines(text);
    std::string_view line;
    if (lines.next_filled(line)) {
        return to_upper_copy(line);
    }
    return {};
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

std::string too_many_channels() {
    return "too-many-channels: more than " + std::to_string(kMaxSpectrumChannels) + " channels";
}

std::string on_line(std::size_t number) { return " (line " + std::to_string(number) + ")"; }

}  // namespace

std::optional<SpectrumFileFormat> detect_spectrum_file_format(std::string_view text) {
    const std::string first = first_line_upper(text);
    if (starts_with(first, "#FORMAT")) {
        return SpectrumFileFormat::Emsa;
    }
    if (text.find("EMSA/MAS") != std::string_view::npos) {
        return SpectrumFileFormat::Emsa;
    }
    if (text.find("<<PMCA SPECTRUM>>") != std::string_view::npos || text.find("<<DATA>>") != std::string_view::npos) {
        return SpectrumFileFormat::Mca;
    }
    if (starts_with(first, "CHANNEL,ENERGY")) {
        return SpectrumFileFormat::Csv;
    }
    return std::nullopt;
}

std::optional<ImportedSpectrum> parse_csv_spectrum(std::string_view text, std::string* error) {
    ImportedSpectrum spectrum;
    std::array<double, 2> energies{};
    std::size_t energy_count = 0;
    bool first_line = true;
    SpectrumLines lines(text);
    std::string_view line;
    while (lines.next_filled(line)) {
        if (first_line) {
            first_line = false;
            if (!parse_spectrum_number(line.substr(0, line.find(',')))) {
                continue;  // the header; only the first line can be one
            }
        }
        std::size_t fields = 0;
        double energy = 0.0;
        double count = 0.0;
        bool numbers = true;
        for_each_field(line, [&](std::string_view field) {
            ++fields;
            if (fields > 3) {
                return;  // further columns are not read
            }
            // An empty field counts as 0; anything else must be a number as a whole.
            field = trim_ascii_space(field);
            const auto parsed = foundation::parse_double_c(field);
            if (!field.empty() && parsed.consumed != field.size()) {
                numbers = false;
            }
            const double value = parsed.value;
            if (fields == 1) {
                count = value;  // a one-field row is a count
            } else if (fields == 2) {
                energy = value;
            } else if (fields == 3) {
                count = value;
            }
        });
        if (fields == 2) {
            return fail(error, "csv-bad-row: expected channel,energy,counts");
        }
        if (!numbers) {
            return fail(error, "csv-bad-row: line " + std::to_string(lines.number()) + " is not numbers");
        }
        if (!finite_non_negative(count)) {
            return fail(error, "csv-bad-value: counts must be finite and not negative" + on_line(lines.number()));
        }
        if (fields >= 3 && !std::isfinite(energy)) {
            return fail(error, "csv-bad-value: energy must be finite" + on_line(lines.number()));
        }
        if (spectrum.counts.size() == static_cast<std::size_t>(kMaxSpectrumChannels)) {
            return fail(error, too_many_channels());
        }
        if (fields >= 3 && energy_count < energies.size()) {
            energies[energy_count++] = energy;
        }
        spectrum.counts.push_back(count);
    }
    if (spectrum.counts.empty()) {
        return fail(error, "csv-empty: no data rows");
    }
    if (energy_count >= 2) {
        // Energies that fall from the first row to the second give no usable calibration.
        if (!(energies[1] - energies[0] >= 0.0) || !std::isfinite(energies[1] - energies[0])) {
            return fail(error, "csv-bad-value: energy must rise from channel to channel");
        }
        spectrum.info.calibrationOffsetKev = energies[0];
        spectrum.info.calibrationSlopeKevPerChannel = energies[1] - energies[0];
        spectrum.hasEnergyCalibration = true;
    }
    return spectrum;
}

namespace {

// What the lines of an EMSA file have told so far.
struct EmsaReading {
    ImportedSpectrum spectrum;
    bool in_data = false;
    bool pairs = false;
    bool format_seen = false;
    bool end_seen = false;
    std::optional<double> npoints;
    std::string x_units;
    std::string bad_value;  // the first refused keyword value
};

// A value no measurement has refuses the file; the first one is reported.
bool emsa_value_usable(EmsaReading& reading, bool usable, const std::string& name, std::string_view rule,
                       std::size_t line_number) {
    if (!usable && reading.bad_value.empty()) {
        reading.bad_value = name + " must be " + std::string(rule) + on_line(line_number);
    }
    return usable;
}

void apply_emsa_keyword(EmsaReading& reading, const std::string& name, std::string_view value,
                        std::size_t line_number) {
    SpectrumFileInfo& info = reading.spectrum.info;
    const auto number = [&] { return parse_spectrum_number(value); };
    const auto checked = [&](bool usable, std::string_view rule) {
        return emsa_value_usable(reading, usable, name, rule, line_number);
    };
    if (name == "FORMAT") {
        reading.format_seen = true;
    } else if (name == "TITLE") {
        info.title = value;
    } else if (name == "DATE") {
        info.date = value;
    } else if (name == "TIME") {
        info.time = value;
    } else if (name == "OWNER") {
        info.owner = value;
    } else if (name == "XUNITS") {
        reading.x_units = to_upper_copy(value);
    } else if (name == "DATATYPE") {
        reading.pairs = to_upper_copy(value) == "XY";
    } else if (name == "NPOINTS") {
        if (const auto v = number();
            v && checked(*v >= 1.0 && *v <= kMaxSpectrumChannels && *v == std::floor(*v),
                         "a whole number from 1 to " + std::to_string(kMaxSpectrumChannels))) {
            reading.npoints = *v;
        }
    } else if (name == "XPERCHAN") {
        // 0 is what an uncalibrated spectrum is exported with.
        if (const auto v = number(); v && checked(finite_non_negative(*v), "finite and not negative")) {
            info.calibrationSlopeKevPerChannel = *v;
            reading.spectrum.hasEnergyCalibration = true;
        }
    } else if (name == "OFFSET") {
        if (const auto v = number(); v && checked(std::isfinite(*v), "finite")) {
            info.calibrationOffsetKev = *v;
        }
    } else if (name == "BEAMKV") {
        if (const auto v = number(); v && checked(finite_non_negative(*v), "finite and not negative")) {
            info.beamKv = *v;
        }
    } else if (name == "LIVETIME") {
        if (const auto v = number(); v && checked(finite_non_negative(*v), "finite and not negative")) {
            info.liveTimeSeconds = *v;
        }
    } else if (name == "REALTIME") {
        if (const auto v = number(); v && checked(finite_non_negative(*v), "finite and not negative")) {
            info.realTimeSeconds = *v;
            info.hasRecordedRealTime = true;
        }
    } else if (name == "TYXQT_QUAD") {
        if (const auto v = number(); v && checked(std::isfinite(*v), "finite")) {
            info.calibrationQuadraticKevPerChannel2 = *v;
        }
    } else if (name == "TYXQT_ELEMS") {
        info.elements = split_symbol_list(value);
    } else if (name == "SPECTRUM") {
        reading.in_data = true;
    } else if (name == "ENDOFDATA") {
        reading.in_data = false;
        reading.end_seen = true;
    }
}

// A line that starts with "#": a keyword and its value, or the end marker.
void read_emsa_keyword_line(EmsaReading& reading, std::string_view line, std::size_t line_number) {
    // One, two or three "#" in front are alike.
    const std::size_t start = line.find_first_not_of('#');
    if (start == std::string_view::npos) {
        return;
    }
    line.remove_prefix(start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        // Some writers leave the colon off the end marker; it still ends the data.
        if (to_upper_copy(trim_ascii_space(line)) == "ENDOFDATA") {
            reading.in_data = false;
            reading.end_seen = true;
        }
        return;
    }
    const std::string_view keyword = trim_ascii_space(line.substr(0, colon));
    const std::string_view value = trim_ascii_space(line.substr(colon + 1));
    apply_emsa_keyword(reading, to_upper_copy(keyword.substr(0, keyword.find_first_of(" \t"))), value, line_number);
}

// Numbers separated only by spaces form one piece, of which the first number counts.
void read_emsa_data_line(EmsaReading& reading, std::string_view line, std::size_t line_number) {
    std::vector<double>& counts = reading.spectrum.counts;
    std::size_t position = 0;
    for_each_field(line, [&](std::string_view piece) {
        const auto parsed = foundation::parse_double_c(trim_ascii_space(piece));
        if (parsed.consumed == 0 || counts.size() > static_cast<std::size_t>(kMaxSpectrumChannels)) {
            return;
        }
        ++position;
        if (!reading.pairs || position % 2 == 0) {
            if (!finite_non_negative(parsed.value) && reading.bad_value.empty()) {
                reading.bad_value = "counts must be finite and not negative" + on_line(line_number);
            }
            counts.push_back(parsed.value);
        }
    });
}

// The checks on the whole file once every line is read.
std::optional<ImportedSpectrum> finish_emsa(EmsaReading& reading, std::string* error) {
    ImportedSpectrum& spectrum = reading.spectrum;
    if (!reading.format_seen) {
        return fail(error, "not-emsa: missing #FORMAT");
    }
    if (!reading.bad_value.empty()) {
        return fail(error, "emsa-bad-value: " + reading.bad_value);
    }
    if (spectrum.counts.empty()) {
        return fail(error, "emsa-empty: no spectrum data");
    }
    // A file cut short loses its end marker; #NPOINTS, where given, must match what was read.
    if (!reading.end_seen) {
        return fail(error, "emsa-truncated: missing #ENDOFDATA");
    }
    if (reading.npoints && *reading.npoints != static_cast<double>(spectrum.counts.size())) {
        return fail(error, "emsa-npoints-mismatch: #NPOINTS is " + foundation::format_general(*reading.npoints, 10) +
                               " but " + std::to_string(spectrum.counts.size()) + " values were read");
    }
    // Other instruments give the energy axis in eV; the calibration is kept in keV.
    if (reading.x_units == "EV") {
        SpectrumFileInfo& info = spectrum.info;
        info.calibrationSlopeKevPerChannel /= 1000.0;
        info.calibrationOffsetKev /= 1000.0;
        info.calibrationQuadraticKevPerChannel2 /= 1000.0;
    }
    return std::move(spectrum);
}

enum class McaSection { None, Header, Data, Calibration, Ignored };

// The section a "<<...>>" line opens; nothing for a line inside a section.
std::optional<McaSection> mca_section_opened(std::string_view line) {
    if (line == "<<PMCA SPECTRUM>>") {
        return McaSection::Header;
    }
    if (line == "<<DATA>>") {
        return McaSection::Data;
    }
    if (line == "<<CALIBRATION>>") {
        return McaSection::Calibration;
    }
    if (starts_with(line, "<<")) {
        return McaSection::Ignored;
    }
    return std::nullopt;
}

std::string mca_bad_value(std::string_view what) { return "mca-bad-value: " + std::string(what); }

// A "TAG - value" line of the header; the error text, empty when the line is usable.
std::string read_mca_header_line(SpectrumFileInfo& info, std::string_view line, std::size_t line_number) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) {
        return {};
    }
    const std::string tag = to_upper_copy(trim_ascii_space(line.substr(0, dash)));
    const std::string_view value = trim_ascii_space(line.substr(dash + 3));
    if (tag == "DESCRIPTION") {
        info.title = value;
    } else if (tag == "LIVE_TIME") {
        if (const auto v = parse_spectrum_number(value)) {
            if (!finite_non_negative(*v)) {
                return mca_bad_value("LIVE_TIME must be finite and not negative" + on_line(line_number));
            }
            info.liveTimeSeconds = *v;
        }
    } else if (tag == "REAL_TIME") {
        // Our own exporter writes "0" when no real time was recorded: 0 is no
        // recorded real time, not a real time of 0 s.
        if (const auto v = parse_spectrum_number(value)) {
            if (!finite_non_negative(*v)) {
                return mca_bad_value("REAL_TIME must be finite and not negative" + on_line(line_number));
            }
            const bool recorded = *v > 0;
            info.realTimeSeconds = recorded ? *v : 0.0;
            info.hasRecordedRealTime = recorded;
        }
    } else if (tag == "START_TIME") {
        info.startTime = value;
    }
    return {};
}

// One count of the data section; the error text, empty when the line is usable.
std::string read_mca_count(std::vector<double>& counts, std::string_view line, std::size_t line_number) {
    if (const auto v = parse_spectrum_number(line)) {
        if (!finite_non_negative(*v)) {
            return mca_bad_value("counts must be finite and not negative" + on_line(line_number));
        }
        if (counts.size() == static_cast<std::size_t>(kMaxSpectrumChannels)) {
            return too_many_channels();
        }
        counts.push_back(*v);
    }
    return {};
}

// The first two "channel energy" pairs of the calibration section.
struct McaCalibrationPoints {
    std::array<std::pair<double, double>, 2> points{};
    std::size_t count = 0;
};

void read_mca_calibration_line(McaCalibrationPoints& calibration, std::string_view line) {
    if (line.find(" - ") != std::string_view::npos) {
        return;
    }
    const std::size_t gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) {
        return;
    }
    const auto channel = parse_spectrum_number(line.substr(0, gap));
    const auto energy = parse_spectrum_number(line.substr(gap + 1));
    if (channel && energy && calibration.count < calibration.points.size()) {
        calibration.points[calibration.count++] = {*channel, *energy};
    }
}

// The line through two calibration points becomes the energy calibration; the error text, empty
// when it is usable or there is none.
std::string apply_mca_calibration(const McaCalibrationPoints& calibration, ImportedSpectrum& spectrum) {
    const auto& points = calibration.points;
    if (calibration.count != 2 || points[1].first == points[0].first) {
        return {};
    }
    const auto [c1, e1] = points[0];
    const auto [c2, e2] = points[1];
    const double slope = (e2 - e1) / (c2 - c1);
    const double offset = e1 - slope * c1;
    if (!finite_non_negative(slope) || !std::isfinite(offset)) {
        return mca_bad_value("CALIBRATION must give a finite slope that is not negative");
    }
    spectrum.info.calibrationSlopeKevPerChannel = slope;
    spectrum.info.calibrationOffsetKev = e1 - slope * c1;
    spectrum.hasEnergyCalibration = true;
    return {};
}

}  // namespace

std::optional<ImportedSpectrum> parse_emsa_spectrum(std::string_view text, std::string* error) {
    EmsaReading reading;
    SpectrumLines lines(text);
    std::string_view line;
    while (lines.next_filled(line)) {
        if (line.front() == '#') {
            read_emsa_keyword_line(reading, line, lines.number());
            continue;
        }
        if (!reading.in_data) {
            continue;
        }
        read_emsa_data_line(reading, line, lines.number());
        if (reading.spectrum.counts.size() > static_cast<std::size_t>(kMaxSpectrumChannels)) {
            return fail(error, too_many_channels());
        }
    }
    return finish_emsa(reading, error);
}

std::optional<ImportedSpectrum> parse_mca_spectrum(std::string_view text, std::string* error) {
    ImportedSpectrum spectrum;
    McaSection section = McaSection::None;
    McaCalibrationPoints calibration;

    SpectrumLines lines(text);
    std::string_view line;
    while (lines.next_filled(line)) {
        if (const auto opened = mca_section_opened(line)) {
            section = *opened;
            continue;
        }
        std::string failure;
        switch (section) {
            case McaSection::Header: failure = read_mca_header_line(spectrum.info, line, lines.number()); break;
            case McaSection::Data: failure = read_mca_count(spectrum.counts, line, lines.number()); break;
            case McaSection::Calibration: read_mca_calibration_line(calibration, line); break;
            case McaSection::None:
            case McaSection::Ignored: break;
        }
        if (!failure.empty()) {
            return fail(error, failure);
        }
    }
    if (spectrum.counts.empty()) {
        return fail(error, "mca-empty: no <<DATA>> counts");
    }
    if (const std::string failure = apply_mca_calibration(calibration, spectrum); !failure.empty()) {
        return fail(error, failure);
    }
    return spectrum;
}

std::optional<ImportedSpectrum> import_spectrum_file(const std::filesystem::path& path, std::string* error) {
    // Only a regular file within the limit: a FIFO would block, /dev/zero would never end.
    auto read = foundation::read_regular_file(path, kMaxSpectrumFileBytes);
    if (!read) {
        return fail(error, read_failure_text(read.failure, read.error, read.system_error, path));
    }
    const std::string& text = read.bytes;

    std::optional<SpectrumFileFormat> format = detect_spectrum_file_format(text);
    if (!format) {
        format = lowercase_extension(path);
    }
    if (!format) {
        return fail(error, "unknown-format: " + path.string());
    }
    switch (*format) {
        case SpectrumFileFormat::Emsa: return parse_emsa_spectrum(text, error);
        case SpectrumFileFormat::Csv: return parse_csv_spectrum(text, error);
        case SpectrumFileFormat::Mca: return parse_mca_spectrum(text, error);
    }
    return fail(error, "unknown-format: " + path.string());
}

}  // namespace tyx::persistence
