#include <gtest/gtest.h>

#include <optional>
#include <charconv>
#include <string>
#include <vector>

#include "test_support.h"
#include "tyx/oscilloscopy/waveform_export.h"
#include "tyx/oscilloscopy/waveform_repository.h"

namespace tyx::oscilloscopy {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using Status = WaveformExportStatus;

class ScriptedExportOps : public WaveformExportFileOperations {
public:
    std::uint64_t available_space(const fs::path& path, std::error_code& ec) override {
        return space ? *space : WaveformExportFileOperations::available_space(path, ec);
    }
    void rename(const fs::path& from, const fs::path& to, std::error_code& ec) override {
        const std::string name = from.filename().string();
        for (const auto& [piece, ending] : fail_from) {  // a piece of the source's name and its ending
            if (name.find(piece) != std::string::npos && name.size() >= ending.size() &&
                name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
                ec = std::make_error_code(std::errc::permission_denied);
                return;
            }
        }
        WaveformExportFileOperations::rename(from, to, ec);
    }
    std::optional<std::uint64_t> space;
    std::vector<std::pair<std::string, std::string>> fail_from;
};

using ExportFn = WaveformExportResult (*)(const WaveformRepository&, const fs::path&, WaveformExportProgress,
                                          WaveformExportCancel, std::shared_ptr<WaveformExportFileOperations>);

// Three lane channels (raw_adc, fast_out, slow_out) over three samples, in repo/ under a
// temporary folder; exports go to out/.
class WaveformExport : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::uint8_t> bytes;
        for (const std::uint32_t w : {0x00012345u, 0xFFFFFFFFu, 5u, 0xFFFFu, 0x80000000u, 0x7FFFFFFFu, 0u, 0u, 0u}) {
            testing::put_u32(bytes, w);
        }
        meta_ = testing::make_metadata(0x0007, 3);
        meta_.fs = 1e6;
        meta_.decim = 4;
        testing::build_repository(dir_.path() / "repo", meta_, bytes);
        repo_ = WaveformRepository::open(dir_.path() / "repo");
        fs::create_directories(out());
    }
    fs::path out() const { return dir_.path() / "out"; }
    std::size_t files_in_out() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(out()), {}));
    }
    void write_old_targets(const fs::path& a, const fs::path& b) {
        testing::write_bytes(a, {'o', 'l', 'd', '1'});
        testing::write_bytes(b, {'o', 'l', 'd', '2'});
    }

    TempDir dir_;
    WaveformMetadata meta_;
    std::shared_ptr<WaveformRepository> repo_;
};

const char* kTuningLines =
    R"(  "initCfgParam": {"slowPeakWidth": 100, "slowFlatWidth": 0, "fastPeakWidth": 0, "fastFlatWidth": 0, "threshold": 0, "channelNum": 4096, "digitalOffset": 0, "timeConst1": 0, "timeConst2": 0, "fs": 0},
  "sampleParam": {"setAD7376": 0, "setMAX4649": 0, "setADG1212": 0, "setADG1436": 0, "setADG417": 0, "setMAX531": 1621, "fastThreshold": 0, "slowThreshold": 0},
  "trapeziumParam": {"parameter2": 1930327528133, "parameter3": 0, "parameter4": 0})";

TEST_F(WaveformExport, BinCopiesTheRecordsAndDescribesThem) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    const auto r = export_waveform_bin(*repo_, out() / "run", [&](auto d, auto t) { progress.emplace_back(d, t); },
                                       nullptr);
    ASSERT_EQ(r.status, Status::Succeeded) << r.message;
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.io_buffer_bytes, 1048576u);
    EXPECT_EQ(r.files, (std::vector<fs::path>{out() / "run.bin", out() / "run.json"}));
    EXPECT_EQ(testing::read_bytes(out() / "run.bin"), testing::read_bytes(repo_->waveform_path()));
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 36}, {36, 36}}));
    EXPECT_EQ(files_in_out(), 2u);
    // 4 / 1e6 printed shortest is 4e-06 (Python repr gives the same).
    const std::string expected = std::string(R"({
  "formatVersion": 1,
  "dataFile": "run.bin",
  "dtype": "uint32",
  "byteOrder": "little-endian",
  "layout": "sample-major-interleaved",
  "recordBytes": 12,
  "shape": [3, 3],
  "sampleAxis": 0,
  "channelAxis": 1,
  "matlabPrecision": "uint32=>uint32",
  "matlabMachineFormat": "ieee-le",
  "waveMask": 7,
  "validSample": 3,
  "validByte": 36,
  "decim": 4,
  "effectiveDecim": 4,
  "fs": 1000000,
  "fsCalibrated": true,
  "timeAxisCalibrated": true,
  "sampleIntervalSeconds": 4e-06,
  "capturedAt": "2026-01-02T03:04:05.678Z",
  "applicationVersion": "tyx-test",
)") + kTuningLines + R"(,
  "channels": [
    {"bit": 0, "lane": 0, "name": "raw_adc", "isSigned": false, "valueMask": 65535, "byteOffset": 0, "storageBytes": 4, "bitOffset": 0, "valueBits": 16},
    {"bit": 1, "lane": 1, "name": "fast_out", "isSigned": true, "valueMask": 4294967295, "byteOffset": 4, "storageBytes": 4, "bitOffset": 0, "valueBits": 32},
    {"bit": 2, "lane": 2, "name": "slow_out", "isSigned": true, "valueMask": 4294967295, "byteOffset": 8, "storageBytes": 4, "bitOffset": 0, "valueBits": 32}
  ]
}
)";
    EXPECT_EQ(read_text(out() / "run.json"), expected);
}

