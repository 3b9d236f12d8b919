#include "actions/user_messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tyx::desktop {
namespace {

// Reasons as the layers below word them, each with what the user reads of it.
TEST(UserMessages, ReasonsFromEveryLayerReadInChineseWithoutTheirCodes) {
    const struct {
        const char* reason;
        const char16_t* shown;
    } cases[] = {
        // An exact code: the words alone.
        {"project root already exists", u"同名项目文件夹已存在"},
        {"no-active-project", u"请先打开或创建项目"},
        {"transport open failed: connection refused", u"连接被拒绝"},
        {"reconnect-exhausted", u"多次重连未成功，设备连接已断开"},
        {"connection refused", u"连接被拒绝"},
        {"not-emsa: missing #FORMAT", u"不是 EMSA/MSA 谱文件：缺少 #FORMAT 行"},
        // A system's text after a path: the words alone (the original goes to the log).
        {"filesystem error: cannot create directories: File name too long [/data/x]",
         u"名称或路径过长"},
        {"open /tmp/p/project.xml: Permission denied", u"没有访问权限"},
        {"write /p/x.msa: Input/output error", u"磁盘读写错误"},
        {"project is open in another process: pid 4242 on lab-pc",
         u"项目已在另一个程序中打开，请先在那里关闭"},
        {"csv-bad-row: line 3", u"CSV 谱文件的行格式不对，应为“道址,能量,计数”"},
        // An export's code with the path and the system's reason: the reason wins over the code.
        {"cannot-write-output: /data/r.pdf: No space left on device",
         u"磁盘空间不足"},
        {"cannot-open-output: /data/r.doc: Is a directory",
         u"目标是文件夹，不是文件"},
        {"cannot-open-output: /data/r.doc", u"无法创建输出文件"},
        // Unknown English is never shown bare.
        {"frobnication failed", u"未能识别的错误"},
        // Ours already, or nothing to translate.
        {"写入图像失败", u"写入图像失败"},
        {"  ", u"未知原因"},
        {"42", u"42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reasonInWords(QString::fromUtf8(c.reason)), QString::fromUtf16(c.shown)) << c.reason;
    }
    EXPECT_EQ(failureText(QStringLiteral("导入谱失败"), QStringLiteral("unknown-format")),
              QStringLiteral("导入谱失败：不支持的谱文件格式，支持 .msa/.emsa/.csv/.mca"));
}

// A failed save reads the same table: the system's number first, its words without one, the
// project's own reason before either, and "写入失败" when nothing says more.
TEST(UserMessages, ASaveFailureNamesTheSavesTroubleFromTheNumberOrTheWords) {
    const auto posix = [](int code) { return std::error_code(code, std::generic_category()); };
    const struct {
        std::error_code error;
        const char* message;
        const char16_t* shown;
    } cases[] = {
        {posix(ENOSPC), "write failed", u"磁盘已满"},
        {std::error_code(EROFS, std::system_category()), "", u"只读文件系统"},
        {posix(ENOTDIR), "open /p/x.msa: No such file or directory", u"保存位置不是文件夹"},
        {posix(EIO), "", u"磁盘读写错误"},
        {{}, "open /p/x.msa: Permission denied", u"没有写入权限（只读）"},
        {{}, "File name too long", u"文件名过长"},
        {posix(ENOENT), "project folder is gone: /p", u"项目文件夹已不存在（被移动或删除）"},
        {posix(EEXIST), "File exists", u"写入失败"},
        {{}, "frobnication failed", u"写入失败"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saveFailureReason(c.error, c.message), QString::fromUtf16(c.shown)) << c.message;
    }
}

}  // namespace
}  // namespace tyx::desktop
