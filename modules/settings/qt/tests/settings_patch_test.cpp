/*
 * Checks how QVariantMap patches change settings records. The first tests cover the single-value
 * readers, which return the old value when the input does not fit, and the tuning patch built from
 * such keys. The round-trip test then shows an edited snapshot as maps, applies each map to
 * default settings and compares the normalized result with the source. The remaining tests pin
 * down which category names and words are accepted, how flat and nested acquisition values affect
 * each other, and how calibration lists and the active profile are handled.
 */
#include <gtest/gtest.h>

#include <QVariantList>
#include <limits>

#include "tyx/settings/calibration_fits.h"
#include "tyx/settings/settings_normalizer.h"
#include "tyx/settings_qt/settings_variant_map.h"

namespace {

using namespace tyx::settings;
using namespace tyx::desktop;

QString qs(const char* text) { return QString::fromUtf8(text); }
// Builds a patch with a single key, so a test can show that the other fields keep their values.
QVariantMap one(const char* key, const QVariant& value) { return QVariantMap{{qs(key), value}}; }

TEST(PatchReaders, RangeCheckedConversions) {
    // The fallback 77 differs from the converted results expected below, so a kept value cannot be
    // mistaken for a converted one.
    const std::uint32_t keep = 77;
    struct UIntCase {
        QVariant value;
        std::uint32_t expected;
    };
    const UIntCase uintCases[] = {
        {qs("400"), 400},
        {qs("abc"), keep},
        {qs("-5"), keep},
        {QVariant(-5), keep},          // Qt's toUInt would give 4294967291
        {QVariant(-0.4), keep},        // negative, although it rounds to 0
        {QVariant(12.6), 13},          // Qt's rounding conversion
        {qs("4294967295"), 4294967295U},
        {qs("4294967296"), keep},      // Qt's toUInt gives 0 with success here
        {QVariant(qlonglong(5000000000LL)), keep},
        {QVariant(std::numeric_limits<double>::quiet_NaN()), keep},
        {QVariant(QVariantMap{}), keep},
        {QVariant(true), 1},
    };
    // The failing input is printed as text, because the cases share one assertion line.
    for (const auto& c : uintCases) {
        EXPECT_EQ(readPatchUInt(one("k", c.value), qs("k"), keep), c.expected) << c.value.toString().toStdString();
    }
    // A missing key is treated like an unreadable value: the fallback comes back.
    EXPECT_EQ(readPatchUInt(one("other", 5), qs("k"), keep), keep);

    EXPECT_EQ(readPatchInt(one("k", qs("-5")), qs("k"), 0), -5);
    // 3e9 is above the int maximum of 2147483647, so the fallback 9 is expected, not a clamped or
    // wrapped number.
    EXPECT_EQ(readPatchInt(one("k", QVariant(3e9)), qs("k"), 9), 9);
    EXPECT_EQ(readPatchInt(one("k", qs("2147483648")), qs("k"), 9), 9);
    // A half is expected to round away from zero: -12.5 gives -13, not -12.
    EXPECT_EQ(readPatchInt(one("k", QVariant(-12.5)), qs("k"), 9), -13);

    EXPECT_EQ(readPatchULongLong(one("k", qs("1540655696982")), qs("k"), 1), 1540655696982ULL);
    // A wrapped -5 would read 18446744073709551611; the old value 1 must stay instead.
    EXPECT_EQ(readPatchULongLong(one("k", QVariant(-5)), qs("k"), 1), 1U);
    // The largest 64-bit value has to arrive digit for digit, which a detour through double could
    // not do.
    EXPECT_EQ(readPatchULongLong(one("k", qs("18446744073709551615")), qs("k"), 1), 18446744073709551615ULL);

    EXPECT_EQ(readPatchDouble(one("k", qs("1.5")), qs("k"), 2.0), 1.5);
    // A decimal comma is not accepted, nor is it read as 1 with the rest dropped.
    EXPECT_EQ(readPatchDouble(one("k", qs("1,5")), qs("k"), 2.0), 2.0);
    // Texts for NaN and infinity must not enter a record, although they name floating-point
    // values.
    EXPECT_EQ(readPatchDouble(one("k", qs("nan")), qs("k"), 2.0), 2.0);
    EXPECT_EQ(readPatchDouble(one("k", qs("inf")), qs("k"), 2.0), 2.0);

    // Empty text counts as no value, so a string cannot be cleared through this reader.
    EXPECT_EQ(readPatchString(one("k", qs("")), qs("k"), "old"), "old");
    EXPECT_EQ(readPatchString(one("k", 5), qs("k"), "old"), "5");
    EXPECT_EQ(readPatchString(one("k", QString::fromUtf8("能谱")), qs("k"), "old"), "能谱");
}

TEST(DetectorTuningPatch, ReadsOnlyTheTuningKeys) {
    // Normalizing first gives a settled base, against which kept fields and the whole record are
    // compared.
    const DetectorTuning base = normalize_detector_tuning(default_detector_tuning());
    auto t = applyDetectorTuningPatch(one("threshold", qs("400")), base);
    EXPECT_EQ(t.threshold, 400U);
    // The same text "-5" is refused for the unsigned threshold but accepted for the signed
    // biasVoltage on the next line.
    EXPECT_EQ(applyDetectorTuningPatch(one("threshold", qs("-5")), base).threshold, base.threshold);
    EXPECT_EQ(applyDetectorTuningPatch(one("biasVoltage", qs("-5")), base).biasVoltage, -5);
    EXPECT_EQ(applyDetectorTuningPatch(one("applyPolicy", qs("")), base).applyPolicy, base.applyPolicy);
    t = applyDetectorTuningPatch(one("threshold", qs("4294967295")), base);
    EXPECT_EQ(t.threshold, 4294967295U);
    // The record holds the full unsigned value; only the view turns 4294967295 into the signed int
    // -1.
    EXPECT_EQ(detectorTuningToVariantMap(t).value(qs("threshold")).toInt(), -1);
    // The later keys take digit texts like the trapezium parameters; what does not fit keeps the value.
    const QVariantMap later{{qs("redFactorDac1"), qs("3")},
                            {qs("imageWindowEndX"), qs("65535")},
                            {qs("imageWindowStep"), qs("-5")},
                            {qs("appSessionId"), qs("18446744073709551615")}};
    t = applyDetectorTuningPatch(later, base);
    EXPECT_EQ(t.redFactorDac1, 3U);
    EXPECT_EQ(t.imageWindowEndX, 65535U);
    // One unfit key does not reject the patch: imageWindowStep keeps its value while the other
    // three keys in the same map are applied.
    EXPECT_EQ(t.imageWindowStep, base.imageWindowStep);
    EXPECT_EQ(t.appSessionId, 18446744073709551615ULL);
    EXPECT_EQ(applyDetectorTuningPatch(one("appSessionId", qs("-5")), base).appSessionId, base.appSessionId);
    const QVariantMap profileKeys{{qs("host"), qs("10.0.0.1")}, {qs("port"), 9}, {qs("profileId"), qs("x")},
                                  {qs("pgBrightnessAdc1"), 3}, {qs("setMAX4649"), 3}};
    // Comparing the whole record shows that profile keys and the two extra names change no tuning
    // field at all.
    EXPECT_EQ(applyDetectorTuningPatch(profileKeys, base), base);
}

// A snapshot whose every category differs from the defaults.
SettingsSnapshot edited_snapshot() {
    // Values are chosen to differ from the defaults, because a field lost in a round trip would
    // otherwise still compare equal.
    SettingsSnapshot s;
    DeviceProfile p;
    p.profileId = "lab";
    p.tuning = default_detector_tuning();
    p.tuning.threshold = 400;
    p.tuning.biasVoltage = -5;
    p.tuning.trapeziumParameter3 = 42;
    p.tuning.pgFieldGainY = -100;
    p.tuning.applyPolicy = "immediate";
    p.tuning.fs = 80;
    p.tuning.redFactorDac1 = 2;
    p.tuning.redFactorDac2 = 3;
    p.tuning.imageWindowStartX = 100;
    p.tuning.imageWindowStartY = 200;
    // 60000 and 50000 exceed 32767, so a round trip through a signed 16-bit type would show up as
    // a difference.
    p.tuning.imageWindowEndX = 60000;
    p.tuning.imageWindowEndY = 50000;
    p.tuning.imageWindowStep = 8;
    p.tuning.appSessionId = 9007199254740993ULL;  // 2^53 + 1: a double would round it
    s.deviceProfiles = {p};
    s.activeDeviceProfileId = "lab";
    auto& a = s.acquisition;
    // The flat fields and their copies in the point, line and map records get one value each.
    // Patching copies values between the two levels, so differing values could not both survive
    // the round trip.
    a.scanMode = a.point.scanMode = "live-time";
    a.maxLiveTimeS = a.point.maxLiveTimeS = 30;
    a.maxPulseCount = a.point.maxPulseCount = 5000;
    a.pointUpdateCycleMs = a.point.updateCycleMs = 250;
    a.energyMinKev = a.point.energyMinKev = a.line.energyMinKev = a.map.energyMinKev = 0.25;
    a.energyMaxKev = a.point.energyMaxKev = a.line.energyMaxKev = a.map.energyMaxKev = 15.0;
    a.processTime = a.point.processTime = a.line.processTime = a.map.processTime = 3;
    a.pulsePileupCorrection = a.point.pulsePileupCorrection = a.line.pulsePileupCorrection =
        a.map.pulsePileupCorrection = true;
    a.pointDwellTimeUs = a.point.dwellTimeUs = 700;
    a.maxScanTimeS = a.line.fixedTimeS = a.map.fixedTimeS = 90;
    a.linePixelDwellTimeUs = a.line.pixelDwellTimeUs = 1500;
    a.mapPixelDwellTimeUs = a.map.pixelDwellTimeUs = 20000;
    a.mapFrameCount = a.map.frameCount = 4;
    a.heatmapDataMethod = a.map.heatmapDataMethod = "raw";
    a.scanTimeoutMs = 5000;
    // Filled by position, like the report below: reordering the members of either struct changes
    // what these values mean.
    a.image = {512, 4, 3, 50};
    a.line.scanMode = "until-stop";
    a.line.orientation = "vertical";
    a.line.lineCount = 3;
    a.line.lineSpacingUm = 2.5;
    a.line.samplingSpeed = "fast";
    a.map.samplingSpeed = "turbo";
    s.display.spectrumAxisMode = SpectrumAxisMode::Energy;
    s.display.spectrumValueMode = SpectrumValueMode::CountRate;
    s.display.smoothSpectrum = false;
    s.display.imageShowGridLayer = true;
    s.display.refreshIntervalMs = 300;
    s.display.imageViewportMode = "actual";
    s.report = {"custom-template", true, "out"};
    s.storage.exportDirectory = "/data/exports";
    s.analysis.includedElements = "Fe,Cr";
    s.analysis.lineFamily = "L";
    s.analysis.autoIdConfidence = 0.7;
    s.analysis.normalizeResults = false;
    s.analysis.trumapThreshold = "strict";
    // The calibrations come from the fit functions, so that samples and fitted values belong
    // together instead of being typed in separately.
    s.calibration = fit_energy_calibration({{100.0, 1.0}, {600.0, 6.0}, {1100.0, 11.5}}, 2);
    s.resolutionCalibration = fit_resolution_calibration({{2.0, 90.0}, {8.0, 150.0}});
    s.deadTimeCalibration = fit_dead_time_calibration({{50000.0, 45000.0}}, "paralyzable");
    // The round trip ends in normalize_settings too, so source and result are compared in the same
    // normalized form.
    return normalize_settings(s);
}

// Goes from record to map to patch to record for one category at a time, starting from defaults,
// so a match must come from the category under test.
TEST(SettingsPatch, MapPatchNormaliseRoundTripPerCategory) {
    const SettingsSnapshot source = edited_snapshot();
    const SettingsSnapshot base = normalize_settings({});
    auto roundTrip = [&](const char* category) {
        SettingsSnapshot target = base;
        // An instrument patch needs an active id that names an existing profile. Index 0 relies on
        // normalize_settings({}) having created at least one profile.
        target.deviceProfiles[0].profileId = "lab";
        target.activeDeviceProfileId = "lab";
        return normalize_settings(applySettingsPatch(target, qs(category), settingsCategoryMap(source, qs(category))));
    };
    auto acquisition = roundTrip("acquisition").acquisition;
    // Copied over by hand so that the whole-record comparison below can still cover the other
    // acquisition fields.
    acquisition.applyPolicy = source.acquisition.applyPolicy;  // not patchable
    EXPECT_EQ(acquisition, source.acquisition);
    EXPECT_EQ(roundTrip("display").display, source.display);
    EXPECT_EQ(roundTrip("templates").report, source.report);
    EXPECT_EQ(roundTrip("storage").storage, source.storage);
    // "processing" and "library" are two names for the same analysis record, and both must accept
    // a patch.
    EXPECT_EQ(roundTrip("processing").analysis, source.analysis);
    EXPECT_EQ(roundTrip("library").analysis, source.analysis);
    EXPECT_EQ(roundTrip("instrument").deviceProfiles[0].tuning, source.deviceProfiles[0].tuning);
    EXPECT_EQ(roundTrip("calibration").calibration, source.calibration);
    const auto resolved = roundTrip("resolutionCalibration");
    EXPECT_EQ(resolved.resolutionCalibration, source.resolutionCalibration);
    // A resolution patch reaches beyond its own category: the reference width must also arrive in
    // analysis.detectorFwhmEv.
    EXPECT_EQ(resolved.analysis.detectorFwhmEv, source.resolutionCalibration.refFwhmEv);
    EXPECT_EQ(roundTrip("deadTimeCalibration").deadTimeCalibration, source.deadTimeCalibration);

    // The first three names have maps with real content, so the refusal comes from the name.
    // "Display" and "reportFormat" match no category, so their maps are empty as well.
    for (const char* refused : {"report", "analysis", "device", "Display", "reportFormat"}) {
        EXPECT_EQ(applySettingsPatch(base, qs(refused), settingsCategoryMap(source, qs(refused))), base) << refused;
    }
}

TEST(SettingsPatch, DisplayStorageAndReportWords) {
    const SettingsSnapshot base = normalize_settings({});
    EXPECT_EQ(applySettingsPatch(base, qs("report"), one("templateName", qs("x"))), base);
    EXPECT_EQ(applySettingsPatch(base, qs("templates"), one("templateName", qs("x"))).report.templateName, "x");
    // Words are case-sensitive: "Energy" is not recognized and the mode stays Channel, while
    // "energy" below is accepted.
    EXPECT_EQ(applySettingsPatch(base, qs("display"), one("spectrumAxisMode", qs("Energy"))).display.spectrumAxisMode,
              SpectrumAxisMode::Channel);
    EXPECT_EQ(applySettingsPatch(base, qs("display"), one("spectrumAxisMode", qs("energy"))).display.spectrumAxisMode,
              SpectrumAxisMode::Energy);
    // The text "false" must be read as the boolean it spells; treating non-empty text as true
    // would fail here.
    EXPECT_FALSE(applySettingsPatch(base, qs("display"), one("smoothSpectrum", qs("false"))).display.smoothSpectrum);
    SettingsSnapshot withDir = base;
    // A non-empty directory is set first, since an ignored empty text shows only when there is
    // something to keep.
    withDir.storage.exportDirectory = "/keep";
    EXPECT_EQ(applySettingsPatch(withDir, qs("storage"), one("exportDirectory", qs(""))).storage.exportDirectory,
              "/keep");
    EXPECT_EQ(applySettingsPatch(base, qs("display"), one("applyPolicy", qs("x"))), base);
}

TEST(SettingsPatch, AcquisitionFlatKeysAndRecords) {
    const SettingsSnapshot base = normalize_settings({});
    // Each call patches the same untouched base, so results do not build up from one step to the
    // next.
    auto patch = [&](const QVariantMap& values) { return applySettingsPatch(base, qs("acquisition"), values).acquisition; };

    // "frame-count" ends up as a map scan mode further down but is not accepted for a point, so
    // both the flat and the nested mode keep their old value.
    auto a = patch(one("scanMode", qs("frame-count")));
    EXPECT_EQ(a.scanMode, base.acquisition.scanMode);
    EXPECT_EQ(a.point.scanMode, base.acquisition.scanMode);

    a = patch(one("point", QVariantMap{{qs("scanMode"), qs("live-time")}, {qs("maxLiveTimeS"), 30}}));
    EXPECT_EQ(a.point.scanMode, "live-time");
    // Values given in the nested point record are copied back to the flat fields, which keeps the
    // two levels equal.
    EXPECT_EQ(a.scanMode, "live-time");
    EXPECT_EQ(a.maxLiveTimeS, 30U);

    // When a flat key is in the patch as well, the flat side wins: the nested 30 is overwritten by
    // the flat maxLiveTimeS, although the patch names only scanMode as a flat key.
    a = patch(QVariantMap{{qs("scanMode"), qs("auto")}, {qs("point"), QVariantMap{{qs("maxLiveTimeS"), 30}}}});
    EXPECT_EQ(a.point.maxLiveTimeS, base.acquisition.maxLiveTimeS);

    // One flat time feeds two records, line and map.
    a = patch(one("maxScanTimeS", 200));
    EXPECT_EQ(a.line.fixedTimeS, 200U);
    EXPECT_EQ(a.map.fixedTimeS, 200U);
    EXPECT_EQ(a.maxScanTimeS, 200U);

    // These values are set directly, without normalizing, to see what a patch does to a record
    // that holds older or misplaced words.
    SettingsSnapshot odd = base;
    odd.acquisition.line.scanMode = "fixed-time";
    odd.acquisition.map.scanMode = "scan-time";
    odd.acquisition.line.fixedTimeS = 7;
    a = applySettingsPatch(odd, qs("acquisition"), one("scanTimeoutMs", 5000)).acquisition;
    EXPECT_EQ(a.scanTimeoutMs, 5000U);
    EXPECT_EQ(a.line.fixedTimeS, 7U) << "scanTimeoutMs alone copies no flat field";
    // The modes change even though the patch names neither: for a line "fixed-time" becomes
    // "scan-time", while for a map "scan-time" becomes "frame-count".
    EXPECT_EQ(a.line.scanMode, "scan-time");
    EXPECT_EQ(a.map.scanMode, "frame-count");

    a = patch(one("line", QVariantMap{{qs("scanMode"), qs("fixed")}}));
    EXPECT_EQ(a.line.scanMode, "scan-time");
    // A partial nested map is enough; its two values appear in the map record and in the flat
    // fields.
    a = patch(one("map", QVariantMap{{qs("frameCount"), 4}, {qs("heatmapDataMethod"), qs("raw")}}));
    EXPECT_EQ(a.map.frameCount, 4U);
    EXPECT_EQ(a.mapFrameCount, 4U);
    EXPECT_EQ(a.heatmapDataMethod, "raw");

    // A negative value from QML never reaches the record as a wrapped number.
    a = patch(one("point", QVariantMap{{qs("maxLiveTimeS"), -5}}));
    EXPECT_EQ(a.point.maxLiveTimeS, base.acquisition.point.maxLiveTimeS);
}

TEST(SettingsPatch, CalibrationListsInstrumentAndResolution) {
    const SettingsSnapshot base = normalize_settings({});
    // A list that is present but empty clears the samples, unlike an empty text, which keeps the
    // old string.
    auto c = applySettingsPatch(base, qs("calibration"), one("samples", QVariantList{})).calibration;
    EXPECT_TRUE(c.samples.empty());
    c = applySettingsPatch(base, qs("calibration"),
                           one("coefficients", QVariantList{QVariantMap{{qs("power"), 2}, {qs("cToE"), 1.5}}}))
            .calibration;
    ASSERT_EQ(c.coefficients.size(), 1U);
    // "power" does not place the row: a lone row with power 2 lands at index 0, and its missing
    // second number becomes 0.
    EXPECT_EQ(c.coefficients[0], (CalibrationCoefficient{1.5, 0.0}));
    // A row that is not a map is kept as a row of zeros, not dropped, so the list keeps its
    // length.
    c = applySettingsPatch(base, qs("calibration"), one("samples", QVariantList{qs("junk")})).calibration;
    ASSERT_EQ(c.samples.size(), 1U);
    EXPECT_EQ(c.samples[0], (CalibrationSample{0.0, 0.0}));

    SettingsSnapshot r = base;
    r.resolutionCalibration.refFwhmEv = 140.0;
    // Even an empty patch copies the stored reference width of 140 to the analysis settings.
    EXPECT_EQ(applySettingsPatch(r, qs("resolutionCalibration"), {}).analysis.detectorFwhmEv, 140.0);
    // A reference width of 0 is not copied; the detector width keeps its earlier value.
    EXPECT_EQ(applySettingsPatch(r, qs("resolutionCalibration"), one("refFwhmEv", 0)).analysis.detectorFwhmEv,
              r.analysis.detectorFwhmEv);

    // Tuning keys are accepted at the top level of the patch and, as below, inside a nested
    // "tuning" map, the shape in which the profile view shows them.
    auto tuned = applySettingsPatch(base, qs("instrument"), one("threshold", 400));
    EXPECT_EQ(tuned.deviceProfiles[0].tuning.threshold, 400U);
    tuned = applySettingsPatch(base, qs("instrument"), one("tuning", QVariantMap{{qs("threshold"), 400}}));
    EXPECT_EQ(tuned.deviceProfiles[0].tuning.threshold, 400U);
    SettingsSnapshot noActive = base;
    // The map view falls back to the first profile for an unknown id, but a patch must not: it
    // would change a profile the user did not select.
    noActive.activeDeviceProfileId = "nobody";
    EXPECT_EQ(applySettingsPatch(noActive, qs("instrument"), one("threshold", 400)), noActive);
}

}  // namespace
