/*
 * Turns settings records into nested QVariantMaps for a Qt user interface. Plain records go
 * through field tables: shown_fields starts an empty map and insert_shown_fields fills it, calling
 * itself for a nested record that has its own table. Calibration sample and coefficient vectors
 * are added by hand as lists of maps, next to the fields from the table. settingsToVariantMap
 * joins the parts into one tree, in which some branches appear under several keys, and
 * settingsCategoryMap picks one branch from a freshly built tree. The records are read through
 * const references, so building a map does not change them.
 */
#include "tyx/settings_qt/settings_variant_map.h"

#include <QVariantList>
#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tyx/settings/settings_fields.h"

namespace tyx::desktop {

namespace {

using namespace tyx::settings;

// Record text is decoded as UTF-8, so a non-ASCII profile name survives; latin1() below serves
// table keys and enum words instead.
QString qs(const std::string& text) { return QString::fromStdString(text); }
QString latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

// The map value of a plain field. The maps show every 32-bit field as a signed int: values
// above 2147483647 appear negative.
template <typename T>
QVariant shown_value(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return qs(value);
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
        return QVariant(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        // Where std::uint64_t is unsigned long, QVariant has no matching constructor, hence the
        // cast to qulonglong.
        return QVariant(static_cast<qulonglong>(value));
    } else if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
                         std::is_same_v<T, std::int32_t>) {
        // A 16-bit 65535 stays 65535, but a 32-bit 4294967295 becomes -1.
        return QVariant(static_cast<int>(value));
    } else if constexpr (std::is_enum_v<T>) {
        return latin1(field_word(value));
    } else {
        return QVariant();  // not shown by any table
    }
}

// Fills the caller's map instead of returning one, so that a nested record can add its keys at the
// same level. If two fields share a key, the later one in the table replaces the earlier.
template <typename Record, std::size_t N>
void insert_shown_fields(QVariantMap& map, const Record& record, const std::array<Field<Record>, N>& table) {
    for (const Field<Record>& field : table) {
        if (!field.has(kShow)) {
            continue;
        }
        // std::visit compiles the lambda for each member type the variant can hold, shown or not.
        // That is why shown_value needs a final branch for types it cannot display.
        std::visit(
            [&]<typename T>(T Record::*member) {
                if constexpr (TabledRecord<T>) {
                    // The null pointer carries no record; its type alone selects the table for T.
                    const auto& nested = field_table(static_cast<const T*>(nullptr));
                    // An empty key means the nested record gets no map of its own: its fields are
                    // merged into the current level.
                    if (field.uiKey.empty()) {
                        insert_shown_fields(map, record.*member, nested);
                    } else {
                        QVariantMap inner;
                        insert_shown_fields(inner, record.*member, nested);
                        map.insert(latin1(field.uiKey), inner);
                    }
                } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                    // A QML number is a double, which would turn 9007199254740993 into
                    // 9007199254740992; fields flagged kShownAsText therefore travel as decimal
                    // text.
                    map.insert(latin1(field.uiKey), field.has(kShownAsText)
                                                        ? QVariant(QString::number(record.*member))
                                                        : shown_value(record.*member));
                } else {
                    map.insert(latin1(field.uiKey), shown_value(record.*member));
                }
            },
            field.member);
    }
}

template <typename Record, std::size_t N>
QVariantMap shown_fields(const Record& record, const std::array<Field<Record>, N>& table) {
    QVariantMap map;
    insert_shown_fields(map, record, table);
    return map;
}

// One map of two numbers per row; `power` adds the row's position (a coefficient's power).
template <typename Sample>
QVariantList samplesToVariantList(const std::vector<Sample>& samples, const SampleColumns<Sample>& columns,
                                  bool power = false) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(samples.size()));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        QVariantMap item;
        if (power) {
            // The index is the power: the third coefficient, at i = 2, gets "power" 2.
            item.insert(QStringLiteral("power"), static_cast<int>(i));
        }
        item.insert(latin1(columns.first), samples[i].*columns.firstMember);
        item.insert(latin1(columns.second), samples[i].*columns.secondMember);
        list.append(item);
    }
    // An empty vector gives an empty list, so the key the caller inserts is still present in its
    // map.
    return list;
}

