// Writes seed inputs for the fuzz harnesses, each a valid input built with the libraries' own
// encoders: OUT/<harness>/<name>. Each harness then starts from the deep paths (scan frames,
// image lines, capture chunks, a whole waveform description, a valid envelope index) instead of
// having to guess their magic numbers and checksums. The file readers also get the files they
// must refuse (cut short, inconsistent, values no measurement has, beyond their limits).
//   tyx_fuzz_seeds OUT

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "envelope_fixture.h"
#include "tyx/driver/device_payloads.h"
#include "tyx/driver/protocol.h"
#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_format.h"
#include "tyx/oscilloscopy/waveform_repository.h"
#include "tyx/persistence/point_spectra_sidecar.h"
#include "tyx/persistence/spectrum_file_format.h"
#include "tyx/persistence/spectrum_result.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace tyx::driver;

namespace {

fs::path g_out;

void write_seed(const std::string& harness, const std::string& name, const Bytes& bytes) {
    const fs::path dir = g_out / harness;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

void append_u16(Bytes& out, std::uint32_t value) { append_u16_le(out, static_cast<std::uint16_t>(value)); }

// A device-to-host frame: magic, length, command, subcommand, twenty words, payload.
Bytes device_frame(bool wide, std::uint16_t command, std::uint16_t subcommand, const std::vector<std::uint32_t>& words,
                   const Bytes& payload = {}) {
    Bytes frame;
    append_u32_le(frame, kFrameMagic);
    append_u32_le(frame, static_cast<std::uint32_t>((wide ? kHostFrameSize32 : kHostFrameSize16) + payload.size()));
    const auto word = [&](std::uint32_t value) {
        if (wide) {
            append_u32_le(frame, value);
        } else {
            append_u16(frame, value);
        }
    };
    word(command);
    word(subcommand);
    for (std::size_t i = 0; i < kParamWordCount; ++i) {
        word(i < words.size() ? words[i] : 0);
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes values_of(std::uint16_t count, std::uint16_t first) {
    Bytes out;
    for (std::uint16_t i = 0; i < count; ++i) {
        append_u16(out, first + 3u * i);
    }
    return out;
}

// Scan-frame bodies in the three layouts the parser knows.
Bytes scan_body_a(std::uint16_t count) {  // values, count, u32 input count, y1, x1
    Bytes b = values_of(count, 10);
    append_u16(b, count);
    append_u32_le(b, 400);
    append_u16(b, 20);
    append_u16(b, 30);
    return b;
}
Bytes scan_body_b(std::uint16_t count) {  // values, filler, count, u16 input count, y1, x1
    Bytes b = values_of(count, 20);
    append_u16(b, 0xFFFF);
    append_u16(b, count);
    append_u16(b, 300);
    append_u16(b, 21);
    append_u16(b, 31);
    return b;
}
Bytes scan_body_c(std::uint16_t count) {  // x1, y1, u32 input count, u32 count, values
    Bytes b;
    append_u16(b, 32);
    append_u16(b, 22);
    append_u32_le(b, 500);
    append_u32_le(b, count);
    const Bytes values = values_of(count, 30);
    b.insert(b.end(), values.begin(), values.end());
    return b;
}

Bytes scan_frame(const Bytes& body) {
    Bytes out;
    append_u32_le(out, kScanFrameStart);
    append_u32_le(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    append_u32_le(out, 0);
    append_u32_le(out, kScanFrameEnd);
    return out;
}

Bytes scan_upload_payload() { return concat({scan_frame(scan_body_a(3)), scan_frame(scan_body_b(2)), scan_frame(scan_body_c(4))}); }

Bytes image_line_described(std::uint16_t pixels) {  // line and count in the parameter words
    return values_of(pixels, 250);
}
Bytes image_line_self(std::uint32_t line, std::uint32_t pixels) {  // line and count lead the payload
    Bytes b;
    append_u32_le(b, line);
    append_u32_le(b, pixels);
    for (std::uint32_t i = 0; i < pixels; ++i) {
        b.push_back(static_cast<std::uint8_t>(i * 40));
    }
    return b;
}

// What the electronics send in one session, in one dialect.
std::vector<std::pair<std::string, Bytes>> device_frames(bool wide) {
    return {
        {"handshake", device_frame(wide, 0x5300, 0x0000, {4, 0x20250828, 2, 0, 15})},
        {"ack", device_frame(wide, 0x5301, 0xA000, {kResultSuccess})},
        {"sample-ack", device_frame(wide, 0x5301, 0xA001, {kResultFailure})},
        {"pg-ack", device_frame(wide, 0x5302, 0xA054, {kResultSuccess})},
        {"spot-upload", device_frame(wide, 0x5301, 0xA004, {1, 2, 3, 4, 5}, scan_upload_payload())},
        {"map-upload", device_frame(wide, 0x5301, 0xA006, {}, scan_frame(scan_body_a(5)))},
        {"image-described", device_frame(wide, 0x5302, 0xA052, {6, 4}, image_line_described(4))},
        {"image-self", device_frame(wide, 0x5302, 0xA052, {}, image_line_self(7, 5))},
        {"osc-chunk", device_frame(wide, 0x5104, 0xA066, {kResultSuccess, 1, 6, 8, 1, 64, 0}, Bytes(64, 0x5A))},
        {"osc-stop", device_frame(wide, 0x5104, 0xA067, {kResultSuccess})},
    };
}

Bytes body_of(const Bytes& frame) { return Bytes(frame.begin() + 8, frame.end()); }

void protocol_decode_seeds() {
    for (const bool wide : {false, true}) {
        const std::string dialect = wide ? "32-" : "16-";
        Bytes stream;
        for (const auto& [name, frame] : device_frames(wide)) {
            write_seed("protocol_decode", dialect + name, body_of(frame));
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        write_seed("protocol_decode", dialect + "stream", stream);
    }
    write_seed("protocol_decode", "scan-upload-payload", scan_upload_payload());
    write_seed("protocol_decode", "scan-body-a", scan_body_a(7));
    write_seed("protocol_decode", "scan-body-b", scan_body_b(7));
    write_seed("protocol_decode", "scan-body-c", scan_body_c(7));
}

// driver_receive: [mode][chunk] then the stream; mode bit 0 the dialect, bit 1 envelope
// records, bit 2 scan-frame records.
void driver_receive_seeds() {
    for (const bool wide : {false, true}) {
        const std::string dialect = wide ? "32-" : "16-";
        Bytes stream;
        for (const auto& [name, frame] : device_frames(wide)) {
            write_seed("driver_receive", dialect + name, concat({Bytes{static_cast<std::uint8_t>(wide), 63}, frame}));
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        for (const std::uint8_t chunk : {0, 6, 63}) {
            write_seed("driver_receive", dialect + "session-" + std::to_string(chunk + 1),
                       concat({Bytes{static_cast<std::uint8_t>(wide), chunk}, stream}));
        }
        // Records: [command selector][subcommand selector][payload words], selectors as the
        // harness lists them (0x5301 is command 1; spot, line, map are subcommands 4, 5, 6).
        for (const int sub : {4, 5, 6}) {
            Bytes records{static_cast<std::uint8_t>(wide ? 7 : 6), 17};
            for (const Bytes& body : {scan_body_a(3), scan_body_c(4)}) {
                records.push_back(1);
                records.push_back(static_cast<std::uint8_t>(sub));
                records.push_back(static_cast<std::uint8_t>(body.size() / 4));
                records.insert(records.end(), body.begin(), body.end());
            }
            write_seed("driver_receive", dialect + "scan-records-" + std::to_string(sub), records);
        }
        Bytes envelope{static_cast<std::uint8_t>(wide ? 3 : 2), 31};
        for (int command = 0; command < 5; ++command) {
            envelope.insert(envelope.end(), {static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(command * 3), 2,
                                             0x04, 0xB0, 0, 0, 1, 0, 0, 0});
        }
        write_seed("driver_receive", dialect + "envelope", envelope);
    }
}

void waveform_json_seeds() {
    for (const std::uint32_t mask : {0x0001u, 0x0006u, 0x00F0u, 0x8001u, tyx::oscilloscopy::kPackedWaveMask}) {
        tyx::oscilloscopy::WaveformMetadata m;
        m.formatVersion = 1;
        m.byteOrder = "little-endian";
        m.layout = "sample-major-interleaved";
        m.waveMask = mask;
        m.validSample = 1000 + mask;
        m.validByte = m.validSample * tyx::oscilloscopy::waveform_record_stride(mask);
        m.decim = 4;
        m.fs = 80000000.0;
        m.fsCalibrated = (mask & 1) != 0;
        m.capturedAt = "2026-01-02T03:04:05.678Z";
        m.applicationVersion = "tyx-seed";
        m.channels = tyx::oscilloscopy::make_channel_directory(mask);
        m.tuning.slowPeakWidth = 100;
        m.tuning.initialChannelNum = 4096;
        m.sampleParamRegisters.setMAX531 = 1621;
        m.tuning.trapeziumParameter2 = 1930327528133ull;
        const std::string text = tyx::oscilloscopy::format_waveform_json(m);
        const auto parsed = tyx::oscilloscopy::parse_waveform_json(text);
        tyx::oscilloscopy::validate_metadata(parsed, parsed.validByte);  // a seed must be valid
        write_seed("waveform_json", "mask-" + std::to_string(mask), Bytes(text.begin(), text.end()));
    }
}

void envelope_index_seeds() {
    namespace osc = tyx::oscilloscopy;
    const fs::path dir = g_out / ".envelope-work";
    fs::create_directories(dir);
    const osc::WaveformMetadata m = tyx::fuzzing::envelope_fixture_metadata();
    const std::vector<unsigned char> samples = tyx::fuzzing::envelope_fixture_samples(m);
    std::ofstream(dir / "waveform.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
    const std::uint64_t checksum = osc::fnv1a_update(osc::kFnvOffsetBasis, samples.data(), samples.size());
    osc::build_envelope_index(dir / "waveform.bin", dir / "envelope.idx", m.waveMask, m.validSample, m.validByte,
                              checksum);
    std::ofstream(dir / "waveform.json", std::ios::binary) << osc::format_waveform_json(m);
    std::ifstream in(dir / "envelope.idx", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    (void)osc::WaveformRepository::open(dir);  // a seed must be valid

    // Whole file; and the level directory and data behind the harness's own header.
    write_seed("envelope_index", "whole", concat({Bytes{1}, file}));
    const std::uint32_t levels = static_cast<std::uint32_t>(file[20]);
    write_seed("envelope_index", "directory",
               concat({Bytes{static_cast<std::uint8_t>(levels << 1)}, Bytes(file.begin() + 40, file.end())}));
    fs::remove_all(dir);
}

}  // namespace

void write_text_seed(const std::string& harness, const std::string& name, const std::string& text) {
    write_seed(harness, name, Bytes(text.begin(), text.end()));
}

std::string read_seed(const std::string& harness, const std::string& name) {
    std::ifstream in(g_out / harness / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<double> peak_counts(std::size_t channels) {
    std::vector<double> counts(channels);
    for (std::size_t i = 0; i < channels; ++i) {
        counts[i] = 5.0 + (i % 17 == 8 ? 400.0 : 0.0) + static_cast<double>(i % 3);
    }
    return counts;
}

// spectrum_import: each format as written, and the files the readers refuse: an EMSA text cut
// before its end marker, one whose #NPOINTS says more than it holds, values no measurement has,
// a CSV row that is not numbers, and one channel more than a spectrum may have.
void spectrum_import_seeds() {
    using namespace tyx::persistence;
    SpectrumFileInfo info;
    info.title = "seed";
    info.calibrationOffsetKev = -0.48;
    info.calibrationSlopeKevPerChannel = 0.005;
    info.liveTimeSeconds = 100.0;
    info.realTimeSeconds = 131.8;
    info.hasRecordedRealTime = true;
    info.beamKv = 15.0;
    const auto counts = peak_counts(64);
    const std::string emsa = render_emsa_spectrum(counts, info);
    write_text_seed("spectrum_import", "valid.msa", emsa);
    write_text_seed("spectrum_import", "valid.csv", render_csv_spectrum(counts, info));
    write_text_seed("spectrum_import", "valid.mca", render_mca_spectrum(counts, info));
    write_text_seed("spectrum_import", "cut.msa", emsa.substr(0, emsa.size() / 2));
    std::string short_one = emsa;
    const auto first_value = short_one.find('\n', short_one.find("#SPECTRUM")) + 1;
    short_one.erase(first_value, short_one.find('\n', first_value) + 1 - first_value);
    write_text_seed("spectrum_import", "npoints-mismatch.msa", short_one);
    write_text_seed("spectrum_import", "values.msa",
                    "#FORMAT : EMSA/MAS\n#NPOINTS : -7\n#XPERCHAN : nan\n#OFFSET : -inf\n#LIVETIME : -1\n"
                    "#REALTIME : inf\n#SPECTRUM :\n1, nan\n-2\n#ENDOFDATA :\n");
    write_text_seed("spectrum_import", "text-row.csv", "channel,energy,counts\n0,0.1,5\n1,0.2,five\nx,abc,13\n");
    write_text_seed("spectrum_import", "values.csv", "channel,energy,counts\n0,inf,nan\n1,0.1,-3\n2,0.05,1\n");
    write_text_seed("spectrum_import", "values.mca",
                    "<<PMCA SPECTRUM>>\nLIVE_TIME - nan\nREAL_TIME - -3\n<<CALIBRATION>>\n0 1.0\n10 0.5\n"
                    "<<DATA>>\n1\n-inf\n<<END>>\n");
    std::string wide;
    for (int i = 0; i <= kMaxSpectrumChannels; ++i) {
        wide += "1\n";
    }
    write_text_seed("spectrum_import", "too-many-channels.csv", wide);
}

// spectrum_result and point_spectra_sidecar: files as written, a result cut inside its counts,
// values no measurement has, a sidecar cut short.
void spectrum_result_seeds() {
    using namespace tyx::persistence;
    PersistedSpectrumResult result;
    result.geometryId = "g1";
    result.liveTimeSeconds = 10.0;
    result.calibrationSlopeKevPerChannel = 0.005;
    result.counts = peak_counts(64);
    result.channelCount = static_cast<std::int32_t>(result.counts.size());
    result.elementRows = {{"Si", "Ka", 100.0, 0.5, 100.0, 1.74}};
    result.pointSpectra = {{1, 2, {1.0, 2.0}, 0.5}};
    const fs::path results = g_out / "spectrum_result";
    fs::create_directories(results);
    SpectrumResultWriteOptions options;
    options.inlinePointSpectra = true;
    if (!write_spectrum_result(results / "valid.result.txt", result, options)) {
        throw std::runtime_error("cannot write the result seed");
    }
    const std::string text = read_seed("spectrum_result", "valid.result.txt");
    write_text_seed("spectrum_result", "cut.result.txt", text.substr(0, text.find("counts=") + 40));
    write_text_seed("spectrum_result", "values.result.txt",
                    "# tyx-spectrum-result v1\nliveTimeSeconds=nan\ncalibrationSlopeKevPerChannel=-0.01\n"
                    "calibrationOffsetKev=inf\nchannelCount=-7\ncounts=1,nan,-2\n");

    const fs::path sidecars = g_out / "point_spectra_sidecar";
    fs::create_directories(sidecars);
    if (!write_point_spectra_sidecar(sidecars / "valid.bin", {{0, 0, {1.0, 2.0, 3.0}, 1.0}, {1, 0, {4.0}, 1.0}})) {
        throw std::runtime_error("cannot write the sidecar seed");
    }
    const std::string sidecar = read_seed("point_spectra_sidecar", "valid.bin");
    write_text_seed("point_spectra_sidecar", "cut.bin", sidecar.substr(0, sidecar.size() - 5));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    try {
        fs::remove_all(g_out);
        protocol_decode_seeds();
        driver_receive_seeds();
        waveform_json_seeds();
        envelope_index_seeds();
        spectrum_import_seeds();
        spectrum_result_seeds();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "seed generation failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
