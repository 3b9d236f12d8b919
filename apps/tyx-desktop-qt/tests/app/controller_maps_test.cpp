/*
 * Checks the functions that turn settings records into QVariantMaps and lists, together with the
 * word tables and calibration fits beside them. Most tests fill a record, convert it and compare
 * keys, values and often the stored variant type, because QVariant converts freely between numbers
 * and text and a value check alone would miss a changed type. Exact key lists and map sizes pin
 * the shape of the result, so adding or renaming a key means updating the expectation here.
 * Fallbacks get as much attention as normal values: unknown codes, misspelt words, absent keys and
 * wrong types each have an expected outcome. The tests share no state, and each builds its own
 * input.
 */
#include <gtest/gtest.h>

#include <QMetaType>
#include <QStringList>

#include "app/controller_maps.h"

namespace tyx::desktop {
namespace {

using settings::AcquisitionSettings;
using settings::DeviceProfile;

// Gives a map's keys in ascending order so that a test can compare the whole key set at once and
// catch both missing and extra keys. The expected lists must therefore be written in the same
// case-sensitive order, for example "refEnergyEv" before "refFwhmEv".
QStringList sortedKeys(const QVariantMap& map) {
    QStringList keys = map.keys();
    keys.sort();
    return keys;
}

// The two directions are not mirror images. Code to word covers 0 to 6 and gives "UNKNOWN" on
// either side of that range, while word to code also accepts upper-case spellings such as "SILI"
// and "HPGE".
TEST(ControllerWords, DetectorTypesAndProtocolsFollowTheirTables) {
    const struct {
        std::int32_t code;
        const char* name;
    } written[] = {{0, "UNKNOWN"}, {1, "SDD"}, {2, "Si(Li)"}, {3, "CdTe"}, {4, "CZT"},
                   {5, "HPGe"},    {6, "Other"}, {7, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& row : written) {
        // The streamed code names the failing row, since EXPECT carries on with the loop after a
        // mismatch.
        EXPECT_EQ(detectorTypeName(row.code), QString::fromUtf8(row.name)) << row.code;
    }
    const struct {
        const char* text;
        std::int32_t code;
    } read[] = {{"SDD", 1}, {"Si(Li)", 2}, {"SILI", 2}, {"CdTe", 3}, {"CDTE", 3}, {"CZT", 4},   {"HPGe", 5},
                {"HPGE", 5}, {"Other", 6}, {"OTHER", 6}, {"sdd", 0}, {"UNKNOWN", 0}, {"", 0}, {" SDD", 0}};
    // The last rows fix how strict the parser is: "sdd" and " SDD" both give 0, so case is not
    // folded and blanks are not trimmed. Unrecognised text yields the unknown code.
    for (const auto& row : read) {
        EXPECT_EQ(parseDetectorType(QString::fromUtf8(row.text)), row.code) << row.text;
    }
    EXPECT_EQ(protocolName(1), QStringLiteral("protocol16"));
    EXPECT_EQ(protocolName(2), QStringLiteral("protocol32"));
    // Codes without a word of their own, here 0 and 7, read as "protocol32", so the result is one
    // of two words even for an unset protocol.
    EXPECT_EQ(protocolName(0), QStringLiteral("protocol32"));
    EXPECT_EQ(protocolName(7), QStringLiteral("protocol32"));
}

TEST(ControllerWords, HeatmapInterpolationNames) {
    // The position in this list is the code under test, so the order matters: index 0 must be
    // "raw" and index 6 "level6".
    const QStringList names{QStringLiteral("raw"),    QStringLiteral("interpolated"), QStringLiteral("level2"),
                            QStringLiteral("level3"), QStringLiteral("level4"),       QStringLiteral("level5"),
                            QStringLiteral("level6")};
    for (int code = 0; code < names.size(); ++code) {
        EXPECT_EQ(heatmapInterpolationName(code), names.at(code));
    }
    // Just past either end the answer is "interpolated", the word of code 1, and not "raw", the
    // word of code 0.
    EXPECT_EQ(heatmapInterpolationName(7), QStringLiteral("interpolated"));
    EXPECT_EQ(heatmapInterpolationName(-1), QStringLiteral("interpolated"));
}

TEST(DeviceProfileMaps, SampleParamWordsFallBackAndNumbersAreDecimalText) {
    models::SampleParam param;
    param.coarseGainIndex = 9;
    param.u27Edge = 1;
    param.polarity = 1;
    param.biasConnection = 1;
    param.c206Mode = 0;
    param.max531 = 2048;
    // The largest 32-bit unsigned value does not fit a signed int. Carrying it as decimal text
    // keeps it exact.
    param.fastThreshold = 4294967295U;
    param.slowThreshold = 2700000;
    QVariantMap map = sampleParamToVariantMap(param);
    // The type is checked separately because toInt() would also turn the text "9" into 9. This
    // field stays an integer while the thresholds become text.
    EXPECT_EQ(map.value(QStringLiteral("coarseGainIndex")).typeId(), QMetaType::Int);
    EXPECT_EQ(map.value(QStringLiteral("coarseGainIndex")).toInt(), 9);
    EXPECT_EQ(map.value(QStringLiteral("u27Edge")).toString(), QStringLiteral("no"));
    EXPECT_EQ(map.value(QStringLiteral("polarity")).toString(), QStringLiteral("inverting"));
    EXPECT_EQ(map.value(QStringLiteral("biasConnection")).toString(), QStringLiteral("out12"));
    EXPECT_EQ(map.value(QStringLiteral("c206Mode")).toString(), QStringLiteral("parallel"));
    // toString() on an integer variant would give "2048" as well, so only the type check shows
    // that the map really stores text.
    EXPECT_EQ(map.value(QStringLiteral("max531")).typeId(), QMetaType::QString);
    EXPECT_EQ(map.value(QStringLiteral("max531")).toString(), QStringLiteral("2048"));
    EXPECT_EQ(map.value(QStringLiteral("fastThreshold")).toString(), QStringLiteral("4294967295"));
    EXPECT_EQ(map.value(QStringLiteral("slowThreshold")).toString(), QStringLiteral("2700000"));

    // Values a hand-edited document could hold: each mode shows its fallback word.
    param.u27Edge = 5;
    param.polarity = 9;
    param.biasConnection = 3;
    param.c206Mode = 2;
    // The map is a snapshot returned by value, so it has to be built again before the changed
    // fields can show.
    map = sampleParamToVariantMap(param);
    // The fallback is a word of its own place in each table: u27Edge gives "no" for 1 but "nc" for
    // 5, so an out-of-range code is not treated like the value tested above.
    EXPECT_EQ(map.value(QStringLiteral("u27Edge")).toString(), QStringLiteral("nc"));
    EXPECT_EQ(map.value(QStringLiteral("polarity")).toString(), QStringLiteral("non-inverting"));
    EXPECT_EQ(map.value(QStringLiteral("biasConnection")).toString(), QStringLiteral("all-grounded"));
    EXPECT_EQ(map.value(QStringLiteral("c206Mode")).toString(), QStringLiteral("not-parallel"));
}

TEST(DeviceProfileMaps, ProfileMapCarriesEndpointTuningAndOptionalBeamCurrent) {
    DeviceProfile profile;
    profile.profileId = "p-1";
    profile.name = "电镜 A";
    profile.detectorType = models::DetectorType::SiLi;
    // An unset protocol is chosen on purpose, to show that the profile map uses the same fallback
    // word as protocolName(0).
    profile.protocol = models::ProtocolVariant::Unknown;
    profile.transport = "tcp";
    profile.transportConfig.host = "10.0.0.5";
    profile.transportConfig.port = 19001;
    profile.transportConfig.reconnectIntervalMs = 3000;
    profile.tuning.threshold = 40;
    profile.tuning.initialChannelNum = 2048;
    profile.tuning.pgContrastAdc2 = 61;

    QVariantMap map = deviceProfileToVariantMap(profile);
    // Counts the top-level keys only. The sample parameters sit in a nested map under a single key
    // and are counted on their own further down.
    EXPECT_EQ(map.size(), 26);
    EXPECT_EQ(map.value(QStringLiteral("displayName")).toString(), QStringLiteral("电镜 A"));
    EXPECT_EQ(map.value(QStringLiteral("detectorType")).toString(), QStringLiteral("Si(Li)"));
    EXPECT_EQ(map.value(QStringLiteral("protocol")).toString(), QStringLiteral("protocol32"));  // dialect 0
    EXPECT_EQ(map.value(QStringLiteral("host")).toString(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(map.value(QStringLiteral("port")).toInt(), 19001);
    EXPECT_EQ(map.value(QStringLiteral("reconnectIntervalMs")).toInt(), 3000);
    EXPECT_EQ(map.value(QStringLiteral("threshold")).toInt(), 40);
    EXPECT_EQ(map.value(QStringLiteral("initialChannelNum")).toInt(), 2048);
    EXPECT_EQ(map.value(QStringLiteral("pgContrastAdc2")).toInt(), 61);
    EXPECT_EQ(map.value(QStringLiteral("sampleParam")).toMap().size(), 8);
    // value() returns an invalid variant for an absent key too, so presence must be established
    // first. Together the two checks say that an unset beam current is a present key with no
    // value, which a reader can tell apart from a key that was never written.
    ASSERT_TRUE(map.contains(QStringLiteral("beamCurrentNa")));
    EXPECT_FALSE(map.value(QStringLiteral("beamCurrentNa")).isValid());

    profile.protocol = models::ProtocolVariant::Protocol16;
    // Once the optional holds a number, the same key carries it as a plain double.
    profile.beamCurrentNa = 1.5;
    map = deviceProfileToVariantMap(profile);
    EXPECT_EQ(map.value(QStringLiteral("protocol")).toString(), QStringLiteral("protocol16"));
    EXPECT_DOUBLE_EQ(map.value(QStringLiteral("beamCurrentNa")).toDouble(), 1.5);
}

TEST(DeviceProfileMaps, StatusSummaryNamesEndpointAndVoltageWithOneDecimal) {
    DeviceProfile profile;
    profile.name = "本地模拟器";
    profile.model = "QRA-2";
    profile.transportConfig.host = "127.0.0.1";
    profile.transportConfig.port = 19000;
    profile.acceleratingVoltageKv = 15.0;
    profile.protocol = models::ProtocolVariant::Protocol16;
    // The summary is laid over the status map passed in: "connected" must survive next to the
    // added profile keys.
    const QVariantMap status = withActiveProfileSummary({{QStringLiteral("connected"), true}}, profile);
    EXPECT_TRUE(status.value(QStringLiteral("connected")).toBool());
    EXPECT_EQ(status.value(QStringLiteral("activeProfileName")).toString(), QStringLiteral("本地模拟器"));
    EXPECT_EQ(status.value(QStringLiteral("activeProfileEndpoint")).toString(), QStringLiteral("127.0.0.1:19000"));
    EXPECT_EQ(status.value(QStringLiteral("activeProfileProtocol")).toString(), QStringLiteral("protocol16"));
    EXPECT_EQ(status.value(QStringLiteral("activeProfileDeviceModel")).toString(), QStringLiteral("QRA-2"));
    EXPECT_DOUBLE_EQ(status.value(QStringLiteral("acceleratingVoltageKv")).toDouble(), 15.0);
    // The voltage appears twice, as a number for calculation and as text with one decimal and the
    // unit, so 15.0 keeps its trailing zero.
    EXPECT_EQ(status.value(QStringLiteral("acceleratingVoltage")).toString(), QStringLiteral("15.0 kV"));

    // Shows that the text is rounded and not cut off: 19.96 becomes "20.0", where truncation would
    // give "19.9". The base status is empty here, so the summary does not depend on keys already
    // being present.
    profile.acceleratingVoltageKv = 19.96;
    EXPECT_EQ(withActiveProfileSummary({}, profile).value(QStringLiteral("acceleratingVoltage")).toString(),
              QStringLiteral("20.0 kV"));
}

TEST(AcquisitionMaps, ParameterMapNamesOnlyTheCurrentLineAndMapModes) {
    AcquisitionSettings acquisition;
    acquisition.scanMode = "live-time";
    acquisition.maxLiveTimeS = 60;
    acquisition.energyMaxKev = 30.0;
    acquisition.line.fixedTimeS = 12;
    // A word outside any expected set, used to show that the sampling speed is passed through
    // unchanged, unlike the scan modes below.
    acquisition.line.samplingSpeed = "turbo";
    acquisition.map.frameCount = 4;  // the map's own record is not what the request reads
    acquisition.mapFrameCount = 3;

    // In these rows "until-stop" is the one mode that survives for both kinds. Anything else
    // becomes "scan-time" for a line and "frame-count" for a map, including the older-looking
    // "fixed-time", the empty string and the differently cased "Until-Stop".
    const struct {
        const char* lineMode;
        const char* mapMode;
        const char* lineShown;
        const char* mapShown;
    } cases[] = {{"scan-time", "scan-time", "scan-time", "frame-count"},
                 {"until-stop", "until-stop", "until-stop", "until-stop"},
                 {"fixed-time", "frame-count", "scan-time", "frame-count"},
                 {"Until-Stop", "", "scan-time", "frame-count"}};
    for (const auto& row : cases) {
        acquisition.line.scanMode = row.lineMode;
        acquisition.map.scanMode = row.mapMode;
        const QVariantMap map = acquisitionParameterMap(acquisition);
        EXPECT_EQ(map.value(QStringLiteral("lineScanMode")).toString(), QString::fromUtf8(row.lineShown)) << row.lineMode;
        EXPECT_EQ(map.value(QStringLiteral("mapScanMode")).toString(), QString::fromUtf8(row.mapShown)) << row.mapMode;
        // The size is checked for every row, so a fallback mode may change a value but may not add
        // or drop a key.
        EXPECT_EQ(map.size(), 22);
    }
    // The record still holds the modes of the last row here. The checks that follow read fields
    // the loop did not touch.
    const QVariantMap map = acquisitionParameterMap(acquisition);
    EXPECT_EQ(map.value(QStringLiteral("scanMode")).toString(), QStringLiteral("live-time"));
    EXPECT_EQ(map.value(QStringLiteral("maxLiveTimeS")).typeId(), QMetaType::Int);
    EXPECT_EQ(map.value(QStringLiteral("energyMaxKev")).typeId(), QMetaType::Double);
    EXPECT_EQ(map.value(QStringLiteral("pulsePileupCorrection")).typeId(), QMetaType::Bool);
    EXPECT_EQ(map.value(QStringLiteral("lineFixedTimeS")).toInt(), 12);
    EXPECT_EQ(map.value(QStringLiteral("lineSamplingSpeed")).toString(), QStringLiteral("turbo"));
    EXPECT_EQ(map.value(QStringLiteral("mapFrameCount")).toInt(), 3);

    // On a shared key the request wins over the settings, so 60 becomes 5. Keys the settings do
    // not know are kept, and settings the request does not mention, such as the 30.0 keV limit,
    // show through.
    const QVariantMap merged = mergeAcquisitionParameters(
        acquisition, {{QStringLiteral("maxLiveTimeS"), 5}, {QStringLiteral("extra"), QStringLiteral("kept")}});
    EXPECT_EQ(merged.value(QStringLiteral("maxLiveTimeS")).toInt(), 5);
    EXPECT_EQ(merged.value(QStringLiteral("extra")).toString(), QStringLiteral("kept"));
    EXPECT_DOUBLE_EQ(merged.value(QStringLiteral("energyMaxKev")).toDouble(), 30.0);
}

TEST(AcquisitionMaps, ScanKindRowsSelectOnlyExactLineAndMap) {
    // Every number differs from the others, so each expected value below identifies the parameter
    // it came from: a dwell time of 7 is the line's, 9 the map's and 5 the point's.
    const QVariantMap parameters{{QStringLiteral("linePixelDwellTimeUs"), 7},  {QStringLiteral("lineScanMode"), QStringLiteral("scan-time")},
                                 {QStringLiteral("lineFixedTimeS"), 12},       {QStringLiteral("mapPixelDwellTimeUs"), 9},
                                 {QStringLiteral("mapScanMode"), QStringLiteral("frame-count")},
                                 {QStringLiteral("mapFixedTimeS"), 30},        {QStringLiteral("mapFrameCount"), 3},
                                 {QStringLiteral("pointDwellTimeUs"), 5},      {QStringLiteral("maxScanTimeS"), 40},
                                 {QStringLiteral("maxPulseCount"), 200},       {QStringLiteral("maxLiveTimeS"), 60},
                                 {QStringLiteral("scanMode"), QStringLiteral("auto")}};

    QVariantMap line{{QStringLiteral("taskKind"), QStringLiteral("Line")}};
    // The first argument is changed in place. Its kind is read from it, and the chosen parameters
    // are written back into it.
    applyScanKindParameters(line, parameters);
    EXPECT_EQ(line.value(QStringLiteral("dwellTimeUs")).toInt(), 7);
    EXPECT_EQ(line.value(QStringLiteral("scanMode")).toString(), QStringLiteral("scan-time"));
    EXPECT_EQ(line.value(QStringLiteral("targetScanTimeS")).toInt(), 12);
    EXPECT_EQ(line.value(QStringLiteral("sampleCount")).toInt(), 12);  // the fixed time, not a count
    // A line has no frame target, and the key is left out altogether instead of being set to zero.
    EXPECT_FALSE(line.contains(QStringLiteral("targetFrameCount")));
    EXPECT_EQ(line.value(QStringLiteral("targetLiveTimeS")).toInt(), 60);
    EXPECT_EQ(line.value(QStringLiteral("targetPulseCount")).toInt(), 200);

    // The preset sample count of 77 differs from the frame count of 3, so the check below proves
    // that an existing count is not overwritten.
    QVariantMap map{{QStringLiteral("taskKind"), QStringLiteral("Map")}, {QStringLiteral("sampleCount"), 77}};
    applyScanKindParameters(map, parameters);
    EXPECT_EQ(map.value(QStringLiteral("dwellTimeUs")).toInt(), 9);
    EXPECT_EQ(map.value(QStringLiteral("scanMode")).toString(), QStringLiteral("frame-count"));
    EXPECT_EQ(map.value(QStringLiteral("targetScanTimeS")).toInt(), 30);
    EXPECT_EQ(map.value(QStringLiteral("targetFrameCount")).toInt(), 3);
    EXPECT_EQ(map.value(QStringLiteral("sampleCount")).toInt(), 77);

    // With no taskKind present, scanKind decides the kind. With no sampleCount either, the frame
    // count of 3 fills it.
    QVariantMap freshMap{{QStringLiteral("scanKind"), QStringLiteral("Map")}};
    applyScanKindParameters(freshMap, parameters);
    EXPECT_EQ(freshMap.value(QStringLiteral("sampleCount")).toInt(), 3);

    // Lower case is not a line: the spot row applies and the parameters' own scan mode stays.
    QVariantMap lowerCase{{QStringLiteral("taskKind"), QStringLiteral("line")}, {QStringLiteral("scanKind"), QStringLiteral("Line")}};
    applyScanKindParameters(lowerCase, parameters);
    EXPECT_EQ(lowerCase.value(QStringLiteral("dwellTimeUs")).toInt(), 5);
    EXPECT_EQ(lowerCase.value(QStringLiteral("scanMode")).toString(), QStringLiteral("auto"));
    EXPECT_EQ(lowerCase.value(QStringLiteral("targetScanTimeS")).toInt(), 40);
    // For a spot the sample count comes from the maximum pulse count, 200, and not from a time or
    // a frame count.
    EXPECT_EQ(lowerCase.value(QStringLiteral("sampleCount")).toInt(), 200);

    // Neither target source present: the target keys hold invalid values.
    QVariantMap bare;
    // Without maxLiveTimeS the parameters' own targetLiveTimeS is used, so 8 comes through.
    applyScanKindParameters(bare, {{QStringLiteral("targetLiveTimeS"), 8}});
    EXPECT_EQ(bare.value(QStringLiteral("targetLiveTimeS")).toInt(), 8);
    // The absent pulse target still creates its key, with an invalid value, whereas an absent
    // dwell time creates none. The contains() check is what separates the two cases, as value()
    // looks the same for both.
    ASSERT_TRUE(bare.contains(QStringLiteral("targetPulseCount")));
    EXPECT_FALSE(bare.value(QStringLiteral("targetPulseCount")).isValid());
    EXPECT_FALSE(bare.contains(QStringLiteral("dwellTimeUs")));
}

TEST(AcquisitionMaps, StatusSnapshotHasExactlyThirteenTypedKeys) {
    const QVariantMap map = makeAcquisitionStatusSnapshot(QStringLiteral("error"), false, QStringLiteral("no-active-project"));
    EXPECT_EQ(sortedKeys(map),
              (QStringList{QStringLiteral("active"), QStringLiteral("countRate"), QStringLiteral("deadTime"),
                           QStringLiteral("lastError"), QStringLiteral("liveTime"), QStringLiteral("peakLabels"),
                           QStringLiteral("processTime"), QStringLiteral("progress"), QStringLiteral("rateElapsedSeconds"),
                           QStringLiteral("rateHistory"), QStringLiteral("remainingTime"), QStringLiteral("spectrumCounts"),
                           QStringLiteral("state")}));
    // Types are compared exactly. Counts and whole-second times are Int, dead time and elapsed
    // rate time are Double, and the remaining time is text because it must be able to show the
    // "--:--:--" placeholder.
    const struct {
        const char* key;
        int type;
    } types[] = {{"active", QMetaType::Bool},           {"state", QMetaType::QString},
                 {"liveTime", QMetaType::Int},          {"processTime", QMetaType::Int},
                 {"countRate", QMetaType::Int},         {"deadTime", QMetaType::Double},
                 {"progress", QMetaType::Int},          {"remainingTime", QMetaType::QString},
                 {"spectrumCounts", QMetaType::QVariantList}, {"peakLabels", QMetaType::QVariantList},
                 {"rateHistory", QMetaType::QVariantList},    {"rateElapsedSeconds", QMetaType::Double},
                 {"lastError", QMetaType::QString}};
    for (const auto& row : types) {
        EXPECT_EQ(map.value(QString::fromUtf8(row.key)).typeId(), row.type) << row.key;
    }
    EXPECT_EQ(map.value(QStringLiteral("state")).toString(), QStringLiteral("error"));
    EXPECT_EQ(map.value(QStringLiteral("lastError")).toString(), QStringLiteral("no-active-project"));
    EXPECT_EQ(map.value(QStringLiteral("remainingTime")).toString(), QStringLiteral("--:--:--"));
}

TEST(AcquisitionMaps, ReadyTaskSnapshotTakesTheSelectedKindsTargets) {
    AcquisitionSettings acquisition;
    acquisition.maxLiveTimeS = 60;
    acquisition.maxPulseCount = 200;
    acquisition.mapFrameCount = 3;
    acquisition.map.fixedTimeS = 30;
    acquisition.map.scanMode = "until-stop";

    // Row "b" exists but has an empty kind, which must be handled like a selection that finds no
    // row.
    const QVariantList rows{QVariantMap{{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("scanKind"), QStringLiteral("Map")}},
                            QVariantMap{{QStringLiteral("id"), QStringLiteral("b")}, {QStringLiteral("scanKind"), QString()}}};
    EXPECT_EQ(taskKindForSelection(QStringLiteral("a"), rows), QStringLiteral("Map"));
    // Three different routes end in "Spot": a row with an empty kind, an empty selection and an id
    // that matches nothing.
    EXPECT_EQ(taskKindForSelection(QStringLiteral("b"), rows), QStringLiteral("Spot"));
    EXPECT_EQ(taskKindForSelection(QString(), rows), QStringLiteral("Spot"));
    EXPECT_EQ(taskKindForSelection(QStringLiteral("zz"), rows), QStringLiteral("Spot"));

    // The earlier task is finished but still marked active and at 100 percent, so each reset below
    // has a stale value to replace.
    const QVariantMap previous{{QStringLiteral("state"), QStringLiteral("completed")},
                               {QStringLiteral("active"), true},
                               {QStringLiteral("spectrumCounts"), QVariantList{1, 2, 3}},
                               {QStringLiteral("progress"), 100}};
    // The previous map is the starting point, the named fields are reset or filled from the
    // settings, and the kind picks which record supplies the scan mode and times. For "Map" that
    // gives "until-stop" and 30.
    const QVariantMap map = readyAcquisitionTaskSnapshot(previous, acquisition, QStringLiteral("Map"));
    EXPECT_EQ(map.value(QStringLiteral("state")).toString(), QStringLiteral("ready"));
    EXPECT_FALSE(map.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(map.value(QStringLiteral("scanMode")).toString(), QStringLiteral("until-stop"));
    EXPECT_EQ(map.value(QStringLiteral("targetScanTimeS")).toInt(), 30);
    EXPECT_EQ(map.value(QStringLiteral("targetFrameCount")).toInt(), 3);
    EXPECT_EQ(map.value(QStringLiteral("targetLiveTimeS")).toInt(), 60);
    EXPECT_EQ(map.value(QStringLiteral("targetPulseCount")).toInt(), 200);
    // The frame count done so far is a Double while the total point count is an Int, even though
    // both start out as whole numbers.
    EXPECT_EQ(map.value(QStringLiteral("framesDone")).typeId(), QMetaType::Double);
    EXPECT_EQ(map.value(QStringLiteral("progress")).toInt(), 0);
    EXPECT_EQ(map.value(QStringLiteral("pointSpectrumTotalCount")).typeId(), QMetaType::Int);
    EXPECT_EQ(map.value(QStringLiteral("remainingTime")).toString(), QStringLiteral("--:--:--"));
    EXPECT_EQ(map.value(QStringLiteral("spectrumCounts")).toList().size(), 3);  // not named: left alone

    // A spot has no frame target; its scan mode is the general one.
    const QVariantMap spot = readyAcquisitionTaskSnapshot({}, acquisition, QStringLiteral("Spot"));
    // This test leaves the general scan mode unassigned, so "auto" is the default of the settings
    // record. The map's "until-stop" must not leak into a spot.
    EXPECT_EQ(spot.value(QStringLiteral("scanMode")).toString(), QStringLiteral("auto"));
    EXPECT_EQ(spot.value(QStringLiteral("targetFrameCount")).toInt(), 0);
}

TEST(AnalysisMaps, AdvancedTuningKeepsIntegersIntegers) {
    settings::AnalysisSettings analysis;
    analysis.detectorFwhmEv = 131.5;
    analysis.smoothingWindow = 7;
    // A whole-valued double, which must still be stored as Double in the type check below.
    analysis.peakThreshold = -1.0;
    const QVariantMap map = advancedTuningToVariantMap(analysis);
    EXPECT_EQ(map.size(), 8);
    EXPECT_DOUBLE_EQ(map.value(QStringLiteral("detectorFwhm")).toDouble(), 131.5);
    // The three integer keys here and the five floating-point keys in the next loop add up to the
    // eight expected, so every key has its type pinned.
    for (const char* key : {"smoothingWindow", "snipWindow", "localMinRadius"}) {
        EXPECT_EQ(map.value(QString::fromUtf8(key)).typeId(), QMetaType::Int) << key;
    }
    for (const char* key : {"detectorFwhm", "fitWidthScale", "peakThreshold", "identifyTolerance", "componentSignificance"}) {
        EXPECT_EQ(map.value(QString::fromUtf8(key)).typeId(), QMetaType::Double) << key;
    }
    EXPECT_EQ(map.value(QStringLiteral("smoothingWindow")).toInt(), 7);
}

TEST(ReportFormatOptions, RoundTripAndPatchesOverTheBase) {
    settings::ReportFormatSettings format;
    format.pageSize = "Letter";
    format.imageDpi = 150;
    format.watermarkText = "内部";
    const QVariantMap options = reportSettingsToFormatOptions(format);
    EXPECT_EQ(options.size(), 13);
    EXPECT_EQ(options.value(QStringLiteral("imageDpi")).typeId(), QMetaType::Int);
    EXPECT_EQ(options.value(QStringLiteral("showWatermark")).typeId(), QMetaType::Bool);
    // Needs a full equality on the record, so each option must come back unchanged from its
    // variant form.
    EXPECT_EQ(reportSettingsFromFormatOptions(options, format), format);

    settings::ReportFormatSettings patched =
        reportSettingsFromFormatOptions({{QStringLiteral("pageSize"), QStringLiteral("A3")}, {QStringLiteral("other"), 1}}, format);
    // Expected is the base with one change: absent options keep the base's values, and the unknown
    // key "other" has no effect.
    settings::ReportFormatSettings expected = format;
    expected.pageSize = "A3";
    EXPECT_EQ(patched, expected);

    // Options of the wrong type go through QVariant's conversions. The text "true" becomes true,
    // but "high" is no number and becomes 0, and the base's 150 does not return.
    patched = reportSettingsFromFormatOptions({{QStringLiteral("imageDpi"), QStringLiteral("high")},
                                               {QStringLiteral("showWatermark"), QStringLiteral("true")},
                                               {QStringLiteral("headerText"), QString()}},
                                              format);
    EXPECT_EQ(patched.imageDpi, 0);
    EXPECT_TRUE(patched.showWatermark);
    EXPECT_EQ(patched.headerText, "");  // a present key wins, even empty
    EXPECT_EQ(patched.watermarkText, "内部");
}

TEST(ReportFormatOptions, TemplateListHasTheThreeKeysOfEachBuiltIn) {
    const QVariantList templates = reportTemplateList();
    // The loop would pass without checking anything on an empty list, so the test stops here in
    // that case.
    ASSERT_FALSE(templates.isEmpty());
    for (const QVariant& entry : templates) {
        const QVariantMap map = entry.toMap();
        EXPECT_EQ(sortedKeys(map), (QStringList{QStringLiteral("displayName"), QStringLiteral("extension"), QStringLiteral("id")}));
        EXPECT_FALSE(map.value(QStringLiteral("id")).toString().isEmpty());
    }
}

// Builds one sample row with double values. A test expresses a missing number by leaving its key
// out, and if a key is given twice the later value wins.
QVariantMap sample(std::initializer_list<std::pair<const char*, double>> values) {
    QVariantMap map;
    for (const auto& [key, value] : values) {
        map.insert(QString::fromUtf8(key), value);
    }
    return map;
}

TEST(CalibrationFits, EnergyFitRaisesTheDegreeAndReadsMissingNumbersAsZero) {
    // Two exact points of E = 0.01 ch: the line through them.
    const QVariantMap fitted =
        fitCalibration(0, {sample({{"channel", 100.0}, {"energy", 1.0}}), sample({{"channel", 500.0}, {"energy", 5.0}})});
    EXPECT_EQ(sortedKeys(fitted), (QStringList{QStringLiteral("coefficients"), QStringLiteral("degree"), QStringLiteral("samples")}));
    // Degree 0 was requested and 1 comes back, so the map reports the degree actually used, not
    // the one asked for.
    EXPECT_EQ(fitted.value(QStringLiteral("degree")).toInt(), 1);
    const QVariantList rows = fitted.value(QStringLiteral("coefficients")).toList();
    // Degree 1 means one row each for powers 0 and 1. The ASSERT protects the at() calls below,
    // which require a valid index.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).toMap().value(QStringLiteral("power")).toInt(), 1);
    // From the two points the slope is (5 - 1) / (500 - 100) = 0.01 and the offset 1 - 0.01 * 100
    // = 0.
    EXPECT_NEAR(rows.at(0).toMap().value(QStringLiteral("cToE")).toDouble(), 0.0, 1e-9);
    EXPECT_NEAR(rows.at(1).toMap().value(QStringLiteral("cToE")).toDouble(), 0.01, 1e-12);
    // The inverse direction has slope (500 - 100) / (5 - 1) = 100. The value is far larger than
    // 0.01, so its absolute tolerance is wider too.
    EXPECT_NEAR(rows.at(1).toMap().value(QStringLiteral("eToC")).toDouble(), 100.0, 1e-6);

    // One row lacks its energy and the other is not a map at all. Neither is dropped: both stay in
    // the samples, in input order, with 0 for what could not be read.
    const QVariantMap missing = fitCalibration(1, {sample({{"channel", 100.0}}), QVariant(QStringLiteral("not a map"))});
    const QVariantList kept = missing.value(QStringLiteral("samples")).toList();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.at(0).toMap().value(QStringLiteral("energy")).toDouble(), 0.0);
    EXPECT_EQ(kept.at(1).toMap().value(QStringLiteral("channel")).toDouble(), 0.0);
}

TEST(CalibrationFits, ResolutionAndDeadTimeMaps) {
    const QVariantMap resolution = fitResolution({sample({{"energyKev", 5.895}, {"fwhmEv", 129.0}})});
    EXPECT_EQ(sortedKeys(resolution),
              (QStringList{QStringLiteral("epsilonEv"), QStringLiteral("fanoFactor"), QStringLiteral("noiseFwhmEv"),
                           QStringLiteral("refEnergyEv"), QStringLiteral("refFwhmEv"), QStringLiteral("samples")}));
    // With a single sample the reported reference width must reproduce that sample's 129 eV.
    EXPECT_NEAR(resolution.value(QStringLiteral("refFwhmEv")).toDouble(), 129.0, 1e-9);

    // m = n / (1 + n tau) with tau = 1 us: 100000 cps in gives 90909.09 cps out.
    const QVariantList samples{sample({{"icrCps", 100000.0}, {"ocrCps", 100000.0 / 1.1}})};
    // The capital letter makes this an unrecognised model name, so the fit falls back to the
    // nonparalyzable model, and the result names the model really used.
    const QVariantMap nonParalyzable = fitDeadTime(QStringLiteral("Paralyzable"), samples);
    EXPECT_EQ(sortedKeys(nonParalyzable), (QStringList{QStringLiteral("deadTimeUs"), QStringLiteral("model"), QStringLiteral("samples")}));
    EXPECT_EQ(nonParalyzable.value(QStringLiteral("model")).toString(), QStringLiteral("nonparalyzable"));
    // Solving the relation above for tau gives (n / m - 1) / n = (1.1 - 1) / 100000 = 1e-6 s,
    // reported in microseconds as 1.
    EXPECT_NEAR(nonParalyzable.value(QStringLiteral("deadTimeUs")).toDouble(), 1.0, 1e-9);
    // Only the exact lower-case word selects this model. Its relation m = n exp(-n tau) would give
    // about 0.95 us for the same pair, so the 1 us expected above belongs to the nonparalyzable
    // fit alone.
    EXPECT_EQ(fitDeadTime(QStringLiteral("paralyzable"), samples).value(QStringLiteral("model")).toString(),
              QStringLiteral("paralyzable"));
}

}  // namespace
}  // namespace tyx::desktop
