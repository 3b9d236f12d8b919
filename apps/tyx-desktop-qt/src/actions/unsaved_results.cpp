/*
 * Stores the notice text and three flags for QML and runs the user's result actions through one
 * common path. The setters emit only on a real change, and all three flags share one signal, so a
 * listener reads them all again. The actions alter no flag themselves: the flags move only through
 * the setters. A true answer is the hook's own word.
 */
#include "actions/unsaved_results.h"

#include "tyx/foundation/logging/logger.h"

#define TYX_ACQUISITION_INFO(text) TYX_LOG_INFO("acquisition", QString(text).toStdString())
#define TYX_ACQUISITION_WARN(text) TYX_LOG_WARN("acquisition", QString(text).toStdString())

namespace tyx::desktop {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

UnsavedResults::UnsavedResults(QObject* parent) : QObject(parent) {}

UnsavedResults::~UnsavedResults() = default;

void UnsavedResults::setResultNotice(QString text) {
    if (text == resultNotice_) {
        return;
    }
    resultNotice_ = std::move(text);
    emit resultNoticeChanged();
}

void UnsavedResults::setUnsavedResults(bool unsaved, bool heldPartials) {
    // The two flags are compared and stored as a pair before the single signal, so a listener
    // never sees one new and one old value.
    if (unsaved == hasUnsavedResults_ && heldPartials == hasHeldPartialResults_) {
        return;
    }
    hasUnsavedResults_ = unsaved;
    hasHeldPartialResults_ = heldPartials;
    emit unsavedResultsChanged();
}

void UnsavedResults::setResultsPendingSave(bool pending) {
    if (pending == resultsPendingSave_) {
        return;
    }
    resultsPendingSave_ = pending;
    emit unsavedResultsChanged();
}

bool UnsavedResults::retrySave() { return runResultHook(QStringLiteral("retrySave"), retrySaveHook_); }

bool UnsavedResults::saveElsewhere() { return runResultHook(QStringLiteral("saveElsewhere"), saveElsewhereHook_); }

bool UnsavedResults::discardHeldPartials() {
    return runResultHook(QStringLiteral("discardHeldPartials"), discardHeldPartialsHook_);
}

bool UnsavedResults::runResultHook(const QString& name, const ResultActionHandler& hook) {
    // Logged before the hook runs, so the line shows the flags the user acted on and not what the
    // hook made of them.
    TYX_ACQUISITION_INFO(name + QStringLiteral(" intent; unsaved=") + boolText(hasUnsavedResults_) +
                         QStringLiteral(", held=") + boolText(hasHeldPartialResults_));
    if (!hook) {
        TYX_ACQUISITION_WARN(name + QStringLiteral(" rejected: no handler was injected"));
        return false;
    }
    return hook();
}

}  // namespace tyx::desktop
