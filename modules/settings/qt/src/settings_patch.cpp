#include <QVariantList>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>

#include "tyx/settings/settings_fields.h"
#include "tyx/settings_qt/settings_variant_map.h"

namespace tyx::desktop {

namespace {

using namespace tyx::settings;

// An integer from QML as a signed or an unsigned 64-bit value, whichever holds it. QVariant's own
// conversions wrap (-5 becomes 4294967291 for toUInt, "4294967296" becomes 0 with success), so
// the range of every integer field is checked here instead.
struct PatchInteger {
    std::optional<qint64> signedValue;
    std::optional<quint64> unsignedValue;
    bool negative = false;  // also for a negative double that rounds to 0
};

std::optional<PatchInteger> patchInteger(const QVariant& value) {
    PatchInteger result;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        result.signedValue = value.toLongLong();
        return result;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        result.unsignedValue = value.toULongLong();
        return result;
    case QMetaType::Bool:
        result.unsignedValue = value.toBool() ? 1U : 0U;
        return result;
    case QMetaType::Double:
    case QMetaType::Float: {
        // Qt rounds half away from zero (12.6 -> 13); std::round does the same.
        const double number = value.toDouble();
        const double rounded = std::round(number);
        if (!std::isfinite(rounded)) {
            return std::nullopt;
        }
        result.negative = number < 0.0;
        if (rounded < 0.0) {
            if (rounded < -9223372036854775808.0) {
                return std::nullopt;
            }
            result.signedValue = static_cast<qint64>(rounded);
        } else {
            if (rounded >= 18446744073709551616.0) {
                return std::nullopt;
            }
            result.unsignedValue = static_cast<quint64>(rounded);
        }
        return result;
    }
    default: {
        if (!value.canConvert<QString>()) {
            return std::nullopt;
        }
        const QString text = value.toString();
        bool ok = false;
        const qint64 asSigned = text.toLongLong(&ok);
        if (ok) {
            result.signedValue = asSigned;
            return result;
        }
        const quint64 asUnsigned = text.toULongLong(&ok);
        if (ok) {
            result.unsignedValue = asUnsigned;
            return result;
        }
        return std::nullopt;
    }
    }
}

std::optional<quint64> nonNegative(const PatchInteger& value) {
    if (value.negative) {
        return std::nullopt;
    }
    if (value.unsignedValue) {
        return value.unsignedValue;
    }
    if (value.signedValue && *value.signedValue >= 0) {
        return static_cast<quint64>(*value.signedValue);
    }
    return std::nullopt;
}

bool readPatchBool(const QVariantMap& values, const QString& key, bool current) {
    const auto it = values.constFind(key);
    return it == values.constEnd() ? current : it->toBool();
}

// The patched value of a plain field: `current` unless the key is present and its value fits.
template <typename T>
T patched_value(const QVariantMap& values, const QString& key, const T& current) {
    if constexpr (std::is_same_v<T, std::string>) {
        return readPatchString(values, key, current);
    } else if constexpr (std::is_same_v<T, bool>) {
        return readPatchBool(values, key, current);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return readPatchUInt(values, key, current);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return readPatchInt(values, key, current);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return readPatchULongLong(values, key, current);
    } else if constexpr (std::is_same_v<T, double>) {
        return readPatchDouble(values, key, current);
    } else if constexpr (std::is_enum_v<T>) {
        // Any other word keeps the value.
        const auto it = values.constFind(key);
        if (it == values.constEnd()) {
            return current;
        }
        return parse_field_word(it->toString().toStdString(), static_cast<const T*>(nullptr)).value_or(current);
    } else {
        return current;  // not edited by any table
    }
}

// Folds the edited fields of a table into the record; nested records edit from their own map.
template <typename Record, std::size_t N>
void apply_fields_patch(const QVariantMap& values, Record& record, const std::array<Field<Record>, N>& table) {
    for (const Field<Record>& field : table) {
        if (!field.has(kEdit)) {
            continue;
        }
        const QString key = QString::fromLatin1(field.uiKey.data(), static_cast<qsizetype>(field.uiKey.size()));
        std::visit(
            [&]<typename T>(T Record::*member) {
                if constexpr (TabledRecord<T>) {
                    if (values.contains(key)) {
                        apply_fields_patch(values.value(key).toMap(), record.*member,
                                           field_table(static_cast<const T*>(nullptr)));
                    }
                } else {
                    record.*member = patched_value(values, key, record.*member);
                }
            },
            field.member);
    }
}

template <typename Record, std::size_t N>
Record patched(const QVariantMap& values, Record record, const std::array<Field<Record>, N>& table) {
    apply_fields_patch(values, record, table);
    return record;
}

// A general acquisition field and a scan record's copy of it. A patch of general fields carries
// over to the copies; afterwards the general fields take back the values of the copies the scan
// record owns.
template <typename T, typename Scan>
struct Mirror {
    T AcquisitionSettings::*general;
    T Scan::*copy;
    bool owned;
};

using A = AcquisitionSettings;
using P = PointAcquisitionSettings;
using L = LineScanSettings;
using M = MapScanSettings;

constexpr auto kPointMirrors = std::tuple{
    Mirror{&A::scanMode, &P::scanMode, true},
    Mirror{&A::maxLiveTimeS, &P::maxLiveTimeS, true},
    Mirror{&A::maxPulseCount, &P::maxPulseCount, true},
    Mirror{&A::pointUpdateCycleMs, &P::updateCycleMs, true},
    Mirror{&A::energyMinKev, &P::energyMinKev, true},
    Mirror{&A::energyMaxKev, &P::energyMaxKev, true},
    Mirror{&A::processTime, &P::processTime, true},
    Mirror{&A::pulsePileupCorrection, &P::pulsePileupCorrection, true},
    Mirror{&A::pointDwellTimeUs, &P::dwellTimeUs, true},
};
constexpr auto kLineMirrors = std::tuple{
    Mirror{&A::maxScanTimeS, &L::fixedTimeS, false},
    Mirror{&A::linePixelDwellTimeUs, &L::pixelDwellTimeUs, true},
    Mirror{&A::pulsePileupCorrection, &L::pulsePileupCorrection, false},
    Mirror{&A::energyMinKev, &L::energyMinKev, false},
    Mirror{&A::energyMaxKev, &L::energyMaxKev, false},
    Mirror{&A::processTime, &L::processTime, false},
};
constexpr auto kMapMirrors = std::tuple{
    Mirror{&A::maxScanTimeS, &M::fixedTimeS, false},
    Mirror{&A::mapPixelDwellTimeUs, &M::pixelDwellTimeUs, true},
    Mirror{&A::mapFrameCount, &M::frameCount, true},
    Mirror{&A::energyMinKev, &M::energyMinKev, false},
    Mirror{&A::energyMaxKev, &M::energyMaxKev, false},
    Mirror{&A::processTime, &M::processTime, false},
    Mirror{&A::pulsePileupCorrection, &M::pulsePileupCorrection, false},
    Mirror{&A::heatmapDataMethod, &M::heatmapDataMethod, true},
};

template <typename Scan, typename Mirrors>
void copy_general_fields(const AcquisitionSettings& a, Scan& scan, const Mirrors& mirrors) {
    std::apply([&](const auto&... m) { ((scan.*(m.copy) = a.*(m.general)), ...); }, mirrors);
}

template <typename Scan, typename Mirrors>
void take_back_owned_fields(AcquisitionSettings& a, const Scan& scan, const Mirrors& mirrors) {
    std::apply(
        [&](const auto&... m) {
            ((m.owned ? void(a.*(m.general) = scan.*(m.copy)) : void()), ...);
        },
        mirrors);
}

// A record the patch brings replaces the scan record (the point record only when the general
// scan mode is not patched too); otherwise the record copies the patched general fields.
template <typename Scan, std::size_t N, typename Mirrors>
void patch_scan_record(const QVariantMap& v, const QString& key, bool take, bool generalPresent,
                       AcquisitionSettings& a, Scan& scan, const std::array<Field<Scan>, N>& table,
                       const Mirrors& mirrors) {
    if (take && v.contains(key)) {
        apply_fields_patch(v.value(key).toMap(), scan, table);
    } else if (generalPresent) {
        copy_general_fields(a, scan, mirrors);
    }
}

void applyAcquisitionPatch(const QVariantMap& v, AcquisitionSettings& a) {
    const std::string mode = readPatchString(v, QStringLiteral("scanMode"), a.scanMode);
    if (mode == "auto" || mode == "live-time" || mode == "scan-time" || mode == "pulse" || mode == "long-run") {
        a.scanMode = mode;
    }
    apply_fields_patch(v, a, kAcquisitionFields);

    // A general field the scan records copy, present in the patch, carries over to them unless
    // the patch brings the record itself.
    bool flatPresent = false;
    for (const auto& field : kAcquisitionFields) {
        flatPresent = flatPresent ||
                      (field.has(kMirrored) &&
                       v.contains(QString::fromLatin1(field.uiKey.data(), static_cast<qsizetype>(field.uiKey.size()))));
    }

    patch_scan_record(v, QStringLiteral("point"), !v.contains(QStringLiteral("scanMode")), flatPresent, a, a.point,
                      kPointAcquisitionFields, kPointMirrors);
    patch_scan_record(v, QStringLiteral("line"), true, flatPresent, a, a.line, kLineScanFields, kLineMirrors);
    patch_scan_record(v, QStringLiteral("map"), true, flatPresent, a, a.map, kMapScanFields, kMapMirrors);

    if (a.line.scanMode != "until-stop") {
        a.line.scanMode = "scan-time";
    }
    if (a.map.scanMode != "until-stop") {
        a.map.scanMode = "frame-count";
    }

    take_back_owned_fields(a, a.point, kPointMirrors);
    take_back_owned_fields(a, a.line, kLineMirrors);
    take_back_owned_fields(a, a.map, kMapMirrors);
}

// A present list replaces the stored one as a whole; items that are not maps or lack a number
// contribute zeros.
template <typename Sample>
void replaceSamples(const QVariantMap& v, const QString& key, const SampleColumns<Sample>& columns,
                    std::vector<Sample>& out) {
    if (!v.contains(key)) {
        return;
    }
    const QString firstKey = QString::fromLatin1(columns.first.data(), static_cast<qsizetype>(columns.first.size()));
    const QString secondKey = QString::fromLatin1(columns.second.data(), static_cast<qsizetype>(columns.second.size()));
    std::vector<Sample> samples;
    for (const QVariant& item : v.value(key).toList()) {
        const QVariantMap map = item.toMap();
        Sample sample;
        sample.*columns.firstMember = readPatchDouble(map, firstKey, 0.0);
        sample.*columns.secondMember = readPatchDouble(map, secondKey, 0.0);
        samples.push_back(sample);
    }
    out = std::move(samples);
}

void applyInstrumentPatch(const QVariantMap& v, SettingsSnapshot& s) {
    const QVariantMap tuningValues =
        v.contains(QStringLiteral("tuning")) ? v.value(QStringLiteral("tuning")).toMap() : v;
    for (auto& profile : s.deviceProfiles) {
        if (profile.profileId == s.activeDeviceProfileId) {
            profile.tuning = applyDetectorTuningPatch(tuningValues, profile.tuning);
            return;
        }
    }
}

}  // namespace

