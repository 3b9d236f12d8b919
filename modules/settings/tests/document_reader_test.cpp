#include <gtest/gtest.h>

#include "tyx/settings/settings_document.h"
#include "tyx/settings/settings_normalizer.h"

namespace {

using namespace tyx::settings;

const std::string kSections = "<acquisition/><display/><report/>";

std::string doc(const std::string& body) { return "<settings>" + body + "</settings>"; }

TEST(ParseSettingsXml, MalformedDocumentsGiveNoSnapshot) {
    const std::string profile = "<deviceProfile><id>p</id></deviceProfile>";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not xml", "hello world"},
        {"missing acquisition", doc("<display/><report/>" + profile)},
        {"missing display", doc("<acquisition/><report/>" + profile)},
        {"missing report", doc("<acquisition/><display/>" + profile)},
        {"apostrophe attribute on acquisition", doc("<acquisition a='1'/><display/><report/>" + profile)},
        {"no profile and no device", doc(kSections)},
        {"only malformed profiles", doc(kSections + "<deviceProfile x=\"1/>")},
        {"truncated", doc(kSections + profile).substr(0, 30)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_settings_xml(c.text)) << c.what;
    }
}

TEST(ParseSettingsXml, MinimalDocumentTakesFallbacksNotDefaults) {
    const auto s = parse_settings_xml(doc("<acquisition></acquisition><display></display><report></report>"
                                          "<deviceProfile></deviceProfile>"));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->deviceProfiles.size(), 1U);
    EXPECT_EQ(s->deviceProfiles[0].profileId, "legacy-default");
    EXPECT_EQ(s->acquisition.scanTimeoutMs, 30000U) << "0 from the document, then the normaliser's default";
    EXPECT_EQ(s->acquisition.scanMode, "auto");
    EXPECT_EQ(s->acquisition.point.energyMaxKev, 20.0);
    EXPECT_EQ(s->display.applyPolicy, "immediate-ui");
    EXPECT_TRUE(s->display.smoothSpectrum);
    EXPECT_EQ(*s, normalize_settings(*s));
}

TEST(ParseSettingsXml, ProfilesLegacyDeviceAndWords) {
    const std::string text = doc(kSections +
                                 "<activeDeviceProfile><id>b</id></activeDeviceProfile>"
                                 "<deviceProfile detectorType=\"HPGE\" beamCurrentNa=\"1.5\"><id>a</id>"
                                 "<protocol>32</protocol><port>7000</port><capabilityTags> x, ,y,, </capabilityTags>"
                                 "</deviceProfile>"
                                 "<deviceProfile detectorType=\"sdd\"><id>b</id><protocol>16</protocol></deviceProfile>"
                                 "<deviceProfile detectorType='x'><id>c</id></deviceProfile>");
    const auto s = parse_settings_xml(text);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->deviceProfiles.size(), 2U);
    const auto& a = s->deviceProfiles[0];
    EXPECT_EQ(a.detectorType, DetectorType::HPGe);
    EXPECT_EQ(a.beamCurrentNa, 1.5);
    EXPECT_EQ(a.protocol, tyx::models::ProtocolVariant::Protocol32);
    EXPECT_EQ(a.transportConfig.port, 7000);
    EXPECT_EQ(a.capabilityTags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(s->deviceProfiles[1].detectorType, DetectorType::Unknown);
    EXPECT_EQ(s->deviceProfiles[1].protocol, tyx::models::ProtocolVariant::Protocol16);
    EXPECT_EQ(s->activeDeviceProfileId, "b");

    const auto legacy = parse_settings_xml(
        doc(kSections + "<activeDeviceProfile><id>other</id></activeDeviceProfile><device><port>7000</port></device>"));
    ASSERT_TRUE(legacy);
    ASSERT_EQ(legacy->deviceProfiles.size(), 1U);
    EXPECT_EQ(legacy->deviceProfiles[0].profileId, "legacy-default");
    EXPECT_EQ(legacy->deviceProfiles[0].name, "默认档案");
    EXPECT_EQ(legacy->deviceProfiles[0].transportConfig.port, 7000);
    EXPECT_EQ(legacy->deviceProfiles[0].transportConfig.host, "127.0.0.1");
    EXPECT_EQ(legacy->deviceProfiles[0].protocol, tyx::models::ProtocolVariant::Protocol32);
    EXPECT_EQ(legacy->activeDeviceProfileId, "legacy-default");
}

DetectorTuning tuning_of(const std::string& fields) {
    const auto s = parse_settings_xml(doc(kSections + "<deviceProfile><id>p</id>" + fields + "</deviceProfile>"));
    EXPECT_TRUE(s);
    return s ? s->deviceProfiles[0].tuning : DetectorTuning{};
}

