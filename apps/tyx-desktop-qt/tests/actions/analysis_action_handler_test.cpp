/*
 * Drives an AnalysisActionHandler through its public setters and reads the outcome from four
 * places: return values, Qt signals counted by QSignalSpy, calls recorded by scripted hooks, and
 * captured log lines. Parameter setters follow one path: refuse or adjust the value, store it,
 * signal and call the settings hook on a change, then re-analyse the selected profile and return
 * that answer. Spectrum import and export run from a request map, or from a file dialog when no
 * path is given, to a hook and end in a "finished" signal. The dialog tests need a real display
 * and otherwise skip; the headless test does the reverse.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QMetaObject>
#include <QSignalSpy>
#include <cmath>
#include <limits>

#include "actions/analysis_action_handler.h"
#include "actions/shell_bridge.h"
#include "actions_test_support.h"
#include "tyx/testing/log_records.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

using namespace Qt::StringLiterals;
using testing::ScriptedHook;
using Lines = std::vector<std::string>;

// NaN compares unequal even to itself, so a test cannot look for it in a getter; it checks that
// the earlier value is still there.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds rows in the shape setAnalysisProfiles takes. The display name is the upper-cased id, so
// "obj-3" gives "OBJ-3" and a test can tell which of the two a result was built from.
QVariantList profiles(std::initializer_list<QString> ids) {
    QVariantList rows;
    for (const QString& id : ids) {
        rows.append(QVariantMap{{u"id"_s, id}, {u"displayName"_s, id.toUpper()}});
    }
    return rows;
}

// Members are built in declaration order: the log capture and the bridge exist before the handler
// that is given the bridge's address, and they outlive it. The hook and the counter come after the
// handler and are destroyed before it, so the callbacks stored in the handler are valid only while
// a test runs.
class AnalysisHandlerTest : public ::testing::Test {
protected:
    Lines logged() const { return log.lines_of("analysis"); }
    // Sets the answer before installing the hook. The answer is read at call time, so a test may
    // change reanalyzeHook.answer later without installing again.
    void installReanalyze(bool answer) {
        reanalyzeHook.answer = answer;
        handler.setReanalyzeHandler(reanalyzeHook.hook<QString>());
    }
    // Left out of the fixture's setup, so settingsChanges stays 0 in a test that does not call
    // this first; a check for 0 means something only after it.
    void countSettingsChanges() {
        handler.setSettingsChangedHandler([this] { ++settingsChanges; });
    }

    tyx::testing::LogRecordCapture log{foundation::logging::to_int(foundation::logging::LogLevel::Info)};
    ShellBridge bridge;
    AnalysisActionHandler handler{&bridge};
    ScriptedHook<bool> reanalyzeHook;
    int settingsChanges = 0;
};

// Pins the defaults that other tests rely on: 20.0, 35.0 and 3.0 reappear there as the values that
// must survive a refused call.
TEST_F(AnalysisHandlerTest, FreshValues) {
    EXPECT_EQ(handler.identificationThreshold(), 3.0);
    EXPECT_EQ(handler.beamEnergyKev(), 20.0);
    EXPECT_EQ(handler.takeoffAngleDeg(), 35.0);
    EXPECT_EQ(handler.backgroundMethod(), u"snip"_s);
    EXPECT_FALSE(handler.addStoichiometricOxygen());
    EXPECT_EQ(handler.analysisMethod(), u"zaf"_s);
    // The whole map is compared, so an added, missing or renamed key fails here as well as a
    // changed default.
    EXPECT_EQ(handler.advancedTuning(), (QVariantMap{{u"detectorFwhm"_s, 129.0},
                                                     {u"fitWidthScale"_s, 1.0},
                                                     {u"smoothingWindow"_s, 5},
                                                     {u"peakThreshold"_s, -1.0},
                                                     {u"snipWindow"_s, 0},
                                                     {u"localMinRadius"_s, 4},
                                                     {u"identifyTolerance"_s, 0.6},
                                                     {u"componentSignificance"_s, 0.02}}));
    // QVariant compares numbers across types, so 5 would equal 5.0 above; whether the value is
    // held as an int has to be asked separately.
    EXPECT_EQ(handler.advancedTuning().value(u"smoothingWindow"_s).typeId(), QMetaType::Int);
    EXPECT_FALSE(handler.analyzeBatchRunning());
    EXPECT_EQ(handler.analyzeBatchTotal(), 0);
    EXPECT_EQ(handler.analyzeBatchDone(), 0);
}

// Out-of-range finite numbers are accepted and moved to the nearest bound, and the setter answers
// true. Non-finite ones are refused with false and leave no trace.
TEST_F(AnalysisHandlerTest, NumericParametersAreClampedAndNonFiniteOnesRefused) {
    using Setter = bool (AnalysisActionHandler::*)(double);
    using Getter = double (AnalysisActionHandler::*)() const;
    // Pointers to members let one loop run three setter and getter pairs; name only labels a
    // failing row.
    struct Case {
        const char* name;
        Setter set;
        Getter get;
        double given;
        double stored;
    };
    // The rows fix the ranges: beam energy 1 to 50, take-off angle 5 to 89, threshold 0.5 to 10. A
    // beam energy of 80 is stored as 50 and an angle of 2 as 5, while a value on a bound or
    // inside, such as 4.25, is kept as given.
    const Case cases[] = {
        {"beam low", &AnalysisActionHandler::setBeamEnergy, &AnalysisActionHandler::beamEnergyKev, 0.5, 1.0},
        {"beam high", &AnalysisActionHandler::setBeamEnergy, &AnalysisActionHandler::beamEnergyKev, 80, 50.0},
        {"beam bound", &AnalysisActionHandler::setBeamEnergy, &AnalysisActionHandler::beamEnergyKev, 1, 1.0},
        {"beam bound 50", &AnalysisActionHandler::setBeamEnergy, &AnalysisActionHandler::beamEnergyKev, 50, 50.0},
        {"angle low", &AnalysisActionHandler::setTakeoffAngle, &AnalysisActionHandler::takeoffAngleDeg, 2, 5.0},
        {"angle high", &AnalysisActionHandler::setTakeoffAngle, &AnalysisActionHandler::takeoffAngleDeg, 90, 89.0},
        {"angle bound", &AnalysisActionHandler::setTakeoffAngle, &AnalysisActionHandler::takeoffAngleDeg, 89, 89.0},
        {"sigma low", &AnalysisActionHandler::setIdentificationThreshold,
         &AnalysisActionHandler::identificationThreshold, 0.1, 0.5},
        {"sigma high", &AnalysisActionHandler::setIdentificationThreshold,
         &AnalysisActionHandler::identificationThreshold, 12, 10.0},
        {"sigma bound", &AnalysisActionHandler::setIdentificationThreshold,
         &AnalysisActionHandler::identificationThreshold, 0.5, 0.5},
        {"sigma inside", &AnalysisActionHandler::setIdentificationThreshold,
         &AnalysisActionHandler::identificationThreshold, 4.25, 4.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handler for each row starts from the defaults, so no row depends on what the one
        // before it stored. It has no selection, hence nothing to re-analyse that could turn the
        // answer to false.
        AnalysisActionHandler fresh(&bridge);
        // The inner parentheses are required: a call binds tighter than .* does.
        EXPECT_TRUE((fresh.*c.set)(c.given));
        EXPECT_EQ((fresh.*c.get)(), c.stored);
    }

    // NaN would pass any clamp and differ from itself on every call; infinities are no values.
    const Setter setters[] = {&AnalysisActionHandler::setBeamEnergy, &AnalysisActionHandler::setTakeoffAngle,
                              &AnalysisActionHandler::setIdentificationThreshold};
    // A selected profile and an installed hook are needed here. Without them an accepted value
    // would not reach the hook either, and the empty call list below would prove nothing.
    handler.setAnalysisProfiles(profiles({u"a"_s}));
    handler.setSelectedProfileId(u"a"_s);
    installReanalyze(true);
    countSettingsChanges();
    QSignalSpy beam(&handler, &AnalysisActionHandler::beamEnergyKevChanged);
    QSignalSpy angle(&handler, &AnalysisActionHandler::takeoffAngleDegChanged);
    QSignalSpy sigma(&handler, &AnalysisActionHandler::identificationThresholdChanged);
    for (const Setter set : setters) {
        // Three setters with three bad values each make nine refused calls before anything is
        // checked.
        for (const double bad : {kNaN, kInf, -kInf}) {
            EXPECT_FALSE((handler.*set)(bad));
        }
    }
    // Counts cannot be negative, so a sum of 0 means that each of the three signals stayed silent.
    EXPECT_EQ(beam.count() + angle.count() + sigma.count(), 0);
    EXPECT_EQ(settingsChanges, 0);
    EXPECT_TRUE(reanalyzeHook.calls.empty());
    EXPECT_EQ(handler.beamEnergyKev(), 20.0);
    EXPECT_EQ(handler.takeoffAngleDeg(), 35.0);
    EXPECT_EQ(handler.identificationThreshold(), 3.0);
}

// Each tuning key has its own range and number type. The keys with int defaults are rounded and
// stored as int, the others stay double.
TEST_F(AnalysisHandlerTest, TuningValuesFollowTheirKeysRule) {
    struct Case {
        QString key;
        double given;
        QVariant stored;
    };
    // Halves round away from zero: 2.5 becomes 3 and 3.5 becomes 4, where rounding to even would
    // turn 2.5 into 2. Limits hold for the rounded result, so 0.4 becomes 0 and then 1. Infinity
    // is clamped here, to 64 for localMinRadius, unlike in the three plain setters. A
    // peakThreshold of -0.2 is stored as -1.0, which a plain clamp with a lower bound of -1 would
    // not do.
    const Case cases[] = {
        {u"smoothingWindow"_s, 2.5, 3},   {u"smoothingWindow"_s, 40, 31},    {u"smoothingWindow"_s, 0.4, 1},
        {u"smoothingWindow"_s, 3.5, 4},   {u"snipWindow"_s, -3, 0},          {u"snipWindow"_s, 200.7, 128},
        {u"localMinRadius"_s, 6.5, 7},    {u"localMinRadius"_s, kInf, 64},   {u"peakThreshold"_s, -0.2, -1.0},
        {u"peakThreshold"_s, 250.0, 250.0}, {u"peakThreshold"_s, 2e6, 1e6},  {u"detectorFwhm"_s, 10, 20.0},
        {u"fitWidthScale"_s, 0.01, 0.05}, {u"identifyTolerance"_s, 5, 3.0},  {u"componentSignificance"_s, 0.9, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " " + std::to_string(c.given));
        AnalysisActionHandler fresh(&bridge);
        EXPECT_TRUE(fresh.setAdvancedTuningParam(c.key, c.given));
        const QVariant stored = fresh.advancedTuning().value(c.key);
        EXPECT_EQ(stored, c.stored);
        // The equality above accepts 3 and 3.0 alike, so this line is what catches an int key
        // stored as double.
        EXPECT_EQ(stored.typeId(), c.stored.typeId());
    }

    QSignalSpy changed(&handler, &AnalysisActionHandler::advancedTuningChanged);
    countSettingsChanges();
    // An unknown key and a NaN are both refused before anything is stored, so neither the signal
    // nor the settings hook fires.
    EXPECT_FALSE(handler.setAdvancedTuningParam(u"unknownKnob"_s, 1.0));
    EXPECT_FALSE(handler.setAdvancedTuningParam(u"detectorFwhm"_s, kNaN));
    EXPECT_EQ(changed.count(), 0);
    // The first call changes 129 to 130; the second finds 130 already there. Both answer true, yet
    // only one change is published.
    EXPECT_TRUE(handler.setAdvancedTuningParam(u"detectorFwhm"_s, 130.0));
    EXPECT_TRUE(handler.setAdvancedTuningParam(u"detectorFwhm"_s, 130.0));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settingsChanges, 1);

    // The first reset goes from 130 back to 129 and brings both counters to 2. The second finds
    // the defaults in place and adds nothing, but still answers true.
    EXPECT_TRUE(handler.resetAdvancedTuning());
    EXPECT_TRUE(handler.resetAdvancedTuning());
    EXPECT_EQ(handler.advancedTuning(), AnalysisActionHandler::defaultAdvancedTuning());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(settingsChanges, 2);
    // Covers the two refusals above too: a rejected tuning value is reported by the return value
    // alone, without a log line.
    EXPECT_TRUE(logged().empty());
}

// With a profile selected, a setter's return value is the answer of the re-analysis, not a
// statement that the value was stored.
TEST_F(AnalysisHandlerTest, EveryParameterSetterReanalysesTheSelectionChangedOrNot) {
    handler.setAnalysisProfiles(profiles({u"a"_s, u"b"_s}));
    handler.setSelectedProfileId(u"b"_s);
    // The hook answers false at first, so the three calls below return false although their values
    // are valid.
    installReanalyze(false);
    countSettingsChanges();
    QSignalSpy beam(&handler, &AnalysisActionHandler::beamEnergyKevChanged);
    QSignalSpy oxygen(&handler, &AnalysisActionHandler::addStoichiometricOxygenChanged);
    QSignalSpy background(&handler, &AnalysisActionHandler::backgroundMethodChanged);

    // The value already stored: no signal, no settings hook, the re-analysis still answers.
    EXPECT_FALSE(handler.setBeamEnergy(20.0));
    EXPECT_FALSE(handler.setBackgroundMethod(u"snip"_s));
    EXPECT_FALSE(handler.setAdvancedTuningParam(u"smoothingWindow"_s, 5));
    EXPECT_EQ(beam.count() + background.count(), 0);
    EXPECT_EQ(settingsChanges, 0);
    // One call for each of the three setters, even though none of them changed anything.
    EXPECT_EQ(reanalyzeHook.calls.size(), 3u);

    // From here the same setters return true, which shows that the answer comes from the hook.
    reanalyzeHook.answer = true;
    EXPECT_TRUE(handler.setBeamEnergy(15.0));
    EXPECT_TRUE(handler.setTakeoffAngle(40.0));
    EXPECT_TRUE(handler.setIdentificationThreshold(4.0));
    EXPECT_TRUE(handler.setBackgroundMethod(u"kramers"_s));
    // Four saved parameters changed, so the settings hook ran four times.
    EXPECT_EQ(settingsChanges, 4);
    // The oxygen flag is no saved setting.
    EXPECT_TRUE(handler.setAddStoichiometricOxygen(true));
    EXPECT_EQ(oxygen.count(), 1);
    EXPECT_EQ(settingsChanges, 4);
    // Three calls with unchanged values plus five with new ones, the oxygen flag included: that
    // flag skips the settings hook but not the re-analysis.
    EXPECT_EQ(reanalyzeHook.calls.size(), 8u);
    for (const auto& call : reanalyzeHook.calls) {
        EXPECT_EQ(call[0], QVariant(u"b"_s));
    }

    // Case matters; a word outside the four does nothing at all.
    EXPECT_FALSE(handler.setBackgroundMethod(u"SNIP"_s));
    EXPECT_FALSE(handler.setBackgroundMethod(u"linear"_s));
    EXPECT_EQ(handler.backgroundMethod(), u"kramers"_s);
    EXPECT_EQ(reanalyzeHook.calls.size(), 8u);
}

// The hook would answer false, so each true below shows that it was not consulted. With nothing
// selected, an accepted value is a success in itself.
TEST_F(AnalysisHandlerTest, WithoutSelectionAcceptedParametersAnswerTrue) {
    installReanalyze(false);
    EXPECT_TRUE(handler.setBeamEnergy(10.0));
    EXPECT_TRUE(handler.setTakeoffAngle(10.0));
    EXPECT_TRUE(handler.setIdentificationThreshold(2.0));
    // Together with "snip" and "kramers" in the test above, these two words complete the accepted
    // background methods.
    EXPECT_TRUE(handler.setBackgroundMethod(u"local_min"_s));
    EXPECT_TRUE(handler.setBackgroundMethod(u"peak_stripping"_s));
    EXPECT_TRUE(handler.setAddStoichiometricOxygen(true));
    EXPECT_TRUE(handler.setAdvancedTuningParam(u"snipWindow"_s, 12));
    EXPECT_TRUE(handler.resetAdvancedTuning());
    EXPECT_TRUE(reanalyzeHook.calls.empty());
}

// The order of steps matters: selection is tried without a hook and then with one, re-analysis
// likewise, and the log is compared only at the end as one sequence.
TEST_F(AnalysisHandlerTest, SelectionAndReanalysis) {
    handler.setAnalysisProfiles(profiles({u"a"_s, u"b"_s}));
    // An empty id is refused silently, while the unknown id on the next line leaves a warning. The
    // log check further down tells the two apart.
    EXPECT_FALSE(handler.selectProfile(QString()));
    EXPECT_FALSE(handler.selectProfile(u"zz"_s));
    EXPECT_TRUE(handler.selectProfile(u"b"_s));  // no hook: stored here
    EXPECT_EQ(handler.selectedProfileId(), u"b"_s);

    ScriptedHook<bool> select;
    // Once a hook is installed the handler no longer stores the id itself. The scripted hook
    // answers false and pushes nothing, so the selection stays at b although a is a known profile.
    handler.setSelectProfileHandler(select.hook<QString>());
    EXPECT_FALSE(handler.selectProfile(u"a"_s));  // the hook decides, and pushes the selection itself
    EXPECT_EQ(handler.selectedProfileId(), u"b"_s);
    ASSERT_EQ(select.calls.size(), 1u);

    // An empty id stands for the current selection, here b, so the call gets as far as finding no
    // hook.
    EXPECT_FALSE(handler.reanalyze(QString()));  // selection b, no hook
    // The id is checked before the hook: with no hook installed, the warning is still the one
    // about the unknown profile.
    EXPECT_FALSE(handler.reanalyze(u"nope"_s));
    installReanalyze(true);
    EXPECT_TRUE(handler.reanalyze(QString()));
    EXPECT_EQ(reanalyzeHook.calls.back()[0], QVariant(u"b"_s));
    EXPECT_FALSE(handler.analyzeAll());

    // The exact list also proves what is not logged: the refused empty id, the successful
    // selection and the answered re-analysis leave no line.
    EXPECT_EQ(logged(), (Lines{
                            "WARN selectProfile rejected unknown profile_id=zz",
                            "WARN reanalyze has no handler",
                            "WARN reanalyze rejected unknown profile_id=nope",
                            "WARN analyzeAll has no handler",
                        }));
    // Indexes follow the log order above. The function names must be those of the public methods,
    // so a warning logged from a shared helper or a lambda would have to pass the caller's name
    // on.
    const auto records = log.records_of("analysis");
    EXPECT_EQ(records[0].function, "selectProfile");
    EXPECT_EQ(records[1].function, "reanalyze");
    EXPECT_EQ(records[3].function, "analyzeAll");
    EXPECT_TRUE(records[0].source_file.ends_with("actions/analysis_action_handler.cpp")) << records[0].source_file;

    // Nothing to re-analyse: false without a word.
    AnalysisActionHandler empty(&bridge);
    // The earlier warnings have to go first, or the empty check below would fail on them.
    log.clear();
    EXPECT_FALSE(empty.reanalyze(QString()));
    EXPECT_TRUE(logged().empty());
}

// Unlike the other parameters, the method goes through a hook first, and the value, the signal and
// the settings hook all wait for its yes.
TEST_F(AnalysisHandlerTest, AnalysisMethodIsStoredOnlyWhenTheHookAccepts) {
    QSignalSpy changed(&handler, &AnalysisActionHandler::analysisMethodChanged);
    countSettingsChanges();
    // An empty method is refused without a log line; the single expected line belongs to the "xpp"
    // call that found no hook.
    EXPECT_FALSE(handler.setAnalysisMethod(QString()));
    EXPECT_FALSE(handler.setAnalysisMethod(u"xpp"_s));
    EXPECT_EQ(logged(), Lines{"WARN setAnalysisMethod has no handler, method=xpp"});
    EXPECT_EQ(log.records_of("analysis")[0].function, "setAnalysisMethod");

    ScriptedHook<bool> method;
    handler.setAnalysisMethodHandler(method.hook<QString>());
    // The hook is there but answers false, so the default "zaf" stays.
    EXPECT_FALSE(handler.setAnalysisMethod(u"xpp"_s));
    EXPECT_EQ(handler.analysisMethod(), u"zaf"_s);
    method.answer = true;
    EXPECT_TRUE(handler.setAnalysisMethod(u"xpp"_s));
    // Setting the stored method again still asks the hook, which makes three calls in all, but
    // publishes no second change.
    EXPECT_TRUE(handler.setAnalysisMethod(u"xpp"_s));
    EXPECT_EQ(handler.analysisMethod(), u"xpp"_s);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settingsChanges, 1);
    EXPECT_EQ(method.calls.size(), 3u);
}

// These setters compare before they signal, so the owner may push the same state repeatedly
// without waking the listeners.
TEST_F(AnalysisHandlerTest, ListsAndProgressPublishOnAChange) {
    handler.setAnalysisProfiles(profiles({u"a"_s, u"b"_s}));
    handler.setSelectedProfileId(u"b"_s);
    // Created after the selection was set, so the one signal counted below can only be the
    // clearing of it.
    QSignalSpy selection(&handler, &AnalysisActionHandler::selectedProfileIdChanged);
    QSignalSpy listChanged(&handler, &AnalysisActionHandler::analysisProfilesChanged);
    handler.setAnalysisProfiles(profiles({u"a"_s, u"b"_s}));
    EXPECT_EQ(listChanged.count(), 0);
    // The new list no longer holds b, so the selection is emptied and announced along with it.
    // Keeping it would leave an id that selectProfile refuses.
    handler.setAnalysisProfiles(profiles({u"a"_s, u"c"_s}));
    EXPECT_TRUE(handler.selectedProfileId().isEmpty());
    EXPECT_EQ(selection.count(), 1);

    QSignalSpy progress(&handler, &AnalysisActionHandler::analyzeBatchProgressChanged);
    // Four pushes, the second equal to the first, give three signals. A change in any of the three
    // values seen here is enough, such as done going from 0 to 1.
    handler.setAnalyzeBatchProgress(true, 0, 3);
    handler.setAnalyzeBatchProgress(true, 0, 3);
    handler.setAnalyzeBatchProgress(true, 1, 3);
    handler.setAnalyzeBatchProgress(false, 3, 3);
    EXPECT_EQ(progress.count(), 3);
    EXPECT_EQ(handler.analyzeBatchDone(), 3);
    EXPECT_FALSE(handler.analyzeBatchRunning());

    QSignalSpy snapshot(&handler, &AnalysisActionHandler::analysisSnapshotChanged);
    QSignalSpy sample(&handler, &AnalysisActionHandler::projectSampleProfileChanged);
    QSignalSpy project(&handler, &AnalysisActionHandler::hasActiveProjectChanged);
    // Six pushes in two equal rounds: only the first round may signal, so the total is 3 and not
    // 6.
    for (int round = 0; round < 2; ++round) {
        handler.setAnalysisSnapshot({{u"displayName"_s, u"P1"_s}});
        handler.setProjectSampleProfile({{u"sampleId"_s, u"s"_s}});
        handler.setHasActiveProject(true);
    }
    EXPECT_EQ(snapshot.count() + sample.count() + project.count(), 3);
}

// Restoring differs from the setters in three ways: no range is applied, neither hook runs, and a
// value that cannot be used is skipped while the others are still taken.
TEST_F(AnalysisHandlerTest, RestoreTakesSavedValuesWithoutClampOrHooks) {
    installReanalyze(true);
    countSettingsChanges();
    handler.setAnalysisProfiles(profiles({u"a"_s}));
    handler.setSelectedProfileId(u"a"_s);
    QSignalSpy tuning(&handler, &AnalysisActionHandler::advancedTuningChanged);
    QSignalSpy angle(&handler, &AnalysisActionHandler::takeoffAngleDegChanged);
    QSignalSpy background(&handler, &AnalysisActionHandler::backgroundMethodChanged);

    // The threshold 0.1, the beam energy 80 and the smoothing window 99 would become 0.5, 50 and
    // 31 through the setters; here they are kept. The background word "custom", which is not one
    // the setter takes, is kept as well.
    handler.restoreAnalysisSettings(0.1, u"standards"_s, 80.0, 0.0, u"custom"_s,
                                    {{u"smoothingWindow"_s, 99}, {u"detectorFwhm"_s, 129.0}, {u"extra"_s, 1}});
    EXPECT_EQ(handler.identificationThreshold(), 0.1);
    EXPECT_EQ(handler.analysisMethod(), u"standards"_s);
    EXPECT_EQ(handler.beamEnergyKev(), 80.0);
    EXPECT_EQ(handler.takeoffAngleDeg(), 35.0);  // 0 is no angle
    EXPECT_EQ(handler.backgroundMethod(), u"custom"_s);
    EXPECT_EQ(handler.advancedTuning().value(u"smoothingWindow"_s), QVariant(99));
    // The saved map is merged into the current one: an unknown key is added, and a key that is
    // absent from it, like localMinRadius, keeps its value.
    EXPECT_EQ(handler.advancedTuning().value(u"extra"_s), QVariant(1));
    EXPECT_EQ(handler.advancedTuning().value(u"localMinRadius"_s), QVariant(4));
    // One signal for the whole map, not one for each key.
    EXPECT_EQ(tuning.count(), 1);
    EXPECT_EQ(angle.count(), 0);
    EXPECT_EQ(background.count(), 1);

    // Empty words, non-finite numbers and equal values change nothing.
    handler.restoreAnalysisSettings(kNaN, QString(), kInf, kNaN, QString(),
                                    {{u"fitWidthScale"_s, kNaN}, {u"extra"_s, 1}});
    EXPECT_EQ(handler.identificationThreshold(), 0.1);
    EXPECT_EQ(handler.beamEnergyKev(), 80.0);
    EXPECT_EQ(handler.takeoffAngleDeg(), 35.0);
    EXPECT_EQ(handler.advancedTuning().value(u"fitWidthScale"_s), QVariant(1.0));
    EXPECT_EQ(tuning.count(), 1);
    // Only the angle differs from what is stored, so its spy goes from 0 to 1. The empty map
    // leaves the tuning as it is.
    handler.restoreAnalysisSettings(0.1, u"standards"_s, 80.0, 42.0, u"custom"_s, {});
    EXPECT_EQ(handler.takeoffAngleDeg(), 42.0);
    EXPECT_EQ(angle.count(), 1);

    // A selected profile and both hooks were in place for all three restores, so these zeros show
    // that restoring does not start an analysis or report a settings change.
    EXPECT_EQ(settingsChanges, 0);
    EXPECT_TRUE(reanalyzeHook.calls.empty());
}

// The "finished" signals carry success, path and message in that order. They are sent for failures
// as well, so a listener gets an end to each request here.
TEST_F(AnalysisHandlerTest, SpectrumTransfersWithAPathNeedNoDialog) {
    QSignalSpy exported(&handler, &AnalysisActionHandler::spectrumExportFinished);
    QSignalSpy imported(&handler, &AnalysisActionHandler::spectrumImportFinished);

    // Without a hook the transfer fails, but the signal still names the requested path and gives a
    // text for the user, while the log gets its own line.
    EXPECT_FALSE(handler.exportSpectrum({{u"outputPath"_s, u"/data/a.msa"_s}}));
    EXPECT_FALSE(handler.importSpectrum({{u"inputPath"_s, u"/data/b.csv"_s}}));
    ASSERT_EQ(exported.count(), 1);
    EXPECT_EQ(exported.at(0), (QVariantList{false, u"/data/a.msa"_s, u"导出功能不可用"_s}));
    EXPECT_EQ(imported.at(0), (QVariantList{false, u"/data/b.csv"_s, u"导入功能不可用"_s}));
    EXPECT_EQ(logged(), (Lines{"WARN exportSpectrum has no handler", "WARN importSpectrum has no handler"}));
    const auto records = log.records_of("analysis");
    EXPECT_EQ(records[0].function, "exportSpectrum");
    EXPECT_EQ(records[1].function, "importSpectrum");

    ScriptedHook<QVariantMap> exportHook;
    ScriptedHook<QVariantMap> importHook;
    handler.setExportSpectrumHandler(exportHook.hook<QVariantMap>());
    handler.setImportSpectrumHandler(importHook.hook<QVariantMap>());
    // A result without "filePath" reports the requested path.
    exportHook.answer = {{u"success"_s, true}, {u"warning"_s, u"w"_s}};
    EXPECT_TRUE(handler.exportSpectrum({{u"outputPath"_s, u"/data/a.msa"_s}, {u"format"_s, u"msa"_s}}));
    // The message stays empty on success: the "warning" entry of the result is not passed on
    // through this signal.
    EXPECT_EQ(exported.at(1), (QVariantList{true, u"/data/a.msa"_s, QString()}));
    // The hook receives the request map unchanged, extra keys such as "format" included.
    EXPECT_EQ(exportHook.calls[0][0],
              QVariant(QVariantMap{{u"outputPath"_s, u"/data/a.msa"_s}, {u"format"_s, u"msa"_s}}));
    // A failing body: its error and its path.
    importHook.answer = {{u"success"_s, false}, {u"error"_s, u"not-emsa: missing #FORMAT"_s},
                         {u"filePath"_s, u"/data/b.csv"_s}};
    EXPECT_FALSE(handler.importSpectrum({{u"inputPath"_s, u"/data/b.csv"_s}}));
    // In words; the parser's code goes to the log.
    EXPECT_EQ(imported.at(1), (QVariantList{false, u"/data/b.csv"_s,
                                            u"不是 EMSA/MSA 谱文件：缺少 #FORMAT 行"_s}));
    // The log keeps the path and the raw parser text, which the user's message leaves out.
    EXPECT_EQ(logged().back(), "WARN spectrum file transfer failed: /data/b.csv: not-emsa: missing #FORMAT");
}

// With no path and no display there is no dialog to ask, so the transfer ends at once with false
// and the message "pending".
TEST_F(AnalysisHandlerTest, WithoutAPathOffscreenTheTransfersArePending) {
    if (testing::onDisplay()) {
        GTEST_SKIP() << "the headless branch exists only on the offscreen platform";
    }
    ScriptedHook<QVariantMap> exportHook;
    handler.setExportSpectrumHandler(exportHook.hook<QVariantMap>());
    QSignalSpy exported(&handler, &AnalysisActionHandler::spectrumExportFinished);
    QSignalSpy imported(&handler, &AnalysisActionHandler::spectrumImportFinished);
    // The answer starts as true, so a false afterwards was really written by the call. The return
    // value of invokeMethod only says whether a method without arguments was found and called.
    bool answer = true;  // the short forms, through the meta-object
    ASSERT_TRUE(QMetaObject::invokeMethod(&handler, "exportSpectrum", Q_RETURN_ARG(bool, answer)));
    EXPECT_FALSE(answer);
    answer = true;
    ASSERT_TRUE(QMetaObject::invokeMethod(&handler, "importSpectrum", Q_RETURN_ARG(bool, answer)));
    EXPECT_FALSE(answer);
    EXPECT_EQ(exported.at(0), (QVariantList{false, QString(), u"pending"_s}));
    EXPECT_EQ(imported.at(0), (QVariantList{false, QString(), u"pending"_s}));
    // The export hook is installed, so the empty list shows that the call stopped before reaching
    // it.
    EXPECT_TRUE(exportHook.calls.empty());
    EXPECT_TRUE(logged().empty());
}

// The save and open dialogs are real only on a display: this suite runs on the virtual X
// display and skips elsewhere.
class AnalysisSpectrumDialogOnXvfb : public AnalysisHandlerTest {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so the tests below need no
        // check of their own.
        if (!testing::onDisplay()) {
            GTEST_SKIP() << "needs a display; runs on the virtual X display";
        }
        folder = QString::fromStdString(temp.path().string());
        handler.setSpectrumDirectory(folder);
        handler.setExportSpectrumHandler(exportHook.hook<QVariantMap>());
        handler.setImportSpectrumHandler(importHook.hook<QVariantMap>());
        // The answers hold no "filePath", so the path in the "finished" signal is the one chosen
        // in the dialog.
        exportHook.answer = importHook.answer = {{u"success"_s, true}};
    }
    // Records what the next dialog offers, then chooses `chosen` (or cancels when empty).
    void answerWith(const QString& chosen) {
        testing::answerNextFileDialog([this, chosen](QFileDialog* dialog) {
            title = dialog->windowTitle();
            // value(0) gives an empty string when nothing is offered, where indexing would need a
            // non-empty list.
            offered = dialog->selectedFiles().value(0);
            start = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            if (chosen.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(chosen);
            // The cast changes only the access check: accept is virtual, so the QFileDialog
            // version still runs.
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
        });
    }

    tyx::testing::TempDir temp{"spectrum-dialogs"};
    // These hold what the latest dialog offered and are overwritten by the next one, so a test
    // checks them before it opens another.
    QString folder, title, offered, start;
    QStringList filters;
    ScriptedHook<QVariantMap> exportHook;
    ScriptedHook<QVariantMap> importHook;
};

// The proposed name falls back in steps, and each step is reached by removing the source of the
// one before.
TEST_F(AnalysisSpectrumDialogOnXvfb, ExportProposesTheObjectsNameInTheSpectrumFolder) {
    QSignalSpy exported(&handler, &AnalysisActionHandler::spectrumExportFinished);
    const QString chosen = folder + u"/chosen.msa"_s;
    handler.setAnalysisSnapshot({{u"displayName"_s, u"点 1"_s}});
    answerWith(chosen);
    EXPECT_TRUE(handler.exportSpectrum());
    EXPECT_EQ(title, u"导出原始谱"_s);
    // The proposal ends in .mca, the first filter, but the chosen .msa path is what reaches the
    // hook and the signal.
    EXPECT_EQ(offered, folder + u"/点 1.mca"_s);
    EXPECT_EQ(filters, (QStringList{u"MCA 谱文件 (*.mca)"_s, u"EMSA/MAS 谱文件 (*.msa *.emsa)"_s,
                                    u"CSV 表格 (*.csv)"_s}));
    ASSERT_EQ(exportHook.calls.size(), 1u);
    EXPECT_EQ(exportHook.calls[0][0], QVariant(QVariantMap{{u"outputPath"_s, chosen}}));
    EXPECT_EQ(exported.at(0), (QVariantList{true, chosen, QString()}));

    // Without a display name the selected object's id, else "spectrum".
    handler.setAnalysisSnapshot({});
    // The display name of this row is "OBJ-3", so the proposal "obj-3.mca" below can only come
    // from the id.
    handler.setAnalysisProfiles(profiles({u"obj-3"_s}));
    handler.setSelectedProfileId(u"obj-3"_s);
    answerWith(QString());
    EXPECT_FALSE(handler.exportSpectrum());
    EXPECT_EQ(offered, folder + u"/obj-3.mca"_s);
    EXPECT_EQ(exported.at(1), (QVariantList{false, QString(), u"cancelled"_s}));

    handler.setSelectedProfileId(QString());
    answerWith(QString());
    EXPECT_FALSE(handler.exportSpectrum());
    EXPECT_EQ(offered, folder + u"/spectrum.mca"_s);
    // Both cancelled dialogs ended in the signal with "cancelled" and did not reach the hook; the
    // one call is from the first export.
    EXPECT_EQ(exportHook.calls.size(), 1u);
}

TEST_F(AnalysisSpectrumDialogOnXvfb, ImportOpensInTheSpectrumFolder) {
    QSignalSpy imported(&handler, &AnalysisActionHandler::spectrumImportFinished);
    const QString chosen = folder + u"/in.mca"_s;
    {
        // The block closes the file before the dialog opens; an empty file is enough, as the
        // scripted hook does not read it.
        QFile file(chosen);  // an open dialog takes only an existing file
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    answerWith(chosen);
    EXPECT_TRUE(handler.importSpectrum({{u"replace"_s, true}}));
    EXPECT_EQ(title, u"导入原始谱"_s);
    EXPECT_EQ(start, QDir(folder).absolutePath());
    EXPECT_EQ(filters, (QStringList{u"谱文件 (*.mca *.msa *.emsa *.csv)"_s, u"所有文件 (*)"_s}));
    ASSERT_EQ(importHook.calls.size(), 1u);
    // The chosen path is added to the request as "inputPath", and the caller's own "replace" entry
    // stays in it.
    EXPECT_EQ(importHook.calls[0][0], QVariant(QVariantMap{{u"replace"_s, true}, {u"inputPath"_s, chosen}}));
    EXPECT_EQ(imported.at(0), (QVariantList{true, chosen, QString()}));

    answerWith(QString());
    EXPECT_FALSE(handler.importSpectrum());
    EXPECT_EQ(imported.at(1), (QVariantList{false, QString(), u"cancelled"_s}));
    EXPECT_EQ(importHook.calls.size(), 1u);
}

// Both dialogs go on in the folder the user last chose a file in, while it exists; the project's
// spectrum folder is only where the first one opens.
TEST_F(AnalysisSpectrumDialogOnXvfb, DialogsOpenInTheFolderLastUsed) {
    const QString elsewhere = folder + u"/elsewhere"_s;
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    handler.setAnalysisSnapshot({{u"displayName"_s, u"点 1"_s}});
    // Accepting a file here is what makes its folder the remembered one; the cancelled dialogs
    // that follow leave it alone.
    answerWith(elsewhere + u"/a.msa"_s);
    EXPECT_TRUE(handler.exportSpectrum());

    // The export's folder applies to the import dialog too: one remembered folder serves both
    // directions.
    answerWith(QString());
    EXPECT_FALSE(handler.importSpectrum());
    EXPECT_EQ(start, QDir(elsewhere).absolutePath());
    answerWith(QString());
    EXPECT_FALSE(handler.exportSpectrum());
    EXPECT_EQ(offered, elsewhere + u"/点 1.mca"_s);

    // With the remembered folder gone, the next dialog falls back to the configured spectrum
    // folder.
    ASSERT_TRUE(QDir(elsewhere).removeRecursively());
    answerWith(QString());
    EXPECT_FALSE(handler.importSpectrum());
    EXPECT_EQ(start, QDir(folder).absolutePath());
}

// A spectrum folder that does not exist yet opens the home folder, not the working directory.
TEST_F(AnalysisSpectrumDialogOnXvfb, AMissingFolderOpensTheHomeFolder) {
    // No file has been chosen yet in this test, so there is no remembered folder that could take
    // precedence.
    handler.setSpectrumDirectory(folder + u"/not-made-yet"_s);
    handler.setAnalysisSnapshot({{u"displayName"_s, u"点 1"_s}});
    answerWith(QString());
    EXPECT_FALSE(handler.exportSpectrum());
    // Only the folder is replaced; the proposed name is still built from the snapshot.
    EXPECT_EQ(offered, QDir::home().absoluteFilePath(u"点 1.mca"_s));
    answerWith(QString());
    EXPECT_FALSE(handler.importSpectrum());
    EXPECT_EQ(start, QDir::homePath());
}

}  // namespace
}  // namespace tyx::desktop