std::uint32_t readPatchUInt(const QVariantMap& values, const QString& key, std::uint32_t current) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    const auto integer = patchInteger(*it);
    const auto value = integer ? nonNegative(*integer) : std::nullopt;
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
        return current;
    }
    return static_cast<std::uint32_t>(*value);
}

std::int32_t readPatchInt(const QVariantMap& values, const QString& key, std::int32_t current) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    const auto integer = patchInteger(*it);
    if (!integer) {
        return current;
    }
    if (integer->signedValue) {
        const qint64 value = *integer->signedValue;
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
            return current;
        }
        return static_cast<std::int32_t>(value);
    }
    if (*integer->unsignedValue > static_cast<quint64>(std::numeric_limits<std::int32_t>::max())) {
        return current;
    }
    return static_cast<std::int32_t>(*integer->unsignedValue);
}

std::uint64_t readPatchULongLong(const QVariantMap& values, const QString& key, std::uint64_t current) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    const auto integer = patchInteger(*it);
    const auto value = integer ? nonNegative(*integer) : std::nullopt;
    return value ? static_cast<std::uint64_t>(*value) : current;
}

double readPatchDouble(const QVariantMap& values, const QString& key, double current) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    bool ok = false;
    const double value = it->toDouble(&ok);
    return ok && std::isfinite(value) ? value : current;
}

