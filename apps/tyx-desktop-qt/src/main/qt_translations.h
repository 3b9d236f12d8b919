#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace tyx::desktop {

// The language of the interface: every page is written in Chinese, whatever the system says.
QLocale interfaceLocale();

// Installs Qt's own catalogues (buttons and file dialogs of Qt Widgets and Qt Quick) for `locale`
// from `folder` on `application`, which owns them. Answers the names of the catalogues loaded.
QStringList installQtTranslations(QCoreApplication& application, const QLocale& locale, const QString& folder);

// Qt's translations folder, where Debian's translation package puts the catalogues.
QString qtTranslationsFolder();

}  // namespace tyx::desktop
