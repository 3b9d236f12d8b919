/*
 * Checks the handler behind the images page: scan control, overlays, scan target, coordinate space
 * and the asset list. Scripted hooks stand for the application behind the page; they record their
 * arguments and return a set answer, so a test can see what the handler passes on and how it
 * treats a refusal. State changes only after a hook agrees, and signal spies confirm that setting
 * an equal value stays silent. The asset tests add a real project folder on disk, because whether
 * an asset gets a file URL depends on where its path leads.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QSignalSpy>
#include <QUrl>
#include <filesystem>

#include "actions/image_action_handler.h"
#include "actions/shell_bridge.h"
#include "actions_test_support.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

using namespace Qt::StringLiterals;
using testing::ScriptedHook;

// Builds the least an overlay needs, with the id doubling as name. Entries of extra are inserted
// last and replace equal keys, so box("b", name "renamed") keeps id b under a new name.
QVariantMap box(const QString& id, const QVariantMap& extra = {}) {
    QVariantMap overlay{{u"roiId"_s, id}, {u"shape"_s, u"box"_s}, {u"name"_s, id}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        overlay.insert(it.key(), it.value());
    }
    return overlay;
}

// Keeps the list order, so one comparison checks both which overlays are present and where they
// stand. An overlay without an id would show as an empty string.
QStringList overlayIds(const ImageActionHandler& handler) {
    QStringList ids;
    for (const QVariant& overlay : handler.imageOverlays()) {
        ids.append(overlay.toMap().value(u"roiId"_s).toString());
    }
    return ids;
}

// The handler receives the bridge's address, so the bridge is declared first and destroyed after
// it. The spy comes last because it connects to the handler.
class ImageHandlerTest : public ::testing::Test {
protected:
    ShellBridge bridge;
    ImageActionHandler handler{&bridge};
    QSignalSpy overlaysChanged{&handler, &ImageActionHandler::imageOverlaysChanged};
};

TEST_F(ImageHandlerTest, ScanStartAndStopFollowTheHooks) {
    ScriptedHook<bool> start;
    ScriptedHook<bool> stop;
    QSignalSpy activeChanged(&handler, &ImageActionHandler::imageScanActiveChanged);

    EXPECT_FALSE(handler.startImageScan());  // no hook
    // From here on the hook decides: its answer is what the handler returns, and the arguments of
    // each call are kept in calls.
    handler.setStartImageScanHandler(start.hook<int, QVariantMap>());
    handler.setStopImageScanHandler(stop.hook<>());

    start.answer = false;
    // A refused start must leave the active flag false, so the page never shows a scan that did
    // not begin.
    EXPECT_FALSE(handler.startImageScan(512, {{u"dwellTimeUs"_s, 4}}));
    EXPECT_FALSE(handler.imageScanActive());

    // The short form QML calls, through the meta-object: 1024 and an empty map.
    start.answer = true;
    bool answer = false;
    // Qt registers an invokable method once more for each shorter form its default arguments
    // allow, which is how a call by name without arguments resolves. The plain C++ call would not
    // test that registration.
    ASSERT_TRUE(QMetaObject::invokeMethod(&handler, "startImageScan", Q_RETURN_ARG(bool, answer)));
    EXPECT_TRUE(answer);
    // Asserted rather than expected, since the two lines below index into the list. The very first
    // start is not among the calls because no hook was set then.
    ASSERT_EQ(start.calls.size(), 2u);
    EXPECT_EQ(start.calls[0], (std::vector<QVariant>{512, QVariantMap{{u"dwellTimeUs"_s, 4}}}));
    EXPECT_EQ(start.calls[1], (std::vector<QVariant>{1024, QVariantMap()}));
    EXPECT_TRUE(handler.imageScanActive());
    EXPECT_TRUE(handler.startImageScan());
    // The second successful start answers true, but the flag was already set, so only the first
    // one signals.
    EXPECT_EQ(activeChanged.count(), 1);

    stop.answer = false;
    // A refused stop keeps the scan marked as active; the flag falls only once the hook agrees.
    EXPECT_FALSE(handler.stopImageScan());
    EXPECT_TRUE(handler.imageScanActive());
    stop.answer = true;
    EXPECT_TRUE(handler.stopImageScan());
    EXPECT_FALSE(handler.imageScanActive());
    // One change to active and one back; the refused start and stop added none.
    EXPECT_EQ(activeChanged.count(), 2);
}

TEST_F(ImageHandlerTest, SessionLossEndsTheScanAndDropsTheLiveImage) {
    QSignalSpy semChanged(&handler, &ImageActionHandler::semImageChanged);
    QSignalSpy activeChanged(&handler, &ImageActionHandler::imageScanActiveChanged);
    handler.onDeviceSessionLost();
    // With no scan and no image there is nothing to clear, so a lost session passes silently.
    EXPECT_EQ(semChanged.count() + activeChanged.count(), 0);

    handler.setImageScanActive(true);
    handler.setSemImage({{u"rows"_s, QVariantList{QVariantList{1, 2}}}});
    handler.setImageScanStatus({{u"imageScanState"_s, u"scanning"_s}});
    handler.onDeviceSessionLost();
    EXPECT_FALSE(handler.imageScanActive());
    EXPECT_TRUE(handler.semImage().isEmpty());
    // The status map is left as it was, even though it still says "scanning"; only the flag and
    // the picture are cleared.
    EXPECT_EQ(handler.imageScanStatus().value(u"imageScanState"_s), QVariant(u"scanning"_s));
    // Each spy counts one signal for setting the value and one for clearing it.
    EXPECT_EQ(semChanged.count(), 2);
    EXPECT_EQ(activeChanged.count(), 2);
}

// The images page shows the scan's errors as they are: they reach it in words.
TEST_F(ImageHandlerTest, ScanErrorsReachThePageInWords) {
    // Both error keys are translated on the way in, so the stored status already holds the page's
    // wording and a reader of imageScanStatus needs no translation step.
    handler.setImageScanStatus({{u"imageScanState"_s, u"error"_s},
                                {u"lastError"_s, u"transport open failed: connection refused"_s},
                                {u"commandLogRecentError"_s, u"timeout waiting for ack"_s}});
    EXPECT_EQ(handler.imageScanStatus().value(u"lastError"_s).toString(), u"连接被拒绝"_s);
    EXPECT_EQ(handler.imageScanStatus().value(u"commandLogRecentError"_s).toString(),
              u"设备应答超时"_s);
    // Words already written for the page stay as they are.
    handler.setImageScanStatus({{u"lastError"_s, u"无法连接 127.0.0.1:19000：连接被拒绝"_s}});
    // The address in front of the refusal survives, so such a text is not cut down to the short
    // phrase expected above.
    EXPECT_EQ(handler.imageScanStatus().value(u"lastError"_s).toString(), u"无法连接 127.0.0.1:19000：连接被拒绝"_s);
}

TEST_F(ImageHandlerTest, UpsertReplacesInPlaceOrAppendsAndKeepsThePagesOverlay) {
    // box() sets no scanKind, so "Map" is added by the handler when it normalises a box. This
    // holds without any hook.
    EXPECT_EQ(handler.upsertRoiOverlay(box(u"a"_s)).value(u"scanKind"_s), QVariant(u"Map"_s));
    handler.upsertRoiOverlay(box(u"b"_s));
    handler.upsertRoiOverlay(box(u"c"_s));
    EXPECT_EQ(overlayIds(handler), (QStringList{u"a"_s, u"b"_s, u"c"_s}));

    // The same id replaces the entry where it stands.
    handler.upsertRoiOverlay(box(u"b"_s, {{u"name"_s, u"renamed"_s}}));
    EXPECT_EQ(overlayIds(handler), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(handler.imageOverlays().at(1).toMap().value(u"name"_s), QVariant(u"renamed"_s));
    // Three appends and one replacement, each published once.
    EXPECT_EQ(overlaysChanged.count(), 4);

    // A hook that records nothing still leaves the page's overlay in the list, normalised.
    ScriptedHook<QVariantMap> upsert;
    handler.setUpsertRoiOverlayHandler(upsert.hook<QVariantMap>());
    // The hook's answer is still an empty map here. The overlay has no id either, so one is made
    // up, starting with its shape.
    const QVariantMap stored = handler.upsertRoiOverlay({{u"shape"_s, u"point"_s}});
    EXPECT_TRUE(stored.value(u"roiId"_s).toString().startsWith(u"roi-point-"_s));
    EXPECT_EQ(handler.imageOverlays().last().toMap(), stored);
    ASSERT_EQ(upsert.calls.size(), 1u);
    // The hook sees the overlay as the page sent it, before an id or other keys are added.
    EXPECT_EQ(upsert.calls[0][0], QVariant(QVariantMap{{u"shape"_s, u"point"_s}}));

    // What the hook answers is what is kept.
    upsert.answer = box(u"d"_s, {{u"projectNodeId"_s, u"n-7"_s}});
    const QVariantMap recorded = handler.upsertRoiOverlay(box(u"page-id"_s));
    // The answer's id wins over the page's: the entry is filed as "d", and "page-id" does not
    // enter the list.
    EXPECT_EQ(recorded.value(u"roiId"_s), QVariant(u"d"_s));
    EXPECT_EQ(recorded.value(u"projectNodeId"_s), QVariant(u"n-7"_s));
    EXPECT_EQ(overlayIds(handler).last(), u"d"_s);

    // Unchanged content publishes nothing.
    const int before = overlaysChanged.count();
    // The hook answers with the same "d" again, which finds the equal entry already there. No
    // second entry and no signal follow, although the page's own id matches nothing in the list.
    handler.upsertRoiOverlay(box(u"page-id"_s));
    EXPECT_EQ(overlaysChanged.count(), before);
}

TEST_F(ImageHandlerTest, DeleteHonoursLocksTheHookAndUnknownIds) {
    // The lock sits between two free entries, so a deletion that hit the wrong position would show
    // in the remaining ids.
    handler.setImageOverlays({box(u"a"_s), box(u"locked"_s, {{u"lockedResult"_s, true}}), box(u"c"_s)});
    EXPECT_FALSE(handler.deleteRoiOverlay(QString()));
    EXPECT_FALSE(handler.deleteRoiOverlay(u"missing"_s));
    EXPECT_FALSE(handler.deleteRoiOverlay(u"locked"_s));

    // Without a hook the list is edited all the same.
    EXPECT_TRUE(handler.deleteRoiOverlay(u"locked"_s, true));
    EXPECT_EQ(overlayIds(handler), (QStringList{u"a"_s, u"c"_s}));

    ScriptedHook<bool> remove;
    handler.setDeleteRoiOverlayHandler(remove.hook<QString>());
    // A hook that says no keeps the entry, so the list and what lies behind the hook stay in step.
    remove.answer = false;
    EXPECT_FALSE(handler.deleteRoiOverlay(u"a"_s));
    EXPECT_EQ(overlayIds(handler), (QStringList{u"a"_s, u"c"_s}));

    // A hook that replaces the list itself: the entry is gone already, the answer is still true.
    handler.setDeleteRoiOverlayHandler([this](const QString&) {
        handler.setImageOverlays({box(u"c"_s)});
        return true;
    });
    EXPECT_TRUE(handler.deleteRoiOverlay(u"a"_s));
    EXPECT_EQ(overlayIds(handler), QStringList{u"c"_s});
    // Still the one refused call: setting a new hook replaced the scripted one.
    EXPECT_EQ(remove.calls.size(), 1u);
}

TEST_F(ImageHandlerTest, RenameTrimsWritesNameAndLabelAndDoesNotNormaliseAgain) {
    // A stored record that is not normalised (pushed by the controller) stays as it is.
    handler.setImageOverlays({QVariantMap{{u"roiId"_s, u"a"_s}, {u"shape"_s, u"rectangle"_s}}});
    // A name that is blank after trimming, an empty id and an unknown id are each refused.
    EXPECT_FALSE(handler.renameRoiOverlay(u"a"_s, u"   "_s));
    EXPECT_FALSE(handler.renameRoiOverlay(QString(), u"x"_s));
    EXPECT_FALSE(handler.renameRoiOverlay(u"b"_s, u"x"_s));

    EXPECT_TRUE(handler.renameRoiOverlay(u"a"_s, u"  区域 1 "_s));
    // The whole map is compared, so a key added by normalising, such as scanKind, would fail the
    // test. The name is stored trimmed, under both keys.
    EXPECT_EQ(handler.imageOverlays().first().toMap(),
              (QVariantMap{{u"roiId"_s, u"a"_s}, {u"shape"_s, u"rectangle"_s}, {u"name"_s, u"区域 1"_s},
                           {u"label"_s, u"区域 1"_s}}));

    ScriptedHook<bool> rename;
    handler.setRenameRoiOverlayHandler(rename.hook<QString, QString>());
    // The scripted answer is still false, so the rename is refused and the old name stays. The
    // hook nevertheless received the new name already trimmed, as "other".
    EXPECT_FALSE(handler.renameRoiOverlay(u"a"_s, u" other "_s));
    EXPECT_EQ(handler.imageOverlays().first().toMap().value(u"name"_s), QVariant(u"区域 1"_s));
    ASSERT_EQ(rename.calls.size(), 1u);
    EXPECT_EQ(rename.calls[0], (std::vector<QVariant>{u"a"_s, u"other"_s}));
}

TEST_F(ImageHandlerTest, ScanTargetIsTheHooksAnswerOrTheNormalisedOverlay) {
    QSignalSpy targetChanged(&handler, &ImageActionHandler::scanTargetChanged);
    EXPECT_TRUE(handler.setScanTargetFromRoi(box(u"a"_s)));
    // Without a hook the normalised overlay becomes the target: the scan kind is filled in, and
    // shape "box" is given as "rectangle" inside geometry.
    EXPECT_EQ(handler.scanTarget().value(u"scanKind"_s), QVariant(u"Map"_s));
    EXPECT_EQ(handler.scanTarget().value(u"geometry"_s).toMap().value(u"shape"_s), QVariant(u"rectangle"_s));
    // The same overlay gives an equal target, so the call succeeds but the count stays at 1.
    EXPECT_TRUE(handler.setScanTargetFromRoi(box(u"a"_s)));
    EXPECT_EQ(targetChanged.count(), 1);

    ScriptedHook<QVariantMap> target;
    handler.setScanTargetFromRoiHandler(target.hook<QVariantMap>());
    EXPECT_FALSE(handler.setScanTargetFromRoi(box(u"b"_s)));  // an empty answer is no target
    // The refused call leaves the earlier target in place rather than clearing it.
    EXPECT_EQ(handler.scanTarget().value(u"roiId"_s), QVariant(u"a"_s));
    target.answer = {{u"targetId"_s, u"t-1"_s}};
    EXPECT_TRUE(handler.setScanTargetFromRoi(box(u"b"_s)));
    // The hook's answer is kept exactly as given, without normalising: no scanKind or geometry is
    // added to it.
    EXPECT_EQ(handler.scanTarget(), target.answer);
    EXPECT_EQ(targetChanged.count(), 2);
}

TEST_F(ImageHandlerTest, CoordinateSpaceKeepsOnlyBottomLeft) {
    QSignalSpy changed(&handler, &ImageActionHandler::imageCoordinateSpaceChanged);
    EXPECT_EQ(handler.imageCoordinateSpace(), u"image-pixel"_s);
    handler.setImageCoordinateSpace(u"image-pixel-bottom-left"_s);
    EXPECT_EQ(handler.imageCoordinateSpace(), u"image-pixel-bottom-left"_s);
    // A misspelling, an empty string and a different case all fall back to the default, so the
    // comparison is exact.
    for (const QString& other : {u"image-pixel-botom-left"_s, QString(), u"Image-Pixel-Bottom-Left"_s}) {
        handler.setImageCoordinateSpace(other);
        EXPECT_EQ(handler.imageCoordinateSpace(), u"image-pixel"_s);
    }
    // One change to bottom-left and one back on the first bad value. The other two values find the
    // default already set and emit nothing.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ImageHandlerTest, SettersEmitOnlyOnAChange) {
    QSignalSpy sem(&handler, &ImageActionHandler::semImageChanged);
    QSignalSpy assets(&handler, &ImageActionHandler::imageAssetsChanged);
    QSignalSpy status(&handler, &ImageActionHandler::imageScanStatusChanged);
    QSignalSpy project(&handler, &ImageActionHandler::hasActiveProjectChanged);
    QSignalSpy results(&handler, &ImageActionHandler::analysisResultsByGeometryChanged);
    // The second round sets values equal to the first but freshly built, so equality is judged by
    // content and one signal per setter remains.
    for (int round = 0; round < 2; ++round) {
        handler.setSemImage({{u"resolution"_s, 512}});
        handler.setImageAssets({QVariantMap{{u"id"_s, u"i"_s}}});
        handler.setImageOverlays({box(u"a"_s)});
        handler.setImageScanStatus({{u"lastError"_s, QString()}});
        handler.setHasActiveProject(true);
        handler.setAnalysisResultsByGeometry({{u"a"_s, QVariantMap{{u"quantStatus"_s, u"ok"_s}}}});
    }
    for (const QSignalSpy* spy : {&sem, &assets, &overlaysChanged, &status, &project, &results}) {
        // The failure text prints the signal's signature, as the loop alone would not tell which
        // spy was off.
        EXPECT_EQ(spy->count(), 1) << spy->signal().toStdString();
    }
}

// The asset list from the project's image listing; the file paths come from project.xml.
class ImageAssetsTest : public ImageHandlerTest {
protected:
    // Puts one image inside the project and one beside it, so that "../outside.pgm" names a file
    // that really exists. A refusal of that path is then due to its place and not to a missing
    // file.
    void SetUp() override {
        root = QString::fromStdString((temp / "project").string());
        QDir().mkpath(root + u"/images"_s);
        touch(root + u"/images/a.pgm"_s);
        touch(QString::fromStdString((temp / "outside.pgm").string()));
    }
    static void touch(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is given because the data ends in a zero byte, which a plain string write
        // would drop: 11 characters plus that byte make 12.
        file.write("P5\n1 1\n255\n\0", 12);
    }
    static workspace::WorkspaceImageRow entry(const std::string& id, const std::string& relativePath) {
        // The row is filled by position, so the order must match the row type's fields. Most
        // values derive from the id: "a" gives "node-a", "src-a" and "图像 a", which makes a
        // mixed-up field visible.
        return {"p-1", "node-" + id, id, "src-" + id, "图像 " + id, 640, 480, "2026-12-14 10:00:00", relativePath};
    }
    // The project's image content as the workspace builds it; the selection names the project.
    static workspace::WorkspaceContent content(const std::string& project,
                                               std::vector<workspace::WorkspaceImageRow> rows) {
        workspace::WorkspaceContent images;
        images.imageRows = std::move(rows);
        // This value comes out as the asset's projectName, while its projectId is taken from the
        // row.
        images.selectedImage.projectId = project;
        return images;
    }
    QVariantMap assetAt(qsizetype index) const { return handler.imageAssets().at(index).toMap(); }

    tyx::testing::TempDir temp{"image-assets"};
    QString root;
};

TEST_F(ImageAssetsTest, EachAssetCarriesBothNameAndDateKeys) {
    handler.rebuildImageAssets(content("样品项目", {entry("a", "images/a.pgm")}), root);
    ASSERT_EQ(handler.imageAssets().size(), 1);
    const QVariantMap expected{
        {u"id"_s, u"a"_s},
        {u"projectId"_s, u"p-1"_s},
        {u"nodeId"_s, u"node-a"_s},
        {u"imageAssetId"_s, u"a"_s},
        {u"sourceAssetId"_s, u"src-a"_s},
        {u"name"_s, u"图像 a"_s},
        {u"displayName"_s, u"图像 a"_s},
        {u"projectName"_s, u"样品项目"_s},
        {u"width"_s, 640},
        {u"height"_s, 480},
        {u"acquisitionDate"_s, u"2026-12-14 10:00:00"_s},
        {u"acquiredAt"_s, u"2026-12-14 10:00:00"_s},
        {u"fileUrl"_s, QUrl::fromLocalFile(QFileInfo(root + u"/images/a.pgm"_s).canonicalFilePath()).toString()},
    };
    // Compared as a whole map, so an extra or renamed key fails as well as a wrong value. The URL
    // is built from the canonical path, with links in the folder's own path resolved.
    EXPECT_EQ(assetAt(0), expected);
}

TEST_F(ImageAssetsTest, FileUrlOnlyForExistingFilesInsideTheProject) {
    // Both links have a path inside the project and a target outside it, so comparing the text of
    // the path would not be enough to refuse them.
    std::filesystem::create_symlink(temp / "outside.pgm", temp / "project" / "images" / "link.pgm");
    std::filesystem::create_directory_symlink(temp.path(), temp / "project" / "up");
    // Names the very file that is accepted by its relative path, so the refusal rests on the path
    // being absolute.
    const QString absoluteInside = QFileInfo(root + u"/images/a.pgm"_s).absoluteFilePath();
    struct Case {
        std::string relativePath;
        bool fileUrl;
    };
    const Case cases[] = {
        {"images/a.pgm", true},
        {"images/../images/a.pgm", true},  // ".." that stays inside
        {"images/missing.pgm", false},
        {"", false},
        {"images", false},  // a folder
        {"../outside.pgm", false},
        {"images/../../outside.pgm", false},
        {absoluteInside.toStdString(), false},  // absolute, even inside
        {"images/link.pgm", false},             // a link leading out
        {"up/outside.pgm", false},              // through a linked folder
    };
    workspace::WorkspaceContent listing = content("p", {});
    for (const Case& c : cases) {
        listing.imageRows.push_back(entry("x", c.relativePath));
    }
    handler.rebuildImageAssets(listing, root);
    // Each row gives an asset in the same position, even with a bad path or a repeated id. This
    // also makes the indexing below valid.
    ASSERT_EQ(handler.imageAssets().size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A refused path removes the key altogether rather than leaving an empty URL.
        EXPECT_EQ(assetAt(qsizetype(i)).contains(u"fileUrl"_s), cases[i].fileUrl) << cases[i].relativePath;
    }

    // Without a project folder no asset has a file.
    handler.rebuildImageAssets(content("p", {entry("a", "images/a.pgm")}), QString());
    // The same row has a URL when a project folder is given, so its absence comes from the empty
    // root.
    EXPECT_FALSE(assetAt(0).contains(u"fileUrl"_s));
}

TEST_F(ImageAssetsTest, AnEqualListingPublishesOnce) {
    QSignalSpy changed(&handler, &ImageActionHandler::imageAssetsChanged);
    const workspace::WorkspaceContent listing = content("p", {entry("a", "images/a.pgm"), entry("b", "images/b.pgm")});
    handler.rebuildImageAssets(listing, root);
    handler.rebuildImageAssets(listing, root);
    EXPECT_EQ(changed.count(), 1);
    // b.pgm was never created, yet its asset is listed; a missing file costs only the URL.
    EXPECT_EQ(handler.imageAssets().size(), 2);
}

}  // namespace
}  // namespace tyx::desktop
