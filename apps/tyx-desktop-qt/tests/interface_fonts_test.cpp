// Every character the QML sources hold (labels, button glyphs, the tree's triangles, units) is
// laid out in the interface's font as the pages lay it out; a character that no font of the
// chain has comes out as glyph 0, the empty box. The sources are read at test time, so a symbol
// added to a page is checked without a list to keep.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QGlyphRun>
#include <QMap>
#include <QRegularExpression>
#include <QTextLayout>

#include "main/interface_fonts.h"

namespace {

const QString kQmlFolder = QStringLiteral(TYX_SOURCE_DIR "/apps/tyx-desktop-qt/src/qml");

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Each non-ASCII character of the QML module's sources, with the first file that holds it.
QMap<char32_t, QString> charactersOfTheQml() {
    QMap<char32_t, QString> found;
    QDirIterator it(kQmlFolder, {QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        for (const char32_t c : readText(path).toUcs4()) {
            if (c >= 0x80 && !found.contains(c)) {
                found.insert(c, QDir(kQmlFolder).relativeFilePath(path));
            }
        }
    }
    return found;
}

// True when every glyph the character is laid out with is a real one.
bool rendersWithGlyphs(const QFont& font, char32_t c) {
    QTextLayout layout(QString::fromUcs4(&c, 1), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty()) {
        return false;
    }
    for (const QGlyphRun& run : runs) {
        if (run.glyphIndexes().isEmpty() || run.glyphIndexes().contains(0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(InterfaceFonts, EveryCharacterOfTheQmlHasAGlyph) {
    tyx::desktop::installInterfaceFonts();
    // The pages ask for the family through the design tokens.
    const QRegularExpression tokenFamily(QStringLiteral("fontFamily:\\s*\"([^\"]+)\""));
    const QRegularExpressionMatch match =
        tokenFamily.match(readText(kQmlFolder + QStringLiteral("/theme/Tokens.qml")));
    ASSERT_TRUE(match.hasMatch());
    ASSERT_EQ(match.captured(1), tyx::desktop::interfaceFontFamily());

    const QMap<char32_t, QString> characters = charactersOfTheQml();
    ASSERT_GT(characters.size(), 100) << "the QML sources were not found in " << kQmlFolder.toStdString();
    ASSERT_TRUE(characters.contains(U'▣'));
    const QFont font(tyx::desktop::interfaceFontFamily());
    QStringList missing;
    for (auto it = characters.cbegin(); it != characters.cend(); ++it) {
        if (QChar::category(it.key()) == QChar::Other_Format || QChar::category(it.key()) == QChar::Mark_NonSpacing) {
            continue;  // joiners and variation selectors draw nothing of their own
        }
        if (!rendersWithGlyphs(font, it.key())) {
            missing << QStringLiteral("U+%1 %2 (%3)")
                           .arg(uint(it.key()), 4, 16, QLatin1Char('0'))
                           .arg(QString::fromUcs4(&it.key(), 1), it.value());
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << "no glyph in " << QFont::substitutes(font.family()).join(u", ").toStdString()
                                   << " (scripts/deps.sh installs the fonts) for:\n"
                                   << missing.join(u'\n').toStdString();
}
