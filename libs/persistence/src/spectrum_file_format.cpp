#include "tyx/persistence/spectrum_file_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "tyx/foundation/numbers.h"
#include "tyx/models/detector_type.h"

namespace tyx::persistence {

namespace {

double channel_energy(const SpectrumFileInfo& info, std::uint64_t channel) {
    const double ch = static_cast<double>(channel);
    return (info.calibrationSlopeKevPerChannel * ch + info.calibrationOffsetKev) +
           (info.calibrationQuadraticKevPerChannel2 * ch) * ch;
}

// ---- EMSA/MAS ----

// A free text copied into an EMSA value keeps its bytes (UTF-8 included) but can never end the
// line early or start a new keyword: every control byte becomes a space.
std::string single_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
        }
    }
    return line;
}

// "#", the keyword padded to 12 characters, ": ", the value: the colon is the 14th character.
void emsa_line(std::string& out, std::string_view keyword, std::string_view value) {
    out += '#';
    out += keyword;
    if (keyword.size() < 12) {
        out.append(12 - keyword.size(), ' ');
    }
    out += ": ";
    out += value;
    out += '\n';
}

// Private keywords: the same line with one more "#" in front, so they begin with "###".
void emsa_private_line(std::string& out, std::string_view keyword, std::string_view value) {
    out += '#';
    emsa_line(out, keyword, value);
}

// ---- MCA ----

void mca_tag(std::string& out, std::string_view tag, std::string_view value) {
    out += tag;
    out += " - ";
    out += value;
    out += '\n';
}

std::string or_unknown(std::string text) {
    return text.empty() ? std::string("UNKNOWN") : text;
}

std::string coating_word(models::CoatingState state) {
    switch (static_cast<std::int32_t>(state)) {
        case 1: return "NO";
        case 2: return "YES";
        default: return "UNKNOWN";
    }
}

std::string flatness_word(models::SurfaceFlatness flatness) {
    switch (static_cast<std::int32_t>(flatness)) {
        case 1: return "FLAT";
        case 2: return "NOT_FLAT";
        default: return "UNKNOWN";
    }
}

std::string general_conditions_line(const models::AcquisitionContext& context) {
    std::string line = "<gen>ACCELERATING_VOLTAGE_KV - ";
    const double kv = context.acceleratingVoltageKv;
    line += std::isfinite(kv) && kv > 0 ? format_spectrum_number(kv) : "UNKNOWN";
    line += "; BEAM_CURRENT_MODE - ";
    line += or_unknown(to_upper_ascii(printable_ascii(context.beamCurrentMode)));
    line += "; BEAM_CURRENT_NA - ";
    line += context.beamCurrentNa &&
                    is_finite_in_range(*context.beamCurrentNa, 0.0, std::numeric_limits<double>::max())
                ? format_spectrum_number(*context.beamCurrentNa)
                : "UNKNOWN";
    line += "; SAMPLE_COATED - ";
    line += coating_word(context.coatingState);
    line += "; SAMPLE_SURFACE_FLATNESS - ";
    line += flatness_word(context.surfaceFlatness);
    line += "; SAMPLE_TILT_DEG - ";
    line += context.sampleTiltDeg && is_finite_in_range(*context.sampleTiltDeg, -90.0, 90.0)
                ? format_spectrum_number(*context.sampleTiltDeg)
                : "UNKNOWN";
    line += '\n';
    return line;
}

std::string system_line(const models::AcquisitionContext& context) {
    std::string line = "<sys>MICROSCOPE_MODEL - ";
    line += or_unknown(printable_ascii(context.microscopeModel));
    line += "; DETECTOR_TYPE - ";
    line += models::detector_type_word(context.detectorType);
    line += "; DETECTOR_MODEL - ";
    line += or_unknown(printable_ascii(context.detectorModel));
    line += "; DETECTOR_RESOLUTION_EV - ";
    line += is_finite_in_range(context.detectorFwhmEv, 20.0, 400.0) ? format_spectrum_number(context.detectorFwhmEv)
                                                                     : "UNKNOWN";
    line += "; TAKEOFF_ANGLE_DEG - ";
    line += is_finite_in_range(context.takeoffAngleDeg, 5.0, 89.0) ? format_spectrum_number(context.takeoffAngleDeg)
                                                                   : "UNKNOWN";
    line += '\n';
    return line;
}

// Position of the first of 256 .. 16384 channels that is not smaller than n; 6 above 16384.
std::size_t channel_count_index(std::size_t n) {
    constexpr std::array<std::size_t, 7> sizes = {256, 512, 1024, 2048, 4096, 8192, 16384};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] >= n) {
            return i;
        }
    }
    return sizes.size() - 1;
}

// Nearest integer, halves away from zero, as a signed decimal; no integer type is involved so
// that a huge count cannot overflow.
std::string rounded_count(double count) {
    const double rounded = std::round(count);
    if (rounded == 0.0) {
        return "0";  // also for -0.4, which rounds to -0
    }
    return foundation::format_fixed(rounded, 0);
}

}  // namespace

std::string format_spectrum_number(double value) {
    return foundation::format_general(value, 10);
}

std::string printable_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_run = false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += '_';
            in_run = true;
        }
    }
    return out;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool is_finite_in_range(double value, double low, double high) {
    return std::isfinite(value) && low <= value && value <= high;
}

