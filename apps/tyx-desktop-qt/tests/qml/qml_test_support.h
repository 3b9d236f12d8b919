#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class QQmlComponent;

namespace tyx::desktop::test {

// What the QML tests reach as "qmlTestUtils".
class QmlTestUtils : public QObject {
    Q_OBJECT

public:
    explicit QmlTestUtils(QString shotsDir, QObject* parent = nullptr);

    // Depth-first over childItems() and children(), and into the content of popups and windows:
    // findChild misses Repeater delegates, and dialog, menu and loader content hangs off objects
    // that are not items.
    Q_INVOKABLE QObject* findByObjectName(QObject* root, const QString& name) const;

    // The folder screenshots go to (created on demand) and the path of one shot in it.
    Q_INVOKABLE QString shotPath(const QString& name) const;

    // Creates the component in a child context that carries one extra context property, as
    // start-up would set it; the object owns that context.
    Q_INVOKABLE QObject* createWithContextProperty(QQmlComponent* component, const QString& name,
                                                   const QVariant& value, const QVariantMap& properties);

    // One key press and release delivered to the window of `target` (an item or a window); the
    // TestCase key functions reach only the test's own window.
    Q_INVOKABLE void keyClick(QObject* target, int key) const;
    // Latin-1 text typed into the window of `target`, one key per character.
    Q_INVOKABLE void typeText(QObject* target, const QString& text) const;

    // A file's text as UTF-8 (empty when it cannot be read), and the names of the files of a folder
    // whose names match a wildcard pattern, sorted: for tests that look at what the application wrote.
    Q_INVOKABLE QString readTextFile(const QString& path) const;
    Q_INVOKABLE QStringList filesIn(const QString& folder, const QString& pattern) const;
    // The home folder of this run (a private one in the application tests).
    Q_INVOKABLE QString homePath() const;
    // The size of the image on the clipboard ({"width": 0, "height": 0} when it holds none).
    Q_INVOKABLE QVariantMap clipboardImageSize() const;

private:
    QString shotsDir_;
};

}  // namespace tyx::desktop::test
