#pragma once

// What the user reads when a save or an export fails: the reason in the UI's language, the
// remedy it implies, and the system's English detail for support.

#include <QString>
#include <string>
#include <system_error>

namespace tyx::desktop {

// "磁盘已满", "只读", "项目文件夹已不存在（被移动或删除）" and the like, from the system's error
// when there is one, else from the English message; "写入失败" when neither says more.
QString saveFailureReason(const std::error_code& systemError, const std::string& message);

// "「点1」的谱图未保存：磁盘已满。谱图保留在内存中，…" with the English detail in brackets.
QString unsavedResultText(const QString& objectName, const QString& reason, const std::string& detail);

// The same for a save while the object's run goes on: the run is not stopped by it.
QString runSaveFailedText(const QString& objectName, const QString& reason, const std::string& detail);

}  // namespace tyx::desktop
