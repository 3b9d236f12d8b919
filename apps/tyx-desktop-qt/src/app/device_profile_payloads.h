#pragma once

// The device profiles page's JSON payloads read into profiles and detector front-end parameters,
// and the register preview of those parameters. Pure functions: no controller state, no device.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

#include "tyx/models/sample_param.h"
#include "tyx/settings/settings_snapshot.h"

namespace tyx::desktop {

struct ProfileFromJsonResult {
    settings::DeviceProfile profile;
    // The first key whose whole number does not fit its field ("port" outside 1..65535, an
    // unsigned field negative or above 4294967295); empty when every key fitted. The profile is
    // not to be used then.
    QString outOfRangeKey;
    // The range that key must keep, for the message.
    double outOfRangeMinimum = 0.0;
    double outOfRangeMaximum = 0.0;
};

// Why a profile was refused, in words: the field's label and the range it must keep.
QString profileOutOfRangeText(const ProfileFromJsonResult& result);

// The base profile with the payload's keys applied. Each key is read only with its JSON type;
// a missing key, a key of another type or a number that is not whole keeps the base value. An
// empty resulting id becomes a new one without braces. "beamCurrentNa" is not read here.
ProfileFromJsonResult profileFromJson(const QJsonObject& payload, settings::DeviceProfile base);
ProfileFromJsonResult profileFromJson(const QString& payload, settings::DeviceProfile base);

// "beamCurrentNa" of the payload: missing keeps the value; null or a blank text clears it; a
// finite number >= 0 sets it. Anything else answers false and keeps the value.
bool readBeamCurrentNa(const QJsonObject& payload, std::optional<double>& value);

// A whole, finite number in 0..4294967295, or a text that after trimming is all digits and
// converts within that range. Nothing else (signs, fractions, booleans, null, blanks).
std::optional<std::uint32_t> readJsonUint32(const QJsonValue& value);

struct SampleParamParseResult {
    models::SampleParam param;
    bool valid = false;
};

// The four numbers through readJsonUint32 and the four modes as their exact words (JSON
// strings only); valid when all eight were read and the parameters pass validation.
SampleParamParseResult sampleParamFromJson(const QJsonObject& payload);

// The preview of the twenty parameter words the SampleParam frame carries for a payload:
// "valid", "ad7376", "frameBytes", "parameters" (one map per word: "index", "name", "hex",
// "decimal", "source") and, when invalid, "error".
QVariantMap sampleParamRegisterFrame(const QString& payload);

}  // namespace tyx::desktop
