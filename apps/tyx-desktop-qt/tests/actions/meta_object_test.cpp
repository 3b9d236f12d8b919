/*
 * Compares the meta-object of eight classes with lists written out by hand, so a renamed, retyped,
 * reordered, added or dropped member fails a test. A QMetaObject is flattened by shapeOf into
 * three lists of text, with describe writing the property lines, and expectShape compares them
 * with the expected Shape. The tests read the static meta-objects only: no handler is constructed
 * and no method of one is called. A deliberate change to a class's properties, signals, slots or
 * invokables therefore needs the matching line changed here, at the same position.
 */
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <string>
#include <vector>

#include "actions/active_project_controller.h"
#include "actions/device_profile_action_handler.h"
#include "actions/device_state_monitor.h"
#include "actions/element_selection_action_handler.h"
#include "actions/project_action_handler.h"
#include "actions/report_action_handler.h"
#include "actions/session_hub_action_handler.h"
#include "actions/shell_bridge.h"
#include "actions/tools_action_handler.h"

// What QML sees of each class: its own properties, signals and invokable methods in
// declaration order, as the meta-object reports them.

namespace tyx::desktop {
namespace {

using Lines = std::vector<std::string>;

// The lists are compared as vectors, so order and duplicates count as well as content. The field
// order matters too: most tests fill a Shape with nested braces, as {properties, signals,
// methods}.
struct Shape {
    Lines properties;
    Lines signalList;
    Lines methods;  // invokables and slots
};

// Builds one line as type, name and then the flags in the fixed order WRITE, CONSTANT, NOTIFY. A
// writable property with a signal gives "QString selectedSymbol WRITE NOTIFY
// selectedSymbolChanged"; a read-only one shows no word for it, as in "bool isDirty NOTIFY
// isDirtyChanged".
std::string describe(const QMetaProperty& property) {
    std::string line = std::string(property.typeName()) + " " + property.name();
    if (property.isWritable()) {
        line += " WRITE";
    }
    if (property.isConstant()) {
        line += " CONSTANT";
    }
    // Only the bare signal name is added, without parameters. The signal
    // connectionPhaseChanged(tyx::desktop::DeviceConnectionPhase) thus appears in a property line
    // as "NOTIFY connectionPhaseChanged", and its full signature is checked in the signal list.
    if (property.hasNotifySignal()) {
        line += " NOTIFY " + property.notifySignal().name().toStdString();
    }
    return line;
}

// Starting at the offsets skips what the base classes declare, such as QObject's objectName,
// destroyed and deleteLater. From index 0 those would lead each list, and the expected lists would
// depend on the base class.
Shape shapeOf(const QMetaObject& meta) {
    Shape shape;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        shape.properties.push_back(describe(meta.property(i)));
    }
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // The signature comes normalized: no parameter names, no spaces after commas, and a const
        // QString& parameter reads as QString. Expected lines must be spelled the same way, as in
        // "saveCategory(QString,QVariantMap)".
        const std::string signature = method.methodSignature().toStdString();
        if (method.methodType() == QMetaMethod::Signal) {
            shape.signalList.push_back(signature);
        } else {
            // Methods carry their return type, so changing bool to void fails the test even when
            // the parameters stay the same. Signals are stored without one.
            shape.methods.push_back(std::string(method.typeName()) + " " + signature);
        }
    }
    return shape;
}

void expectShape(const QMetaObject& meta, const Shape& expected) {
    // A mismatch is reported at the comparisons below, which are shared by all tests, and some
    // tests check two or three classes. The trace adds the class name to tell them apart.
    SCOPED_TRACE(meta.className());
    const Shape actual = shapeOf(meta);
    // EXPECT rather than ASSERT lets one run report differences in all three lists.
    EXPECT_EQ(actual.properties, expected.properties);
    EXPECT_EQ(actual.signalList, expected.signalList);
    EXPECT_EQ(actual.methods, expected.methods);
}

