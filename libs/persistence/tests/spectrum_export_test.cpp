#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_folder.h"
#include "tyx/persistence/spectrum_export.h"

namespace tyx::persistence {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TestFolder;
using testing::write_bytes;

SpectrumFileInfo small_info() {
    SpectrumFileInfo info;
    info.title = "Spot 1";
    info.calibrationSlopeKevPerChannel = 0.01;
    info.liveTimeSeconds = 5.0;
    return info;
}

TEST(SpectrumExport, WritesEachFormatAsRendered) {
    TestFolder dir;
    const std::vector<double> counts = {1.0, 2.5, 3.0};
    const SpectrumFileInfo info = small_info();
    struct Case {
        const char* name;
        SpectrumFileFormat format;
        std::string expected;
    };
    const Case cases[] = {
        {"a.msa", SpectrumFileFormat::Emsa, render_emsa_spectrum(counts, info)},
        {"a.csv", SpectrumFileFormat::Csv, render_csv_spectrum(counts, info)},
        {"a.mca", SpectrumFileFormat::Mca, render_mca_spectrum(counts, info)},
    };
    for (const Case& c : cases) {
        std::string error = "untouched";
        ASSERT_TRUE(export_spectrum_file(dir / "deep/er" / c.name, c.format, counts, info, &error)) << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(read_bytes(dir / "deep/er" / c.name), c.expected) << c.name;
    }
    // Binary mode: no line-end translation either way.
    EXPECT_EQ(read_bytes(dir / "deep/er/a.msa").find('\r'), std::string::npos);
    EXPECT_NE(read_bytes(dir / "deep/er/a.mca").find("<<END>>\r\n"), std::string::npos);
    // Only the file itself is left in the folder: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "deep/er"), fs::directory_iterator()), 3);
}

TEST(SpectrumExport, ReplacesAnExistingFileWhole) {
    TestFolder dir;
    const fs::path path = dir / "x.csv";
    write_bytes(path, std::string(5000, 'o'));
    ASSERT_TRUE(export_spectrum_file(path, SpectrumFileFormat::Csv, {4.0}, {}, nullptr));
    EXPECT_EQ(read_bytes(path), "channel,energy_keV,counts\n0,0,4\n");
}

TEST(SpectrumExport, BareFileNameCreatesNoFolder) {
    TestFolder dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const bool written = export_spectrum_file("bare.msa", SpectrumFileFormat::Emsa, {1.0}, {}, nullptr);
    fs::current_path(previous);
    ASSERT_TRUE(written);
    EXPECT_TRUE(fs::is_regular_file(dir / "bare.msa"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SpectrumExport, Failures) {
    TestFolder dir;
    write_bytes(dir / "plain-file", "x");
    fs::create_directories(dir / "a-folder.msa");
    const std::string long_name = std::string(250, 'n') + ".msa";  // fits, its temporary sibling does not

    struct Case {
        const char* name;
        fs::path path;
        std::vector<double> counts;
        std::string error;
    };
    const Case cases[] = {
        {"empty counts", dir / "new/empty.msa", {}, "empty-spectrum"},
        // The system's reason follows the path.
        {"parent is a file", dir / "plain-file/sub/x.msa", {1.0},
         "create-directories-failed: " + (dir / "plain-file/sub").string() + ": Not a directory"},
        {"path is a folder", dir / "a-folder.msa", {1.0}, "open-failed: " + (dir / "a-folder.msa").string() + ": Is a directory"},
        {"temporary file cannot be made", dir / long_name, {1.0},
         "open-failed: " + (dir / long_name).string() + ": " +
             std::make_error_code(std::errc::filename_too_long).message()},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(export_spectrum_file(c.path, SpectrumFileFormat::Emsa, c.counts, small_info(), &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(export_spectrum_file(c.path, SpectrumFileFormat::Emsa, c.counts, small_info(), nullptr)) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_TRUE(fs::is_directory(dir / "a-folder.msa"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A file-size limit makes the write of the temporary file fail for root too: the old file stays
// whole and the failure is reported as a write failure.
TEST(SpectrumExport, WriteFailureKeepsTheOldFile) {
    TestFolder dir;
    const fs::path path = dir / "kept.csv";
    write_bytes(path, "old content\n");

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previous_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written =
        export_spectrum_file(path, SpectrumFileFormat::Csv, std::vector<double>(100, 1.0), small_info(), &error);
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(written);
    // The system's reason follows the path.
    EXPECT_EQ(error, "write-failed: " + path.string() + ": " + std::make_error_code(std::errc::file_too_large).message());
    EXPECT_EQ(read_bytes(path), "old content\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SpectrumExport, FormatFromExtension) {
    struct Case {
        const char* name;
        std::optional<SpectrumFileFormat> format;
    };
    const Case cases[] = {
        {"X.MSA", SpectrumFileFormat::Emsa}, {"x.Emsa", SpectrumFileFormat::Emsa}, {"dir.d/x.msa", SpectrumFileFormat::Emsa},
        {"x.CSV", SpectrumFileFormat::Csv},  {"x.mca", SpectrumFileFormat::Mca},   {"a.b.Mca", SpectrumFileFormat::Mca},
        {"x.txt", std::nullopt},             {"x", std::nullopt},                  {".mca", std::nullopt},
        {"x.", std::nullopt},                {"..", std::nullopt},                 {"x.mca/", std::nullopt},
        {"x.msa.bak", std::nullopt},         {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lowercase_extension(c.name), c.format) << c.name;
    }
}

TEST(SpectrumExport, MissingMetadataFields) {
    const std::vector<std::string> all = {"acceleratingVoltageKv", "beamCurrentMode", "beamCurrentNa",
                                          "sampleCoatingState",    "sampleSurfaceFlatness", "sampleTiltDeg",
                                          "microscopeModel",       "detectorType",    "detectorModel",
                                          "detectorFwhmEv",        "takeoffAngleDeg"};
    EXPECT_EQ(missing_export_metadata_fields({}), all);

    SpectrumFileInfo usable;  // every value at a bound of its range
    auto& c = usable.acquisitionContext;
    c.acceleratingVoltageKv = 20.0;
    c.beamCurrentMode = "spot";
    c.beamCurrentNa = 0.0;
    c.coatingState = models::CoatingState::Yes;
    c.surfaceFlatness = models::SurfaceFlatness::Flat;
    c.sampleTiltDeg = -90.0;
    c.microscopeModel = "SEM";
    c.detectorType = models::DetectorType::SDD;
    c.detectorModel = "XR";
    c.detectorFwhmEv = 20.0;
    c.takeoffAngleDeg = 89.0;
    EXPECT_TRUE(missing_export_metadata_fields(usable).empty());  // hasAcquisitionContext is not read

    struct Case {
        const char* name;
        void (*mutate)(models::AcquisitionContext&);
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"fwhm 19.9", [](auto& x) { x.detectorFwhmEv = 19.9; }, {"detectorFwhmEv"}},
        {"fwhm 400", [](auto& x) { x.detectorFwhmEv = 400.0; }, {}},
        {"take-off 90", [](auto& x) { x.takeoffAngleDeg = 90.0; }, {"takeoffAngleDeg"}},
        {"take-off 5", [](auto& x) { x.takeoffAngleDeg = 5.0; }, {}},
        {"tilt 90.5", [](auto& x) { x.sampleTiltDeg = 90.5; }, {"sampleTiltDeg"}},
        {"tilt absent", [](auto& x) { x.sampleTiltDeg.reset(); }, {"sampleTiltDeg"}},
        {"current NaN", [](auto& x) { x.beamCurrentNa = NAN; }, {"beamCurrentNa"}},
        {"current negative", [](auto& x) { x.beamCurrentNa = -1e-9; }, {"beamCurrentNa"}},
        {"voltage 0", [](auto& x) { x.acceleratingVoltageKv = 0.0; }, {"acceleratingVoltageKv"}},
        {"voltage infinite", [](auto& x) { x.acceleratingVoltageKv = INFINITY; }, {"acceleratingVoltageKv"}},
        // Codes outside the known set are not listed here, though the MCA file says UNKNOWN.
        {"coating code 7", [](auto& x) { x.coatingState = static_cast<models::CoatingState>(7); }, {}},
        {"detector code 9", [](auto& x) { x.detectorType = static_cast<models::DetectorType>(9); }, {}},
        {"models empty",
         [](auto& x) {
             x.detectorModel.clear();
             x.microscopeModel.clear();
         },
         {"microscopeModel", "detectorModel"}},
    };
    for (const Case& k : cases) {
        SpectrumFileInfo info = usable;
        k.mutate(info.acquisitionContext);
        EXPECT_EQ(missing_export_metadata_fields(info), k.keys) << k.name;
    }
}

}  // namespace
}  // namespace tyx::persistence
