#pragma once

#include <string>
#include <system_error>

#include <QString>

namespace tyx::desktop {

// What the user reads of a failure. Reasons reach the pages from many layers: error codes
// ("no-active-project"), a parser's "code: detail", a system's errno text ("File name too long"),
// a transport's "transport open failed: connection refused". This is the one place that puts
// them in the interface's language: the page shows the words alone; the original stays in the
// log of the layer that met it. A reason already in Chinese passes unchanged.
QString reasonInWords(const QString& reason);

// "<what failed>：<reason in words>".
QString failureText(const QString& what, const QString& reason);

// Why a save or an export failed, in words that name the save's trouble ("磁盘已满",
// "只读文件系统", "项目文件夹已不存在（被移动或删除）"): from the system's error when there is
// one, else from the English message; "写入失败" when neither says more.
QString saveFailureReason(const std::error_code& systemError, const std::string& message);

}  // namespace tyx::desktop
