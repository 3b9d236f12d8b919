#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tyx::desktop {

QLocale interfaceLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

QString qtTranslationsFolder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QStringList installQtTranslations(QCoreApplication& application, const QLocale& locale, const QString& folder) {
    QStringList loaded;
    // One translator per catalogue: the "qt_" meta catalogue fails as a whole when any module it
    // lists is not installed.
    for (const QString& catalogue : {QStringLiteral("qtbase"), QStringLiteral("qtdeclarative")}) {
        auto* translator = new QTranslator(&application);
        if (translator->load(locale, catalogue, QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            loaded.append(catalogue + u'_' + locale.name());
        } else {
            delete translator;
        }
    }
    return loaded;
}

}  // namespace tyx::desktop
