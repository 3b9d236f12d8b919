// The analysis side's pure functions: element-selection rules, the acquisition context's map
// form, point spectra, bundle figures and stored results as spectrum maps. Expected values are
// hand calculations from the rules their headers state.

#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <limits>

#include "app/controller_analysis_maps.h"
#include "tyx/analysis/analysis_service.h"

namespace tyx::desktop {
namespace {

using models::ElementSystemState;
using models::ElementUserState;

// Builds one entry in field order: symbol, atomic number, user choice, system state. The system
// state defaults to Missing, so a test names it only where detection matters, and whole entry
// lists can be compared with one EXPECT_EQ.
models::ElementSelectionEntry entry(const char* symbol, int number, ElementUserState user,
                                    ElementSystemState system = ElementSystemState::Missing) {
    return models::ElementSelectionEntry{symbol, number, user, system};
}

TEST(AnalysisMethod, ParsesExactWords) {
    // Matching is by exact spelling and case: "zaf" gives 3 but "ZAF" gives 0, the same code as
    // empty text and "none". Both "standard" and "standardCurve" give 2, so a code does not lead
    // back to a single word.
    const std::vector<std::pair<std::string, int>> cases = {
        {"fp", 1}, {"standard", 2}, {"standardCurve", 2}, {"zaf", 3}, {"ZAF", 0}, {"", 0}, {"none", 0}};
    for (const auto& [text, code] : cases) {
        EXPECT_EQ(parseAnalysisMethod(text), code) << text;
    }
    // Code 7 is not a known method, so the second argument comes back as the fallback name. In the
    // next check code 1 has a name of its own and the empty fallback stays unused.
    EXPECT_EQ(analysisMethodName(7, QStringLiteral("none")), QStringLiteral("none"));
    EXPECT_EQ(quantStatusName(1, QString()), QStringLiteral("invalidInput"));
    EXPECT_EQ(geometryScanKindName(2), QStringLiteral("Map"));
    // An unknown scan kind reads as "Map", the same name that code 2 gets, so the name alone
    // cannot show that the code was out of range.
    EXPECT_EQ(geometryScanKindName(9), QStringLiteral("Map"));
}

TEST(ElementSelectionSummary, CountsAndConstraints) {
    // One selection with the summary it must give. The fields are filled by position, so the three
    // counts come before the two flags in each row below.
    struct Case {
        std::vector<models::ElementSelectionEntry> entries;
        std::uint64_t included, excluded, valid;
        bool restrict, constraint;
    };
    // Included entries count whatever their atomic number, but valid ones need a real number. "X"
    // with number 0 gives 2 included and 1 valid, and since the one valid element is included
    // nothing is restricted. Number 119 is out of range, which leaves 1 included and 0 valid, and
    // that include still restricts. The row with Fe included out of three valid elements restricts
    // because 1 is fewer than 3.
    const std::vector<Case> cases = {
        {{}, 0, 0, 0, false, false},
        {{entry("Fe", 26, ElementUserState::Include), entry("Cr", 24, ElementUserState::Unselected),
          entry("Ni", 28, ElementUserState::Unselected)},
         1, 0, 3, true, true},
        {{entry("Fe", 26, ElementUserState::Unselected), entry("Cr", 24, ElementUserState::Unselected)},
         0, 0, 2, false, false},
        // Every valid element included is no restriction; an exclusion still constrains.
        {{entry("Fe", 26, ElementUserState::Include), entry("Cu", 29, ElementUserState::Exclude)}, 1, 1, 2, true, true},
        {{entry("Fe", 26, ElementUserState::Include), entry("X", 0, ElementUserState::Include)}, 2, 0, 1, false, false},
        {{entry("Uue", 119, ElementUserState::Include)}, 1, 0, 0, true, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The source revision is left empty because the summary is checked on the entries alone.
        // The index streamed after each check names the failing row.
        const ElementSelectionSummary summary = summarizeElementSelection({cases[i].entries, ""});
        EXPECT_EQ(summary.includedCount, cases[i].included) << i;
        EXPECT_EQ(summary.excludedCount, cases[i].excluded) << i;
        EXPECT_EQ(summary.validCount, cases[i].valid) << i;
        EXPECT_EQ(summary.includesRestrict, cases[i].restrict) << i;
        EXPECT_EQ(summary.hasConstraint, cases[i].constraint) << i;
    }
}

TEST(ElementSelection, DefaultsFromTheCatalogueAndTheLibrarySettings) {
    settings::SettingsSnapshot settings;
    // Blanks around a symbol and an empty item between commas must not matter, so this list reads
    // as Fe, Cr and Cu. Cu also stands in the excluded list, to show which of the two wins.
    settings.analysis.includedElements = " Fe , ,Cr,Cu";
    settings.analysis.excludedElements = "Cu";
    // The rows mix good and bad forms. " Cr " is trimmed, the row with an empty symbol and the
    // bare 5 are dropped, and "x" as a number keeps Ni with atomic number 0 instead of losing the
    // element.
    const QByteArray catalogue = R"([{"symbol":"Fe","number":"26"},{"symbol":" Cr ","number":"24"},
        {"symbol":"Cu","number":29},{"symbol":"","number":"1"},5,{"symbol":"Ni","number":"x"}])";
    const models::ElementSelectionSnapshot selection =
        loadDefaultElementSelection(settings, QStringLiteral("main@abc"), catalogue);
    // The revision passed in is kept behind the prefix "selv2|". The merge of stored selections
    // below treats a selection with this prefix differently from one marked "v1", so the prefix is
    // part of the stored format.
    EXPECT_EQ(selection.sourceRevision, "selv2|main@abc");
    const std::vector<models::ElementSelectionEntry> expected = {
        entry("Fe", 26, ElementUserState::Include),
        entry("Cr", 24, ElementUserState::Include),
        entry("Cu", 0, ElementUserState::Exclude),  // a JSON number is no atomic number; exclusion wins
        entry("Ni", 0, ElementUserState::Unselected),
    };
    EXPECT_EQ(selection.entries, expected);

