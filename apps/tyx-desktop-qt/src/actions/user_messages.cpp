#include "actions/user_messages.h"

#include <cerrno>

namespace tyx::desktop {

namespace {

struct Reason {
    const char* key;         // matched case-insensitively anywhere in the reason
    const char16_t* words;   // what the pages say
    int systemError = 0;     // the errno the system reports it with, 0 for none
    // What a failed save says, where the reason is one a save can meet: it names the save's
    // own trouble ("保存位置不存在" rather than "文件或文件夹不存在").
    const char16_t* saveWords = nullptr;
};

// Known reasons, each on one row for the pages and the failed saves alike. The first match
// wins: longer keys first where one begins another.
constexpr Reason kReasons[] = {
    // Projects.
    {"project root already exists", u"同名项目文件夹已存在"},
    {"project root and display name are required", u"项目名称和保存位置不能为空"},
    {"no-active-project", u"请先打开或创建项目"},
    {"project is open in another process", u"项目已在另一个程序中打开，请先在那里关闭"},
    {"project folder is gone", u"项目文件夹已不存在（被移动或删除）", 0, u"项目文件夹已不存在（被移动或删除）"},
    {"cannot create the project lock", u"无法创建项目锁文件"},
    // Files and folders: the system's texts.
    {"File name too long", u"名称或路径过长", ENAMETOOLONG, u"文件名过长"},
    {"No such file or directory", u"文件或文件夹不存在", ENOENT, u"保存位置不存在"},
    {"Permission denied", u"没有访问权限", EACCES, u"没有写入权限（只读）"},
    {"Operation not permitted", u"没有访问权限", EPERM, u"没有写入权限（只读）"},
    {"Read-only file system", u"文件系统只读", EROFS, u"只读文件系统"},
    {"No space left on device", u"磁盘空间不足", ENOSPC, u"磁盘已满"},
    {"Disk quota exceeded", u"磁盘配额已满", EDQUOT, u"磁盘配额已满"},
    {"Input/output error", u"磁盘读写错误", EIO, u"磁盘读写错误"},
    {"File exists", u"同名文件或文件夹已存在", EEXIST},
    {"Not a directory", u"路径中有同名文件，不是文件夹", ENOTDIR, u"保存位置不是文件夹"},
    {"Is a directory", u"目标是文件夹，不是文件", EISDIR},
    {"Directory not empty", u"文件夹不为空", ENOTEMPTY},
    {"Invalid argument", u"名称或路径无效", EINVAL},
    // The connection to the electronics.
    {"transport open failed: connection refused", u"连接被拒绝"},
    {"transport open failed: connect timed out", u"连接超时"},
    {"connection refused", u"连接被拒绝"},
    {"connect timed out", u"连接超时"},
    {"host unreachable", u"主机不可达"},
    {"network unreachable", u"网络不可达"},
    {"invalid IPv4 host", u"主机地址无效"},
    {"socket creation failed", u"无法创建网络连接"},
    {"handshake dispatch failed", u"握手发送失败"},
    {"handshake", u"设备握手失败"},
    {"connect failed", u"连接失败"},
    {"transport open failed", u"连接失败"},
    {"reconnect-exhausted", u"多次重连未成功，设备连接已断开"},
    {"device disconnected", u"设备连接已断开"},
    {"device not connected", u"设备未连接"},
    {"not connected", u"设备未连接"},
    {"timed out", u"设备应答超时"},
    {"timeout", u"设备应答超时"},
    // Spectrum files.
    {"not-emsa", u"不是 EMSA/MSA 谱文件：缺少 #FORMAT 行"},
    {"emsa-truncated", u"EMSA/MSA 谱文件不完整：缺少 #ENDOFDATA 行"},
    {"emsa-empty", u"EMSA/MSA 谱文件中没有谱数据"},
    {"emsa-bad-value", u"EMSA/MSA 谱文件中有无法读取的数值"},
    {"emsa-npoints-mismatch", u"EMSA/MSA 谱文件的点数与 #NPOINTS 不符"},
    {"csv-empty", u"CSV 谱文件中没有数据行"},
    {"csv-bad-row", u"CSV 谱文件的行格式不对，应为“道址,能量,计数”"},
    {"csv-bad-value", u"CSV 谱文件中有无效数值"},
    {"mca-empty", u"MCA 谱文件中没有计数数据"},
    {"mca-bad-value", u"MCA 谱文件中有无法读取的数值"},
    {"too-many-channels", u"谱文件的道数过多"},
    {"unknown-format", u"不支持的谱文件格式，支持 .msa/.emsa/.csv/.mca"},
    {"missing-input-path", u"未选择文件"},
    {"missing-output-path", u"未选择保存位置"},
    {"import-failed", u"导入失败"},
    {"export-failed", u"导出失败"},
    {"import-handler-missing", u"导入功能不可用"},
    {"export-handler-missing", u"导出功能不可用"},
    {"publish-rejected", u"谱中没有计数"},
    {"no-spectrum", u"当前对象还没有谱图"},
    // Exports: the system's reason above wins when the code carries one.
    {"cannot-create-output-directory", u"无法创建保存文件夹"},
    {"cannot-open-output", u"无法创建输出文件"},
    {"cannot-write-output", u"无法写入输出文件"},
    {"pdf-render-failed", u"PDF 排版失败"},
    {"output-file-exists", u"同名文件已存在"},
    {"no-selected-object", u"请先选择分析对象"},
    {"no-export-yet", u"还没有导出过报告"},
};

// The first row whose key the text holds, among the rows `wanted` accepts.
template <typename Wanted>
const Reason* reasonIn(const QString& text, Wanted wanted) {
    for (const Reason& reason : kReasons) {
        if (wanted(reason) && text.contains(QLatin1String(reason.key), Qt::CaseInsensitive)) {
            return &reason;
        }
    }
    return nullptr;
}

bool hasLatinLetter(const QString& text) {
    for (const QChar c : text) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            return true;
        }
    }
    return false;
}

bool isHanText(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF) {
            return true;
        }
    }
    return false;
}

}  // namespace

QString reasonInWords(const QString& reason) {
    const QString trimmed = reason.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("未知原因");
    }
    // Ours already: written for the user, in the user's language.
    if (isHanText(trimmed) || !hasLatinLetter(trimmed)) {
        return trimmed;
    }
    const Reason* known = reasonIn(trimmed, [](const Reason&) { return true; });
    const QString words = known != nullptr ? QString::fromUtf16(known->words) : QStringLiteral("未能识别的错误");
    // The pages offer no details view: they show the words alone. The original (code, path,
    // process) is in the log, where the layer that met it wrote it.
    return words;
}

QString failureText(const QString& what, const QString& reason) { return what + u"：" + reasonInWords(reason); }

QString saveFailureReason(const std::error_code& systemError, const std::string& message) {
    const auto saveReason = [](const Reason& reason) { return reason.saveWords != nullptr; };
    const Reason* known = reasonIn(QString::fromStdString(message), saveReason);
    // The system's number says more than its words, but not more than the project's own
    // reasons: a vanished project folder's remedy is not to free space. POSIX numbers come in
    // the generic and the system category alike.
    if (systemError && (known == nullptr || known->systemError != 0)) {
        for (const Reason& reason : kReasons) {
            if (saveReason(reason) && reason.systemError == systemError.value()) {
                known = &reason;
                break;
            }
        }
    }
    return known != nullptr ? QString::fromUtf16(known->saveWords) : QStringLiteral("写入失败");
}

}  // namespace tyx::desktop
