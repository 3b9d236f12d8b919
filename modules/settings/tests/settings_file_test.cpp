#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tyx/foundation/logging/logger.h"
#include "tyx/settings/settings_document.h"
#include "tyx/settings/settings_file.h"
#include "tyx/settings/settings_normalizer.h"
#include "tyx/testing/log_capture.h"
#include "tyx/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tyx::settings;
using tyx::foundation::logging::Logger;

std::string slurp(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

void spit(const fs::path& path, const std::string& text) {
    std::ofstream stream(path, std::ios::binary);
    stream << text;
}

// A private folder and a log file the process-wide logger writes to for one test.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("USERNAME", "alice", 1); }
    void TearDown() override { ::unsetenv("USERNAME"); }

    // The "[TYX_SETTINGS_XML]" messages written since the last call.
    std::vector<std::string> take_settings_lines() {
        std::vector<std::string> lines;
        std::istringstream text(slurp(log_));
        std::string line;
        std::size_t index = 0;
        while (std::getline(text, line)) {
            if (index++ < consumed_) {
                continue;
            }
            const auto tag = line.find("[TYX_SETTINGS_XML]");
            if (tag != std::string::npos) {
                lines.push_back(line.substr(tag, line.rfind(" (") - tag));
            }
        }
        consumed_ = index;
        return lines;
    }

    tyx::testing::TempDir folder_{"settings"};
    const fs::path dir_ = folder_.path();
    tyx::testing::LogCapture capture_{tyx::foundation::logging::to_int(tyx::foundation::logging::LogLevel::Info)};
    const fs::path log_ = capture_.file();
    std::size_t consumed_ = 0;
};

TEST_F(SettingsFileTest, LoadStatuses) {
    const fs::path path = dir_ / "settings.xml";
    EXPECT_FALSE(load_settings_file(path));
    spit(dir_ / "empty.xml", "");
    EXPECT_FALSE(load_settings_file(dir_ / "empty.xml"));
    const std::string text = render_settings_xml({});
    spit(path, text);
    const auto loaded = load_settings_file(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, normalize_settings(*parse_settings_xml(text)));
    EXPECT_EQ(take_settings_lines(),
              (std::vector<std::string>{
                  "[TYX_SETTINGS_XML] event=settings_xml_load_attempt file=\"" + path.string() + "\" status=missing",
                  "[TYX_SETTINGS_XML] event=settings_xml_load_attempt file=\"" + (dir_ / "empty.xml").string() +
                      "\" status=parse_failed",
                  "[TYX_SETTINGS_XML] event=settings_xml_load_attempt file=\"" + path.string() + "\" status=loaded"}));
}

