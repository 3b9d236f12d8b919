/*
 * Checks how the store finds objects, decides whether one has a spectrum, and drops or copies what
 * it holds for them, using plain in-memory data. Small builders make records, spectra and results,
 * and filled() combines them into a common starting state that tests take afresh before each
 * removal. Records, the current id, spectrum maps, snapshots and results are separate containers
 * tied together only by the object id, so the tests check after a removal which of them lost their
 * entries. Surviving results are told apart by their task ids.
 */
#include <gtest/gtest.h>

#include <QVariantList>

#include "app/analysis_object_store.h"

namespace tyx::desktop {
namespace {

// The name is derived from the id, so a test can tell an untouched record from one it renamed.
AcquisitionObjectState object(const char* id, bool hasSpectrum = false) {
    AcquisitionObjectState o;
    o.id = id;
    o.name = std::string("name of ") + id;
    o.hasSpectrum = hasSpectrum;
    return o;
}

models::AnalysisResultBundle result(const char* objectId, const char* taskId) {
    models::AnalysisResultBundle b;
    b.object_id = objectId;
    b.task_id = taskId;
    return b;
}

// The counts are a list of variants, so a test can mix numbers with text that is no number.
QVariantMap spectrum(const QVariantList& counts) {
    QVariantMap map;
    map.insert(QStringLiteral("spectrumCounts"), counts);
    map.insert(QStringLiteral("channelCount"), counts.size());
    return map;
}

// Keeps the stored order, so comparing the list also checks that a removal does not reorder the
// results left.
std::vector<std::string> taskIds(const AnalysisObjectStore& store) {
    std::vector<std::string> out;
    for (const auto& b : store.analysisResults) out.push_back(b.task_id);
    return out;
}

// Three objects, "b" the current one, with maps, snapshots and two results for "b".
AnalysisObjectStore filled() {
    AnalysisObjectStore store;
    // Only "b" carries the flag, yet all three ids get a map and a snapshot below.
    store.objects = {object("a"), object("b", true), object("c")};
    store.currentObjectId = "b";
    for (const char* id : {"a", "b", "c"}) {
        store.spectrumMaps[id] = spectrum({0.0, 1.0});
        QVariantMap snapshot;
        snapshot.insert(QStringLiteral("objectId"), QString::fromUtf8(id));
        store.snapshotCache[id] = snapshot;
    }
    // "b" has two results with another between them, so removal has to go past the first match.
    // "orphan" has a result but no record, which shows where eraseObject and retainObjects differ.
    store.analysisResults = {result("b", "t1"), result("a", "t2"), result("b", "t3"), result("orphan", "t4")};
    return store;
}

TEST(FindAcquisitionObject, FirstExactMatchAndNoneForEmpty) {
    std::vector<AcquisitionObjectState> objects = {object("roi-1"), object("roi-2"), object("roi-1")};
    // Renames the later record with the same id, so the name shows which of the two was returned.
    objects[2].name = "duplicate";
    const auto found = findAcquisitionObject(objects, "roi-1");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "name of roi-1");
    EXPECT_FALSE(findAcquisitionObject(objects, "ROI-1").has_value());
    EXPECT_FALSE(findAcquisitionObject(objects, "").has_value());
    // Even with a record whose id is empty, the empty id finds nothing: it means no object.
    objects.push_back(object(""));
    EXPECT_FALSE(findAcquisitionObject(objects, "").has_value());
}

TEST(AnalysisObjectStore, HasSpectrumFromFlagOrPositiveCounts) {
    AnalysisObjectStore store;
    // "dup" appears first without and then with the flag, so a lookup that stopped at the first
    // record would answer wrongly.
    store.objects = {object("flagged", true), object("dup"), object("dup", true), object("counts")};
    // The text counts as no number, and 0.5 alone is enough: a count has to be above zero, not at
    // least one.
    store.spectrumMaps["counts"] = spectrum({0.0, QStringLiteral("x"), 0.5});
    // None of these is positive: "12abc" is not read as 12, because a QVariant converts text to a
    // number only as a whole.
    store.spectrumMaps["zeros"] = spectrum({0.0, -3.0, QStringLiteral("12abc")});
    // A typed list inside the variant instead of a QVariantList; it must be read just the same.
    // This id has no record, so the map alone decides.
    store.spectrumMaps["typed"] = {{QStringLiteral("spectrumCounts"), QVariant::fromValue(QList<double>{0.0, 2.0})}};
    store.spectrumMaps["no-counts"] = {{QStringLiteral("channelCount"), 4}};
    store.spectrumMaps["empty"] = spectrum({});

    EXPECT_TRUE(store.hasSpectrum("flagged"));
    EXPECT_TRUE(store.hasSpectrum("dup"));  // every record with the id is examined
    EXPECT_TRUE(store.hasSpectrum("counts"));
    EXPECT_TRUE(store.hasSpectrum("typed"));
    EXPECT_FALSE(store.hasSpectrum("zeros"));
    EXPECT_FALSE(store.hasSpectrum("no-counts"));
    EXPECT_FALSE(store.hasSpectrum("empty"));
    EXPECT_FALSE(store.hasSpectrum("unknown"));

    // Clears both sources of the answer, the records' flags and the maps.
    store.reset();
    EXPECT_FALSE(store.hasSpectrum("flagged"));
    EXPECT_FALSE(store.hasSpectrum("counts"));
}

TEST(AnalysisObjectStore, EraseObjectRemovesEveryTrace) {
    AnalysisObjectStore store = filled();
    store.eraseObject("b");
    ASSERT_EQ(store.objects.size(), 2u);
    EXPECT_EQ(store.objects[0].id, "a");
    EXPECT_EQ(store.objects[1].id, "c");
    EXPECT_TRUE(store.currentObjectId.empty());
    EXPECT_FALSE(store.spectrumMaps.contains("b"));
    EXPECT_FALSE(store.snapshotCache.contains("b"));
    // t1 and t3 belonged to "b" and are gone; the orphan's t4 stays, since only the erased id is
    // matched.
    EXPECT_EQ(taskIds(store), (std::vector<std::string>{"t2", "t4"}));

    // Another object than the current one leaves the current id alone.
    store = filled();
    store.eraseObject("a");
    EXPECT_EQ(store.currentObjectId, "b");
    EXPECT_EQ(taskIds(store), (std::vector<std::string>{"t1", "t3", "t4"}));

    // An id that is nowhere changes nothing.
    store = filled();
    store.eraseObject("nowhere");
    EXPECT_EQ(store.objects.size(), 3u);
    EXPECT_EQ(store.analysisResults.size(), 4u);
}

TEST(AnalysisObjectStore, RetainObjectsKeepsRecordsAndCurrentId) {
    AnalysisObjectStore store = filled();
    // Trims the cached data, not the records: the entries of "a" go and with them t2, and t4 goes
    // too because "orphan" is not in the list.
    store.retainObjects({"b", "c"});
    EXPECT_EQ(store.objects.size(), 3u);
    EXPECT_EQ(store.currentObjectId, "b");
    EXPECT_EQ(store.spectrumMaps.size(), 2u);
    EXPECT_FALSE(store.snapshotCache.contains("a"));
    EXPECT_EQ(taskIds(store), (std::vector<std::string>{"t1", "t3"}));

    store = filled();
    // An empty list means that no cached data is kept, not that nothing is filtered; the records
    // and the current id still stay.
    store.retainObjects({});
    EXPECT_EQ(store.objects.size(), 3u);
    EXPECT_EQ(store.currentObjectId, "b");
    EXPECT_TRUE(store.spectrumMaps.empty());
    EXPECT_TRUE(store.snapshotCache.empty());
    EXPECT_TRUE(store.analysisResults.empty());
}

TEST(AnalysisObjectStore, SharedStateIsACopyOrEmpty) {
    AnalysisObjectStore store = filled();
    QVariantMap state = store.sharedStateFor("c");
    EXPECT_EQ(state.value(QStringLiteral("objectId")).toString(), QStringLiteral("c"));
    // Changes the returned map and then looks at the cache, to show that a caller cannot alter the
    // stored snapshot through it.
    state.insert(QStringLiteral("changed"), true);
    EXPECT_FALSE(store.snapshotCache["c"].contains(QStringLiteral("changed")));
    EXPECT_TRUE(store.sharedStateFor("unknown").isEmpty());

    store.reset();
    EXPECT_TRUE(store.objects.empty());
    EXPECT_TRUE(store.currentObjectId.empty());
    EXPECT_TRUE(store.snapshotCache.empty());
    EXPECT_TRUE(store.spectrumMaps.empty());
    EXPECT_TRUE(store.analysisResults.empty());
}

}  // namespace
}  // namespace tyx::desktop