TEST(MetaObject, ShellBridge) {
    Shape shape;
    // deviceState and deviceConnected share one notify signal, so a single emission refreshes QML
    // bindings to both.
    shape.properties = {"QString currentPage NOTIFY currentPageChanged",
                        "QString deviceState NOTIFY deviceStateChanged",
                        "bool deviceConnected NOTIFY deviceStateChanged",
                        "QString softwareVersion CONSTANT",
                        "QString sourceBranch CONSTANT",
                        "QString sourceCommit CONSTANT",
                        "QString buildRevision CONSTANT"};
    // These ten lines differ only in the name; the first becomes "QObject* projectActions
    // CONSTANT". CONSTANT tells QML that the pointer won't change, so bindings don't watch it.
    for (const char* name : {"projectActions", "analysisActions", "acquisitionActions", "imageActions", "reportActions",
                             "sessionHubActions", "deviceProfileActions", "toolsActions", "elementSelectionActions",
                             "oscilloscopyActions"}) {
        shape.properties.push_back(std::string("QObject* ") + name + " CONSTANT");
    }
    // Added after the loop because order is compared: this is entry 18, behind the seven listed
    // first and the ten from the loop.
    shape.properties.push_back("QStringList unsavedPages NOTIFY unsavedPagesChanged");
    shape.signalList = {"currentPageChanged()",      "aboutDialogRequested()",
                        "elementSelectionRequested()", "elementSelectionChanged()",
                        "deviceStateChanged()",      "unsavedPagesChanged()",
                        "leaveRequested(QString,QString)", "quitApproved()"};
    // deviceConnected has no WRITE above, so QML can't assign to it; setDeviceConnected(bool) is
    // listed here as a callable method instead.
    shape.methods = {"QVariantList elementSelectionEntries()", "bool navigateTo(QString)",
                     "void setPageUnsaved(QString,bool)",      "bool requestQuitLeave()",
                     "void resumeLeave()",                     "void cancelLeave()",
                     "void showAboutDialog()",                 "void showElementSelectionPanel()",
                     "void setDeviceConnected(bool)"};
    expectShape(ShellBridge::staticMetaObject, shape);
}

TEST(MetaObject, DeviceStateMonitorAndActiveProject) {
    // The empty third list is an assertion as well: the first slot or invokable added to this
    // class fails the test. The same holds for ActiveProjectController below.
    expectShape(DeviceStateMonitor::staticMetaObject,
                {{"int connectionPhase NOTIFY connectionPhaseChanged", "bool connected NOTIFY connectionPhaseChanged"},
                 {"connectionPhaseChanged(tyx::desktop::DeviceConnectionPhase)", "deviceConnected()",
                  "deviceDisconnected(QString)", "sessionLost(QString)", "deviceFaulted(QString)"},
                 {}});
    expectShape(ActiveProjectController::staticMetaObject,
                {{"bool hasProject NOTIFY projectChanged", "bool isDirty NOTIFY dirtyChanged"},
                 {"projectChanged()", "snapshotChanged(int,QString)", "dirtyChanged()"},
                 {}});
}

TEST(MetaObject, ProjectAndSessionHubHandlers) {
    // createProject and openProject are each expected twice, without an argument and with a
    // QString. Both entries have to stay for QML to be able to call either form.
    expectShape(ProjectActionHandler::staticMetaObject,
                {{"QVariantMap projectOverviewSnapshot NOTIFY projectOverviewSnapshotChanged",
                  "bool isDirty NOTIFY isDirtyChanged",
                  "QString createProjectError NOTIFY createProjectErrorChanged"},
                 {"projectOverviewSnapshotChanged()", "isDirtyChanged()", "createProjectErrorChanged()"},
                 {"bool createProject()", "bool createProject(QString)", "bool openProject()", "bool openProject(QString)",
                  "bool deleteProject(QString)", "bool importData()", "bool removeGeometry(QString)",
                  "bool updateProjectMetadata(QString)", "bool updateSampleProfile(QString)",
                  "QVariantMap loadProjectOverviewPreview(QString)",
                  "QVariantMap checkNewProjectLocation(QString,QString)"}});
    // The last two signals belong to no property; they hand their QString straight to whoever is
    // connected.
    expectShape(SessionHubActionHandler::staticMetaObject,
                {{"QVariantList recentProjects NOTIFY recentProjectsChanged",
                  "QVariantMap deviceStatus NOTIFY deviceStatusChanged",
                  "QString connectionError NOTIFY connectionErrorChanged"},
                 {"recentProjectsChanged()", "deviceStatusChanged()", "connectionErrorChanged()",
                  "projectLocationSelected(QString)", "sampleImageSelected(QString)"},
                 {"bool createProject()", "bool createProject(QString)", "bool openProject()", "bool openProject(QString)",
                  "bool refreshProjects()", "void reloadRecentProjects()", "bool browseProjectLocation()",
                  "bool uploadSampleImage()", "bool uploadSampleImage(QString)", "bool connectDevice()",
                  "bool disconnectDevice()", "bool startQuickPoint()", "bool startQuickMap()",
                  "bool startQuickLineScan()", "bool openQuickSettings()", "bool openQuickReport()",
                  "bool dispatch(QString)", "bool dispatch(QString,QString)"}});
}