TEST_F(SettingsFileTest, LoadSaveLoadRoundTrip) {
    const fs::path path = dir_ / "settings.xml";
    SettingsSnapshot edited = normalize_settings({});
    edited.deviceProfiles[0].transportConfig.host = "192.168.1.20";
    edited.deviceProfiles[0].transportConfig.port = 5000;
    edited.deviceProfiles[0].tuning.sampleParam.coarseGainIndex = 12;
    edited.acquisition.scanTimeoutMs = 4500;
    edited.analysis.detectorFwhmEv = 133.5;
    edited.storage.exportDirectory = "/data/导出";
    ASSERT_TRUE(save_settings_file(path, edited));
    const auto first = load_settings_file(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, normalize_settings(edited));
    const std::string firstText = slurp(path);
    take_settings_lines();

    ASSERT_TRUE(save_settings_file(path, *first));
    EXPECT_EQ(slurp(path), firstText);
    const auto second = load_settings_file(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(take_settings_lines().size(), 1U) << "only the load line; the save changed nothing";
}

TEST_F(SettingsFileTest, SaveRefusesBadProfilesAndLeavesTheDocumentAlone) {
    const fs::path path = dir_ / "settings.xml";
    ASSERT_TRUE(save_settings_file(path, {}));
    const std::string before = slurp(path);
    take_settings_lines();

    SettingsSnapshot bad = normalize_settings({});
    bad.deviceProfiles[0].tuning.sampleParam.coarseGainIndex = 28;
    EXPECT_FALSE(save_settings_file(path, bad));
    SettingsSnapshot flagged = normalize_settings({});
    flagged.deviceProfiles[0].tuning.legacySampleParamInvalid = true;
    EXPECT_FALSE(save_settings_file(path, flagged));
    for (const double current : {-0.5, std::nan(""), static_cast<double>(INFINITY)}) {
        SettingsSnapshot beam = normalize_settings({});
        beam.deviceProfiles[0].beamCurrentNa = current;
        EXPECT_FALSE(save_settings_file(path, beam)) << current;
    }
    EXPECT_EQ(slurp(path), before);
    EXPECT_TRUE(take_settings_lines().empty());

    bad.deviceProfiles[0].protocol = tyx::models::ProtocolVariant::Protocol16;
    EXPECT_TRUE(save_settings_file(path, bad));
    SettingsSnapshot zeroBeam = normalize_settings({});
    zeroBeam.deviceProfiles[0].beamCurrentNa = 0.0;
    EXPECT_TRUE(save_settings_file(path, zeroBeam));
}

TEST_F(SettingsFileTest, SaveCreatesFoldersAndFailsUnderAFile) {
    EXPECT_TRUE(save_settings_file(dir_ / "a" / "b" / "settings.xml", {}));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "a" / "b" / "settings.xml"));
    spit(dir_ / "plain", "x");
    EXPECT_FALSE(save_settings_file(dir_ / "plain" / "settings.xml", {}));
    // No temporary file is left behind by the replacing write.
    for (const auto& entry : fs::directory_iterator(dir_ / "a" / "b")) {
        EXPECT_EQ(entry.path().filename(), "settings.xml");
    }
}

TEST_F(SettingsFileTest, ChangeLogOfOneEdit) {
    const fs::path path = dir_ / "settings.xml";
    ASSERT_TRUE(save_settings_file(path, {}));
    // A new file is one line at INFO; its parameters are listed at DEBUG (below).
    const std::size_t parameters = flatten_settings_xml(slurp(path)).size();
    EXPECT_GT(parameters, 100U);
    EXPECT_EQ(take_settings_lines(), (std::vector<std::string>{"[TYX_SETTINGS_XML] event=settings_xml_created file=\"" +
                                                               path.string() + "\" actor=\"alice\" parameters=" +
                                                               std::to_string(parameters)}));

    ASSERT_TRUE(save_settings_file(path, {}));
    EXPECT_TRUE(take_settings_lines().empty());

    SettingsSnapshot edited = normalize_settings({});
    edited.display.verticalScaleLog = true;
    ::unsetenv("USERNAME");
    ::setenv("USER", "bob", 1);
    ASSERT_TRUE(save_settings_file(path, edited));
    EXPECT_EQ(take_settings_lines(),
              (std::vector<std::string>{"[TYX_SETTINGS_XML] event=settings_xml_change file=\"" + path.string() +
                                        "\" actor=\"bob\" parameter=display.verticalScaleLog old=\"false\" "
                                        "new=\"true\""}));

    ::setenv("USERNAME", "", 1);
    ::unsetenv("USER");
    edited.display.verticalScaleLog = false;
    ASSERT_TRUE(save_settings_file(path, edited));
    const auto lines = take_settings_lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find(" actor=\"unknown\" "), std::string::npos);

    Logger::instance().configure({3, false, log_.string()});
    edited.display.verticalScaleLog = true;
    ASSERT_TRUE(save_settings_file(path, edited));
    EXPECT_FALSE(load_settings_file(dir_ / "nothing.xml"));
    EXPECT_TRUE(take_settings_lines().empty());

    Logger::instance().configure({1, false, log_.string()});
    ASSERT_TRUE(save_settings_file(dir_ / "other.xml", {}));
    const auto created = take_settings_lines();
    ASSERT_EQ(created.size(), 1 + parameters);
    for (std::size_t i = 1; i < created.size(); ++i) {
        EXPECT_NE(created[i].find(" old=\"<missing>\" new="), std::string::npos) << created[i];
    }
}

