#include "app/save_failure_text.h"

#include <cerrno>
#include <string_view>

namespace tyx::desktop {

namespace {

struct Reason {
    int code;
    std::string_view englishText;  // strerror's words, for messages that carry no code
    const char* text;
};

// The folder-gone case is told apart first: its remedy is not to free space.
constexpr Reason kReasons[] = {
    {ENOSPC, "No space left on device", "磁盘已满"},
    {EDQUOT, "Disk quota exceeded", "磁盘配额已满"},
    {EROFS, "Read-only file system", "只读文件系统"},
    {EACCES, "Permission denied", "没有写入权限（只读）"},
    {EPERM, "Operation not permitted", "没有写入权限（只读）"},
    {ENOTDIR, "Not a directory", "保存位置不是文件夹"},
    {ENOENT, "No such file or directory", "保存位置不存在"},
    {EIO, "Input/output error", "磁盘读写错误"},
    {ENAMETOOLONG, "File name too long", "文件名过长"},
};

}  // namespace

QString saveFailureReason(const std::error_code& systemError, const std::string& message) {
    if (message.starts_with("project folder is gone")) {
        return QStringLiteral("项目文件夹已不存在（被移动或删除）");
    }
    // POSIX error numbers come in the generic and the system category alike.
    for (const Reason& reason : kReasons) {
        if (systemError && systemError.value() == reason.code) {
            return QString::fromUtf8(reason.text);
        }
    }
    for (const Reason& reason : kReasons) {
        if (message.find(reason.englishText) != std::string::npos) {
            return QString::fromUtf8(reason.text);
        }
    }
    return QStringLiteral("写入失败");
}

namespace {

QString withDetail(QString text, const std::string& detail) {
    if (!detail.empty()) {
        text += QStringLiteral("（") + QString::fromStdString(detail) + QStringLiteral("）");
    }
    return text;
}

}  // namespace

QString unsavedResultText(const QString& objectName, const QString& reason, const std::string& detail) {
    return withDetail(
        QStringLiteral("「%1」的谱图未保存：%2。谱图保留在内存中，排除原因后点击“重试保存”。").arg(objectName, reason),
        detail);
}

QString runSaveFailedText(const QString& objectName, const QString& reason, const std::string& detail) {
    return withDetail(QStringLiteral("「%1」采集中的定时保存失败：%2。采集继续，已测数据保留在内存中，采集结束时再次保存。")
                          .arg(objectName, reason),
                      detail);
}

}  // namespace tyx::desktop
