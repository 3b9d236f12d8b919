#include "actions/user_messages.h"

#include <utility>

namespace tyx::desktop {

namespace {

// Known reasons, matched case-insensitively at the start of the reason or, for the system's
// texts that come after a path, anywhere in it. The first match wins: longer keys first where
// one begins another.
constexpr std::pair<const char*, const char16_t*> kReasons[] = {
    // Projects.
    {"project root already exists", u"同名项目文件夹已存在"},
    {"project root and display name are required", u"项目名称和保存位置不能为空"},
    {"no-active-project", u"请先打开或创建项目"},
    {"project is open in another process", u"项目已在另一个程序中打开，请先在那里关闭"},
    {"project folder is gone", u"项目文件夹已不存在（被移动或删除）"},
    {"cannot create the project lock", u"无法创建项目锁文件"},
    // Files and folders: the system's texts.
    {"File name too long", u"名称或路径过长"},
    {"No such file or directory", u"文件或文件夹不存在"},
    {"Permission denied", u"没有访问权限"},
    {"Operation not permitted", u"没有访问权限"},
    {"Read-only file system", u"文件系统只读"},
    {"No space left on device", u"磁盘空间不足"},
    {"Disk quota exceeded", u"磁盘配额已满"},
    {"File exists", u"同名文件或文件夹已存在"},
    {"Not a directory", u"路径中有同名文件，不是文件夹"},
    {"Is a directory", u"目标是文件夹，不是文件"},
    {"Directory not empty", u"文件夹不为空"},
    {"Invalid argument", u"名称或路径无效"},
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
    for (const auto& [key, words] : kReasons) {
        const QLatin1String code(key);
        if (trimmed.startsWith(code, Qt::CaseInsensitive) || trimmed.contains(code, Qt::CaseInsensitive)) {
            const QString text = QString::fromUtf16(words);
            return trimmed.compare(code, Qt::CaseInsensitive) == 0 ? text : text + u"（" + trimmed + u"）";
        }
    }
    return QStringLiteral("未能识别的错误（") + trimmed + u"）";
}

QString failureText(const QString& what, const QString& reason) { return what + u"：" + reasonInWords(reason); }

}  // namespace tyx::desktop
