/*
 * Exercises AcquisitionActionHandler without a device: scripted hooks take the calls the handler
 * would pass on, record their arguments and give fixed answers. A start, stop, selection or
 * parameter change goes in through the handler's public methods. The tests then compare four
 * outcomes: what reached the hook, the handler's own state, the signals sent, and the exact log
 * lines in order. Log and signal spies also collect what the setup causes, so tests clear them
 * just before the step they measure. The later tests cover the energy window check and the held
 * results reached through the UnsavedResults base.
 */
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QSignalSpy>
#include <limits>
#include <map>

#include "actions/acquisition_action_handler.h"
#include "actions/shell_bridge.h"
#include "actions_test_support.h"
#include "tyx/testing/log_records.h"

namespace tyx::desktop {
namespace {

using namespace Qt::StringLiterals;
using testing::ScriptedHook;
using Lines = std::vector<std::string>;

// Builds one analysis object as the handler's list carries it. The handler goes by `id` and falls
// back to `roiId` when `id` is empty, which is how row("", "roi-7") ends up selected as "roi-7".
QVariantMap row(const QString& id, const QString& roiId = QString()) {
    return {{u"id"_s, id}, {u"roiId"_s, roiId}, {u"status"_s, u"idle"_s}};
}

// Member order matters here: the log capture exists before the handler is built, and the bridge is
// declared before the handler that keeps a pointer to it, so it also outlives it. The two spies
// come last because they connect to the finished handler.
class AcquisitionHandlerTest : public ::testing::Test {
protected:
    // Only lines of the "acquisition" category count, so logging by other parts cannot upset the
    // exact comparisons. Each line is the level followed by the message.
    Lines logged() const { return log.lines_of("acquisition"); }

