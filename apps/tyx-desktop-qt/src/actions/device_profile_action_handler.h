#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace tyx::desktop {

// The QML face of the device connection profiles: mirrors the stored profiles and the active
// profile's id, derives the active profile on every read, and hands every change to one
// dispatcher as an action id and a text payload. lastActionError is written by dispatch alone:
// cleared by a success, set from the error provider by a failure. Arguments are not checked
// here; the dispatcher refuses what it cannot use.
class DeviceProfileActionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList profiles READ profiles NOTIFY profilesChanged)
    Q_PROPERTY(QString activeProfileId READ activeProfileId NOTIFY profilesChanged)
    Q_PROPERTY(QVariantMap activeProfile READ activeProfile NOTIFY profilesChanged)
    Q_PROPERTY(QString lastActionError READ lastActionError NOTIFY lastActionErrorChanged)

public:
    using ProfilesProvider = std::function<QVariantList()>;
    using ActiveProfileIdProvider = std::function<QString()>;
    using PreviewSampleParamHandler = std::function<QVariantMap(const QString& payload)>;
    using LastErrorProvider = std::function<QString()>;
    using DispatchHandler = std::function<bool(const QString& actionId, const QString& payload)>;

    struct Handlers {
        ProfilesProvider profiles;
        ActiveProfileIdProvider activeProfileId;
        PreviewSampleParamHandler previewSampleParam;
        LastErrorProvider lastError;
        DispatchHandler dispatch;
    };

    explicit DeviceProfileActionHandler(Handlers handlers = {}, QObject* parent = nullptr);
    ~DeviceProfileActionHandler() override;

    QVariantList profiles() const { return profiles_; }
    QString activeProfileId() const { return activeProfileId_; }
    // The profile whose "profileId" is the active id; else the first profile; else empty.
    QVariantMap activeProfile() const;
    QString lastActionError() const { return lastActionError_; }

    void setProfilesProvider(ProfilesProvider provider) { hooks_.profiles = std::move(provider); }
    void setActiveProfileIdProvider(ActiveProfileIdProvider provider) { hooks_.activeProfileId = std::move(provider); }
    void setPreviewSampleParamHandler(PreviewSampleParamHandler hook) { hooks_.previewSampleParam = std::move(hook); }
    void setLastErrorProvider(LastErrorProvider provider) { hooks_.lastError = std::move(provider); }
    void setDispatchHandler(DispatchHandler hook) { hooks_.dispatch = std::move(hook); }

    Q_INVOKABLE void reloadProfiles();
    Q_INVOKABLE bool createProfile(QString payload);
    Q_INVOKABLE bool updateProfile(QString payload);
    Q_INVOKABLE bool deleteProfile(QString profileId);
    Q_INVOKABLE bool setActiveProfile(QString profileId);
    Q_INVOKABLE bool testConnection(QString profileId);
    Q_INVOKABLE bool updateSampleParam(QString payload);
    Q_INVOKABLE bool applySampleParam(QString payload);
    // Register preview of a sample-parameter payload; changes nothing.
    Q_INVOKABLE QVariantMap previewSampleParam(QString payload) const;
    // A success reloads the profiles.
    Q_INVOKABLE bool dispatch(QString actionId);
    Q_INVOKABLE bool dispatch(QString actionId, QString payload);

signals:
    void profilesChanged();
    void lastActionErrorChanged();

private:
    Handlers hooks_;
    QVariantList profiles_;
    QString activeProfileId_;
    QString lastActionError_;
};

}  // namespace tyx::desktop
