#pragma once

// What the user reads when a save fails: the reason in the UI's language (from the one table of
// reasons, `saveFailureReason`), the remedy it implies, and the system's English detail for
// support.

#include <QString>
#include <string>

#include "actions/user_messages.h"

namespace tyx::desktop {

// "「点1」的谱图未保存：磁盘已满。谱图保留在内存中，…" with the English detail in brackets.
QString unsavedResultText(const QString& objectName, const QString& reason, const std::string& detail);

// The same for a save while the object's run goes on: the run is not stopped by it.
QString runSaveFailedText(const QString& objectName, const QString& reason, const std::string& detail);

}  // namespace tyx::desktop