    tyx::testing::LogRecordCapture log{foundation::logging::to_int(foundation::logging::LogLevel::Info)};
    ShellBridge bridge;
    AcquisitionActionHandler handler{&bridge};
    ScriptedHook<bool> objectStart;
    QSignalSpy runningChanged{&handler, &AcquisitionActionHandler::acquisitionRunningChanged};
    QSignalSpy selectionChanged{&handler, &AcquisitionActionHandler::selectedObjectIdChanged};
};

TEST_F(AcquisitionHandlerTest, StartWithoutSelectionTakesTheFirstObjectById) {
    handler.setAnalysisObjects({row(QString(), u"roi-7"_s), row(u"b"_s), row(u"c"_s)});
    handler.setSelectedObjectId(QString());  // the list filled it; start from no selection
    std::vector<QString> selection;
    // Installed after the list was set, so anything collected here could only come from the start
    // itself.
    handler.setSelectionChangedHandler([&](const QString& id) { selection.push_back(id); });
    handler.setObjectStartHandler(objectStart.hook<QStringList, QVariantMap>());
    objectStart.answer = true;
    // Drops the lines that setting up the list and the selection may have written; the comparison
    // below is over the whole log.
    log.clear();

    EXPECT_TRUE(handler.startAcquisition());
    ASSERT_EQ(objectStart.calls.size(), 1u);
    // The plain start hands the object hook a list of one id and an empty parameter map.
    EXPECT_EQ(objectStart.calls[0], (std::vector<QVariant>{QStringList{u"roi-7"_s}, QVariantMap()}));
    EXPECT_EQ(handler.selectedObjectId(), u"roi-7"_s);
    // Choosing the first object on behalf of a start changes the selected id but does not tell the
    // selection hook, unlike selectObject().
    EXPECT_TRUE(selection.empty());
    EXPECT_TRUE(handler.acquisitionRunning());
    EXPECT_EQ(bridge.currentPage(), u"acquisition"_s);
    EXPECT_EQ(logged(), (Lines{
                            "INFO startAcquisition intent; selected=, has_no_arg_handler=false, has_object_handler=true",
                            "INFO startAcquisition auto-selected first analysis object; selected=roi-7",
                            "INFO acquisitionRunning flipped to true",
                        }));
    // The records run parallel to the lines above: index 0 is the intent and index 2 the flip of
    // the running flag, which is logged by the setter and not by startAcquisition.
    const auto records = log.records_of("acquisition");
    EXPECT_EQ(records[0].function, "startAcquisition");
    EXPECT_EQ(records[2].function, "setAcquisitionRunning");
    EXPECT_TRUE(records[0].source_file.ends_with("actions/acquisition_action_handler.cpp")) << records[0].source_file;

    // Neither start looks at the running flag: the controller decides what a second one means.
    EXPECT_TRUE(handler.startAcquisition());
    // The flag was already true, yet the second start reached the hook as well: one call before,
    // two now.
    EXPECT_EQ(objectStart.calls.size(), 2u);
}

// Walks the ways a start can fail and pins the log lines of each. With a selection the object hook
// is asked first, and its refusal is final. Without an object hook the no-argument hook is tried,
// and only then does the start give up.
TEST_F(AcquisitionHandlerTest, StartRefusalsAreLoggedAndChangeNothing) {
    struct Case {
        const char* name;
        QVariantList objects;
        bool objectHook;
        bool noArgHook;
        bool hookAnswer;
        Lines lines;
    };
    // The hook columns decide the path. For "object refused" the object hook is present and says
    // no, so no line about the no-argument hook follows. For "no-arg hook refuses" the selected
    // "a" has no object hook, so a warning about the fallback comes before the refusal.
    const Case cases[] = {
        {"no objects, no hooks", {}, false, false, false,
         {"INFO startAcquisition intent; selected=, has_no_arg_handler=false, has_object_handler=false",
          "WARN startAcquisition rejected: no selected object and no no-arg start handler; cannot dispatch a "
          "device acquisition command"}},
        {"object refused", {row(u"a"_s)}, true, false, false,
         {"INFO startAcquisition intent; selected=a, has_no_arg_handler=false, has_object_handler=true",
          "WARN startAcquisition rejected by handler; selected=a"}},
        {"selection without any hook", {row(u"a"_s)}, false, false, false,
         {"INFO startAcquisition intent; selected=a, has_no_arg_handler=false, has_object_handler=false",
          "WARN startAcquisition selected object has no object handler; selected=a, trying no-arg handler",
          "WARN startAcquisition rejected: no start handler was injected"}},
        {"no-arg hook refuses", {row(u"a"_s)}, false, true, false,
         {"INFO startAcquisition intent; selected=a, has_no_arg_handler=true, has_object_handler=false",
          "WARN startAcquisition selected object has no object handler; selected=a, trying no-arg handler",
          "WARN startAcquisition no-arg handler returned false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bridge and handler for each row keep a selection, hook or page of an earlier row
        // from leaking in. Only the log capture is shared, hence the clear before the start.
        ShellBridge shell;
        AcquisitionActionHandler acquisition(&shell);
        acquisition.setAnalysisObjects(c.objects);
        ScriptedHook<bool> start;
        ScriptedHook<bool> noArg;
        start.answer = noArg.answer = c.hookAnswer;
        // A hook is installed only where the row asks for it, because its mere presence changes
        // both the path taken and the has_..._handler fields in the log.
        if (c.objectHook) {
            acquisition.setObjectStartHandler(start.hook<QStringList, QVariantMap>());
        }
        if (c.noArgHook) {
            acquisition.setStartHandler(noArg.hook<>());
        }
        log.clear();
        EXPECT_FALSE(acquisition.startAcquisition());
        EXPECT_FALSE(acquisition.acquisitionRunning());
        // A new bridge stands on "projects"; only an accepted start moves it to "acquisition".
        EXPECT_EQ(shell.currentPage(), u"projects"_s);
        EXPECT_EQ(logged(), c.lines);
    }
}

// No list is set, so there is no first object to fall back on and the selection stays empty. The
// start then goes to the no-argument hook, whose recorded call is an empty argument list that
// still counts as one.
TEST_F(AcquisitionHandlerTest, TheNoArgumentStartServesWhenNothingIsSelected) {
    ScriptedHook<bool> noArg;
    noArg.answer = true;
    handler.setStartHandler(noArg.hook<>());
    EXPECT_TRUE(handler.startAcquisition());
    EXPECT_EQ(noArg.calls.size(), 1u);
    EXPECT_TRUE(handler.acquisitionRunning());
}

// The ids are passed to the hook in the order given. The first of them becomes the selection only
// if the start is accepted and the object list contains it.
TEST_F(AcquisitionHandlerTest, StartForPassesTheListAndSelectsAListedFirstId) {
    handler.setAnalysisObjects({row(u"a"_s), row(u"b"_s)});
    EXPECT_FALSE(handler.startAcquisitionFor({u"b"_s}));  // no hook
    handler.setObjectStartHandler(objectStart.hook<QStringList, QVariantMap>());
    EXPECT_FALSE(handler.startAcquisitionFor({}));
    // The hook is installed but still gives its default answer, false, so the selection stays on
    // "a" although "b" came first.
    EXPECT_FALSE(handler.startAcquisitionFor({u"b"_s, u"a"_s}, {{u"dwellTimeUs"_s, 10}}));
    EXPECT_EQ(handler.selectedObjectId(), u"a"_s);

    // The installed hook reads `answer` at each call, so changing it here is enough and the hook
    // need not be set again.
    objectStart.answer = true;
    log.clear();
    bool answer = false;  // the short form, through the meta-object
    ASSERT_TRUE(QMetaObject::invokeMethod(&handler, "startAcquisitionFor", Q_RETURN_ARG(bool, answer),
                                          Q_ARG(QStringList, QStringList{u"b"_s})));
    EXPECT_TRUE(answer);
    EXPECT_EQ(handler.selectedObjectId(), u"b"_s);
    EXPECT_TRUE(handler.acquisitionRunning());
    EXPECT_EQ(bridge.currentPage(), u"acquisition"_s);
    // Two calls and not three: the start with an empty list was refused before the hook. Index 0
    // is the refused start with its parameters, index 1 the accepted one, whose omitted parameters
    // arrived as an empty map.
    ASSERT_EQ(objectStart.calls.size(), 2u);
    EXPECT_EQ(objectStart.calls[0],
              (std::vector<QVariant>{QStringList{u"b"_s, u"a"_s}, QVariantMap{{u"dwellTimeUs"_s, 10}}}));
    EXPECT_EQ(objectStart.calls[1], (std::vector<QVariant>{QStringList{u"b"_s}, QVariantMap()}));
    EXPECT_EQ(logged(), (Lines{"INFO startAcquisitionFor intent; ids=1", "INFO acquisitionRunning flipped to true"}));

    // An id the list does not carry leaves the selection.
    handler.setAcquisitionRunning(false);
    // The start itself is still accepted, since the ids are not checked against the list; only the
    // selection ignores the unknown "zz".
    EXPECT_TRUE(handler.startAcquisitionFor({u"zz"_s}));
    EXPECT_EQ(handler.selectedObjectId(), u"b"_s);
}

// Three refusals in turn: no hook, an empty list, and a hook that answers false. Each writes its
// intent line with the number of ids first, so a refused start can still be traced. Of several ids
// the last warning names just the first, here "x".
TEST_F(AcquisitionHandlerTest, StartForRefusalLines) {
    handler.startAcquisitionFor({u"a"_s});
    handler.setObjectStartHandler(objectStart.hook<QStringList, QVariantMap>());
    handler.startAcquisitionFor({});
    handler.startAcquisitionFor({u"x"_s, u"y"_s});
    EXPECT_EQ(logged(), (Lines{
                            "INFO startAcquisitionFor intent; ids=1",
                            "WARN startAcquisitionFor has no handler injected; rejecting",
                            "INFO startAcquisitionFor intent; ids=0",
                            "WARN startAcquisitionFor called with empty objectIds; rejecting",
                            "INFO startAcquisitionFor intent; ids=2",
                            "WARN startAcquisitionFor rejected by handler; first id=x",
                        }));
}

// Every refused start leaves a reason in words for the page; the hook's own reason wins over
// the general one, and the next start clears it.
TEST_F(AcquisitionHandlerTest, RefusedStartsLeaveTheirReasonForThePage) {
    EXPECT_FALSE(handler.startAcquisitionFor({u"a"_s}));
    EXPECT_EQ(handler.startRefusal(), u"未开始采集：采集功能不可用"_s);
    handler.setObjectStartHandler(objectStart.hook<QStringList, QVariantMap>());
    EXPECT_FALSE(handler.startAcquisitionFor({}));
    EXPECT_EQ(handler.startRefusal(), u"未开始采集：未选择分析对象"_s);
    EXPECT_FALSE(handler.startAcquisitionFor({u"a"_s}));
    EXPECT_EQ(handler.startRefusal(), u"未开始采集：设备拒绝了采集"_s) << "a hook that says nothing";

    // The hook gives its reason by calling back into the handler while the start is still under
    // way. That reason has to survive the hook's false answer, which by itself would leave the
    // general "设备拒绝了采集".
    handler.setObjectStartHandler([this](const QStringList&, const QVariantMap&) {
        handler.refuseStart(u"device is not connected"_s);
        return false;
    });
    QSignalSpy changed{&handler, &AcquisitionActionHandler::startRefusalChanged};
    EXPECT_FALSE(handler.startAcquisitionFor({u"a"_s}));
    EXPECT_EQ(handler.startRefusal(), u"未开始采集：设备未连接"_s);
    // The object list is empty, so there is no first row and the hook is never reached. Had it
    // been, the refusal would again speak of the unconnected device.
    EXPECT_FALSE(handler.startAcquisition()) << "nothing selected: the object start takes the first row";
    EXPECT_EQ(handler.startRefusal(), u"未开始采集：未选择分析对象"_s);

    handler.setObjectStartHandler([](const QStringList&, const QVariantMap&) { return true; });
    EXPECT_TRUE(handler.startAcquisitionFor({u"a"_s}));
    EXPECT_TRUE(handler.startRefusal().isEmpty());
    // From here on the refusal takes three new values: device not connected, nothing selected,
    // empty. The check is a lower bound, so further signals from clearing the text at the next
    // start do no harm.
    EXPECT_GE(changed.count(), 2);
}

// Covers the three outcomes of the translation, each behind the same "未开始采集：" prefix. A known
// reason becomes a Chinese phrase, an unknown one such as the ack timeout is passed on word for
// word, and one of blanks only counts as no reason and gets the general refusal.
TEST(AcquisitionRefusalText, KnownReasonsInWordsOthersAsTheyAre) {
    const std::pair<QString, QString> cases[] = {
        {u"point dwell time must be in range 1..42949672 us"_s, u"未开始采集：点驻留时间须在 1 到 42949672 µs 之间"_s},
        {u"scan command dispatch failed"_s, u"未开始采集：扫描命令发送失败"_s},
        {u"no-active-project"_s, u"未开始采集：没有打开的项目"_s},
        {u"timeout waiting for ack 0x21"_s, u"未开始采集：timeout waiting for ack 0x21"_s},
        {u"  "_s, u"未开始采集：设备拒绝了采集"_s},
    };
    for (const auto& [reason, text] : cases) {
        EXPECT_EQ(AcquisitionActionHandler::refusalText(reason), text) << reason.toStdString();
    }
}

// The return value is the hook's answer, or false without a hook, but the running flag goes down
// in each case. A refused stop therefore does not leave the page showing a running acquisition.
TEST_F(AcquisitionHandlerTest, StopClearsTheRunningFlagWhateverTheHookSays) {
    handler.setAcquisitionRunning(true);
    log.clear();
    EXPECT_FALSE(handler.stopAcquisition());
    EXPECT_FALSE(handler.acquisitionRunning());

    ScriptedHook<bool> stop;
    handler.setStopAcquisitionHandler(stop.hook<>());
    handler.setAcquisitionRunning(true);
    EXPECT_FALSE(handler.stopAcquisition());
    EXPECT_FALSE(handler.acquisitionRunning());
    stop.answer = true;
    // The flag is already down at this third stop, so the log ends with accepted=true and no
    // further "flipped to false" line: the setter logs real changes only.
    EXPECT_TRUE(handler.stopAcquisition());
    EXPECT_EQ(logged(), (Lines{
                            "INFO stopAcquisition intent",
                            "WARN stopAcquisition has no handler injected",
                            "INFO acquisitionRunning flipped to false",
                            "INFO acquisitionRunning flipped to true",
                            "INFO stopAcquisition intent",
                            "INFO stopAcquisition handler returned accepted=false",
                            "INFO acquisitionRunning flipped to false",
                            "INFO stopAcquisition intent",
                            "INFO stopAcquisition handler returned accepted=true",
                        }));
}

// Until an acquisition runs, selectObject() accepts only ids in the list and calls the hook even
// if the id stays the same. During a run it refuses and leaves both the selection and the hook
// alone.
TEST_F(AcquisitionHandlerTest, SelectionIsFrozenWhileRunningAndTellsTheHookEveryTime) {
    std::vector<QString> selection;
    handler.setSelectionChangedHandler([&](const QString& id) { selection.push_back(id); });
    handler.setAnalysisObjects({row(u"a"_s), row(u"b"_s)});
    EXPECT_EQ(handler.selectedObjectId(), u"a"_s);
    // Setting the list selected "a" and sent the signal. The hook was not told of that, which is
    // why `selection` below holds just the two explicit choices.
    selectionChanged.clear();

    EXPECT_FALSE(handler.selectObject(QString()));
    EXPECT_FALSE(handler.selectObject(u"missing"_s));
    EXPECT_TRUE(handler.selectObject(u"a"_s));  // the same id: no signal, the hook all the same
    EXPECT_EQ(selectionChanged.count(), 0);
    EXPECT_TRUE(handler.selectObject(u"b"_s));
    EXPECT_EQ(selectionChanged.count(), 1);
    EXPECT_EQ(selection, (std::vector<QString>{u"a"_s, u"b"_s}));

    handler.setAcquisitionRunning(true);
    log.clear();
    EXPECT_FALSE(handler.selectObject(u"a"_s));
    EXPECT_EQ(handler.selectedObjectId(), u"b"_s);
    EXPECT_EQ(selection.size(), 2u);
    EXPECT_EQ(logged(), Lines{"INFO selectObject rejected while acquisition is running; requested=a"});

    // Clearing needs no hook and ignores the running flag.
    EXPECT_TRUE(handler.clearSelection());
    EXPECT_TRUE(handler.selectedObjectId().isEmpty());
    // Nothing is left to clear, so the answer is false; the call before had a selection to drop
    // and gave true.
    EXPECT_FALSE(handler.clearSelection());
    EXPECT_EQ(selection.size(), 2u);
}

// When the selected object leaves the list, the handler does not jump to a neighbour in the same
// step. The selection becomes empty, and a later list that differs from the present one fills it
// with its first object.
TEST_F(AcquisitionHandlerTest, AVanishedSelectionIsClearedAndOnlyTheNextListFillsIt) {
    handler.setAnalysisObjects({row(u"a"_s), row(u"b"_s)});
    handler.selectObject(u"b"_s);
    selectionChanged.clear();
    QSignalSpy objectsChanged(&handler, &AcquisitionActionHandler::analysisObjectsChanged);

    handler.setAnalysisObjects({row(u"a"_s), row(u"c"_s)});
    EXPECT_TRUE(handler.selectedObjectId().isEmpty());
    handler.setAnalysisObjects({row(u"a"_s), row(u"c"_s)});  // equal: nothing at all
    EXPECT_TRUE(handler.selectedObjectId().isEmpty());
    handler.setAnalysisObjects({row(u"c"_s)});
    EXPECT_EQ(handler.selectedObjectId(), u"c"_s);
    // Of the three lists set since the spy was made, the equal one is silent, which leaves two
    // signals. The selection also changed twice: from "b" to empty, then from empty to "c".
    EXPECT_EQ(objectsChanged.count(), 2);
    EXPECT_EQ(selectionChanged.count(), 2);
}

// The setter empties `pointSpectra` and removes `pointSpectraHandle` before it compares with the
// stored snapshot. Two snapshots that differ in nothing else are therefore equal, and the second
// sends no signal.
TEST_F(AcquisitionHandlerTest, SnapshotDropsPerPointSpectraBeforeComparing) {
    QSignalSpy snapshotChanged(&handler, &AcquisitionActionHandler::acquisitionSnapshotChanged);
    const QVariantMap base{{u"state"_s, u"scanning"_s}, {u"liveTime"_s, 1.5}};
    QVariantMap first = base;
    first.insert(u"pointSpectra"_s, QVariantList{QVariantList{1, 2, 3}});
    first.insert(u"pointSpectraHandle"_s, QVariant::fromValue(quintptr(0x1234)));
    QVariantMap second = base;
    second.insert(u"pointSpectra"_s, QVariantList{QVariantList{4, 5}});
    second.insert(u"pointSpectraHandle"_s, QVariant::fromValue(quintptr(0x5678)));

    handler.setAcquisitionSnapshot(first);
    handler.setAcquisitionSnapshot(second);
    EXPECT_EQ(snapshotChanged.count(), 1);
    // The list key stays with an empty list as its value, while the handle key is gone altogether.
    QVariantMap expected = base;
    expected.insert(u"pointSpectra"_s, QVariantList());
    EXPECT_EQ(handler.acquisitionSnapshot(), expected);

    // An absent list stays absent; the property's WRITE goes through the same setter.
    EXPECT_TRUE(handler.setProperty("acquisitionSnapshot", base));
    EXPECT_EQ(handler.acquisitionSnapshot(), base);
    // `base` without the key differs from `base` with an empty list, so this write is a real
    // change and sends the second signal.
    EXPECT_EQ(snapshotChanged.count(), 2);
}

// A lost session replaces the snapshot instead of merging into it: the spectrum counts set before
// are gone and exactly three keys remain. Called without an argument, the handler supplies "device
// session lost" as the error text.
TEST_F(AcquisitionHandlerTest, SessionLossLeavesExactlyAnErrorSnapshot) {
    handler.setAcquisitionRunning(true);
    handler.setAcquisitionSnapshot({{u"state"_s, u"scanning"_s}, {u"spectrumCounts"_s, QVariantList{1, 2}}});
    bool invoked = QMetaObject::invokeMethod(&handler, "onDeviceSessionLost");  // the short form
    ASSERT_TRUE(invoked);
    EXPECT_FALSE(handler.acquisitionRunning());
    EXPECT_EQ(handler.acquisitionSnapshot(), (QVariantMap{{u"active"_s, false},
                                                          {u"lastError"_s, u"device session lost"_s},
                                                          {u"state"_s, u"error"_s}}));
    handler.onDeviceSessionLost(u"link down"_s);
    EXPECT_EQ(handler.acquisitionSnapshot().value(u"lastError"_s), QVariant(u"link down"_s));
    EXPECT_EQ(handler.acquisitionSnapshot().size(), 3);
}

TEST_F(AcquisitionHandlerTest, ParametersGoToTheHook) {
    const QVariantMap parameters{{u"scanMode"_s, u"live-time"_s}, {u"maxLiveTimeS"_s, 60}};
    EXPECT_FALSE(handler.applyAcquisitionParameters(parameters));
    ScriptedHook<bool> apply;
    apply.answer = true;
    handler.setApplyAcquisitionParametersHandler(apply.hook<QVariantMap>());
    EXPECT_TRUE(handler.applyAcquisitionParameters(parameters));
    ASSERT_EQ(apply.calls.size(), 1u);
    EXPECT_EQ(apply.calls[0][0], QVariant(parameters));
    // The second, accepted call adds only its intent line; a warning is written when the hook is
    // absent.
    EXPECT_EQ(logged(), (Lines{"INFO applyAcquisitionParameters intent",
                               "WARN applyAcquisitionParameters has no handler injected",
                               "INFO applyAcquisitionParameters intent"}));
    const auto records = log.records_of("acquisition");
    EXPECT_EQ(records[1].function, "applyAcquisitionParameters");

    QSignalSpy changed(&handler, &AcquisitionActionHandler::acquisitionParametersChanged);
    QSignalSpy project(&handler, &AcquisitionActionHandler::hasActiveProjectChanged);
    // The second round sets equal values, so each signal is expected once and not twice.
    for (int round = 0; round < 2; ++round) {
        handler.setAcquisitionParameters(parameters);
        handler.setHasActiveProject(true);
    }
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(project.count(), 1);
}

// The energy window as typed on the acquisition page, flat and per group, against a 20 kV beam
// over a stored window of 0-20 keV (the map's own 1-15 keV): a refused one reaches no hook and
// says why with the allowed range; an accepted one clears the refusal.
TEST_F(AcquisitionHandlerTest, AnEnergyWindowOutsideTheSpectrumIsRefusedWithTheRange) {
    ScriptedHook<bool> apply;
    apply.answer = true;
    handler.setApplyAcquisitionParametersHandler(apply.hook<QVariantMap>());
    handler.setEnergyLimitProvider([] { return 20.0; });
    // The stored parameters supply whatever end a change leaves out. The map group has a window of
    // its own; there is none for the line group, which falls back on the flat values.
    handler.setAcquisitionParameters({{u"energyMinKev"_s, 0.0},
                                      {u"energyMaxKev"_s, 20.0},
                                      {u"map"_s, QVariantMap{{u"energyMinKev"_s, 1.0}, {u"energyMaxKev"_s, 15.0}}}});
    // The ends are taken as QVariant so that a row can also pass text, as a page field might.
    const auto flat = [](QVariant min, QVariant max) {
        return QVariantMap{{u"energyMinKev"_s, min}, {u"energyMaxKev"_s, max}, {u"maxLiveTimeS"_s, 60}};
    };
    struct Case {
        const char* name;
        QVariantMap parameters;
        const char* refusal;  // empty: accepted
    };
    // An end outside the range is reported before the order of the two: 25 to 13 is inverted too,
    // but the message names the lower end 25 as above 20. The map row gives only an upper end of
    // 0.5, which meets the map's stored lower end of 1 and fails. The line row gives 8 and meets
    // the flat lower end of 0, so it passes.
    const Case cases[] = {
        {"inverted, as 25 to 13", flat(25.0, 13.0), "能量窗口无效：下限 25 keV 超出允许范围 0–20 keV（不超过加速电压）"},
        {"inverted within range", flat(13.0, 5.0), "能量窗口无效：下限 13 keV 不低于上限 5 keV，须下限 < 上限，允许范围 0–20 keV"},
        {"empty", flat(5.0, 5.0), "能量窗口无效：下限 5 keV 不低于上限 5 keV，须下限 < 上限，允许范围 0–20 keV"},
        {"below 0", flat(-1.0, 10.0), "能量窗口无效：下限 -1 keV 超出允许范围 0–20 keV（不超过加速电压）"},
        {"above the beam", flat(0.0, 25.0), "能量窗口无效：上限 25 keV 超出允许范围 0–20 keV（不超过加速电压）"},
        {"not a number", flat(u"abc"_s, 10.0), "能量窗口无效：下限不是数值，允许范围 0–20 keV"},
        {"infinite", flat(0.0, std::numeric_limits<double>::infinity()), "能量窗口无效：上限不是数值，允许范围 0–20 keV"},
        {"the map's inverted against its own lower end", {{u"map"_s, QVariantMap{{u"energyMaxKev"_s, 0.5}}}},
         "能量窗口无效：下限 1 keV 不低于上限 0.5 keV，须下限 < 上限，允许范围 0–20 keV"},
        {"valid", flat(0.5, 12.0), ""},
        {"the line's valid, over the flat lower end", {{u"line"_s, QVariantMap{{u"energyMaxKev"_s, 8.0}}}}, ""},
        {"no window at all", {{u"maxLiveTimeS"_s, 30}}, ""},
    };
    for (const Case& c : cases) {
        // Handler and hook are shared by all rows, so the calls are emptied each time. The refusal
        // is deliberately left standing: the "valid" row follows refused ones and shows that
        // acceptance clears it.
        apply.calls.clear();
        const bool accepted = handler.applyAcquisitionParameters(c.parameters);
        const QString expected = QString::fromUtf8(c.refusal);
        EXPECT_EQ(accepted, expected.isEmpty()) << c.name;
        EXPECT_EQ(apply.calls.size(), expected.isEmpty() ? 1u : 0u) << c.name;
        EXPECT_EQ(handler.parametersRefusal(), expected) << c.name;
    }

    // A stored end beyond the beam that the change leaves alone does not block the others.
    handler.setEnergyLimitProvider([] { return 15.0; });
    // The upper end of 20 equals the stored one, so it passes although the limit is now 15; only
    // the lower end moves, from 0 to 2. The new limit counts at once, because the provider is
    // asked and not remembered.
    EXPECT_TRUE(handler.applyAcquisitionParameters(flat(2.0, 20.0)));
}

// Each of the page's ways out reaches its own hook, logged with what is held; without a hook it
// is refused and logged as such.
TEST_F(AcquisitionHandlerTest, ResultActionsReachTheirOwnHooks) {
    // Pairs each action with the setter of its hook as member pointers of UnsavedResults, so one
    // loop can run the same checks on all three.
    struct Action {
        const char* name;
        bool (UnsavedResults::*invoke)();
        void (UnsavedResults::*install)(UnsavedResults::ResultActionHandler);
    };
    const Action actions[] = {
        {"retrySave", &UnsavedResults::retrySave, &UnsavedResults::setRetrySaveHandler},
        {"saveElsewhere", &UnsavedResults::saveElsewhere, &UnsavedResults::setSaveElsewhereHandler},
        {"discardHeldPartials", &UnsavedResults::discardHeldPartials, &UnsavedResults::setDiscardHeldPartialsHandler},
    };
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        // A new handler per action, as the first half needs one with no hook installed.
        AcquisitionActionHandler acquisition(&bridge);
        acquisition.setUnsavedResults(true, false);
        const std::string name = action.name;
        log.clear();
        EXPECT_FALSE((acquisition.*action.invoke)());
        EXPECT_EQ(logged(), (Lines{"INFO " + name + " intent; unsaved=true, held=false",
                                   "WARN " + name + " rejected: no handler was injected"}));

        std::map<std::string, int> calls;
        // All three hooks are installed, each counting under its own name. If a setter or action
        // were wired to the wrong hook, another name would appear in `calls`.
        for (const Action& other : actions) {
            (acquisition.*other.install)([&calls, other] {
                ++calls[other.name];
                return true;
            });
        }
        // The held flag changes from false to true so that the intent line is seen to print the
        // present state.
        acquisition.setUnsavedResults(true, true);
        log.clear();
        EXPECT_TRUE((acquisition.*action.invoke)());
        EXPECT_EQ(calls, (std::map<std::string, int>{{name, 1}}));
        EXPECT_EQ(logged(), (Lines{"INFO " + name + " intent; unsaved=true, held=true"}));
    }
}

// The three held-result properties share one notify signal: it fires once for each real change.
TEST_F(AcquisitionHandlerTest, HeldResultStateNotifiesOnlyOnChange) {
    QSignalSpy unsaved(&handler, &UnsavedResults::unsavedResultsChanged);
    QSignalSpy notice(&handler, &UnsavedResults::resultNoticeChanged);
    for (int round = 0; round < 2; ++round) {
        handler.setUnsavedResults(true, false);
        handler.setResultsPendingSave(true);
        handler.setResultNotice(u"保存失败"_s);
    }
    handler.setUnsavedResults(true, true);
    // The first round gives two signals, one for the unsaved flag and one for the pending save.
    // The second round gives none, and the change of the held flag adds the third. The notice has
    // a signal of its own, sent once.
    EXPECT_EQ(unsaved.count(), 3);
    EXPECT_EQ(notice.count(), 1);
    EXPECT_TRUE(handler.hasUnsavedResults());
    EXPECT_TRUE(handler.hasHeldPartialResults());
    EXPECT_TRUE(handler.resultsPendingSave());
    EXPECT_EQ(handler.resultNotice(), u"保存失败"_s);
}

}  // namespace
}  // namespace tyx::desktop