std::string readPatchString(const QVariantMap& values, const QString& key, const std::string& current) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    const QString text = it->toString();
    return text.isEmpty() ? current : text.toStdString();
}

DetectorTuning applyDetectorTuningPatch(const QVariantMap& v, DetectorTuning t) {
    return patched(v, std::move(t), kDetectorTuningFields);
}

SettingsSnapshot applySettingsPatch(SettingsSnapshot s, const QString& category, const QVariantMap& v) {
    if (category == QStringLiteral("acquisition")) {
        applyAcquisitionPatch(v, s.acquisition);
    } else if (category == QStringLiteral("display")) {
        apply_fields_patch(v, s.display, kDisplayFields);
    } else if (category == QStringLiteral("templates")) {
        apply_fields_patch(v, s.report, kReportFields);
    } else if (category == QStringLiteral("storage")) {
        apply_fields_patch(v, s.storage, kStorageFields);
    } else if (category == QStringLiteral("processing") || category == QStringLiteral("library")) {
        apply_fields_patch(v, s.analysis, kAnalysisFields);
    } else if (category == QStringLiteral("instrument")) {
        applyInstrumentPatch(v, s);
    } else if (category == QStringLiteral("calibration")) {
        auto& c = s.calibration;
        apply_fields_patch(v, c, kEnergyCalibrationFields);
        replaceSamples(v, QStringLiteral("samples"), kCalibrationSampleColumns, c.samples);
        // A coefficient's power is its position in the list; "power" keys are not read.
        replaceSamples(v, QStringLiteral("coefficients"), kCalibrationCoefficientColumns, c.coefficients);
    } else if (category == QStringLiteral("resolutionCalibration")) {
        auto& c = s.resolutionCalibration;
        replaceSamples(v, QStringLiteral("samples"), kResolutionSampleColumns, c.samples);
        apply_fields_patch(v, c, kResolutionCalibrationFields);
        if (c.refFwhmEv > 0.0) {
            s.analysis.detectorFwhmEv = c.refFwhmEv;
        }
    } else if (category == QStringLiteral("deadTimeCalibration")) {
        auto& c = s.deadTimeCalibration;
        apply_fields_patch(v, c, kDeadTimeCalibrationFields);
        replaceSamples(v, QStringLiteral("samples"), kDeadTimeSampleColumns, c.samples);
    }
    return s;
}

}  // namespace tyx::desktop