QVariantMap energyCalibrationToVariantMap(const EnergyCalibration& c) {
    QVariantMap map = shown_fields(c, kEnergyCalibrationFields);
    map.insert(QStringLiteral("coefficients"), samplesToVariantList(c.coefficients, kCalibrationCoefficientColumns, true));
    map.insert(QStringLiteral("samples"), samplesToVariantList(c.samples, kCalibrationSampleColumns));
    return map;
}

QVariantMap resolutionCalibrationToVariantMap(const ResolutionCalibration& c) {
    QVariantMap map = shown_fields(c, kResolutionCalibrationFields);
    map.insert(QStringLiteral("samples"), samplesToVariantList(c.samples, kResolutionSampleColumns));
    return map;
}

QVariantMap deadTimeCalibrationToVariantMap(const DeadTimeCalibration& c) {
    QVariantMap map = shown_fields(c, kDeadTimeCalibrationFields);
    map.insert(QStringLiteral("samples"), samplesToVariantList(c.samples, kDeadTimeSampleColumns));
    return map;
}

}  // namespace

QVariantMap detectorTuningToVariantMap(const DetectorTuning& t) { return shown_fields(t, kDetectorTuningFields); }

QVariantMap settingsProfileToVariantMap(const DeviceProfile& profile) { return shown_fields(profile, kDeviceProfileFields); }

QVariantMap settingsToVariantMap(const SettingsSnapshot& snapshot) {
    QVariantMap result;
    QVariantMap device;
    device.insert(QStringLiteral("activeProfileId"), qs(snapshot.activeDeviceProfileId));
    // The first profile stands in when the active id names none; "activeProfileId" still shows
    // the stored id.
    QVariantMap activeProfile;
    // With no profile to resolve, activeProfile stays an empty map and is still inserted, so both
    // keys below exist in either case.
    if (const auto profile = resolve_active_device_profile(snapshot)) {
        activeProfile = settingsProfileToVariantMap(*profile);
    }
    device.insert(QStringLiteral("activeProfile"), activeProfile);
    result.insert(QStringLiteral("device"), device);
    // The same map as device.activeProfile, offered under a category name so that
    // settingsCategoryMap can find it at the top level.
    result.insert(QStringLiteral("instrument"), activeProfile);
    result.insert(QStringLiteral("acquisition"), shown_fields(snapshot.acquisition, kAcquisitionFields));
    result.insert(QStringLiteral("display"), shown_fields(snapshot.display, kDisplayFields));
    const QVariantMap report = shown_fields(snapshot.report, kReportFields);
    // Both names show the same record, but the patch tests expect changes to be accepted under
    // "templates" and refused under "report".
    result.insert(QStringLiteral("templates"), report);
    result.insert(QStringLiteral("report"), report);
    result.insert(QStringLiteral("storage"), shown_fields(snapshot.storage, kStorageFields));
    const QVariantMap library = shown_fields(snapshot.analysis, kAnalysisFields);
    // Three names for one analysis record; a new analysis field in the table appears under each of
    // them.
    result.insert(QStringLiteral("processing"), library);
    result.insert(QStringLiteral("library"), library);
    result.insert(QStringLiteral("analysis"), library);
    result.insert(QStringLiteral("calibration"), energyCalibrationToVariantMap(snapshot.calibration));
    result.insert(QStringLiteral("resolutionCalibration"),
                  resolutionCalibrationToVariantMap(snapshot.resolutionCalibration));
    result.insert(QStringLiteral("deadTimeCalibration"), deadTimeCalibrationToVariantMap(snapshot.deadTimeCalibration));
    return result;
}

// The lookup is case-sensitive and covers top-level keys only. An unknown name gives an invalid
// QVariant, whose toMap() is an empty map, so the caller cannot tell it from a category with
// nothing to show.
QVariantMap settingsCategoryMap(const SettingsSnapshot& snapshot, const QString& category) {
    return settingsToVariantMap(snapshot).value(category).toMap();
}

}  // namespace tyx::desktop
