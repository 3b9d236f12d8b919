// The device profiles page's actions of the device connection: profiles created, edited,
// deleted, made active and tested, and the detector front-end parameters stored and applied. GUI
// thread; the device calls are synchronous.

#include "app/device_connection.h"

#include <QJsonValue>
#include <QStringList>
#include <QUuid>
#include <algorithm>

#include "actions/session_hub_action_handler.h"
#include "adapter/device_adapter.h"
#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "app/device_profile_payloads.h"
#include "app/settings_store.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The text of "profileId", or the fallback when it is absent or not a text.
QString payloadProfileId(const QJsonObject& payload, const QString& fallback) {
    const QJsonValue value = payload.value(QLatin1String("profileId"));
    return value.isString() ? value.toString() : fallback;
}

// Only "profileId" and the scan generator's brightness and contrast: the device takes those
// without a new session.
bool isPulseGeneratorOnlyUpdate(const QJsonObject& payload) {
    static const QStringList allowed{QStringLiteral("profileId"), QStringLiteral("pgBrightnessAdc1"),
                                     QStringLiteral("pgContrastAdc1"), QStringLiteral("pgBrightnessAdc2"),
                                     QStringLiteral("pgContrastAdc2")};
    if (payload.isEmpty()) {
        return false;
    }
    const QStringList keys = payload.keys();
    return std::all_of(keys.cbegin(), keys.cend(), [](const QString& key) { return allowed.contains(key); });
}

// The endpoint a profile connects to, as the adapter's status names its own ("source").
QString endpointSource(const settings::DeviceProfile& profile) {
    QString host = fromUtf8(profile.transportConfig.host).trimmed();
    if (host.isEmpty()) {
        host = QStringLiteral("127.0.0.1");
    }
    const quint16 port = profile.transportConfig.port == 0 ? quint16{19000} : profile.transportConfig.port;
    return QStringLiteral("TCP %1:%2").arg(host).arg(port);
}

}  // namespace

bool DeviceConnection::handleProfileAction(const QString& action, const QString& payload) {
    actionError_.clear();
    if (action == QLatin1String("createProfile")) {
        return createProfile(parseJsonObject(payload));
    }
    if (action == QLatin1String("updateProfile")) {
        return updateProfile(parseJsonObject(payload));
    }
    if (action == QLatin1String("updateSampleParam")) {
        return updateSampleParam(parseJsonObject(payload));
    }
    if (action == QLatin1String("applySampleParam")) {
        return applySampleParam(parseJsonObject(payload));
    }
    if (action == QLatin1String("deleteProfile")) {
        return deleteProfile(payload);
    }
    if (action == QLatin1String("setActiveProfile")) {
        return setActiveProfile(payload);
    }
    if (action == QLatin1String("testConnection")) {
        return testConnection(payload);
    }
    return false;
}

std::optional<settings::DeviceProfile> DeviceConnection::findProfile(const QString& profileId) const {
    const std::string id = profileId.toStdString();
    for (const settings::DeviceProfile& profile : currentSettings().deviceProfiles) {
        if (profile.profileId == id) {
            return profile;
        }
    }
    return std::nullopt;
}

QVariantList DeviceConnection::profileList() const {
    QVariantList list;
    for (const settings::DeviceProfile& profile : currentSettings().deviceProfiles) {
        QVariantMap row = deviceProfileToVariantMap(profile);
        row.insert(QStringLiteral("active"), profile.profileId == currentSettings().activeDeviceProfileId);
        list.append(row);
    }
    return list;
}

bool DeviceConnection::createProfile(const QJsonObject& payload) {
    ProfileFromJsonResult built = profileFromJson(payload, defaultConnectionProfile());
    if (!built.outOfRangeKey.isEmpty()) {
        actionError_ = profileOutOfRangeText(built);
        return false;
    }
    settings::DeviceProfile& profile = built.profile;
    if (!readBeamCurrentNa(payload, profile.beamCurrentNa)) {
        return false;
    }
    // Whatever the payload said: a new profile never takes an existing one's place.
    profile.profileId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    settings::SettingsSnapshot next = currentSettings();
    next.deviceProfiles.push_back(std::move(profile));
    if (!saveSettings_(next)) {
        return false;
    }
    publishDeviceStatus();
    return true;
}

