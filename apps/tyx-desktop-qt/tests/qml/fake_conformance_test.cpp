// Every fake of the QML tests against the class it stands for: each property, method and signal
// a fake declares must exist on the real class with the same kind and argument count, so that a
// component test can never pass against a name the application does not have.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>
#include <QStringList>
#include <memory>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "actions/device_profile_action_handler.h"
#include "actions/element_selection_action_handler.h"
#include "actions/image_action_handler.h"
#include "actions/oscilloscopy_action_handler.h"
#include "actions/project_action_handler.h"
#include "actions/report_action_handler.h"
#include "actions/session_hub_action_handler.h"
#include "actions/shell_bridge.h"
#include "actions/tools_action_handler.h"

namespace {

// Test bookkeeping of the fakes, not part of what they stand for.
const QSet<QString> kFakeOnly = {QStringLiteral("calls"), QStringLiteral("answers"), QStringLiteral("record"),
                                 QStringLiteral("heldLeave")};

// One row of the parameter table: a QML file name inside TYX_FAKES_DIR and the static meta-object
// of the class it is compared with. Both are pointers to static data, so rows can be copied
// freely, and no object of the real class has to be built.
struct FakeCase {
    const char* file;
    const QMetaObject* real;
};

// GoogleTest finds this operator through the argument's namespace and prints the file name for a
// failing row instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FakeCase& fake) { return out << fake.file; }

bool isSignal(const QMetaMethod& method) { return method.methodType() == QMetaMethod::Signal; }

// Q_INVOKABLE functions are reported as Method and slots as Slot, so both count. The access test
// is needed because the meta-object also lists protected and private slots, which would otherwise
// pass as something a component can call.
bool isCallable(const QMetaMethod& method) {
    return (method.methodType() == QMetaMethod::Method || method.methodType() == QMetaMethod::Slot) &&
           method.access() == QMetaMethod::Public;
}

// Own members only: everything past QObject.
bool declaresMembers(const QMetaObject& meta) {
    // Member indices run from the base class upwards, so a count above QObject's own means that
    // the class, or a base between it and QObject, adds at least one member.
    return meta.methodCount() > QObject::staticMetaObject.methodCount() ||
           meta.propertyCount() > QObject::staticMetaObject.propertyCount();
}

// Looks for a method that agrees in name, argument count and kind. Argument types are left out of
// the comparison, because an untyped QML function parameter is always reported as QVariant. The
// moc lists a C++ method with default arguments once per possible count, so a fake may declare any
// of those counts.
bool realHasMethod(const QMetaObject& real, const QMetaMethod& fake) {
    // Starting past QObject's methods means that an inherited one such as deleteLater cannot serve
    // as the match.
    for (int i = QObject::staticMetaObject.methodCount(); i < real.methodCount(); ++i) {
        const QMetaMethod candidate = real.method(i);
        if (candidate.name() != fake.name() || candidate.parameterCount() != fake.parameterCount()) {
            continue;
        }
        // The fake's kind decides what is accepted: a signal needs a signal, anything else needs a
        // public method or slot. A mismatch does not end the search, since an overload further on
        // may still fit.
        if (isSignal(fake) ? isSignal(candidate) : isCallable(candidate)) {
            return true;
        }
    }
    return false;
}

class FakeConformance : public ::testing::TestWithParam<FakeCase> {};

TEST_P(FakeConformance, EveryDeclaredMemberExistsOnTheRealClass) {
    const FakeCase& fake = GetParam();
    // Without this a class that has no members of its own would fail for each name its fake
    // declares. The skip ends by itself once the class gains a first member.
    if (!declaresMembers(*fake.real)) {
        GTEST_SKIP() << fake.real->className() << " declares no members yet";
    }
    // The engine is declared before the component and the object, so it is destroyed after both of
    // them.
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(TYX_FAKES_DIR "/") + QLatin1String(fake.file)));
    // create() returns null when the file does not load or compile. The assertion then stops the
    // test with the QML errors before the meta-object is read.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();

    const QMetaObject& meta = *object->metaObject();
    const QMetaObject& real = *fake.real;
    QStringList missing;
    QSet<int> notifySignals;
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if (property.hasNotifySignal()) {
            // Indices are recorded ahead of the kFakeOnly test below, so the change signals of
            // bookkeeping properties are exempt in the method loop too. This loop must finish
            // before that one starts.
            notifySignals.insert(property.notifySignalIndex());
        }
        const QString name = QString::fromLatin1(property.name());
        if (kFakeOnly.contains(name)) {
            continue;
        }
        // This lookup also covers the real class's bases. Only the name is compared, not the
        // property's type or whether it can be written.
        if (real.indexOfProperty(property.name()) < 0) {
            missing << QStringLiteral("property ") + name;
        }
    }
    for (int i = QObject::staticMetaObject.methodCount(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        const QString name = QString::fromLatin1(method.name());
        // A property's own change signal is the fake's plumbing; the real class may notify
        // through another signal.
        if (kFakeOnly.contains(name) || notifySignals.contains(i)) {
            continue;
        }
        if (!realHasMethod(real, method)) {
            // An entry reads like "signal navigateTo/1": kind, name and argument count.
            missing << (isSignal(method) ? QStringLiteral("signal ") : QStringLiteral("method ")) + name +
                           QLatin1Char('/') + QString::number(method.parameterCount());
        }
    }
    // The names are gathered first and checked once, so a single run reports all the differences
    // of a fake.
    EXPECT_TRUE(missing.isEmpty()) << fake.file << " declares what " << real.className()
                                   << " lacks: " << missing.join(QStringLiteral(", ")).toStdString();
}

