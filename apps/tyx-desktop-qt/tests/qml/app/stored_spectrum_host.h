#pragma once

#include <QObject>
#include <QString>

namespace tyx::desktop::test {

// What an earlier acquisition would have left in a project, reached from QML as
// "storedSpectrumHost": a stored spectrum result of one analysis object, written through the
// workspace as the application writes it. The project must not be open in the application.
class StoredSpectrumHost : public QObject {
    Q_OBJECT

public:
    explicit StoredSpectrumHost(QString historyFile, QObject* parent = nullptr);

    // Steel on glass (Si, Fe, Cu) over 2048 channels of 10 eV; true when it was stored.
    Q_INVOKABLE bool storeSteelSpectrum(const QString& projectRoot, const QString& geometryId,
                                        double liveTimeSeconds) const;

private:
    QString historyFile_;
};

}  // namespace tyx::desktop::test
