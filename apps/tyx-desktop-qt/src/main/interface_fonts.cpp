#include "interface_fonts.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>

namespace tyx::desktop {

QString interfaceFontFamily() { return QStringLiteral("Arial"); }

QStringList interfaceFontFallbacks() { return {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Symbola")}; }

void installInterfaceFonts() {
    // A substitute is tried before the system's own alias for a family that is not installed, so
    // the font the system gives for the family goes first: Latin text keeps its usual face and
    // only what it lacks comes from the fallbacks.
    const QString family = interfaceFontFamily();
    QStringList chain{QFontInfo(QFont(family)).family()};
    for (const QString& fallback : interfaceFontFallbacks()) {
        if (!chain.contains(fallback, Qt::CaseInsensitive)) {
            chain.append(fallback);
        }
    }
    chain.removeAll(family);
    QFont::insertSubstitutions(family, chain);
    QGuiApplication::setFont(QFont(family));
}

}  // namespace tyx::desktop