bool DeviceConnection::updateProfile(const QJsonObject& payload) {
    const QString profileId = payloadProfileId(payload, QString());
    const bool pulseGeneratorOnly = isPulseGeneratorOnlyUpdate(payload);
    const std::optional<settings::DeviceProfile> stored = findProfile(profileId);
    if (!stored) {
        return false;
    }
    ProfileFromJsonResult built = profileFromJson(payload, *stored);
    if (!built.outOfRangeKey.isEmpty()) {
        actionError_ = profileOutOfRangeText(built);
        return false;
    }
    const settings::DeviceProfile& updated = built.profile;
    if (!readBeamCurrentNa(payload, built.profile.beamCurrentNa)) {
        return false;
    }
    settings::SettingsSnapshot next = currentSettings();
    const auto slot = std::find_if(next.deviceProfiles.begin(), next.deviceProfiles.end(),
                                   [&](const settings::DeviceProfile& p) { return p.profileId == updated.profileId; });
    if (slot == next.deviceProfiles.end()) {
        return false;
    }
    *slot = updated;
    // A new accelerating voltage of the active profile brings its beam energy with this save.
    if (!saveSettings_(next)) {
        return false;
    }
    if (updated.profileId != currentSettings().activeDeviceProfileId) {
        publishDeviceStatus();
        return true;
    }
    events_.activeProfileSaved();
    // A corrected endpoint saved after a failed connect is tried at once: the user is waiting for it.
    const bool endpointChanged = updated.transportConfig != stored->transportConfig ||
                                 updated.protocol != stored->protocol || updated.transport != stored->transport;
    const bool retry = monitor_.connectionPhase() == DevicePhaseFaulted && endpointChanged;
    if (!device_.isConnected() && !retry) {
        publishDeviceStatus();
        return true;
    }
    if (pulseGeneratorOnly) {
        if (!device_.applyPgAdjustParam(updated)) {
            TYX_LOG_WARN("device-profile", "PG tuning saved, but device dispatch failed");
            publishDeviceStatus();
            return false;
        }
        publishDeviceStatus();
        return true;
    }
    if (!device_.reconnectWithProfile(updated)) {
        // The settings stay saved; the session they were meant for is gone.
        actionError_ = connectionFailureText(updated, device_.lastError());
        TYX_LOG_WARN("device-profile", "profile saved, but reconnect failed: " + actionError_.toStdString());
        sessionHub_.setConnectionError(actionError_);
        monitor_.markFaulted(QStringLiteral("connection failed"));
        publishDeviceStatus();
        return false;
    }
    sessionHub_.setConnectionError(QString());
    monitor_.markConnected();
    publishDeviceStatus();
    return true;
}

bool DeviceConnection::updateSampleParam(const QJsonObject& payload) {
    const SampleParamParseResult parsed = sampleParamFromJson(payload);
    const QString profileId = payloadProfileId(payload, fromUtf8(currentSettings().activeDeviceProfileId));
    if (!parsed.valid || profileId.isEmpty()) {
        actionError_ = QStringLiteral("sampleParam 业务参数无效或档案标识为空");
        return false;
    }
    settings::SettingsSnapshot next = currentSettings();
    const std::string id = profileId.toStdString();
    const auto slot = std::find_if(next.deviceProfiles.begin(), next.deviceProfiles.end(),
                                   [&](const settings::DeviceProfile& p) { return p.profileId == id; });
    if (slot == next.deviceProfiles.end()) {
        actionError_ = QStringLiteral("找不到要保存 sampleParam 的设备档案");
        return false;
    }
    models::DetectorTuning& tuning = slot->tuning;
    tuning.sampleParam = parsed.param;
    // New parameters replace the ones the document could not read; the save refuses a
    // 32-bit profile while either diagnostic is set.
    tuning.legacySampleParamInvalid = false;
    tuning.legacySampleParamError.clear();
    tuning.sampleParamPersistenceInvalid = false;
    tuning.sampleParamPersistenceError.clear();
    if (!saveSettings_(next)) {
        actionError_ = QStringLiteral("sampleParam 设置保存失败");
        return false;
    }
    publishDeviceStatus();
    return true;
}

