#include "actions/user_messages.h"

#include <gtest/gtest.h>

namespace tyx::desktop {
namespace {

// Reasons as the layers below word them, each with what the user reads of it.
TEST(UserMessages, ReasonsFromEveryLayerReadInChineseWithTheOriginalKeptForSupport) {
    const struct {
        const char* reason;
        const char16_t* shown;
    } cases[] = {
        // An exact code: the words alone.
        {"project root already exists", u"同名项目文件夹已存在"},
        {"no-active-project", u"请先打开或创建项目"},
        {"transport open failed: connection refused", u"连接被拒绝"},
        {"connection refused", u"连接被拒绝"},
        {"not-emsa: missing #FORMAT", u"不是 EMSA/MSA 谱文件：缺少 #FORMAT 行（not-emsa: missing #FORMAT）"},
        // A system's text after a path: the words, then the whole original.
        {"filesystem error: cannot create directories: File name too long [/data/x]",
         u"名称或路径过长（filesystem error: cannot create directories: File name too long [/data/x]）"},
        {"open /tmp/p/project.xml: Permission denied", u"没有访问权限（open /tmp/p/project.xml: Permission denied）"},
        {"project is open in another process: pid 4242 on lab-pc",
         u"项目已在另一个程序中打开，请先在那里关闭（project is open in another process: pid 4242 on lab-pc）"},
        {"csv-bad-row: line 3", u"CSV 谱文件的行格式不对，应为“道址,能量,计数”（csv-bad-row: line 3）"},
        // An export's code with the path and the system's reason: the reason wins over the code.
        {"cannot-write-output: /data/r.pdf: No space left on device",
         u"磁盘空间不足（cannot-write-output: /data/r.pdf: No space left on device）"},
        {"cannot-open-output: /data/r.doc: Is a directory",
         u"目标是文件夹，不是文件（cannot-open-output: /data/r.doc: Is a directory）"},
        {"cannot-open-output: /data/r.doc", u"无法创建输出文件（cannot-open-output: /data/r.doc）"},
        // Unknown English is never shown bare.
        {"frobnication failed", u"未能识别的错误（frobnication failed）"},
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

}  // namespace
}  // namespace tyx::desktop
