#pragma once

// The controller's conversions of settings and device records into the maps QML shows, and back.
// Pure functions: no controller state, no device, no handler.

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>

#include "tyx/models/sample_param.h"
#include "tyx/settings/settings_snapshot.h"

namespace tyx::desktop {

// "SDD", "Si(Li)", "CdTe", "CZT", "HPGe", "Other"; "UNKNOWN" for any other code.
QString detectorTypeName(std::int32_t code);
// The exact words of detectorTypeName plus "SILI", "CDTE", "HPGE", "OTHER"; 0 for every other text.
std::int32_t parseDetectorType(const QString& text);
// 1 is "protocol16"; every other code is "protocol32".
QString protocolName(std::int32_t code);
QString protocolName(models::ProtocolVariant protocol);

// The detector front end as the device profiles page shows it: the four modes as words (a
// stored value outside a table falls back to its default word), the DAC value and the two
// thresholds as decimal text.
QVariantMap sampleParamToVariantMap(const models::SampleParam& param);
QVariantMap deviceProfileToVariantMap(const settings::DeviceProfile& profile);

// The device status with the active profile's summary added: name, "host:port" endpoint,
// protocol, device model and the accelerating voltage as a number and as "20.0 kV".
QVariantMap withActiveProfileSummary(QVariantMap status, const settings::DeviceProfile& profile);

// The acquisition category as the flat keys of an acquisition request. Lines are only
// "scan-time" or "until-stop", maps only "frame-count" or "until-stop".
QVariantMap acquisitionParameterMap(const settings::AcquisitionSettings& acquisition);
// acquisitionParameterMap with every key of the overrides written over it.
QVariantMap mergeAcquisitionParameters(const settings::AcquisitionSettings& acquisition, const QVariantMap& overrides);
// Writes the parameters into the request and derives the generic task keys from the rows of
// its scan kind ("taskKind", else "scanKind", else "Spot"; only the exact "Line" and "Map" have
// rows of their own).
void applyScanKindParameters(QVariantMap& request, const QVariantMap& parameters);
// The thirteen-key status form of the acquisition snapshot.
QVariantMap makeAcquisitionStatusSnapshot(const QString& state, bool active, const QString& lastError);
// "Spot" unless the selected object's row names a scan kind.
QString taskKindForSelection(const QString& selectedObjectId, const QVariantList& objectRows);
// The acquisition snapshot reset to the targets of the current settings for a task kind
// ("ready", nothing acquired); keys it does not name stay as they were.
QVariantMap readyAcquisitionTaskSnapshot(QVariantMap snapshot, const settings::AcquisitionSettings& acquisition,
                                         const QString& taskKind);

// The eight advanced-tuning values of the analysis page; three of them integers.
QVariantMap advancedTuningToVariantMap(const settings::AnalysisSettings& analysis);
// 0 "raw", 1 "interpolated", 2 to 6 "level2" to "level6"; "interpolated" for any other code.
QString heatmapInterpolationName(int code);

// The thirteen report format options.
QVariantMap reportSettingsToFormatOptions(const settings::ReportFormatSettings& format);
// The base with every one of the thirteen keys the options hold written over it.
settings::ReportFormatSettings reportSettingsFromFormatOptions(const QVariantMap& options,
                                                               settings::ReportFormatSettings base);
// The built-in report templates as the report centre lists them ("id", "displayName", "extension").
QVariantList reportTemplateList();

// The calibration fits of the tools page: sample maps in, the fitted calibration as a map out.
// Every number is read with toDouble (missing or not numeric: 0).
QVariantMap fitCalibration(int degree, const QVariantList& samples);
QVariantMap fitResolution(const QVariantList& samples);
QVariantMap fitDeadTime(const QString& model, const QVariantList& samples);

}  // namespace tyx::desktop