    // No bytes, an object in place of an array, and a cut-off array all give an empty selection,
    // not an error. The revision still carries its prefix, with nothing after it because the
    // revision passed in is a null string.
    for (const QByteArray& broken : {QByteArray(), QByteArray("{\"symbol\":\"Fe\"}"), QByteArray("[1,")}) {
        const models::ElementSelectionSnapshot empty = loadDefaultElementSelection(settings, QString(), broken);
        EXPECT_TRUE(empty.entries.empty());
        EXPECT_EQ(empty.sourceRevision, "selv2|");
    }
    // The result is a std::set, so the order of the list is lost and a repeated symbol would
    // collapse into one.
    EXPECT_EQ(symbolSetFromList(" Fe , ,Cr,"), (std::set<std::string>{"Cr", "Fe"}));
}

TEST(ElementSelection, StoredSelectionsMergeByTheirRevision) {
    // The three entries cover an unselected metal, an unselected noble gas and an included metal,
    // so each merge rule below has one entry that it changes or leaves alone.
    const models::ElementSelectionSnapshot baseline{{entry("Fe", 26, ElementUserState::Unselected),
                                                     entry("Ar", 18, ElementUserState::Unselected),
                                                     entry("Cu", 29, ElementUserState::Include)},
                                                    "selv2|base"};
    // An older selection only excludes, or includes what it had detected (noble gases aside).
    const models::ElementSelectionSnapshot older{{entry("Fe", 26, ElementUserState::Unselected, ElementSystemState::Detected),
                                                  entry("Ar", 18, ElementUserState::Include, ElementSystemState::Detected),
                                                  entry("Cu", 29, ElementUserState::Exclude),
                                                  entry("Zz", 0, ElementUserState::Exclude)},
                                                 "v1"};
    // Fe was detected and so turns from Unselected to Include. Ar is a noble gas, so even its
    // stored Include is ignored and the baseline entry stays with its Missing state. Cu takes the
    // stored exclusion. Zz is not in the baseline and is dropped.
    const models::ElementSelectionSnapshot legacy = applyStoredElementSelection(baseline, older);
    // Merging an older selection keeps the baseline's revision, since the baseline still decides
    // which elements are listed and in which order.
    EXPECT_EQ(legacy.sourceRevision, "selv2|base");
    EXPECT_EQ(legacy.entries,
              (std::vector<models::ElementSelectionEntry>{
                  entry("Fe", 26, ElementUserState::Include, ElementSystemState::Detected),
                  entry("Ar", 18, ElementUserState::Unselected), entry("Cu", 29, ElementUserState::Exclude)}));

    // Under the "selv2|" prefix the stored choice is taken as it stands, so a noble gas can be
    // excluded here and an element the baseline lacks can be brought in.
    const models::ElementSelectionSnapshot full{{entry("Ar", 18, ElementUserState::Exclude, ElementSystemState::Detected),
                                                 entry("Zz", 0, ElementUserState::Include)},
                                                "selv2|stored"};
    const models::ElementSelectionSnapshot merged = applyStoredElementSelection(baseline, full);
    EXPECT_EQ(merged.sourceRevision, "selv2|stored");
    // Baseline order comes first and the unknown Zz is appended. Fe and Cu have no stored entry
    // and keep their baseline state, so a stored selection need not list every element.
    EXPECT_EQ(merged.entries,
              (std::vector<models::ElementSelectionEntry>{
                  entry("Fe", 26, ElementUserState::Unselected),
                  entry("Ar", 18, ElementUserState::Exclude, ElementSystemState::Detected),
                  entry("Cu", 29, ElementUserState::Include), entry("Zz", 0, ElementUserState::Include)}));
    EXPECT_FALSE(isNonNobleGasElement("Xe"));
    // The noble gas check compares case too, so "xe" is not recognised as xenon. Callers have to
    // pass symbols in their usual spelling.
    EXPECT_TRUE(isNonNobleGasElement("xe"));
}

TEST(ElementSelection, ListsAndUnselectedSymbols) {
    const models::ElementSelectionSnapshot selection{{entry("Fe", 26, ElementUserState::Include),
                                                      entry("Si", 14, ElementUserState::Unselected),
                                                      entry("Cu", 29, ElementUserState::Exclude),
                                                      entry("Al", 13, ElementUserState::Include)},
                                                     ""};
    // A symbol passes only if the selection lists it as Unselected. Fe is included, Mn is not
    // listed, the empty one is skipped and the second Si is a duplicate, which leaves one Si.
    EXPECT_EQ(keepUnselectedSymbols({"Si", "", "Fe", "Si", "Mn"}, selection), std::vector<std::string>{"Si"});
    const auto lists = selectionElementLists(selection);
    // The included list is sorted: the entries run Fe then Al, the list runs Al then Fe. Sorting
    // makes two selections with the same choices compare equal whatever their entry order.
    EXPECT_EQ(lists.first, (std::vector<std::string>{"Al", "Fe"}));
    EXPECT_EQ(lists.second, std::vector<std::string>{"Cu"});
    // Normalising drops the empty symbol and the repeated Fe and sorts the rest, so a list typed
    // in any order matches the one derived from a selection.
    EXPECT_EQ(normalizeElementLists({"Fe", "", "Al", "Fe"}, {"Cu"}), lists);
}

TEST(DetectedElements, OnlyAStrictSubsetOfIncludesExplainsPeaks) {
    // S Ka (2.307 keV) lies on Mo La (2.293 keV); its second peak at 2.46 keV on nothing.
    const auto confusable = [](const std::string& symbol) {
        models::ConfusableElementRow mo;
        mo.symbol = "Mo";
        // For S the pair is 2.307 - 2.293 = 0.014 keV apart, given in the row as 14 eV. Any other
        // symbol gets its line at 9.0 keV, well away from the 6.40 keV peak of Fe, so Fe cannot be
        // explained by Mo.
        mo.line_pairs = {{"Ka", symbol == "S" ? 2.307 : 9.0, "La", 2.293, 14.0, 130.0, true}};
        return std::vector<models::ConfusableElementRow>{mo};
    };
    const std::vector<std::pair<std::string, std::vector<double>>> peaks = {{"S", {2.31}}, {"Fe", {6.40}}};
    // Mo alone is included out of 118 elements, which is a strict subset, so peaks may be
    // explained away. The S peak at 2.31 keV is 0.003 keV from the S line and 0.017 keV from the
    // Mo line, both well within the 0.08 passed last.
    DetectedElementPartition partition = partitionDetectedElements(peaks, {"Mo"}, 118, confusable, 0.08);
    EXPECT_EQ(partition.explained, std::vector<std::string>{"S"});
    EXPECT_EQ(partition.kept, std::vector<std::string>{"Fe"});

    // One unexplained peak is enough to keep an element: 2.46 keV is 0.153 keV from the S line and
    // 0.167 keV from the Mo line, about twice the 0.08 passed.
    partition = partitionDetectedElements({{"S", {2.31, 2.46}}}, {"Mo"}, 118, confusable, 0.08);
    EXPECT_EQ(partition.kept, std::vector<std::string>{"S"});
    // Nothing included, or everything: not constrained.
    partition = partitionDetectedElements(peaks, {}, 118, confusable, 0.08);
    EXPECT_EQ(partition.kept.size(), 2U);
    // The third argument drops to 1, so the one included element makes up the whole set. That is
    // no longer a strict subset, and S is kept although its peak still lies on the Mo line.
    partition = partitionDetectedElements(peaks, {"Mo"}, 1, confusable, 0.08);
    EXPECT_EQ(partition.kept.size(), 2U);
}

TEST(AdvancedTuning, MissingKeysTakeTheRequestDefaults) {
    models::AnalysisRequest request;
    // These two values are set beforehand and left out of the map, to prove that the call
    // overwrites them. The map is the full set of tuning values, not a patch on the request.
    request.peak_threshold = 7.0;
    request.smoothing_window = 9;
    applyAdvancedTuningMap(QVariantMap{{QStringLiteral("detectorFwhm"), 133.5}, {QStringLiteral("snipWindow"), 24}},
                           request);
    EXPECT_EQ(request.detector_fwhm_ev, 133.5);
    EXPECT_EQ(request.snip_window, 24);
    // The earlier 7.0 and 9 are gone, replaced by -1.0 and 0. A caller that wants to keep a value
    // must put it in the map.
    EXPECT_EQ(request.peak_threshold, -1.0);
    EXPECT_EQ(request.smoothing_window, 0);
    EXPECT_EQ(request.component_significance, -1.0);
    EXPECT_EQ(request.fit_width_scale, 0.0);
}

TEST(AcquisitionContext, MapFormKeepsOnlyValuesInRange) {
    models::AcquisitionContext context;
    context.microscopeModel = "SEM-1";
    context.acceleratingVoltageKv = 15.0;
    context.detectorType = models::DetectorType::SiLi;
    context.detectorFwhmEv = 129.0;
    context.takeoffAngleDeg = 35.0;
    context.coatingState = models::CoatingState::Yes;
    context.beamCurrentNa = 1.5;
    // 95 degrees is outside the accepted tilt range. The context itself holds it without
    // complaint; the map form is where it is dropped.
    context.sampleTiltDeg = 95.0;
    const QVariantMap map = acquisitionContextToVariantMap(context);
    EXPECT_EQ(map.value(QStringLiteral("detectorType")).toString(), QStringLiteral("Si(Li)"));
    EXPECT_EQ(map.value(QStringLiteral("coatingState")).toString(), QStringLiteral("YES"));
    EXPECT_EQ(map.value(QStringLiteral("surfaceFlatness")).toString(), QStringLiteral("UNKNOWN"));
    EXPECT_EQ(map.value(QStringLiteral("beamCurrentNa")).toDouble(), 1.5);
    // The key is missing altogether, so a reader can tell an unknown tilt from a tilt of 0
    // degrees.
    EXPECT_FALSE(map.contains(QStringLiteral("sampleTiltDeg")));

    const std::optional<models::AcquisitionContext> back = acquisitionContextFromVariantMap(map);
    ASSERT_TRUE(back);
    models::AcquisitionContext expected = context;
    // The round trip loses exactly the rejected tilt. Comparing whole contexts also catches a
    // field that is written under one key and read under another.
    expected.sampleTiltDeg.reset();
    EXPECT_EQ(*back, expected);

    struct Case {
        const char* key;
        QVariant value;
        double fwhm, angle, voltage;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row puts a single key in the map and gives the three figures that must come back. A
    // value out of range, NaN or text that is no number reads as 0.0, as if it had not been given.
    // 400 for the width and 5 for the angle are accepted, while 15 and 90 are not.
    const std::vector<Case> cases = {
        {"detectorFwhmEv", 15.0, 0.0, 0.0, 0.0},  {"detectorFwhmEv", 400.0, 400.0, 0.0, 0.0},
        {"detectorFwhmEv", nan, 0.0, 0.0, 0.0},   {"takeoffAngleDeg", 90.0, 0.0, 0.0, 0.0},
        {"takeoffAngleDeg", 5.0, 0.0, 5.0, 0.0},  {"acceleratingVoltageKv", -5.0, 0.0, 0.0, 0.0},
        {"acceleratingVoltageKv", QStringLiteral("x"), 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const auto read = acquisitionContextFromVariantMap(QVariantMap{{QString::fromLatin1(c.key), c.value}});
        // A rejected value does not make the read fail: a map with any of these keys still gives a
        // context, only with the figure left at 0.0.
        ASSERT_TRUE(read) << c.key;
        EXPECT_EQ(read->detectorFwhmEv, c.fwhm) << c.key;
        EXPECT_EQ(read->takeoffAngleDeg, c.angle) << c.key;
        EXPECT_EQ(read->acceleratingVoltageKv, c.voltage) << c.key;
    }
    // Only the empty map gives no context here, which keeps "nothing stored" apart from "stored
    // but unusable".
    EXPECT_FALSE(acquisitionContextFromVariantMap({}));
    const auto lower = acquisitionContextFromVariantMap(QVariantMap{{QStringLiteral("detectorType"), QStringLiteral("sdd")},
                                                                    {QStringLiteral("beamCurrentNa"), -1.0}});
    // Lower-case "sdd" is not recognised and gives Unknown, while the upper-case "SILI" below and
    // the written form "Si(Li)" above both read as SiLi.
    EXPECT_EQ(lower->detectorType, models::DetectorType::Unknown);
    // The beam current is optional, so a negative value leaves it unset and does not become 0.0 as
    // the voltage does.
    EXPECT_FALSE(lower->beamCurrentNa);
    EXPECT_EQ(acquisitionContextFromVariantMap(QVariantMap{{QStringLiteral("detectorType"), QStringLiteral("SILI")}})
                  ->detectorType,
              models::DetectorType::SiLi);
}

TEST(AcquisitionContext, SampleConditionsFollowGeometryAreaAndSample) {
    models::ProjectSnapshot project;
    project.geometryReferences.push_back({});
    // The sample is found through three ids: geometry p-1 names area-1, and area-1 names s-1. p-2
    // names an area the project does not hold, which breaks the chain at its second step.
    project.geometryReferences.back().geometryId = "p-1";
    project.geometryReferences.back().areaId = "area-1";
    project.geometryReferences.push_back({});
    project.geometryReferences.back().geometryId = "p-2";
    project.geometryReferences.back().areaId = "gone";
    project.areas.push_back({});
    project.areas.back().areaId = "area-1";
    project.areas.back().sampleId = "s-1";
    project.samples.push_back({});
    project.samples.back().sampleId = "s-1";
    project.samples.back().coatingState = models::CoatingState::No;
    project.samples.back().surfaceFlatness = models::SurfaceFlatness::NotFlat;
    project.samples.back().sampleTiltDeg = 12.5;

    const models::AcquisitionContext found = sampleConditionsForObject(project, "p-1");
    EXPECT_EQ(found.coatingState, models::CoatingState::No);
    EXPECT_EQ(found.surfaceFlatness, models::SurfaceFlatness::NotFlat);
    EXPECT_EQ(found.sampleTiltDeg, 12.5);
    // A broken chain and an unknown geometry both give a default context, so callers get plain
    // unknown conditions and need no separate error path.
    EXPECT_EQ(sampleConditionsForObject(project, "p-2"), models::AcquisitionContext{});
    EXPECT_EQ(sampleConditionsForObject(project, "nowhere"), models::AcquisitionContext{});
}

TEST(PointSpectra, RowsWithoutCountsAreSkipped) {
    // The second row has an empty count list and is skipped. The third has counts but no position
    // or live time, and is kept.
    const QVariantList rows = {
        QVariantMap{{QStringLiteral("x"), 3}, {QStringLiteral("y"), 4}, {QStringLiteral("counts"), QVariantList{1, 2.5}},
                    {QStringLiteral("liveTimeSeconds"), 0.5}},
        QVariantMap{{QStringLiteral("x"), 5}, {QStringLiteral("counts"), QVariantList{}}},
        QVariantMap{{QStringLiteral("counts"), QVariantList{7}}},
    };
    const std::vector<models::PointSpectrum> points = pointSpectraFromVariantList(rows);
    ASSERT_EQ(points.size(), 2U);
    EXPECT_EQ(points[0].counts, (std::vector<double>{1.0, 2.5}));
    EXPECT_EQ(points[0].live_time_seconds, 0.5);
    // Index 1 is the third input row, because skipped rows leave no gap: the index of a point is
    // not the index of its row. Its missing coordinates read as 0.
    EXPECT_EQ(points[1].x, 0);
    EXPECT_EQ(points[1].y, 0);
}

TEST(BundleFigures, LiveTimeOfTheWholeSpectrumAndChannelFallbacks) {
    models::AnalysisResultBundle line;
    // The entry at -1, -1 is the whole spectrum and the others are single points. The figures are
    // chosen so that adding all three would give 20.
    line.spectra = {{-1, -1, {1, 2, 3}, 10.0}, {0, 0, {1}, 5.0}, {1, 0, {1}, 5.0}};
    EXPECT_EQ(bundleLiveTimeSeconds(line), 10.0);  // not 20: the points are inside the whole spectrum
    line.spectra.erase(line.spectra.begin());
    // With the whole spectrum gone the points are added up, 5 + 5 = 10 s.
    EXPECT_EQ(bundleLiveTimeSeconds(line), 10.0);
    EXPECT_EQ(bundleLiveTimeSeconds({}), 0.0);

    models::AnalysisResultBundle bundle;
    // The sources are filled in from the last fallback to the first, each with a different length,
    // so every check shows which one was used.
    bundle.background_counts.resize(5);
    EXPECT_EQ(bundleChannelCount(bundle), 5U);
    bundle.fitted_counts.resize(6);
    EXPECT_EQ(bundleChannelCount(bundle), 6U);
    bundle.spectra = {{-1, -1, {}, 1.0}};
    // The whole spectrum is there but has no counts, so the fitted length of 6 still stands. Once
    // it holds 7 counts it takes over, and a stated channel_count overrides them all.
    EXPECT_EQ(bundleChannelCount(bundle), 6U);
    bundle.spectra.front().counts.resize(7);
    EXPECT_EQ(bundleChannelCount(bundle), 7U);
    bundle.channel_count = 4096;
    EXPECT_EQ(bundleChannelCount(bundle), 4096U);
}

TEST(ResultMaps, RowsAndSnapshotsWithAndWithoutARow) {
    workspace::AnalysisProfileRow row;
    row.id = "p-1";
    row.name = "点1";
    row.kind = 1;
    row.spectrumCounts = {1, 2};
    row.stateCode = "missing-spectrum-counts";
    const QVariantMap map = analysisObjectRowToVariantMap(row);
    // The state code decides the status: "missing-spectrum-counts" gives "empty" although the row
    // does hold two counts.
    EXPECT_EQ(map.value(QStringLiteral("status")).toString(), QStringLiteral("empty"));
    EXPECT_EQ(map.value(QStringLiteral("scanKind")).toString(), QStringLiteral("Line"));
    // The type is checked and not just the value, because a QVariant holding an int would convert
    // silently and pass a plain value check.
    EXPECT_EQ(map.value(QStringLiteral("channelCount")).typeId(), QMetaType::ULongLong);
    EXPECT_FALSE(map.value(QStringLiteral("hasFittedSpectrum")).toBool());
    EXPECT_TRUE(map.value(QStringLiteral("identificationCompleted")).toBool());
    EXPECT_FALSE(map.value(QStringLiteral("fitUnreliable")).toBool());
    row.fitUnreliable = true;
    EXPECT_TRUE(analysisObjectRowToVariantMap(row).value(QStringLiteral("fitUnreliable")).toBool());

    workspace::WorkspaceContent content;
    content.spectrumCounts = {1, 2, 3};
    // A null row means that no object is selected. The snapshot then leaves out profileId but
    // still gives liveTimeSeconds, peakLabels and acquiredAt as zero or empty, and takes the
    // channel count from the three counts.
    const QVariantMap bare = analysisSnapshotToVariantMap(content, nullptr);
    EXPECT_EQ(bare.value(QStringLiteral("liveTimeSeconds")).toDouble(), 0.0);
    EXPECT_FALSE(bare.contains(QStringLiteral("profileId")));
    EXPECT_TRUE(bare.value(QStringLiteral("peakLabels")).toList().isEmpty());
    EXPECT_EQ(bare.value(QStringLiteral("acquiredAt")).toString(), QString());
    EXPECT_EQ(bare.value(QStringLiteral("channelCount")).toULongLong(), 3U);

    models::PeakLabelRow unnamed;
    unnamed.line = "Ka";
    models::PeakLabelRow iron;
    iron.element = "Fe";
    iron.line = "Ka";
    const QVariantList rows = identificationRowsToVariantList({unnamed, iron});
    // A label without an element gives an empty name, not a stray "Ka" that belongs to nothing.
    EXPECT_EQ(rows.at(0).toMap().value(QStringLiteral("featurePeak")).toString(), QString());
    EXPECT_EQ(rows.at(1).toMap().value(QStringLiteral("featurePeak")).toString(), QStringLiteral("Fe Ka"));

    // Text is read as a number, so "0" is not positive just for being non-empty, and "2.5" in the
    // next check is.
    EXPECT_FALSE(anyPositive({QStringLiteral("0"), 0.0, -1}));
    EXPECT_TRUE(anyPositive({0, QStringLiteral("2.5")}));
    // Nothing included: no unexpected labels, whatever the spectrum shows.
    models::AnalysisRequest request;
    request.spectra = {{-1, -1, {1, 2, 3}, 1.0}};
    EXPECT_TRUE(peakLabelToVariantMap(analysis::AnalysisService{}, request, {}, {"Fe"}).isEmpty());
}

// The quantification table's intensities: the line's net counts, and those counts over the live
// time in cps as the identification table's rates are; the intensity ratio stays apart.
TEST(ResultMaps, QuantRowsGiveNetCountsAndTheirRate) {
    models::QuantResultRow row;
    row.element = "Fe";
    row.line = "Ka";
    row.net_counts = 138313.0;
    row.net_intensity = 356.0;  // net counts over the line's weight
    row.trace_by_correction = true;
    const QVariantMap map = quantRowToVariantMap(row, 25.04);
    EXPECT_DOUBLE_EQ(map.value(QStringLiteral("netCounts")).toDouble(), 138313.0);
    // By hand: 138313 / 25.04 s = 5523.682... cps.
    EXPECT_NEAR(map.value(QStringLiteral("netCountRate")).toDouble(), 5523.682, 0.001);
    EXPECT_DOUBLE_EQ(map.value(QStringLiteral("netIntensity")).toDouble(), 356.0);
    EXPECT_TRUE(map.value(QStringLiteral("traceByCorrection")).toBool());
    // The two marks are independent: trace_by_correction is set on this row and chamberStray stays
    // false until its own field is set.
    EXPECT_FALSE(map.value(QStringLiteral("chamberStray")).toBool());
    row.chamber_stray = true;
    EXPECT_TRUE(quantRowToVariantMap(row, 1.0).value(QStringLiteral("chamberStray")).toBool());
    // No live time, no rate: never the counts passed off as one.
    for (const double liveTime : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        // The key has to be absent, not zero. NaN needs its own case because every ordered
        // comparison with it is false, so a guard written as "liveTime <= 0" would let it through.
        EXPECT_FALSE(quantRowToVariantMap(row, liveTime).contains(QStringLiteral("netCountRate"))) << liveTime;
    }
    row.trace_by_correction = false;
    EXPECT_FALSE(quantRowToVariantMap(row, 1.0).value(QStringLiteral("traceByCorrection")).toBool());
}

TEST(StoredResults, RetentionPolicyIsExactText) {
    // Any text other than the two known words, including one that differs only in case, falls back
    // to "heatmap-only".
    const std::vector<std::pair<std::string, std::string>> cases = {{"binary-sidecar", "binary-sidecar"},
                                                                    {"session-cache", "session-cache"},
                                                                    {"Binary-Sidecar", "heatmap-only"},
                                                                    {"", "heatmap-only"}};
    for (const auto& [stored, expected] : cases) {
        settings::SettingsSnapshot settings;
        settings.acquisition.map.pointSpectrumRetentionPolicy = stored;
        EXPECT_EQ(normalizedPointSpectrumRetentionPolicy(settings), expected) << stored;
    }
}

TEST(StoredResults, ProfileSnapshotKeepsTheSpectrumsOwnCalibration) {
    persistence::PersistedSpectrumResult result;
    result.geometryId = "p-1";
    result.counts = {1, 2, 3, 4};
    // A stored channel count and maximum energy of zero stand for values not recorded, so the
    // checks below expect 4 channels, from the counts, and 20.0 keV.
    result.channelCount = 0;
    result.maxEnergyKev = 0.0;
    // The first point has no counts, so the point channel count of 2 has to come from a later
    // point, while the number of points still includes the empty one.
    result.pointSpectra = {{0, 0, {}, 1.0}, {1, 0, {5, 6}, 1.0}};
    models::ElementMap map;
    map.selector_id = "Fe-Ka";
    result.elementMaps = {map};
    settings::EnergyCalibration linear;  // fewer than two pairs: max energy over channels

    QVariantMap snapshot = makeAnalysisProfileSnapshot(result, "", 1, linear);
    // The name passed in is empty, so the geometry id takes its place.
    EXPECT_EQ(snapshot.value(QStringLiteral("profileName")).toString(), QStringLiteral("p-1"));
    EXPECT_EQ(snapshot.value(QStringLiteral("profileType")).toString(), QStringLiteral("line"));
    EXPECT_EQ(snapshot.value(QStringLiteral("channelCount")).toULongLong(), 4U);
    EXPECT_EQ(snapshot.value(QStringLiteral("maxEnergyKev")).toDouble(), 20.0);
    EXPECT_EQ(snapshot.value(QStringLiteral("pointSpectrumCount")).toInt(), 2);
    EXPECT_EQ(snapshot.value(QStringLiteral("pointSpectrumChannelCount")).toInt(), 2);
    EXPECT_EQ(snapshot.value(QStringLiteral("selectedMapSelectorId")).toString(), QStringLiteral("Fe-Ka"));
    EXPECT_FALSE(snapshot.contains(QStringLiteral("acquisitionContext")));
    EXPECT_EQ(snapshot.value(QStringLiteral("calCToE")).toList().at(1).toDouble(), 5.0);  // 20 keV / 4

    // With a slope of its own the record no longer uses the settings' calibration: the slope
    // becomes 0.01 keV per channel where the fallback gave 5.
    result.calibrationOffsetKev = -0.02;
    result.calibrationSlopeKevPerChannel = 0.01;
    result.hasAcquisitionContext = true;
    snapshot = makeAnalysisProfileSnapshot(result, "点1", 0, linear);
    EXPECT_EQ(snapshot.value(QStringLiteral("calCToE")).toList(), (QVariantList{-0.02, 0.01, 0.0}));
    const QVariantList inverse = snapshot.value(QStringLiteral("calEToC")).toList();
    // The inverse of E = -0.02 + 0.01 c is c = (E + 0.02) / 0.01 = 2 + 100 E. The tolerance covers
    // the rounding of the division.
    EXPECT_NEAR(inverse.at(0).toDouble(), 2.0, 1e-9);
    EXPECT_NEAR(inverse.at(1).toDouble(), 100.0, 1e-9);
    EXPECT_TRUE(snapshot.contains(QStringLiteral("acquisitionContext")));
}

// Rows are figures only under "ready"; a qualitative-only record gives peaks and the hint; a
// record that never was analysed gives nothing.
TEST(StoredResults, StoredAnalysisAsAResultBundle) {
    persistence::PersistedSpectrumResult stored;
    stored.geometryId = "p-1";
    stored.counts = {1, 2, 3, 4};
    stored.liveTimeSeconds = 8.0;
    // Counts and a live time alone are no analysis. The method text is still empty here, which
    // differs from the stored word "none" used further down.
    EXPECT_FALSE(storedAnalysisResult(stored, "点1", 0, {0, 100, 0}).has_value());

    stored.analysisMethod = "fp";
    stored.quantStatus = "ready";
    stored.elementRows = {{"Fe", "Ka", 71.5, 0.01, 69.0, 6.4}, {"Cr", "Ka", 28.5, 0.02, 31.0, 0.0, true, true}};
    const auto quantified = storedAnalysisResult(stored, "点1", 0, {0, 100, 0});
    ASSERT_TRUE(quantified.has_value());
    EXPECT_TRUE(quantified->success);
    EXPECT_EQ(quantified->object_name, "点1");
    EXPECT_EQ(quantified->quant_method, models::kQuantFp);
    EXPECT_EQ(quantified->quant_status, models::kQuantReady);
    ASSERT_EQ(quantified->quant_rows.size(), 2u);
    EXPECT_DOUBLE_EQ(quantified->quant_rows[0].weight_percent, 71.5);
    EXPECT_DOUBLE_EQ(quantified->quant_rows[1].atom_percent, 31.0);
    EXPECT_FALSE(quantified->quant_rows[0].trace_by_correction);
    EXPECT_TRUE(quantified->quant_rows[1].trace_by_correction);
    EXPECT_FALSE(quantified->quant_rows[0].chamber_stray);
    EXPECT_TRUE(quantified->quant_rows[1].chamber_stray);
    ASSERT_EQ(quantified->peak_labels.size(), 1u);  // Cr has no line energy to place it at
    // The last argument turns energy into channel as 0 + 100 E, so the Fe line at 6.4 keV lands at
    // channel 640.
    EXPECT_DOUBLE_EQ(quantified->peak_labels[0].channel, 640.0);
    ASSERT_EQ(quantified->spectra.size(), 1u);
    EXPECT_EQ(quantified->spectra[0].counts, stored.counts);
    EXPECT_EQ(quantified->channel_count, 4u);

    // The element rows stay in the record on purpose: with the status no longer "ready" they must
    // not show up as figures, and the hint takes their place.
    stored.analysisMethod = "none";
    stored.quantStatus = "blocked";
    const auto identified = storedAnalysisResult(stored, "", 2, {0, 100, 0});
    ASSERT_TRUE(identified.has_value());
    EXPECT_TRUE(identified->quant_rows.empty());
    EXPECT_EQ(identified->quant_message, kQualitativeOnlyHint);
    EXPECT_EQ(identified->scan_kind, models::kScanArea);
    EXPECT_EQ(identified->object_name, "p-1");
}

// The mark of a fit that did not describe the counts comes back from the stored record with its
// measures and is what the page says; a record without it gives a fit the page does not doubt.
TEST(StoredResults, AnUnreliableFitStaysMarked) {
    persistence::PersistedSpectrumResult stored;
    stored.geometryId = "p-1";
    stored.counts = {1e15, 0, 1e15, 0};
    stored.analysisMethod = "zaf";
    stored.quantStatus = "ready";
    stored.elementRows = {{"Eu", "La", 60.0, 0.07, 20.0, 5.85}};
    // The same record is read twice, first without and then with the mark, so any difference in
    // the note comes from the three fields set in between.
    const auto plain = storedAnalysisResult(stored, "点1", 0, {0, 100, 0});
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->fit_unreliable);
    EXPECT_TRUE(fitQualityNote(*plain).isEmpty());

    stored.fitUnreliable = true;
    stored.reducedChiSquare = 1.6e24;
    stored.unexplainedCountFraction = 1.02;
    const auto doubted = storedAnalysisResult(stored, "点1", 0, {0, 100, 0});
    ASSERT_TRUE(doubted.has_value());
    EXPECT_TRUE(doubted->fit_unreliable);
    // The fraction is shown as a rounded percentage and is not capped: 1.02 gives 102%.
    EXPECT_EQ(fitQualityNote(*doubted), QStringLiteral("拟合不可靠：模型无法解释计数（χ²ᵥ = 1.6e+24，失配计数占 102%）"));

    // A fresh analysis that keeps the stored figures keeps their doubt.
    models::AnalysisResultBundle fresh = *plain;
    // The copy comes from the unmarked result and has its rows removed, so both the figures and
    // the mark can only come from the stored bundle.
    fresh.quant_rows.clear();
    EXPECT_TRUE(withStoredQuantification(*doubted, fresh).fit_unreliable);
}

}  // namespace
}  // namespace tyx::desktop
