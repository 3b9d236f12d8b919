#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <utility>

namespace tyx::desktop {

// What became of the measured data, as the acquisition page shows it: a run that ended early, a
// save that failed, spectra held in memory only, and the user's three ways out (save again, save
// the project elsewhere, drop the held partial runs). QML reaches it on the acquisition handler,
// which derives from this class; the actions themselves are the hooks'. Every action's intent and
// a missing hook are logged in category "acquisition".
class UnsavedResults : public QObject {
    Q_OBJECT
    // What became of the measured data: a run that ended early, a save that failed. Empty when
    // all is saved and the last run ended as planned.
    Q_PROPERTY(QString resultNotice READ resultNotice NOTIFY resultNoticeChanged)
    // Spectra held in memory only (a failed save, or a partial run waiting for the user).
    Q_PROPERTY(bool hasUnsavedResults READ hasUnsavedResults NOTIFY unsavedResultsChanged)
    // Among them, partial runs that would replace a complete spectrum.
    Q_PROPERTY(bool hasHeldPartialResults READ hasHeldPartialResults NOTIFY unsavedResultsChanged)
    // An ended line or map whose distributions are being computed: it is saved with them next.
    Q_PROPERTY(bool resultsPendingSave READ resultsPendingSave NOTIFY unsavedResultsChanged)

public:
    using ResultActionHandler = std::function<bool()>;

    ~UnsavedResults() override;

    QString resultNotice() const { return resultNotice_; }
    bool hasUnsavedResults() const { return hasUnsavedResults_; }
    bool hasHeldPartialResults() const { return hasHeldPartialResults_; }
    bool resultsPendingSave() const { return resultsPendingSave_; }

    // Saves every spectrum held in memory again (a partial run then replaces the complete one:
    // the user asked for it).
    void setRetrySaveHandler(ResultActionHandler hook) { retrySaveHook_ = std::move(hook); }
    void setSaveElsewhereHandler(ResultActionHandler hook) { saveElsewhereHook_ = std::move(hook); }
    // Drops the partial runs held over complete spectra; the complete ones are shown again.
    void setDiscardHeldPartialsHandler(ResultActionHandler hook) { discardHeldPartialsHook_ = std::move(hook); }

    void setResultNotice(QString text);
    void setUnsavedResults(bool unsaved, bool heldPartials);
    void setResultsPendingSave(bool pending);

    Q_INVOKABLE bool retrySave();
    // The open project, its folder gone, saved into a folder the user chooses with what is held.
    Q_INVOKABLE bool saveElsewhere();
    Q_INVOKABLE bool discardHeldPartials();

signals:
    void resultNoticeChanged();
    void unsavedResultsChanged();

protected:
    explicit UnsavedResults(QObject* parent);

private:
    // The intent logged, the hook's answer; false without one.
    bool runResultHook(const QString& name, const ResultActionHandler& hook);

    ResultActionHandler retrySaveHook_;
    ResultActionHandler saveElsewhereHook_;
    ResultActionHandler discardHeldPartialsHook_;
    QString resultNotice_;
    bool hasUnsavedResults_ = false;
    bool hasHeldPartialResults_ = false;
    bool resultsPendingSave_ = false;
};

}  // namespace tyx::desktop