// The check itself: a fake that names a member the real class lacks is caught.
TEST(FakeConformanceCheck, ComparesKindAndArgumentCount) {
    const QMetaObject& real = tyx::desktop::ShellBridge::staticMetaObject;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The source is given inline and imports only QtQml, so the component can be created right
    // after this call.
    component.setData(
        "import QtQml\nQtObject {\n"
        "  signal navigateTo(string page)\n"          // a method on the real class, not a signal
        "  function showAboutDialog(extra) {}\n"     // one argument too many
        "  function setDeviceConnected(on) {}\n"     // right
        "}\n",
        QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    const QMetaObject& meta = *object->metaObject();
    // Returns the first method of that name. The inline object declares each of the three names
    // once, so the first one is the one meant.
    const auto method = [&](const char* name) {
        for (int i = 0; i < meta.methodCount(); ++i) {
            if (meta.method(i).name() == name) {
                return meta.method(i);
            }
        }
        return QMetaMethod();
    };
    EXPECT_FALSE(realHasMethod(real, method("navigateTo")));
    EXPECT_FALSE(realHasMethod(real, method("showAboutDialog")));
    EXPECT_TRUE(realHasMethod(real, method("setDeviceConnected")));
}

INSTANTIATE_TEST_SUITE_P(
    Fakes, FakeConformance,
    ::testing::Values(FakeCase{"FakeBridge.qml", &tyx::desktop::ShellBridge::staticMetaObject},
                      FakeCase{"FakeProjectActions.qml", &tyx::desktop::ProjectActionHandler::staticMetaObject},
                      FakeCase{"FakeSessionHubActions.qml", &tyx::desktop::SessionHubActionHandler::staticMetaObject},
                      FakeCase{"FakeReportActions.qml", &tyx::desktop::ReportActionHandler::staticMetaObject},
                      FakeCase{"FakeToolsActions.qml", &tyx::desktop::ToolsActionHandler::staticMetaObject},
                      FakeCase{"FakeDeviceProfileActions.qml",
                               &tyx::desktop::DeviceProfileActionHandler::staticMetaObject},
                      FakeCase{"FakeElementSelectionActions.qml",
                               &tyx::desktop::ElementSelectionActionHandler::staticMetaObject},
                      FakeCase{"FakeAcquisitionActions.qml", &tyx::desktop::AcquisitionActionHandler::staticMetaObject},
                      FakeCase{"FakeImageActions.qml", &tyx::desktop::ImageActionHandler::staticMetaObject},
                      FakeCase{"FakeAnalysisActions.qml", &tyx::desktop::AnalysisActionHandler::staticMetaObject},
                      FakeCase{"FakeOscilloscopyActions.qml",
                               &tyx::desktop::OscilloscopyActionHandler::staticMetaObject}),
    [](const ::testing::TestParamInfo<FakeCase>& info) {
        // Parameter names may hold only letters, digits and underscores, so the four characters of
        // ".qml" are cut off: "FakeBridge.qml" becomes "FakeBridge".
        QString name = QString::fromLatin1(info.param.file);
        name.chop(4);
        return name.toStdString();
    });

}  // namespace

int main(int argc, char** argv) {
    // The QML engine needs an application object, which has to exist before the first test builds
    // an engine. The tests read meta-objects and show no window, so the core application is
    // enough.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is the exit code: 0 when no test failed, 1 otherwise.
    return RUN_ALL_TESTS();
}
