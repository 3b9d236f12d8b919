/*
 * Keeps a mirrored copy of the profile list and the active id, pulled from provider hooks, and
 * forwards every change as an action id plus text to a single dispatch hook. The named change
 * methods differ only in the action id they pass. dispatch records the error text and, after a
 * success, pulls the mirror again before it returns. Hooks may be unset: reads then give empty
 * values and actions give false.
 */
#include "actions/device_profile_action_handler.h"

namespace tyx::desktop {

DeviceProfileActionHandler::DeviceProfileActionHandler(Handlers handlers, QObject* parent)
    : QObject(parent), hooks_(std::move(handlers)) {}

DeviceProfileActionHandler::~DeviceProfileActionHandler() = default;

QVariantMap DeviceProfileActionHandler::activeProfile() const {
    for (const QVariant& entry : profiles_) {
        QVariantMap profile = entry.toMap();
        if (profile.value(QStringLiteral("profileId")).toString() == activeProfileId_) {
            return profile;
        }
    }
    // The fallback can disagree with activeProfileId(): with profiles "a" and "b" and active id
    // "c", the loop matches nothing and "a" is returned while the id still reads "c".
    return profiles_.isEmpty() ? QVariantMap() : profiles_.constFirst().toMap();
}

void DeviceProfileActionHandler::reloadProfiles() {
    QVariantList list = hooks_.profiles ? hooks_.profiles() : QVariantList();
    QString id = hooks_.activeProfileId ? hooks_.activeProfileId() : QString();
    if (list == profiles_ && id == activeProfileId_) {
        return;
    }
    // Both members are stored before the one signal they share, so a listener never pairs a new
    // list with an old id.
    profiles_ = std::move(list);
    activeProfileId_ = std::move(id);
    emit profilesChanged();
}

bool DeviceProfileActionHandler::createProfile(QString payload) {
    return dispatch(QStringLiteral("createProfile"), payload);
}

bool DeviceProfileActionHandler::updateProfile(QString payload) {
    return dispatch(QStringLiteral("updateProfile"), payload);
}

bool DeviceProfileActionHandler::deleteProfile(QString profileId) {
    return dispatch(QStringLiteral("deleteProfile"), profileId);
}

bool DeviceProfileActionHandler::setActiveProfile(QString profileId) {
    return dispatch(QStringLiteral("setActiveProfile"), profileId);
}

bool DeviceProfileActionHandler::testConnection(QString profileId) {
    return dispatch(QStringLiteral("testConnection"), profileId);
}

bool DeviceProfileActionHandler::updateSampleParam(QString payload) {
    return dispatch(QStringLiteral("updateSampleParam"), payload);
}

bool DeviceProfileActionHandler::applySampleParam(QString payload) {
    return dispatch(QStringLiteral("applySampleParam"), payload);
}

QVariantMap DeviceProfileActionHandler::previewSampleParam(QString payload) const {
    return hooks_.previewSampleParam ? hooks_.previewSampleParam(payload) : QVariantMap();
}

bool DeviceProfileActionHandler::dispatch(QString actionId) { return dispatch(std::move(actionId), QString()); }

bool DeviceProfileActionHandler::dispatch(QString actionId, QString payload) {
    const bool success = hooks_.dispatch && hooks_.dispatch(actionId, payload);
    QString error;
    // Without an error provider a failure leaves the text empty and so clears an earlier message.
    if (!success && hooks_.lastError) {
        error = hooks_.lastError();
    }
    if (error != lastActionError_) {
        lastActionError_ = error;
        emit lastActionErrorChanged();
    }
    // The reload comes after the error signal, so listeners of lastActionErrorChanged still read
    // the old profiles.
    if (success) {
        reloadProfiles();
    }
    return success;
}

}  // namespace tyx::desktop
