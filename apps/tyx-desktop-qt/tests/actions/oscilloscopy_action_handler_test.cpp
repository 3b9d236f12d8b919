/*
 * Drives OscilloscopyActionHandler through its public calls and checks return values, signals, log
 * lines and what reaches the injected hooks. Captures, cancels and exports are answered by
 * ScriptedHook objects, so the tests need no device. Two pieces of handler state run through the
 * tests: the capturing flag, and the waveform snapshot, whose repositoryVersion decides how later
 * updates are merged and whether an export may start. Exports that get past the checks open a save
 * dialog, which must have its answer arranged before the call.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QSignalSpy>

#include "actions/oscilloscopy_action_handler.h"
#include "actions_test_support.h"
#include "no_dialog_guard.h"
#include "tyx/testing/log_records.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

using namespace Qt::StringLiterals;
using testing::ScriptedHook;
using Lines = std::vector<std::string>;

// A non-zero version makes this map count as a repository for the handler; the tests below show
// that 0 or text that is no number does not.
QVariantMap completedCapture(quint64 version) {
    return {{u"complete"_s, true},
            {u"repositoryVersion"_s, version},
            {u"channels"_s, QVariantList{QVariantMap{{u"bit"_s, 0}, {u"name"_s, u"ADC"_s}}}},
            {u"validSample"_s, 4096}};
}

// Member order matters: the log capture is created before the handler and outlives it, and the
// spies come last because they connect to the handler.
class OscilloscopyHandlerTest : public ::testing::Test {
protected:
    Lines logged() const { return log.lines_of("oscilloscopy"); }

    tyx::testing::LogRecordCapture log{foundation::logging::to_int(foundation::logging::LogLevel::Info)};
    OscilloscopyActionHandler handler;
    // Both spies count from the start of a test and are never reset, so each expected count is a
    // total up to that point.
    QSignalSpy capturingChanged{&handler, &OscilloscopyActionHandler::capturingChanged};
    QSignalSpy snapshotChanged{&handler, &OscilloscopyActionHandler::waveformSnapshotChanged};
};

TEST_F(OscilloscopyHandlerTest, ACaptureInFlightRefusesTheNextOne) {
    EXPECT_FALSE(handler.captureWaveform(0x3FF, 0, 1));
    ScriptedHook<bool> capture;
    // The answer is still false here, so the call reaches the hook and is refused. Setting it
    // later takes effect without injecting the hook again.
    handler.setCaptureWaveformHandler(capture.hook<int, int, int>());
    EXPECT_FALSE(handler.captureWaveform(0x3FF, 1000, 2));
    // A refused start must leave the flag down, or the next capture would be turned away as
    // already in flight.
    EXPECT_FALSE(handler.capturing());
    capture.answer = true;
    EXPECT_TRUE(handler.captureWaveform(1023, -5, 0));  // passed on unchecked
    EXPECT_TRUE(handler.capturing());
    EXPECT_FALSE(handler.captureWaveform(1023, 0, 1));
    // Four calls were made but only two reached the hook: the first had none injected, and the
    // last was stopped by the capturing flag.
    EXPECT_EQ(capture.calls.size(), 2u);
    EXPECT_EQ(capture.calls[1], (std::vector<QVariant>{1023, -5, 0}));
    EXPECT_EQ(capturingChanged.count(), 1);
    // The intent is logged before any check, so each of the four calls leaves one; the three
    // refusals add a warning each. The mask is logged in decimal, 0x3FF as 1023.
    EXPECT_EQ(logged(), (Lines{
                            "INFO captureWaveform intent; waveMask=1023, sampleCount=0, decim=1",
                            "WARN captureWaveform has no handler injected; rejecting",
                            "INFO captureWaveform intent; waveMask=1023, sampleCount=1000, decim=2",
                            "WARN captureWaveform rejected by handler",
                            "INFO captureWaveform intent; waveMask=1023, sampleCount=-5, decim=0",
                            "INFO captureWaveform intent; waveMask=1023, sampleCount=0, decim=1",
                            "WARN captureWaveform rejected: a capture is already in flight",
                        }));
    const auto records = log.records_of("oscilloscopy");
    EXPECT_EQ(records[1].function, "captureWaveform");
    // Only the end of the path is compared, since what precedes it depends on where the build
    // runs.
    EXPECT_TRUE(records[1].source_file.ends_with("actions/oscilloscopy_action_handler.cpp")) << records[1].source_file;
}

TEST_F(OscilloscopyHandlerTest, CancelsGoToTheirHooks) {
    EXPECT_FALSE(handler.cancelCapture());
    EXPECT_FALSE(handler.cancelExport());
    ScriptedHook<bool> cancel;
    ScriptedHook<bool> cancelExport;
    cancel.answer = true;
    handler.setCancelCaptureHandler(cancel.hook<>());
    handler.setCancelExportHandler(cancelExport.hook<>());

    EXPECT_TRUE(handler.cancelCapture());  // nothing in flight: no signal, still true
    EXPECT_EQ(capturingChanged.count(), 0);
    // Setting the flag twice emits once. With the drop caused by the accepted cancel, that makes
    // the total of two checked below.
    handler.setCapturing(true);
    handler.setCapturing(true);
    EXPECT_TRUE(handler.cancelCapture());
    EXPECT_FALSE(handler.capturing());
    EXPECT_EQ(capturingChanged.count(), 2);
    cancel.answer = false;
    handler.setCapturing(true);
    // When the hook refuses, the capture is still running, so the flag has to stay up.
    EXPECT_FALSE(handler.cancelCapture());
    EXPECT_TRUE(handler.capturing());

    EXPECT_FALSE(handler.cancelExport());
    cancelExport.answer = true;
    EXPECT_TRUE(handler.cancelExport());
    // A refusal by a hook adds no warning here, unlike in captureWaveform: after the hooks are
    // set, three capture cancels and two export cancels leave just five intent lines.
    EXPECT_EQ(logged(), (Lines{
                            "INFO cancelCapture intent",
                            "WARN cancelCapture has no handler injected",
                            "INFO cancelExport intent",
                            "WARN cancelExport has no handler injected",
                            "INFO cancelCapture intent",
                            "INFO cancelCapture intent",
                            "INFO cancelCapture intent",
                            "INFO cancelExport intent",
                            "INFO cancelExport intent",
                        }));
    EXPECT_EQ(log.records_of("oscilloscopy")[3].function, "cancelExport");
}

TEST_F(OscilloscopyHandlerTest, AFailedCaptureIsLaidOverTheLastRepository) {
    handler.setWaveformSnapshot(completedCapture(7));
    handler.setWaveformSnapshot({{u"failed"_s, true}, {u"error"_s, u"device refused"_s}});
    // Version, channels and sample count survive the failure, so version 7 remains available
    // beside the error. Only "complete" goes, replaced by the keys of the update.
    QVariantMap expected = completedCapture(7);
    expected.remove(u"complete"_s);
    expected.insert(u"failed"_s, true);
    expected.insert(u"error"_s, u"device refused"_s);
    EXPECT_EQ(handler.waveformSnapshot(), expected);

    // A running capture replaces the earlier failure's keys; the earlier "error" is gone.
    handler.setWaveformSnapshot({{u"capturing"_s, true}, {u"receivedBytes"_s, 100}});
    expected.remove(u"failed"_s);
    expected.remove(u"error"_s);
    expected.insert(u"capturing"_s, true);
    expected.insert(u"receivedBytes"_s, 100);
    EXPECT_EQ(handler.waveformSnapshot(), expected);

    // The same update again changes nothing.
    handler.setWaveformSnapshot({{u"capturing"_s, true}, {u"receivedBytes"_s, 100}});
    // The three are the completed capture, the failure and the first running update; the repeat
    // produces an equal map and no signal.
    EXPECT_EQ(snapshotChanged.count(), 3);

    // A completed capture replaces the whole map.
    handler.setWaveformSnapshot({{u"complete"_s, true}, {u"repositoryVersion"_s, 8}});
    EXPECT_EQ(handler.waveformSnapshot(), (QVariantMap{{u"complete"_s, true}, {u"repositoryVersion"_s, 8}}));
    // The "capturing" key in a snapshot is only data: the flag stayed false throughout, even after
    // the update that carried it.
    EXPECT_FALSE(handler.capturing());
    EXPECT_EQ(capturingChanged.count(), 0);
}

TEST_F(OscilloscopyHandlerTest, WithoutARepositoryEveryMapIsTakenAsItIs) {
    const QVariantMap cases[] = {
        {{u"failed"_s, true}, {u"error"_s, u"e"_s}},
        {{u"cancelled"_s, true}, {u"repositoryVersion"_s, u"not a number"_s}},
        {{u"capturing"_s, true}},
    };
    // Version 0 means no repository, so the "idle" key must not survive into the first case. The
    // cases also follow one another: the third comes after a map whose version is no number, and
    // nothing of that map is kept either.
    handler.setWaveformSnapshot({{u"idle"_s, true}, {u"repositoryVersion"_s, 0}});
    for (const QVariantMap& update : cases) {
        handler.setWaveformSnapshot(update);
        EXPECT_EQ(handler.waveformSnapshot(), update);
    }
    // Written from QML through the property.
    EXPECT_TRUE(handler.setProperty("waveformSnapshot", QVariantMap{{u"idle"_s, true}}));
    EXPECT_EQ(handler.waveformSnapshot(), (QVariantMap{{u"idle"_s, true}}));

    QSignalSpy exportChanged(&handler, &OscilloscopyActionHandler::exportSnapshotChanged);
    const QVariantMap progress{{u"exporting"_s, true}, {u"progress"_s, 0.5}};
    // setProperty returns true only for a declared property that accepted the value; a misspelled
    // name would create a dynamic property and return false.
    EXPECT_TRUE(handler.setProperty("exportSnapshot", progress));
    EXPECT_TRUE(handler.setProperty("exportSnapshot", progress));
    EXPECT_EQ(exportChanged.count(), 1);
    EXPECT_EQ(handler.exportSnapshot(), progress);
}

TEST_F(OscilloscopyHandlerTest, ExportRefusalsOpenNoDialog) {
    ScriptedHook<bool> exportHook;
    const testing::NoDialogGuard noDialog;
    // The format is checked first: with repository and hook both absent, the log still names the
    // unsupported format.
    EXPECT_FALSE(handler.exportWaveform(u"png"_s));
    EXPECT_FALSE(handler.exportWaveform(u"csv"_s));  // no repository, no hook
    handler.setExportWaveformHandler(exportHook.hook<QString, QString>());
    EXPECT_FALSE(handler.exportWaveform(u"binary"_s));  // no repository
    handler.setWaveformSnapshot({{u"complete"_s, true}, {u"repositoryVersion"_s, u"x"_s}});
    // "complete" alone is not enough to export: the version "x" converts to 0, which counts as no
    // repository.
    EXPECT_FALSE(handler.exportWaveform(u"binary"_s));  // not a number is 0
    EXPECT_FALSE(noDialog.dialogOpened());
    EXPECT_TRUE(exportHook.calls.empty());
    EXPECT_EQ(logged(), (Lines{
                            "WARN exportWaveform rejected: unsupported format",
                            "WARN exportWaveform rejected: no published repository or handler",
                            "WARN exportWaveform rejected: no published repository or handler",
                            "WARN exportWaveform rejected: no published repository or handler",
                        }));
    EXPECT_EQ(log.records_of("oscilloscopy")[0].function, "exportWaveform");
}

// The export's save dialog opens on every platform, offscreen too.
TEST_F(OscilloscopyHandlerTest, ExportAsksForTheFileAndPassesTheLowerCaseFormat) {
    ScriptedHook<bool> exportHook;
    exportHook.answer = true;
    handler.setExportWaveformHandler(exportHook.hook<QString, QString>());
    handler.setWaveformSnapshot(completedCapture(3));
    struct Case {
        QString format, word, title, offered, filter;
    };
    // The format is trimmed and lower-cased before use, so "  CSV " reaches the hook as "csv".
    // Title, suggested file name and filter follow from the format.
    const Case cases[] = {
        {u"  CSV "_s, u"csv"_s, u"导出示波器 CSV"_s, QDir::homePath() + u"/waveform.csv"_s, u"CSV 文件 (*.csv)"_s},
        {u"Binary"_s, u"binary"_s, u"导出示波器 BIN + JSON"_s, QDir::homePath() + u"/waveform.bin"_s,
         u"波形二进制 (*.bin)"_s},
    };
    const tyx::testing::TempDir folder("osc-export");
    const QString chosen = QString::fromStdString((folder / "w.out").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word.toStdString());
        QString title, offered, filter;
        // Arranged before the export call, which doesn't return until the dialog is closed. The
        // lambda runs in between and fills the three strings.
        testing::answerNextFileDialog([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            // Read before selectFile below, which would replace the handler's suggestion with the
            // chosen path.
            offered = dialog->selectedFiles().value(0);
            filter = dialog->nameFilters().join(u";;"_s);
            dialog->selectFile(chosen);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
        });
        EXPECT_TRUE(handler.exportWaveform(c.format));
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(filter, c.filter);
        // ASSERT ends the test here, because back() on an empty list is undefined.
        ASSERT_FALSE(exportHook.calls.empty());
        EXPECT_EQ(testing::text(exportHook.calls.back()[0]), c.word.toStdString());
        // The chosen name ends in .out for both formats and must arrive unchanged, with no .csv or
        // .bin appended.
        EXPECT_EQ(testing::text(exportHook.calls.back()[1]), chosen.toStdString());
    }

    // Cancelled: false without a word.
    log.clear();
    testing::answerNextFileDialog([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_FALSE(handler.exportWaveform(u"csv"_s));
    // Still the two calls from the loop: a cancelled dialog never reaches the hook.
    EXPECT_EQ(exportHook.calls.size(), 2u);
    EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace tyx::desktop
