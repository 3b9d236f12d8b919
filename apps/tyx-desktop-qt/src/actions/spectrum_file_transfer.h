#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>
#include <utility>

namespace tyx::desktop {

// Spectrum files written from or read into the analysis page. The path comes with the request or
// from a native file dialog (not on the "offscreen" platform, where the answer is "pending"); the
// transfer itself is the hook's. The dialogs open in the folder where the user last chose a file
// while it exists, else in the spectrum folder. Refusals are logged in category "analysis".
class SpectrumFileTransfer {
public:
    using Handler = std::function<QVariantMap(const QVariantMap& request)>;

    // What the page is told. Without a file, the message is "pending" or "cancelled"; a failure's
    // reason is in words.
    struct Outcome {
        bool success;
        QString filePath;
        QString message;
    };

    void setExportHandler(Handler hook) { exportHook_ = std::move(hook); }
    void setImportHandler(Handler hook) { importHook_ = std::move(hook); }
    // Where the dialogs open until the user has chosen a file in one; the home folder when empty.
    void setDirectory(QString directory) { directory_ = std::move(directory); }
    QString directory() const { return directory_; }

    // Without "outputPath" the save dialog proposes "<suggestedName>.mca".
    Outcome exportSpectrum(QVariantMap request, const QString& suggestedName);
    Outcome importSpectrum(QVariantMap request);

private:
    QString dialogFolder() const;

    Handler exportHook_;
    Handler importHook_;
    QString directory_;
    QString lastDialogFolder_;  // where the user last chose a spectrum file to export or import
};

}  // namespace tyx::desktop
