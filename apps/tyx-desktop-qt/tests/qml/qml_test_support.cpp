/*
 * Gives QML tests what they cannot do from script: find objects across items, windows and popups,
 * read files and the clipboard, build a component with an extra context property, and send keys to
 * another window. The search walks the live object tree with a set of visited objects that belongs
 * to one call. Apart from the screenshot folder given at construction the helper holds no state,
 * so its methods can be called in any order.
 */
#include "qml_test_support.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <utility>

namespace tyx::desktop::test {

namespace {

// Returns the first match in depth-first order. The set is needed because one object can be
// reached along several paths, for example as a visual child and as a QObject child, and a path
// may lead back to where it began.
QObject* findIn(QObject* node, const QString& name, QSet<QObject*>& seen) {
    if (node == nullptr || seen.contains(node)) {
        return nullptr;
    }
    seen.insert(node);
    if (node->objectName() == name) {
        return node;
    }
    // Visual children come from the scene, not from QObject parentage, which is how delegates are
    // reached. They are searched before the QObject children further down.
    if (auto* item = qobject_cast<QQuickItem*>(node)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* found = findIn(child, name, seen)) {
                return found;
            }
        }
    } else if (auto* window = qobject_cast<QQuickWindow*>(node)) {
        if (QObject* found = findIn(window->contentItem(), name, seen)) {
            return found;
        }
    } else {
        // Popups: their content, header, footer and background are items of their own.
        for (const char* property : {"contentItem", "header", "footer", "background"}) {
            // An object without such a property returns an invalid QVariant, which converts to a
            // null pointer and is passed over. So this branch works for any object, not just
            // popups.
            const QVariant value = node->property(property);
            if (auto* object = value.value<QObject*>()) {
                if (QObject* found = findIn(object, name, seen)) {
                    return found;
                }
            }
        }
    }
    // Runs for all three kinds of node, because popups, loaders and plain objects declared inside
    // an item are its QObject children but not its visual ones.
    for (QObject* child : node->children()) {
        if (QObject* found = findIn(child, name, seen)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

QmlTestUtils::QmlTestUtils(QString shotsDir, QObject* parent) : QObject(parent), shotsDir_(std::move(shotsDir)) {}

QObject* QmlTestUtils::findByObjectName(QObject* root, const QString& name) const {
    QSet<QObject*> seen;
    return findIn(root, name, seen);
}

QString QmlTestUtils::readTextFile(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QStringList QmlTestUtils::filesIn(const QString& folder, const QString& pattern) const {
    return QDir(folder).entryList(QStringList{pattern}, QDir::Files, QDir::Name);
}

QString QmlTestUtils::homePath() const { return QDir::homePath(); }

QVariantMap QmlTestUtils::clipboardImageSize() const {
    // An empty clipboard gives a null QImage, whose width and height are both 0.
    const QImage image = QGuiApplication::clipboard()->image();
    return {{QStringLiteral("width"), image.width()}, {QStringLiteral("height"), image.height()}};
}

QString QmlTestUtils::shotPath(const QString& name) const {
    // Creating a folder that exists already counts as success, so this can run for each shot.
    QDir().mkpath(shotsDir_);
    return QDir(shotsDir_).filePath(name + QStringLiteral(".png"));
}

QObject* QmlTestUtils::createWithContextProperty(QQmlComponent* component, const QString& name,
                                                 const QVariant& value, const QVariantMap& properties) {
    if (component == nullptr) {
        return nullptr;
    }
    QQmlEngine* engine = qmlEngine(component);
    // A component created from C++ may have no creation context, and then the engine's root
    // context is used. With neither there is nothing to derive a child context from, and the call
    // returns null.
    QQmlContext* parentContext = component->creationContext();
    if (parentContext == nullptr && engine != nullptr) {
        parentContext = engine->rootContext();
    }
    if (parentContext == nullptr) {
        return nullptr;
    }
    auto* context = new QQmlContext(parentContext);
    // The property has to be set before the object is created, because bindings that read it are
    // first evaluated during creation.
    context->setContextProperty(name, value);
    QObject* object = component->createWithInitialProperties(properties, context);
    if (object == nullptr) {
        // Nothing owns the context yet when creation fails, so it is deleted here.
        delete context;
        return nullptr;
    }
    // The object's bindings go on using the context, so it has to live exactly as long as the
    // object.
    context->setParent(object);
    // Hands the object to the JavaScript garbage collector, which may delete it once it has no
    // parent and no script refers to it. A test that still needs it keeps a reference.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
    return object;
}

void QmlTestUtils::keyClick(QObject* target, int key) const {
    // A target that is null, or an item that is in no window, leaves the pointer null and no key
    // is sent.
    QWindow* window = qobject_cast<QWindow*>(target);
    if (auto* item = qobject_cast<QQuickItem*>(target)) {
        window = item->window();
    }
    if (window != nullptr) {
        QTest::keyClick(window, static_cast<Qt::Key>(key));
    }
}

void QmlTestUtils::typeText(QObject* target, const QString& text) const {
    QWindow* window = qobject_cast<QWindow*>(target);
    if (auto* item = qobject_cast<QQuickItem*>(target)) {
        window = item->window();
    }
    if (window != nullptr) {
        for (const QChar c : text) {
            // toLatin1() returns 0 for a character outside Latin-1, so the text has to stay within
            // that set.
            QTest::keyClick(window, c.toLatin1());
        }
    }
}

}  // namespace tyx::desktop::test