bool DeviceConnection::applySampleParam(const QJsonObject& payload) {
    const SampleParamParseResult parsed = sampleParamFromJson(payload);
    const QString activeId = fromUtf8(currentSettings().activeDeviceProfileId);
    const QString profileId = payloadProfileId(payload, activeId);
    if (!parsed.valid || profileId.isEmpty()) {
        actionError_ = QStringLiteral("sampleParam 业务参数无效或档案标识为空");
        return false;
    }
    if (profileId != activeId || !device_.isConnected()) {
        actionError_ = QStringLiteral("设备未连接或目标不是当前活动档案");
        return false;
    }
    const bool applied = device_.applySampleParam(parsed.param);
    if (!applied) {
        actionError_ = device_.lastError();
    }
    refreshDeviceStatus();
    return applied;
}

bool DeviceConnection::deleteProfile(const QString& profileId) {
    const std::string id = profileId.toStdString();
    if (id == currentSettings().activeDeviceProfileId) {
        return false;
    }
    settings::SettingsSnapshot next = currentSettings();
    const auto removed = std::erase_if(next.deviceProfiles, [&](const settings::DeviceProfile& p) { return p.profileId == id; });
    if (removed == 0) {
        return false;
    }
    // Made current only once written: a profile that stays in the file stays on the page.
    if (!saveSettings_(next)) {
        actionError_ = QStringLiteral("设备档案删除后设置保存失败");
        TYX_LOG_WARN("device-profile", "deleteProfile failed: settings save rejected; profileId=" + id);
        return false;
    }
    publishDeviceStatus();
    return true;
}

bool DeviceConnection::setActiveProfile(const QString& profileId) {
    const std::optional<settings::DeviceProfile> profile = findProfile(profileId);
    if (!profile) {
        actionError_ = QStringLiteral("找不到要设为活动的设备档案");
        return false;
    }
    settings::SettingsSnapshot next = currentSettings();
    next.activeDeviceProfileId = profile->profileId;
    // The new active profile's beam energy is written with this save.
    if (!saveSettings_(next)) {
        actionError_ = QStringLiteral("活动设备档案保存失败");
        return false;
    }
    events_.activeProfileSwitched(*profile);
    if (device_.isConnected()) {
        if (device_.reconnectWithProfile(*profile)) {
            sessionHub_.setConnectionError(QString());
        } else {
            sessionHub_.setConnectionError(connectionFailureText(*profile, device_.lastError()));
            monitor_.markFaulted(QStringLiteral("profile switch failed"));
        }
        refreshDeviceStatus();
    }
    publishDeviceStatus();
    return true;
}

bool DeviceConnection::testConnection(const QString& request) {
    // A profile id tests the stored profile; the form's values (a profile payload) test what is
    // on the screen, saved or not, over the stored profile they edit.
    std::optional<settings::DeviceProfile> profile;
    if (request.trimmed().startsWith(u'{')) {
        const QJsonObject payload = parseJsonObject(request);
        const std::optional<settings::DeviceProfile> stored = findProfile(payloadProfileId(payload, QString()));
        ProfileFromJsonResult built = profileFromJson(payload, stored ? *stored : defaultConnectionProfile());
        if (!built.outOfRangeKey.isEmpty()) {
            actionError_ = profileOutOfRangeText(built);
            return false;
        }
        profile = std::move(built.profile);
    } else {
        profile = findProfile(request);
    }
    if (!profile) {
        actionError_ = QStringLiteral("找不到要测试的设备档案");
        return false;
    }
    // The electronics take one session: the connected endpoint answers from the live one.
    if (device_.isConnected() &&
        device_.deviceStatus().value(QStringLiteral("source")).toString() == endpointSource(*profile)) {
        return true;
    }
    DeviceAdapter probe;
    const bool connected = probe.reconnectWithProfile(*profile);
    if (connected) {
        (void)probe.disconnect();
    } else {
        actionError_ = connectionFailureText(*profile, probe.lastError());
    }
    return connected;
}

}  // namespace tyx::desktop
