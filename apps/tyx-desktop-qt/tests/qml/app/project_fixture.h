#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <filesystem>

namespace tyx::desktop::test {

// What the app-level tests cannot do through the interface without a device, reached from QML as
// "projectFixture": results stored as a finished analysis stores them, and a second controller
// built on the same settings, as after a restart.
class ProjectFixture : public QObject {
    Q_OBJECT

public:
    ProjectFixture(std::filesystem::path settingsFile, QObject* parent = nullptr);

    // Stores a quantified spectrum result for `geometryId` of the project at `projectRoot`, with
    // one row per [symbol, weight %] of `elements`. The application reads it when it opens the
    // project.
    Q_INVOKABLE bool storeSpectrumResult(const QString& projectRoot, const QString& geometryId,
                                         const QVariantList& elements) const;
    // The report format options of a controller built afresh on the same settings file.
    Q_INVOKABLE QVariantMap reportFormatOptionsAfterRestart() const;

private:
    std::filesystem::path settingsFile_;
};

}  // namespace tyx::desktop::test