TEST_F(WaveformExport, CsvDecodesEveryChannelWithTime) {
    const auto r = export_waveform_csv(*repo_, out() / "run.csv", nullptr, nullptr);
    ASSERT_EQ(r.status, Status::Succeeded) << r.message;
    EXPECT_EQ(r.files, (std::vector<fs::path>{out() / "run.csv", out() / "run.params.json"}));
    EXPECT_EQ(r.io_buffer_bytes, 1048572u + 24 * 3 + 48);  // 1 MiB less 4 bytes: whole 12-byte records
    // Times: Python '%.17g' % (4.0 * n / 1e6).
    EXPECT_EQ(read_text(out() / "run.csv"),
              "sample_index,time_s,raw_adc,fast_out,slow_out\n"
              "0,0,9029,-1,5\n"
              "1,3.9999999999999998e-06,65535,-2147483648,2147483647\n"
              "2,7.9999999999999996e-06,0,0,0\n");
    EXPECT_EQ(read_text(out() / "run.params.json"), std::string("{\n"
                                                                "  \"capturedAt\": \"2026-01-02T03:04:05.678Z\",\n"
                                                                "  \"applicationVersion\": \"tyx-test\",\n") +
                                                        kTuningLines + "\n}\n");
}

TEST_F(WaveformExport, UncalibratedOrEmptyCaptures) {
    TempDir dir;
    WaveformMetadata m = testing::make_metadata(0x0001, 0);
    m.fsCalibrated = false;
    m.decim = 0;
    testing::build_repository(dir.path() / "repo", m, {});
    const auto empty = WaveformRepository::open(dir.path() / "repo");
    int calls = 0;
    const auto count = [&](std::uint64_t d, std::uint64_t t) {
        ++calls;
        EXPECT_EQ(d, 0u);
        EXPECT_EQ(t, 0u);
    };
    ASSERT_EQ(export_waveform_csv(*empty, out() / "e.csv", count, nullptr).status, Status::Succeeded);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(read_text(out() / "e.csv"), "sample_index,raw_adc\n");
    ASSERT_EQ(export_waveform_bin(*empty, out() / "e", count, nullptr).status, Status::Succeeded);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(fs::file_size(out() / "e.bin"), 0u);
    const std::string sidecar = read_text(out() / "e.json");
    for (const char* member : {"\"decim\": 0,", "\"effectiveDecim\": 1,", "\"timeAxisCalibrated\": false,",
                               "\"sampleIntervalSeconds\": null,", "\"shape\": [0, 1],"}) {
        EXPECT_NE(sidecar.find(member), std::string::npos) << member;
    }
}