TEST(MetaObject, ReportHandler) {
    // Each of the five properties has a notify signal of its own, listed in the same order as the
    // properties. None is writable.
    expectShape(ReportActionHandler::staticMetaObject,
                {{"QVariantMap reportContentSnapshot NOTIFY reportContentSnapshotChanged",
                  "QVariantMap formatOptions NOTIFY formatOptionsChanged",
                  "QVariantList availableTemplates NOTIFY availableTemplatesChanged",
                  "QString selectedTemplateId NOTIFY selectedTemplateIdChanged",
                  "QVariantMap reportOperationStatus NOTIFY reportOperationStatusChanged"},
                 {"reportContentSnapshotChanged()", "formatOptionsChanged()", "availableTemplatesChanged()",
                  "selectedTemplateIdChanged()", "reportOperationStatusChanged()"},
                 {"bool openReportCenter()", "bool exportReport(QVariantMap)", "QVariantMap previewLayout(QVariantMap)",
                  "bool updateFormatOptions(QVariantMap)",
                  "bool selectTemplate(QString)", "bool batchExportReport(QVariantMap)", "bool shareReport()",
                  "bool addTemplate(QVariantMap)", "bool removeTemplate(QString)",
                  "bool renameTemplate(QString,QString)"}});
}

TEST(MetaObject, ToolsDeviceProfileAndElementSelectionHandlers) {
    // browseForDirectory takes two entries, since the meta-object holds one for each argument
    // count that can be called.
    expectShape(ToolsActionHandler::staticMetaObject,
                {{"QVariantMap settingsSnapshot NOTIFY settingsSnapshotChanged"},
                 {"settingsSnapshotChanged()"},
                 {"bool reloadSettings()", "bool saveCategory(QString,QVariantMap)", "QVariantMap resetCategory(QString)",
                  "QVariantMap fitCalibration(int,QVariantList)", "QVariantMap fitResolution(QVariantList)",
                  "QVariantMap fitDeadTime(QString,QVariantList)", "QString browseForDirectory(QString)",
                  "QString browseForDirectory()"}});
    // The first three properties share profilesChanged, so one emission refreshes all of them,
    // while lastActionError is notified separately.
    expectShape(DeviceProfileActionHandler::staticMetaObject,
                {{"QVariantList profiles NOTIFY profilesChanged", "QString activeProfileId NOTIFY profilesChanged",
                  "QVariantMap activeProfile NOTIFY profilesChanged",
                  "QString lastActionError NOTIFY lastActionErrorChanged"},
                 {"profilesChanged()", "lastActionErrorChanged()"},
                 {"void reloadProfiles()", "bool createProfile(QString)", "bool updateProfile(QString)",
                  "bool deleteProfile(QString)", "bool setActiveProfile(QString)", "bool testConnection(QString)",
                  "bool updateSampleParam(QString)", "bool applySampleParam(QString)",
                  "QVariantMap previewSampleParam(QString)", "bool dispatch(QString)", "bool dispatch(QString,QString)"}});
    // selectedSymbol is the one property in these tests expected to be writable. Its setter is
    // also listed as a method, so QML can assign the property or call setSelectedSymbol.
    expectShape(ElementSelectionActionHandler::staticMetaObject,
                {{"QString includedElements NOTIFY includedElementsChanged",
                  "QString excludedElements NOTIFY excludedElementsChanged",
                  "QString selectedSymbol WRITE NOTIFY selectedSymbolChanged"},
                 {"includedElementsChanged()", "excludedElementsChanged()", "selectedSymbolChanged()",
                  "selectionChanged()"},
                 {"bool setElementState(QString,QString)", "bool setElementStates(QStringList,QString)",
                  "bool resetSelection()", "void setSelectedSymbol(QString)", "QVariantList confusableElements(QString)"}});
}

}  // namespace
}  // namespace tyx::desktop
