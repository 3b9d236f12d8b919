/*
 * Pins what four action handlers expose to QML by reading their static meta-objects, so no handler
 * has to be constructed. shapeOf turns a meta-object into three lists of text lines, and
 * expectShape compares them with the lists written out in each test. The lists are compared whole
 * and in order, so adding, dropping, renaming, retyping or moving a member fails the test until
 * its list is brought into line. The expected text has to follow moc's normalized spelling, not
 * the header's.
 */
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <string>
#include <vector>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "actions/image_action_handler.h"
#include "actions/oscilloscopy_action_handler.h"

// What QML sees of the image, acquisition, analysis and oscilloscopy handlers: the properties,
// signals, slots and invokables past QObject's, a base class's first, in meta-object order; the
// short forms of default arguments follow their long ones.

namespace tyx::desktop {
namespace {

using Lines = std::vector<std::string>;

// Signals are kept apart from the other methods, so the position of a signal relative to a slot is
// not compared; the order inside each list is.
struct Shape {
    Lines properties;
    // Qt defines "signals" as a keyword macro, which a field of that plain name would collide
    // with.
    Lines signalList;
    Lines methods;  // slots, then invokables, as "[slot] " or the result type and the signature
};

// Property and method indices run through the whole inheritance chain, base classes first.
// Starting at QObject's own counts therefore skips members such as objectName and deleteLater but
// keeps those of a base class between QObject and the handler. The meta-object has to belong to a
// class derived from QObject, or the skipped range would mean nothing.
Shape shapeOf(const QMetaObject& meta) {
    Shape shape;
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        std::string line = std::string(property.typeName()) + " " + property.name();
        // True when the property can be assigned from QML. A line without WRITE thus also asserts
        // that the property is read-only there.
        if (property.isWritable()) {
            line += " WRITE";
        }
        // Without a notify signal notifySignal() returns an invalid method, so it is asked for
        // only behind this check. name() has no parentheses: the line reads "bool capturing NOTIFY
        // capturingChanged", while the signal list holds "capturingChanged()".
        if (property.hasNotifySignal()) {
            line += " NOTIFY " + property.notifySignal().name().toStdString();
        }
        shape.properties.push_back(line);
    }
    for (int i = QObject::staticMetaObject.methodCount(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // The signature is normalized: no spaces, no parameter names, and a const reference
        // reduced to its plain type. A parameter declared const QVariantMap& shows up as
        // QVariantMap.
        const std::string signature = method.methodSignature().toStdString();
        if (method.methodType() == QMetaMethod::Signal) {
            shape.signalList.push_back(signature);
        } else if (method.methodType() == QMetaMethod::Slot) {
            // The result type is left out here, so changing what a slot returns does not alter its
            // line.
            shape.methods.push_back("[slot] " + signature);
        } else {
            // What is neither signal nor slot is an invokable; its result type is part of the
            // line, as in "bool stopImageScan()".
            shape.methods.push_back(std::string(method.typeName()) + " " + signature);
        }
    }
    return shape;
}

// The class name is attached to each failure through the trace. EXPECT rather than ASSERT lets one
// run report differences in all three lists.
void expectShape(const QMetaObject& meta, const Shape& expected) {
    SCOPED_TRACE(meta.className());
    const Shape actual = shapeOf(meta);
    EXPECT_EQ(actual.properties, expected.properties);
    EXPECT_EQ(actual.signalList, expected.signalList);
    EXPECT_EQ(actual.methods, expected.methods);
}

// Each property has a notify signal of its own and none is writable. A method with default
// arguments gets one entry per callable form: startImageScan has two defaults and so takes three
// lines, (int,QVariantMap), (int) and ().
TEST(PageHandlerMetaObject, ImageHandler) {
    expectShape(ImageActionHandler::staticMetaObject,
                {{"QVariantMap semImage NOTIFY semImageChanged", "QVariantList imageAssets NOTIFY imageAssetsChanged",
                  "QVariantList imageOverlays NOTIFY imageOverlaysChanged",
                  "QVariantMap scanTarget NOTIFY scanTargetChanged",
                  "QVariantMap imageOperationStatus NOTIFY imageOperationStatusChanged",
                  "QVariantMap imageScanStatus NOTIFY imageScanStatusChanged",
                  "bool imageScanActive NOTIFY imageScanActiveChanged",
                  "bool hasActiveProject NOTIFY hasActiveProjectChanged",
                  "QString imageCoordinateSpace NOTIFY imageCoordinateSpaceChanged",
                  "QVariantMap analysisResultsByGeometry NOTIFY analysisResultsByGeometryChanged"},
                 {"semImageChanged()", "imageAssetsChanged()", "imageOverlaysChanged()", "scanTargetChanged()",
                  "imageOperationStatusChanged()", "imageScanStatusChanged()", "imageScanActiveChanged()",
                  "hasActiveProjectChanged()", "imageCoordinateSpaceChanged()", "analysisResultsByGeometryChanged()"},
                 {"[slot] onDeviceSessionLost()", "bool startImageScan(int,QVariantMap)", "bool startImageScan(int)",
                  "bool startImageScan()", "bool stopImageScan()", "QVariantMap upsertRoiOverlay(QVariantMap)",
                  "bool deleteRoiOverlay(QString,bool)", "bool deleteRoiOverlay(QString)",
                  "bool renameRoiOverlay(QString,QString)", "bool setScanTargetFromRoi(QVariantMap)",
                  "bool saveImage(QVariantMap)", "bool exportImage(QVariantMap)", "bool copyImage(QVariantMap)",
                  "QString reserveTempImagePath(QString)", "QString reserveTempImagePath()"}});
}

// Twelve properties share ten signals, because the three about unsaved, held and pending results
// all notify through unsavedResultsChanged. Within one class moc lists slots before invokables, so
// the three invokables ahead of the first slot come from a base class. Moving them into the
// handler itself would change the order expected here.
TEST(PageHandlerMetaObject, AcquisitionHandler) {
    expectShape(AcquisitionActionHandler::staticMetaObject,
                {{"QString resultNotice NOTIFY resultNoticeChanged",
                  "bool hasUnsavedResults NOTIFY unsavedResultsChanged",
                  "bool hasHeldPartialResults NOTIFY unsavedResultsChanged",
                  "bool resultsPendingSave NOTIFY unsavedResultsChanged",
                  "QVariantList analysisObjects NOTIFY analysisObjectsChanged",
                  "QString selectedObjectId NOTIFY selectedObjectIdChanged",
                  "bool acquisitionRunning NOTIFY acquisitionRunningChanged",
                  "QVariantMap acquisitionSnapshot WRITE NOTIFY acquisitionSnapshotChanged",
                  "QVariantMap acquisitionParameters NOTIFY acquisitionParametersChanged",
                  "bool hasActiveProject NOTIFY hasActiveProjectChanged",
                  "QString startRefusal NOTIFY startRefusalChanged",
                  "QString parametersRefusal NOTIFY parametersRefusalChanged"},
                 {"resultNoticeChanged()", "unsavedResultsChanged()", "analysisObjectsChanged()",
                  "selectedObjectIdChanged()", "acquisitionRunningChanged()", "acquisitionSnapshotChanged()",
                  "acquisitionParametersChanged()", "hasActiveProjectChanged()", "startRefusalChanged()",
                  "parametersRefusalChanged()"},
                 {"bool retrySave()", "bool saveElsewhere()", "bool discardHeldPartials()",
                  "[slot] onDeviceSessionLost(QString)", "[slot] onDeviceSessionLost()", "bool startAcquisition()",
                  "bool startAcquisitionFor(QStringList,QVariantMap)", "bool startAcquisitionFor(QStringList)",
                  "bool stopAcquisition()", "bool selectObject(QString)", "bool clearSelection()",
                  "bool applyAcquisitionParameters(QVariantMap)", "QVariantMap checkStart(QString)"}});
}

// The three analyzeBatch properties notify through one signal, so a binding to any of them is
// evaluated again on each progress step. The two spectrum signals with arguments back no property;
// they report a finished export or import. No property is writable: QML changes a value by calling
// an invokable such as setBeamEnergy(double), which answers with a bool that an assignment could
// not give.
TEST(PageHandlerMetaObject, AnalysisHandler) {
    expectShape(AnalysisActionHandler::staticMetaObject,
                {{"double identificationThreshold NOTIFY identificationThresholdChanged",
                  "double beamEnergyKev NOTIFY beamEnergyKevChanged",
                  "double takeoffAngleDeg NOTIFY takeoffAngleDegChanged",
                  "QString backgroundMethod NOTIFY backgroundMethodChanged",
                  "bool addStoichiometricOxygen NOTIFY addStoichiometricOxygenChanged",
                  "QVariantMap advancedTuning NOTIFY advancedTuningChanged",
                  "QString analysisMethod NOTIFY analysisMethodChanged",
                  "QVariantList analysisProfiles NOTIFY analysisProfilesChanged",
                  "QString selectedProfileId NOTIFY selectedProfileIdChanged",
                  "QVariantMap analysisSnapshot NOTIFY analysisSnapshotChanged",
                  "QVariantMap projectSampleProfile NOTIFY projectSampleProfileChanged",
                  "bool analyzeBatchRunning NOTIFY analyzeBatchProgressChanged",
                  "int analyzeBatchTotal NOTIFY analyzeBatchProgressChanged",
                  "int analyzeBatchDone NOTIFY analyzeBatchProgressChanged",
                  "bool spatialAnalysisRunning NOTIFY spatialAnalysisRunningChanged",
                  "bool selectionAnalysisRunning NOTIFY selectionAnalysisRunningChanged",
                  "bool hasActiveProject NOTIFY hasActiveProjectChanged"},
                 {"identificationThresholdChanged()", "beamEnergyKevChanged()", "takeoffAngleDegChanged()",
                  "backgroundMethodChanged()", "addStoichiometricOxygenChanged()", "advancedTuningChanged()",
                  "analysisMethodChanged()", "analysisProfilesChanged()", "selectedProfileIdChanged()",
                  "analysisSnapshotChanged()", "projectSampleProfileChanged()", "analyzeBatchProgressChanged()",
                  "spatialAnalysisRunningChanged()", "selectionAnalysisRunningChanged()", "hasActiveProjectChanged()",
                  "spectrumExportFinished(bool,QString,QString)", "spectrumImportFinished(bool,QString,QString)"},
                 {"bool setAnalysisMethod(QString)", "bool setIdentificationThreshold(double)",
                  "bool setBeamEnergy(double)", "bool setTakeoffAngle(double)", "bool setBackgroundMethod(QString)",
                  "bool setAddStoichiometricOxygen(bool)", "bool setAdvancedTuningParam(QString,double)",
                  "bool resetAdvancedTuning()", "bool selectProfile(QString)", "bool reanalyze(QString)",
                  "bool analyzeAll()", "bool exportSpectrum(QVariantMap)", "bool exportSpectrum()",
                  "bool importSpectrum(QVariantMap)", "bool importSpectrum()"}});
}

// Two of the three properties are writable from QML. captureWaveform and exportWaveform have a
// single entry each, so a caller has to pass every argument; giving one a default would add a
// line.
TEST(PageHandlerMetaObject, OscilloscopyHandler) {
    expectShape(OscilloscopyActionHandler::staticMetaObject,
                {{"QVariantMap waveformSnapshot WRITE NOTIFY waveformSnapshotChanged",
                  "bool capturing NOTIFY capturingChanged",
                  "QVariantMap exportSnapshot WRITE NOTIFY exportSnapshotChanged"},
                 {"waveformSnapshotChanged()", "capturingChanged()", "exportSnapshotChanged()"},
                 {"bool captureWaveform(int,int,int)", "bool cancelCapture()", "bool exportWaveform(QString)",
                  "bool cancelExport()"}});
}

}  // namespace
}  // namespace tyx::desktop