// The sidecar of the packed layout must let an outside tool decode the bit fields: decode every
// channel of every sample from the .bin with only what the sidecar says, and compare.
TEST(WaveformExportPacked, SidecarDescribesTheRealRecordLayout) {
    TempDir dir;
    auto bytes = testing::random_samples(0x3FF, 50, 11);
    bytes[8] = 0x00, bytes[9] = 0x00, bytes[10] = 0x00, bytes[11] = 0x01;  // sample 0 fast_out = 0x1000000
    testing::build_repository(dir.path() / "repo", testing::make_metadata(0x3FF, 50), bytes);
    const auto repo = WaveformRepository::open(dir.path() / "repo");
    ASSERT_EQ(export_waveform_bin(*repo, dir.path() / "p", nullptr, nullptr).status, Status::Succeeded);
    const std::string sidecar = read_text(dir.path() / "p.json");
    EXPECT_NE(sidecar.find("\"recordBytes\": 32,"), std::string::npos);
    EXPECT_NE(sidecar.find("\"shape\": [50, 8],"), std::string::npos);
    const auto data = testing::read_bytes(dir.path() / "p.bin");
    const auto field = [](const std::string& line, const std::string& key) {
        const auto at = line.find("\"" + key + "\": ") + key.size() + 4;
        std::uint64_t v = 0;
        std::from_chars(line.data() + at, line.data() + line.size(), v);
        return v;
    };
    int channels = 0;
    for (std::size_t at = sidecar.find("{\"bit\": "); at != std::string::npos; at = sidecar.find("{\"bit\": ", at + 1)) {
        const std::string line = sidecar.substr(at, sidecar.find('}', at) - at);
        const auto bit = static_cast<std::uint32_t>(field(line, "bit"));
        const bool is_signed = line.find("\"isSigned\": true") != std::string::npos;
        const auto offset = field(line, "byteOffset"), storage = field(line, "storageBytes"),
                   shift = field(line, "bitOffset"), width = field(line, "valueBits");
        ASSERT_GT(width, 0u);
        for (std::uint64_t s = 0; s < 50; ++s) {
            std::uint64_t word = 0;
            for (std::size_t b = 0; b < storage; ++b) {
                word |= static_cast<std::uint64_t>(data[s * 32 + offset + b]) << (8 * b);
            }
            std::int64_t v = static_cast<std::int64_t>((word >> shift) & ((1ull << width) - 1));
            if (is_signed && (v >> (width - 1)) & 1) {
                v -= static_cast<std::int64_t>(1ull << width);
            }
            ASSERT_EQ(v, repo->read_sample(bit, s)) << "bit " << bit << " sample " << s;
        }
        ++channels;
    }
    EXPECT_EQ(channels, 16);

    ASSERT_EQ(export_waveform_csv(*repo, dir.path() / "p.csv", nullptr, nullptr).status, Status::Succeeded);
    const std::string csv = read_text(dir.path() / "p.csv");
    const auto row0 = csv.substr(csv.find('\n') + 1, csv.find('\n', csv.find('\n') + 1) - csv.find('\n') - 1);
    std::vector<std::string> cells;
    for (std::size_t at = 0, next; at <= row0.size(); at = next + 1) {
        next = row0.find(',', at);
        next = next == std::string::npos ? row0.size() : next;
        cells.push_back(row0.substr(at, next - at));
    }
    ASSERT_EQ(cells.size(), 2u + 16u);
    EXPECT_EQ(cells[2 + 10], "-16777216");  // -2^24: sign bit of the 25-bit field
    for (std::uint32_t bit = 0; bit < 16; ++bit) {
        EXPECT_EQ(cells[2 + bit], std::to_string(repo->read_sample(bit, 0)));
    }
}

TEST_F(WaveformExport, ExistingTargetsAreReplacedAndBackupsRemoved) {
    write_old_targets(out() / "run.bin", out() / "run.json");
    write_old_targets(out() / "run.csv", out() / "run.params.json");
    ASSERT_EQ(export_waveform_bin(*repo_, out() / "run", nullptr, nullptr).status, Status::Succeeded);
    ASSERT_EQ(export_waveform_csv(*repo_, out() / "run.csv", nullptr, nullptr).status, Status::Succeeded);
    EXPECT_EQ(testing::read_bytes(out() / "run.bin"), testing::read_bytes(repo_->waveform_path()));
    EXPECT_NE(read_text(out() / "run.params.json"), "old2");
    EXPECT_EQ(files_in_out(), 4u);
}

TEST_F(WaveformExport, FailedPublishRestoresTheOldPair) {
    for (const ExportFn fn : {&export_waveform_bin, &export_waveform_csv}) {
        const bool bin = fn == &export_waveform_bin;
        const fs::path first = bin ? out() / "run.bin" : out() / "run.csv";
        const fs::path second = bin ? out() / "run.json" : out() / "run.params.json";
        write_old_targets(first, second);
        auto ops = std::make_shared<ScriptedExportOps>();
        // Only the second staged file fails to publish.
        ops->fail_from = {{bin ? ".json.part" : "params.json", ".part"}};
        const auto r = fn(*repo_, bin ? out() / "run" : out() / "run.csv", nullptr, nullptr, ops);
        EXPECT_EQ(r.status, Status::Failed);
        EXPECT_EQ(r.message, "failed to publish JSON target");
        EXPECT_TRUE(r.files.empty());
        EXPECT_FALSE(r.completed);
        EXPECT_EQ(read_text(first), "old1");
        EXPECT_EQ(read_text(second), "old2");
        EXPECT_EQ(files_in_out(), 2u);
        fs::remove(first);
        fs::remove(second);
    }
}

