/*
 * Builds the two save-failure notices by putting name and reason into a fixed sentence and
 * appending the detail last.
 */
#include "app/save_failure_text.h"

namespace tyx::desktop {

namespace {

QString withDetail(QString text, const std::string& detail) {
    if (!detail.empty()) {
        text += QStringLiteral("（") + QString::fromStdString(detail) + QStringLiteral("）");
    }
    return text;
}

}  // namespace

QString unsavedResultText(const QString& objectName, const QString& reason, const std::string& detail) {
    // The detail is added after arg() has filled the placeholders, so a "%1" inside it stays plain
    // text.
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