TEST(ParseSettingsXml, RawRegisterForm) {
    auto t = tuning_of("<setAD7376>0</setAD7376><setMAX4649>41</setMAX4649><setADG1212>2</setADG1212>"
                       "<setADG1436>15</setADG1436><setADG417>0</setADG417><setMAX531>1621</setMAX531>"
                       "<fastThreshold>1500</fastThreshold><slowThreshold>1400</slowThreshold>");
    EXPECT_EQ(t.sampleParam, (tyx::models::SampleParam{15, 1, 1, 1, 0, 1621, 1500, 1400}));
    EXPECT_FALSE(t.legacySampleParamInvalid);
    EXPECT_EQ(tyx::models::derive_sample_param_registers(t.sampleParam)->setMAX4649, 41U)
        << "the business fields give the stored register words back";

    t = tuning_of("<setAD7376>0</setAD7376><setMAX4649>41</setMAX4649><setADG1212>2</setADG1212>"
                  "<setADG1436>15</setADG1436><setADG417>0</setADG417><setMAX531>5000</setMAX531>"
                  "<fastThreshold>1500</fastThreshold><slowThreshold>1400</slowThreshold>");
    EXPECT_EQ(t.sampleParam.max531, 5000U);
    EXPECT_TRUE(t.legacySampleParamInvalid);
    EXPECT_EQ(t.legacySampleParamError,
              "legacy sampleParam raw fields cannot be represented by the v1.1.4 business model");

    t = tuning_of("<xrayCoarseGainIndex>3</xrayCoarseGainIndex>");
    EXPECT_EQ(t.sampleParam, tyx::models::SampleParam{});
    EXPECT_TRUE(t.legacySampleParamInvalid);
}

TEST(ParseSettingsXml, CurrentSampleParamForm) {
    const std::string complete =
        "<sampleGainIndex>4</sampleGainIndex><sampleU27Edge>no</sampleU27Edge>"
        "<samplePolarity>inverting</samplePolarity><sampleC206Mode>parallel</sampleC206Mode>"
        "<sampleMax531>100</sampleMax531><sampleFastThreshold>5</sampleFastThreshold>"
        "<sampleSlowThreshold>6</sampleSlowThreshold>";
    auto t = tuning_of("<sampleParamVersion>1.1.4</sampleParamVersion><sampleBiasConnection>out12</sampleBiasConnection>" +
                       complete);
    EXPECT_EQ(t.sampleParam, (tyx::models::SampleParam{4, 1, 1, 1, 0, 100, 5, 6}));
    EXPECT_FALSE(t.sampleParamPersistenceInvalid);

    t = tuning_of("<sampleParamVersion>1.1.4</sampleParamVersion><sampleBiasConnection>invalid</sampleBiasConnection>" +
                  complete);
    EXPECT_EQ(t.sampleParam.biasConnection, 4294967295U);
    EXPECT_FALSE(t.sampleParamPersistenceInvalid);

    t = tuning_of("<sampleParamVersion>1.1.3</sampleParamVersion><sampleBiasConnection>out3</sampleBiasConnection>" +
                  complete);
    EXPECT_TRUE(t.sampleParamPersistenceInvalid);
    EXPECT_EQ(t.sampleParamPersistenceError, "sampleParam business fields are incomplete or the version is not 1.1.4");
    EXPECT_EQ(t.sampleParam.max531, 100U);

    t = tuning_of("<sampleGainIndex>2</sampleGainIndex>");
    EXPECT_TRUE(t.sampleParamPersistenceInvalid);
    EXPECT_EQ(t.sampleParam, (tyx::models::SampleParam{2, 0, 0, 2, 1, 2048, 140000, 2700000}));
}

TEST(ParseSettingsXml, SamplingStepsAndCalibrationForms) {
    EXPECT_EQ(sampling_step_to_speed(0), "fine");
    EXPECT_EQ(sampling_step_to_speed(3), "standard");
    EXPECT_EQ(sampling_step_to_speed(5), "fast");
    EXPECT_EQ(sampling_step_to_speed(8), "turbo");
    const auto s = parse_settings_xml(doc(
        "<acquisition><lineSamplingStep>5</lineSamplingStep><mapSamplingSpeed></mapSamplingSpeed>"
        "<mapSamplingStep>-1</mapSamplingStep></acquisition><display/><report/><deviceProfile/>"
        "<calibration><degree>3</degree><samples><sample><channel>10</channel></sample>"
        "<sample><channel>20</channel><energy>x</energy></sample></samples></calibration>"
        "<calibrationSample><channel>5</channel></calibrationSample>"
        "<resolutionCalibration/><resolutionSample energyKev=\"5.895\" fwhmEv=\"130\"/>"
        "<deadTimeCalibration><model>paralyzable</model></deadTimeCalibration>"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->acquisition.line.samplingSpeed, "fast");
    EXPECT_EQ(s->acquisition.map.samplingSpeed, "turbo");
    // Older flat samples first, then the section's complete samples; an unreadable value is 0.
    EXPECT_EQ(s->calibration.samples, (std::vector<CalibrationSample>{{5.0, 0.0}, {20.0, 0.0}}));
    EXPECT_EQ(s->calibration.degree, 3);
    EXPECT_EQ(s->resolutionCalibration.samples, (std::vector<ResolutionSample>{{5.895, 130.0}}));
    EXPECT_EQ(s->deadTimeCalibration.model, "nonparalyzable") << "no samples: the default calibration";
}

}  // namespace
