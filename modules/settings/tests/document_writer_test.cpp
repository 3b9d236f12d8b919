#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tyx/settings/calibration_fits.h"
#include "tyx/settings/settings_document.h"
#include "tyx/settings/settings_normalizer.h"

namespace {

using namespace tyx::settings;

std::string read_golden(const char* name) {
    std::ifstream stream(std::string(TYX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The golden file's localMinRadius is 0 (was 4): a default radius in channels hollowed out the
// peaks of fine-channel spectra, so the default now leaves the window to the detector resolution.
TEST(RenderSettingsXml, DefaultDocumentMatchesGolden) {
    const std::string golden = read_golden("default_settings.xml");
    ASSERT_FALSE(golden.empty());
    const std::string text = render_settings_xml(normalize_settings({}));
    EXPECT_EQ(text, golden);
    EXPECT_EQ(render_settings_xml(SettingsSnapshot{}), golden) << "the writer normalises first";
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

SettingsSnapshot rich_snapshot() {
    SettingsSnapshot s;
    DeviceProfile p;
    p.profileId = "lab <1>";
    p.name = "O'Brien & \"Sons\"";
    p.beamCurrentMode = "say \"hi\"";
    p.beamCurrentNa = 12.5;
    p.detectorType = DetectorType::SiLi;
    p.capabilityTags = {"map", "a,b"};
    p.transportConfig.port = 65535;
    p.transportConfig.maxSendBytes = 1ULL << 40;
    p.tuning = default_detector_tuning();
    p.tuning.sampleParam.coarseGainIndex = 4294967295U;
    p.tuning.biasVoltage = -12;
    p.tuning.trapeziumParameter4 = 18446744073709551615ULL;  // above the signed 64-bit range
    p.tuning.redFactorDac2 = 4;
    p.tuning.imageWindowStartX = 12;
    p.tuning.imageWindowEndX = 65535;
    p.tuning.imageWindowEndY = 4000;
    p.tuning.imageWindowStep = 3;
    p.tuning.appSessionId = 18446744073709551615ULL;
    DeviceProfile q;
    q.profileId = "second";
    q.protocol = tyx::models::ProtocolVariant::Protocol16;
    s.deviceProfiles = {p, q};
    s.activeDeviceProfileId = "second";
    s.analysis.autoIdConfidence = 0.123456789;
    s.analysis.includedElements = "Fe Cr";
    s.display.spectrumAxisMode = SpectrumAxisMode::Energy;
    s.calibration = fit_energy_calibration({{100.0, 1.0}, {600.0, 6.0}, {1100.0, 11.5}}, 2);
    s.calibration.coefficients.push_back({3.8, 0.0});
    s.resolutionCalibration.samples = {{2.0, 90.0}, {8.0, 150.0}};
    s.deadTimeCalibration.samples = {{50000.0, 45000.0}};
    s.storage.exportDirectory = "/tmp/导出";
    return normalize_settings(s);
}

TEST(RenderSettingsXml, EscapingNumbersAndWords) {
    const std::string text = render_settings_xml(rich_snapshot());
    EXPECT_NE(text.find("<deviceProfile detectorType=\"Si(Li)\" beamCurrentMode=\"say &quot;hi&quot;\" "
                        "beamCurrentNa=\"12.5\">\n"),
              std::string::npos);
    EXPECT_NE(text.find("  <deviceProfile detectorType=\"UNKNOWN\" beamCurrentMode=\"\">\n"), std::string::npos);
    EXPECT_NE(text.find("<id>lab &lt;1&gt;</id>"), std::string::npos);
    EXPECT_NE(text.find("<name>O&apos;Brien &amp; &quot;Sons&quot;</name>"), std::string::npos);
    EXPECT_NE(text.find("<capabilityTags>map,a,b</capabilityTags>"), std::string::npos);
    EXPECT_NE(text.find("<sampleGainIndex>4294967295</sampleGainIndex>"), std::string::npos);
    EXPECT_NE(text.find("<biasVoltage>-12</biasVoltage>"), std::string::npos);
    EXPECT_NE(text.find("<trapeziumParameter4>18446744073709551615</trapeziumParameter4>"), std::string::npos);
    EXPECT_NE(text.find("<protocol>protocol16</protocol>"), std::string::npos);
    // The later tuning keys close the tuning block, each only where it differs from its default.
    EXPECT_NE(text.find("<applyPolicy>next-scan-parameter-sync</applyPolicy>\n"
                        "    <redFactorDac2>4</redFactorDac2>\n"
                        "    <imageWindowStartX>12</imageWindowStartX>\n"
                        "    <imageWindowEndX>65535</imageWindowEndX>\n"
                        "    <imageWindowEndY>4000</imageWindowEndY>\n"
                        "    <imageWindowStep>3</imageWindowStep>\n"
                        "    <appSessionId>18446744073709551615</appSessionId>\n"
                        "  </deviceProfile>"),
              std::string::npos);
    EXPECT_EQ(text.find("<redFactorDac1>"), std::string::npos);
    EXPECT_EQ(text.find("<imageWindowStartY>"), std::string::npos);
    EXPECT_NE(text.find("<autoIdConfidence>0.123457</autoIdConfidence>"), std::string::npos);
    EXPECT_NE(text.find("<cToE>3.7999999999999998</cToE>"), std::string::npos);
    EXPECT_NE(text.find("<spectrumAxisMode>energy</spectrumAxisMode>"), std::string::npos);
    EXPECT_EQ(render_settings_xml(rich_snapshot()), text);

    SettingsSnapshot empty = normalize_settings({});
    empty.calibration.coefficients.clear();
    empty.calibration.samples = {{1.0, 2.0}};  // kept: not the former built-in set
    EXPECT_NE(render_settings_xml(empty).find("    <coefficients>\n    </coefficients>\n"), std::string::npos);
}

// Documents written before the later tuning keys existed read with their defaults and are written
// back byte for byte.
TEST(RenderSettingsXml, DocumentWithoutTheLaterTuningKeysIsRewrittenUnchanged) {
    const std::string golden = read_golden("default_settings.xml");
    const auto read = parse_settings_xml(golden);
    ASSERT_TRUE(read);
    const DetectorTuning& t = read->deviceProfiles.at(0).tuning;
    EXPECT_EQ(t.redFactorDac1, 1U);
    EXPECT_EQ(t.redFactorDac2, 1U);
    EXPECT_EQ(t.imageWindowEndX, 0U);
    EXPECT_EQ(t.appSessionId, 0U);
    EXPECT_EQ(render_settings_xml(*read), golden);

    SettingsSnapshot zeroFactor = *read;
    zeroFactor.deviceProfiles[0].tuning.redFactorDac1 = 0;  // normalised to 1 before writing
    EXPECT_EQ(render_settings_xml(zeroFactor), golden);
}

TEST(RenderSettingsXml, ReadBackGivesTheWrittenSnapshot) {
    const SettingsSnapshot written = rich_snapshot();
    const auto read = parse_settings_xml(render_settings_xml(written));
    ASSERT_TRUE(read);
    SettingsSnapshot expected = written;
    // Documented losses: a comma inside a tag splits it, real6 keeps 6 significant digits.
    expected.deviceProfiles[0].capabilityTags = {"map", "a", "b"};
    expected.analysis.autoIdConfidence = 0.123457;
    EXPECT_EQ(read->deviceProfiles, expected.deviceProfiles);
    EXPECT_EQ(read->calibration, expected.calibration) << "real17 reads back exactly";
    EXPECT_EQ(read->resolutionCalibration, expected.resolutionCalibration);
    EXPECT_EQ(read->deadTimeCalibration, expected.deadTimeCalibration);
    EXPECT_EQ(*read, expected);
}

}  // namespace
