/*
 * Checks the maps that settings records are turned into. The tests build records by hand or from
 * normalized defaults, convert them and read the result by key. They cover the choice of the
 * active profile, the value types and key counts of a profile view, and the categories of the
 * whole tree with their nested lists. Key counts are compared with the field tables themselves, so
 * they follow a table when it grows.
 */
#include <gtest/gtest.h>

#include <QVariantList>

#include "tyx/settings/settings_fields.h"
#include "tyx/settings/settings_normalizer.h"
#include "tyx/settings_qt/settings_variant_map.h"

namespace {

using namespace tyx::settings;
using namespace tyx::desktop;

QString qs(const char* text) { return QString::fromUtf8(text); }

TEST(SettingsVariantMap, ActiveProfileSelection) {
    SettingsSnapshot s;
    // An id that names no profile is tried first with an empty profile list and then with two
    // profiles, which separates "nothing to show" from the fallback to the first one.
    s.activeDeviceProfileId = "ghost";
    auto tree = settingsToVariantMap(s);
    auto device = tree.value(qs("device")).toMap();
    EXPECT_EQ(device.value(qs("activeProfileId")).toString(), qs("ghost"));
    EXPECT_TRUE(device.value(qs("activeProfile")).toMap().isEmpty());
    EXPECT_TRUE(tree.value(qs("instrument")).toMap().isEmpty());

    DeviceProfile a;
    a.profileId = "A";
    DeviceProfile b;
    b.profileId = "B";
    s.deviceProfiles = {a, b};
    tree = settingsToVariantMap(s);
    device = tree.value(qs("device")).toMap();
    EXPECT_EQ(device.value(qs("activeProfileId")).toString(), qs("ghost"));
    EXPECT_EQ(device.value(qs("activeProfile")).toMap().value(qs("profileId")).toString(), qs("A"));
    EXPECT_EQ(tree.value(qs("instrument")).toMap().value(qs("profileId")).toString(), qs("A"));
    // B is second in the list, so finding it proves a match by id and not the fallback to the
    // first profile.
    s.activeDeviceProfileId = "B";
    EXPECT_EQ(settingsCategoryMap(s, qs("instrument")).value(qs("profileId")).toString(), qs("B"));
}

TEST(SettingsVariantMap, ProfileView) {
    DeviceProfile p;
    p.profileId = "lab";
    p.name = "实验室";
    // transport and transportConfig.kind are given different words on purpose, so the check on
    // transportKind shows which of them the view reads.
    p.transport = "in-memory";
    p.transportConfig.kind = "tcp";
    p.transportConfig.port = 65535;
    p.tuning.threshold = 4294967295U;
    p.tuning.trapeziumParameter2 = 1540655696982ULL;
    p.tuning.trapeziumParameter3 = 9007199254740993ULL;  // 2^53 + 1
    p.tuning.appSessionId = 18446744073709551615ULL;
    p.tuning.imageWindowEndX = 65535;
    const auto view = settingsProfileToVariantMap(p);
    // Equal counts catch a shown field that is missing, and also two fields with the same key,
    // since the second would replace the first in the map.
    EXPECT_EQ(static_cast<std::size_t>(view.size()), shown_key_count(kDeviceProfileFields));
    EXPECT_EQ(view.value(qs("displayName")).toString(), QString::fromUtf8("实验室"));
    EXPECT_EQ(view.value(qs("transportKind")).toString(), qs("in-memory"));
    EXPECT_EQ(view.value(qs("port")).toInt(), 65535);
    EXPECT_EQ(view.value(qs("protocol")).toString(), qs("protocol32"));
    const auto tuning = view.value(qs("tuning")).toMap();
    EXPECT_EQ(static_cast<std::size_t>(tuning.size()), shown_key_count(kDetectorTuningFields));
    // The stored type is checked besides the value, because toInt() would also convert text or
    // other number types.
    EXPECT_EQ(tuning.value(qs("threshold")).metaType().id(), QMetaType::Int);
    EXPECT_EQ(tuning.value(qs("threshold")).toInt(), -1);
    // Above 2^53 a QML number would round them: the 64-bit values travel as decimal text.
    EXPECT_EQ(tuning.value(qs("trapeziumParameter2")).metaType().id(), QMetaType::QString);
    EXPECT_EQ(tuning.value(qs("trapeziumParameter2")).toString(), qs("1540655696982"));
    EXPECT_EQ(tuning.value(qs("trapeziumParameter3")).toString(), qs("9007199254740993"));
    EXPECT_EQ(tuning.value(qs("appSessionId")).metaType().id(), QMetaType::QString);
    EXPECT_EQ(tuning.value(qs("appSessionId")).toString(), qs("18446744073709551615"));
    EXPECT_EQ(tuning.value(qs("imageWindowEndX")).toInt(), 65535);
    EXPECT_EQ(tuning.value(qs("redFactorDac1")).toInt(), 0) << "the map shows the record as it is";
    // Hardware names such as these must stay out of the view; the tuning patch ignores them too.
    EXPECT_FALSE(tuning.contains(qs("pgBrightnessAdc1")));
    EXPECT_FALSE(tuning.contains(qs("setMAX4649")));

    // Codes 0 and 3 lie on either side of the two named protocols and must show as "unknown".
    for (const auto& [code, word] : {std::pair{0, "unknown"}, std::pair{1, "protocol16"}, std::pair{2, "protocol32"},
                                     std::pair{3, "unknown"}}) {
        p.protocol = static_cast<tyx::models::ProtocolVariant>(code);
        EXPECT_EQ(settingsProfileToVariantMap(p).value(qs("protocol")).toString(), qs(word)) << code;
    }
}

TEST(SettingsVariantMap, CategoriesAndLists) {
    SettingsSnapshot s = normalize_settings({});
    // Numbers without a matching enumerator are forced in by casts; the view is expected to show
    // "channel" and "counts" for them, not an empty word.
    s.display.spectrumAxisMode = static_cast<SpectrumAxisMode>(2);
    s.display.spectrumValueMode = static_cast<SpectrumValueMode>(7);
    s.calibration.samples.clear();
    const auto tree = settingsToVariantMap(s);
    // QVariantMap returns its keys in ascending order, so this list has to stay alphabetical when
    // a category is added.
    const QStringList expectedKeys{qs("acquisition"), qs("analysis"),   qs("calibration"), qs("deadTimeCalibration"),
                                   qs("device"),      qs("display"),    qs("instrument"),  qs("library"),
                                   qs("processing"),  qs("report"),     qs("resolutionCalibration"),
                                   qs("storage"),     qs("templates")};
    EXPECT_EQ(tree.keys(), expectedKeys);

    const auto display = tree.value(qs("display")).toMap();
    EXPECT_EQ(display.value(qs("spectrumAxisMode")).toString(), qs("channel"));
    EXPECT_EQ(display.value(qs("spectrumValueMode")).toString(), qs("counts"));

    const auto calibration = tree.value(qs("calibration")).toMap();
    // Presence is checked separately, because reading a missing key would give an empty list as
    // well.
    ASSERT_TRUE(calibration.contains(qs("samples")));
    EXPECT_TRUE(calibration.value(qs("samples")).toList().isEmpty());
    const auto coefficients = calibration.value(qs("coefficients")).toList();
    // This must stop the test on failure, since the loop below indexes three entries.
    ASSERT_EQ(coefficients.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(coefficients[i].toMap().value(qs("power")).toInt(), i);
        EXPECT_EQ(coefficients[i].toMap().value(qs("cToE")).toDouble(),
                  s.calibration.coefficients[static_cast<std::size_t>(i)].cToE);
    }
    const auto acquisition = tree.value(qs("acquisition")).toMap();
    EXPECT_EQ(static_cast<std::size_t>(acquisition.size()), shown_key_count(kAcquisitionFields));
    // The nested map record has a field that is not shown, so the flag must also be respected
    // below the top level.
    EXPECT_FALSE(acquisition.value(qs("map")).toMap().contains(qs("pointSpectrumRetentionPolicy")));

    EXPECT_EQ(settingsCategoryMap(s, qs("report")), settingsCategoryMap(s, qs("templates")));
    EXPECT_EQ(settingsCategoryMap(s, qs("analysis")), settingsCategoryMap(s, qs("processing")));
    EXPECT_TRUE(settingsCategoryMap(s, qs("Display")).isEmpty());
    // activeProfileId does exist, but inside "device"; only top-level keys count as categories.
    EXPECT_TRUE(settingsCategoryMap(s, qs("activeProfileId")).isEmpty());
    EXPECT_TRUE(settingsCategoryMap(s, qs("reportFormat")).isEmpty());
}

}  // namespace