std::string render_emsa_spectrum(const std::vector<double>& counts, const SpectrumFileInfo& info) {
    std::string out;
    out.reserve(512 + counts.size() * 12);
    emsa_line(out, "FORMAT", "EMSA/MAS Spectral Data File");
    emsa_line(out, "VERSION", "1.0");
    emsa_line(out, "TITLE", single_line(info.title));
    emsa_line(out, "DATE", single_line(info.date));
    emsa_line(out, "TIME", single_line(info.time));
    emsa_line(out, "OWNER", single_line(info.owner));
    emsa_line(out, "NPOINTS", format_spectrum_number(static_cast<double>(counts.size())));
    emsa_line(out, "NCOLUMNS", "1");
    emsa_line(out, "XUNITS", "keV");
    emsa_line(out, "YUNITS", "counts");
    emsa_line(out, "DATATYPE", "Y");
    emsa_line(out, "XPERCHAN", format_spectrum_number(info.calibrationSlopeKevPerChannel));
    emsa_line(out, "OFFSET", format_spectrum_number(info.calibrationOffsetKev));
    emsa_line(out, "SIGNALTYPE", "EDS");
    // "> 0" is false for NaN: a NaN quantity is left out like a missing one.
    if (info.beamKv > 0) {
        emsa_line(out, "BEAMKV   -kV", format_spectrum_number(info.beamKv));
    }
    if (info.liveTimeSeconds > 0) {
        emsa_line(out, "LIVETIME  -s", format_spectrum_number(info.liveTimeSeconds));
    }
    if (info.realTimeSeconds > 0) {
        emsa_line(out, "REALTIME  -s", format_spectrum_number(info.realTimeSeconds));
    }
    // "not 0" is true for NaN: a NaN quadratic term is written rather than silently dropped.
    if (info.calibrationQuadraticKevPerChannel2 != 0) {
        emsa_private_line(out, "#TYXQT_QUAD", format_spectrum_number(info.calibrationQuadraticKevPerChannel2));
    }
    if (!info.elements.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < info.elements.size(); ++i) {
            if (i > 0) {
                joined += ", ";
            }
            joined += single_line(info.elements[i]);
        }
        emsa_private_line(out, "#TYXQT_ELEMS", joined);
    }
    emsa_line(out, "SPECTRUM", "Spectral Data Starts Here");
    for (double count : counts) {
        out += format_spectrum_number(count);
        out += '\n';
    }
    emsa_line(out, "ENDOFDATA", "");
    return out;
}

std::string render_csv_spectrum(const std::vector<double>& counts, const SpectrumFileInfo& info) {
    std::string out = "channel,energy_keV,counts\n";
    out.reserve(out.size() + counts.size() * 24);
    for (std::size_t ch = 0; ch < counts.size(); ++ch) {
        out += foundation::format_integer(ch);
        out += ',';
        out += format_spectrum_number(channel_energy(info, ch));
        out += ',';
        out += format_spectrum_number(counts[ch]);
        out += '\n';
    }
    return out;
}

std::string render_mca_spectrum(const std::vector<double>& counts, const SpectrumFileInfo& info) {
    const std::size_t n = counts.size();
    std::string out = "<<PMCA SPECTRUM>>\n";
    mca_tag(out, "TAG", "live_data");
    mca_tag(out, "DESCRIPTION", printable_ascii(info.title));
    // The conditions come from the context whether or not it was recorded: a default context
    // reads "UNKNOWN" throughout.
    out += general_conditions_line(info.acquisitionContext);
    out += system_line(info.acquisitionContext);
    out += "<not>PLACEHOLDER_ROIS - NOT MEASURED OR PEAK LOCATED\n";
    mca_tag(out, "GAIN", foundation::format_integer(channel_count_index(n)));
    mca_tag(out, "THRESHOLD", "0");
    mca_tag(out, "LIVE_MODE", "0");
    mca_tag(out, "PRESET_TIME", "0");
    mca_tag(out, "LIVE_TIME", info.liveTimeSeconds > 0 ? format_spectrum_number(info.liveTimeSeconds) : "0");
    mca_tag(out, "REAL_TIME", info.realTimeSeconds > 0 ? format_spectrum_number(info.realTimeSeconds) : "0");
    if (!info.startTime.empty()) {
        mca_tag(out, "START_TIME", printable_ascii(info.startTime));
    }
    mca_tag(out, "SERIAL_NUMBER", "0");

    if (info.calibrationSlopeKevPerChannel != 0 && n > 0) {
        out += "<<CALIBRATION>>\n";
        mca_tag(out, "LABEL", "Channel");
        const std::size_t points = n == 1 ? 1 : 6;
        for (std::size_t i = 0; i < points; ++i) {
            const std::size_t ch = i * (n - 1) / 5;
            out += foundation::format_integer(ch);
            out += ' ';
            out += format_spectrum_number(channel_energy(info, ch));
            out += '\n';
        }
    }

    // Placeholder regions: the middle fifth of k equal slices of the channel range; they carry
    // no measurement (the <not> line says so).
    out += "<<ROI>>\n";
    const std::size_t k = std::min({info.elements.size(), std::size_t{10}, n});
    for (std::size_t i = 0; i < k; ++i) {
        const std::size_t a = i * n / k;
        const std::size_t b = (i + 1) * n / k;
        const std::size_t w = b - a;
        const std::size_t d = std::max<std::size_t>(1, w / 5);
        const std::size_t start = a + (w - d) / 2;
        out += foundation::format_integer(start);
        out += ' ';
        out += foundation::format_integer(start + d - 1);
        out += '\n';
    }

    out += "<<DATA>>\n";
    for (double count : counts) {
        out += rounded_count(count);
        out += '\n';
    }
    out += "<<END>>\n";

    std::string crlf;
    crlf.reserve(out.size() + out.size() / 4);
    for (char c : out) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return crlf;
}

}  // namespace tyx::persistence