TEST_F(SettingsFileTest, UnparsableDocumentIsKeptBeforeItIsReplaced) {
    const fs::path path = dir_ / "settings.xml";
    const std::string garbage = "<settings><acquisition>half a docu";
    spit(path, garbage);
    EXPECT_FALSE(load_settings_file(path));
    ASSERT_TRUE(save_settings_file(path, {}));
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().filename().string().rfind("settings.xml.unreadable-", 0) == 0) {
            copies.push_back(entry.path());
        }
    }
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(slurp(copies[0]), garbage);
    EXPECT_TRUE(parse_settings_xml(slurp(path)));
    EXPECT_NE(slurp(log_).find(copies[0].string()), std::string::npos) << "the copy's location is logged";

    // A second unparsable document in the same second gets its own copy.
    spit(path, garbage + "2");
    ASSERT_TRUE(save_settings_file(path, {}));
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        count += entry.path().filename().string().rfind("settings.xml.unreadable-", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(count, 2U);
}

TEST(SettingsChangeLog, FlattenKeysAndEscaping) {
    SettingsSnapshot s = normalize_settings({});
    DeviceProfile second = s.deviceProfiles[0];
    second.profileId = "b";
    second.beamCurrentNa = 2.0;
    s.deviceProfiles.push_back(second);
    s.calibration.coefficients.clear();
    s.calibration.samples = {{1.0, 2.0}};
    const auto map = flatten_settings_xml(render_settings_xml(s));
    EXPECT_EQ(map.at("settings.schemaVersion"), "2.1");
    EXPECT_EQ(map.at("activeDeviceProfile.id"), "legacy-default");
    EXPECT_EQ(map.at("deviceProfile[1].id"), "b");
    EXPECT_EQ(map.at("deviceProfile[1].beamCurrentNa"), "2");
    EXPECT_EQ(map.at("deviceProfile[0].detectorType"), "UNKNOWN");
    EXPECT_EQ(map.count("deviceProfile.id"), 0U);
    EXPECT_EQ(map.at("calibration.coefficients"), "");
    EXPECT_EQ(map.at("calibrationSample.channel"), "1");
    EXPECT_EQ(map.at("resolutionSample.fwhmEv"), "129");
    EXPECT_EQ(map.at("deadTimeSample[1].ocrCps"), "166667");
    EXPECT_EQ(map.at("reportFormat.headerText"), "TYX 能谱分析报告");

    const auto single = flatten_settings_xml(render_settings_xml({}));
    EXPECT_EQ(single.at("deviceProfile.host"), "127.0.0.1");
    EXPECT_EQ(single.at("calibrationCoefficient[2].eToC").substr(0, 6), "0.0463");
    EXPECT_EQ(flatten_settings_xml("<deviceProfiles><deviceProfile><id>x</id></deviceProfile></deviceProfiles>")
                  .count("deviceProfile.id"),
              0U)
        << "only the content of the settings element is walked";
    EXPECT_EQ(flatten_settings_xml("<settings><deviceProfiles><deviceProfile><id>x</id></deviceProfile>"
                                   "</deviceProfiles></settings>")
                  .at("deviceProfile.id"),
              "x");

    EXPECT_EQ(escape_log_value("a\\b\"c\nd\re\tf"), "a\\\\b\\\"c\\nd\\re\tf");
}

TEST(SettingsChangeLog, DeeplyNestedDocumentDoesNotExhaustTheStack) {
    std::string text = "<settings>";
    for (int i = 0; i < 100000; ++i) {
        text += "<a>";
    }
    text += "x";
    for (int i = 0; i < 100000; ++i) {
        text += "</a>";
    }
    text += "</settings>";
    EXPECT_TRUE(flatten_settings_xml(text).empty());
}

TEST(SettingsDocumentLocale, GermanLocaleNeitherWritesNorReadsDecimalCommas) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    }
    SettingsSnapshot s = normalize_settings({});
    s.analysis.identifyTolerance = 0.75;
    s.acquisition.energyMinKev = s.acquisition.point.energyMinKev = 0.5;
    const std::string text = render_settings_xml(s);
    const auto read = parse_settings_xml(text);
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(text.find("<identifyTolerance>0.75</identifyTolerance>"), std::string::npos);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->analysis.identifyTolerance, 0.75);
    EXPECT_EQ(read->acquisition.energyMinKev, 0.5);
    EXPECT_EQ(read->calibration, s.calibration);
}

}  // namespace
