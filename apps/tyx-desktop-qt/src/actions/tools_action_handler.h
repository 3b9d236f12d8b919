#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace tyx::desktop {

// The QML face of the persistent settings and the calibration fits: the settings map by
// category, saving and resetting one category, the three fits as pure computations, and a
// directory chooser for the storage settings. Category ids are trimmed; drafts, samples and
// results pass through unread, the hooks check them. Writes no log line: a missing hook or an
// empty argument answers false, an empty map or an empty text.
class ToolsActionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap settingsSnapshot READ settingsSnapshot NOTIFY settingsSnapshotChanged)

public:
    using SettingsLoader = std::function<QVariantMap()>;
    using SaveCategoryHandler = std::function<bool(const QString& categoryId, const QVariantMap& draft)>;
    using ResetCategoryHandler = std::function<QVariantMap(const QString& categoryId)>;
    using FitCalibrationHandler = std::function<QVariantMap(int degree, const QVariantList& samples)>;
    using FitResolutionHandler = std::function<QVariantMap(const QVariantList& samples)>;
    using FitDeadTimeHandler = std::function<QVariantMap(const QString& model, const QVariantList& samples)>;

    struct Handlers {
        SettingsLoader settingsLoader;
        SaveCategoryHandler saveCategory;
        ResetCategoryHandler resetCategory;
        FitCalibrationHandler fitCalibration;
        FitResolutionHandler fitResolution;
        FitDeadTimeHandler fitDeadTime;
    };

    explicit ToolsActionHandler(Handlers&& handlers, QObject* parent = nullptr);
    ~ToolsActionHandler() override;

    QVariantMap settingsSnapshot() const { return settingsSnapshot_; }
    void setSettingsSnapshot(QVariantMap snapshot);

    void setSettingsLoader(SettingsLoader loader) { hooks_.settingsLoader = std::move(loader); }
    void setSaveCategoryHandler(SaveCategoryHandler hook) { hooks_.saveCategory = std::move(hook); }
    void setResetCategoryHandler(ResetCategoryHandler hook) { hooks_.resetCategory = std::move(hook); }
    void setFitCalibrationHandler(FitCalibrationHandler hook) { hooks_.fitCalibration = std::move(hook); }
    void setFitResolutionHandler(FitResolutionHandler hook) { hooks_.fitResolution = std::move(hook); }
    void setFitDeadTimeHandler(FitDeadTimeHandler hook) { hooks_.fitDeadTime = std::move(hook); }

    Q_INVOKABLE bool reloadSettings();
    // After a successful save the map is reloaded from the loader.
    Q_INVOKABLE bool saveCategory(QString categoryId, QVariantMap draft);
    // A non-empty default replaces only that category's entry of the map.
    Q_INVOKABLE QVariantMap resetCategory(QString categoryId);
    Q_INVOKABLE QVariantMap fitCalibration(int degree, QVariantList samples);
    Q_INVOKABLE QVariantMap fitResolution(QVariantList samples);
    Q_INVOKABLE QVariantMap fitDeadTime(QString model, QVariantList samples);
    // The chosen folder; empty when cancelled, and at once on the "offscreen" platform.
    Q_INVOKABLE QString browseForDirectory(QString start);
    Q_INVOKABLE QString browseForDirectory();

signals:
    void settingsSnapshotChanged();

private:
    Handlers hooks_;
    QVariantMap settingsSnapshot_;
};

}  // namespace tyx::desktop