TEST_F(WaveformExport, FailedRestoreKeepsTheBackupAndSaysWhere) {
    write_old_targets(out() / "run.bin", out() / "run.json");
    auto ops = std::make_shared<ScriptedExportOps>();
    ops->fail_from = {{".json.part", ".part"}, {".bin.backup", ".backup"}};
    const auto r = export_waveform_bin(*repo_, out() / "run", nullptr, nullptr, ops);
    EXPECT_EQ(r.status, Status::Failed);
    const std::string prefix = "failed to publish JSON target; rollback failed: BIN backup restore failed; backup preserved at ";
    ASSERT_EQ(r.message.rfind(prefix, 0), 0u) << r.message;
    const fs::path backup = r.message.substr(prefix.size());
    EXPECT_EQ(read_text(backup), "old1");
    EXPECT_FALSE(fs::exists(out() / "run.bin"));
    EXPECT_EQ(read_text(out() / "run.json"), "old2");
}

TEST_F(WaveformExport, CancelAtAnyPollLeavesTheTargetsUntouched) {
    for (const ExportFn fn : {&export_waveform_bin, &export_waveform_csv}) {
        const bool bin = fn == &export_waveform_bin;
        const fs::path target = bin ? out() / "run" : out() / "run.csv";
        const fs::path first = bin ? out() / "run.bin" : out() / "run.csv";
        const fs::path second = bin ? out() / "run.json" : out() / "run.params.json";
        write_old_targets(first, second);
        // Polls: before opening, one per block (a single block here), before and after the
        // metadata file. The fifth answer is never asked for.
        for (int cancel_at = 1; cancel_at <= 5; ++cancel_at) {
            int polls = 0;
            const auto r = fn(*repo_, target, nullptr, [&] { return ++polls == cancel_at; }, nullptr);
            if (cancel_at <= 4) {
                EXPECT_EQ(r.status, Status::Cancelled) << cancel_at;
                EXPECT_EQ(r.message, "waveform export cancelled");
                EXPECT_EQ(read_text(first), "old1");
                EXPECT_EQ(read_text(second), "old2");
                EXPECT_EQ(files_in_out(), 2u);
            } else {
                EXPECT_EQ(polls, 4);
                EXPECT_EQ(r.status, Status::Succeeded);
            }
        }
        fs::remove(first);
        fs::remove(second);
    }
}

TEST_F(WaveformExport, RefusedTargetsCreateNothing) {
    fs::create_directories(dir_.path() / "osc-instance-7" / "cap");
    testing::build_repository(dir_.path() / "osc-instance-7" / "cap", meta_, testing::read_bytes(repo_->waveform_path()));
    const auto in_instance = WaveformRepository::open(dir_.path() / "osc-instance-7" / "cap");
    struct Case {
        const WaveformRepository* repo;
        fs::path target;
        std::string bin_message, csv_message;
    };
    const std::string inside = "persistent waveform export target must be outside temporary instance cleanup root";
    const Case cases[] = {
        {repo_.get(), out() / "", "waveform export target basename is empty", "waveform CSV target filename is empty"},
        {repo_.get(), dir_.path() / "repo" / "x", inside, inside},
        {in_instance.get(), dir_.path() / "osc-instance-7" / "x", inside, inside},
        {in_instance.get(), dir_.path() / "osc-instance-7" / "cap" / "sub" / "x", inside, inside},
        {repo_.get(), out() / "missing" / "x", "waveform export target directory is unavailable",
         "waveform export target directory is unavailable"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(export_waveform_bin(*c.repo, c.target, nullptr, nullptr).message, c.bin_message) << c.target;
        EXPECT_EQ(export_waveform_csv(*c.repo, c.target, nullptr, nullptr).message, c.csv_message) << c.target;
    }
    EXPECT_EQ(files_in_out(), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "osc-instance-7"), {}), 1);
    // Outside the instance folder but beside it is fine.
    EXPECT_EQ(export_waveform_bin(*in_instance, dir_.path() / "osc-instance-7x", nullptr, nullptr).status,
              Status::Succeeded);
}

TEST_F(WaveformExport, SpaceCheckUsesTheTargetFolder) {
    struct Case {
        ExportFn fn;
        std::uint64_t needed;  // BIN: validByte + 64 KiB; CSV: samples x (22 x channels + 64) + 4 KiB
    };
    const Case cases[] = {{&export_waveform_bin, 36 + 65536}, {&export_waveform_csv, 3 * (22 * 3 + 64) + 4096}};
    for (const Case& c : cases) {
        auto ops = std::make_shared<ScriptedExportOps>();
        ops->space = c.needed - 1;
        EXPECT_EQ(c.fn(*repo_, out() / "s.csv", nullptr, nullptr, ops).message, "insufficient disk space for waveform export");
        ops->space = c.needed;
        EXPECT_EQ(c.fn(*repo_, out() / "s.csv", nullptr, nullptr, ops).status, Status::Succeeded);
    }
}

}  // namespace
}  // namespace tyx::oscilloscopy
