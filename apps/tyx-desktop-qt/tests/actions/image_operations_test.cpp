/*
 * Runs image save, export and copy against real files, a real clipboard and a real file dialog,
 * and reads the outcome from the handler's operation status. A request without a rendered file is
 * only announced and stays pending; one whose file exists at a reserved path is delivered at once.
 * The rendered file is deleted after a delivery or a cancelled dialog and kept after a failure.
 * The fixtures redirect the environment before the handler is built, and the export fixture adds a
 * scripted answer to the dialog.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <optional>

#include "actions/image_action_handler.h"
#include "actions/rendered_image_operations.h"
#include "actions/shell_bridge.h"
#include "actions_test_support.h"
#include "no_dialog_guard.h"
#include "tyx/testing/temp_dir.h"

// Save, export and copy of the viewed image: the page announces, renders into a path the handler
// reserved, and delivers. Pictures and the temporary folder are redirected into the test's own
// folder through HOME, XDG_CONFIG_HOME and TMPDIR.

namespace tyx::desktop {
namespace {

using namespace Qt::StringLiterals;

// Sets a variable for the object's lifetime and then puts the earlier state back. Only the pointer
// to the name is kept, so the text must outlive the object, as the string literals used here do.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value) : name_(name) {
        // Asked separately because qgetenv returns an empty array both for an unset and for an
        // empty variable, and the two must be restored differently.
        if (qEnvironmentVariableIsSet(name)) {
            old_ = qgetenv(name);
        }
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        // No stored value means the variable did not exist, so it is removed instead of being set
        // to an empty text.
        if (old_) {
            qputenv(name_, *old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

QByteArray bytesOf(const std::filesystem::path& path) { return QByteArray::fromStdString(path.string()); }

QImage testImage() {
    QImage image(12, 8, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Red follows the column and green the row, so a shifted, mirrored or scaled copy
            // would not compare equal. The values stay in range: at most 20 * 11 = 220 and 30 * 7
            // = 210.
            image.setPixel(x, y, qRgb(20 * x, 30 * y, (x * y) % 256));
        }
    }
    return image;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so a deleted file never equals an original that
    // had content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ImageOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The redirected home and temporary folders have to exist before the handler reserves
        // paths or writes into them.
        QDir().mkpath(QString::fromStdString((temp / "home").string()));
        QDir().mkpath(QString::fromStdString((temp / "tmp").string()));
        // Stops the test before it writes anything if the redirection did not take hold, since
        // images would then land in the user's real pictures folder.
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures());
    }

    QString pictures() const { return QString::fromStdString((temp / "home" / "Pictures").string()); }
    QString imageFolder() const { return pictures() + u"/TYX"_s; }

    // A rendered PNG at a path reserved through the handler, as the page makes it.
    QString render(const QString& hint = u"a-1"_s) {
        const QString path = handler.reserveTempImagePath(hint);
        // Only an expectation, because a fatal assertion needs a function returning void and this
        // one returns the path.
        EXPECT_TRUE(testImage().save(path, "PNG"));
        return path;
    }

    // Member order matters here. The folder comes first because the variables are built from its
    // path, and they are set before the bridge and handler exist. Destruction runs backwards, so
    // the environment is restored after the handler is gone and the folder is removed last.
    tyx::testing::TempDir temp{"image-ops"};
    ScopedEnvironment home{"HOME", bytesOf(temp / "home")};
    ScopedEnvironment config{"XDG_CONFIG_HOME", bytesOf(temp / "home" / ".config")};
    ScopedEnvironment tmp{"TMPDIR", bytesOf(temp / "tmp")};
    ShellBridge bridge;
    ImageActionHandler handler{&bridge};
    QSignalSpy statusChanged{&handler, &ImageActionHandler::imageOperationStatusChanged};
};

TEST_F(ImageOperationsTest, FileStems) {
    struct Case {
        QVariantMap request;
        QString stem;
    };
    // The keys are tried as name, imageAssetId, id, and empty values are skipped. For "a/b:c.png"
    // the part before the slash and the suffix go and the colon turns into "_", leaving "b_c".
    // Only the last suffix is cut, so "asset.v2.pgm" keeps ".v2". Each forbidden character gives
    // its own underscore: the four at the end of the sixth name become four. Length is capped at
    // 80.
    const Case cases[] = {
        {{{u"name"_s, u"a/b:c.png"_s}}, u"b_c"_s},
        {{}, u"image"_s},
        {{{u"name"_s, QString()}, {u"imageAssetId"_s, QString()}, {u"id"_s, QString()}}, u"image"_s},
        {{{u"name"_s, QString()}, {u"imageAssetId"_s, u"asset.v2.pgm"_s}, {u"id"_s, u"i"_s}}, u"asset.v2"_s},
        {{{u"id"_s, u"  spaced  "_s}}, u"spaced"_s},
        {{{u"name"_s, u".hidden"_s}}, u".hidden"_s},  // no base name left: the whole text
        {{{u"name"_s, u"x*y?z\"<>|"_s}}, u"x_y_z____"_s},
        {{{u"name"_s, QString(100, u'q')}}, QString(80, u'q')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(imageFileStem(c.request), c.stem) << QVariant(c.request).toString().toStdString();
    }
}

TEST_F(ImageOperationsTest, ReservedTempPathsLieInTheTemporaryFolder) {
    const QString path = handler.reserveTempImagePath();
    EXPECT_TRUE(QFileInfo(path).isAbsolute());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(QString::fromStdString((temp / "tmp").string())).absolutePath());
    // Without a hint the middle part is "image", followed by thirteen digits.
    EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression(u"^tyx-image-image-\\d{13}\\.png$"_s)))
        << path.toStdString();
    // Reserving hands out a name only; creating the file is left to the page.
    EXPECT_FALSE(QFileInfo::exists(path));
    // The slashes and the colon turn into underscores, so the whole hint, ".." included, ends up
    // within a single file name and cannot lead to another folder.
    EXPECT_TRUE(QFileInfo(handler.reserveTempImagePath(u"../up/a:b"_s)).fileName().startsWith(u"tyx-image-.._up_a_b-"_s));
}

TEST_F(ImageOperationsTest, AnnounceReportsTheDefaultPathAndCreatesTheFolder) {
    const QVariantMap request{{u"name"_s, u"SEM 1.pgm"_s}, {u"includeRoi"_s, false}, {u"viewportZoomScale"_s, 2.5}};
    EXPECT_TRUE(handler.saveImage(request));
    // The folder did not exist before, so announcing alone creates it.
    EXPECT_TRUE(QFileInfo(imageFolder()).isDir());
    QVariantMap expected = request;
    // The request is merged with what the handler adds. includeRoi keeps the caller's false while
    // the two options left out default to true, and viewportZoomScale passes through untouched.
    // The proposed path carries no time stamp; that is added on an actual save.
    expected.insert({{u"action"_s, u"save"_s},
                     {u"includeRoi"_s, false},
                     {u"includeScaleBar"_s, true},
                     {u"includeImageInfo"_s, true},
                     {u"accepted"_s, true},
                     {u"pending"_s, true},
                     {u"outputPath"_s, imageFolder() + u"/SEM 1.png"_s}});
    EXPECT_EQ(handler.imageOperationStatus(), expected);

    // The same announce again publishes nothing; a "tempPath" naming no file is an announce too.
    EXPECT_TRUE(handler.saveImage(request));
    EXPECT_EQ(statusChanged.count(), 1);
    QVariantMap missing = request;
    // The path is reserved but nothing was rendered there, so it is the missing file that makes
    // this an announce.
    missing.insert(u"tempPath"_s, handler.reserveTempImagePath());
    EXPECT_TRUE(handler.exportImage(missing));
    EXPECT_EQ(handler.imageOperationStatus().value(u"pending"_s), QVariant(true));
    EXPECT_EQ(handler.imageOperationStatus().value(u"action"_s), QVariant(u"export"_s));

    EXPECT_TRUE(handler.copyImage({{u"outputPath"_s, QString()}}));
    // A copy has no destination, so the empty path is kept and not replaced by a default.
    EXPECT_EQ(handler.imageOperationStatus().value(u"outputPath"_s), QVariant(QString()));
    // One signal each for the save, the export and the copy; the repeated save added none.
    EXPECT_EQ(statusChanged.count(), 3);
}

TEST_F(ImageOperationsTest, SaveWritesATimeStampedPngAndDeletesTheRenderedFile) {
    const QString rendered = render();
    // The clock is read on both sides of the save because the second may change in between. The
    // name must then match one of the two stamps.
    const QString before = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    EXPECT_TRUE(handler.saveImage({{u"name"_s, u"scan.pgm"_s}, {u"tempPath"_s, rendered}}));
    const QString after = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);

    const QVariantMap status = handler.imageOperationStatus();
    EXPECT_EQ(status.value(u"accepted"_s), QVariant(true));
    EXPECT_EQ(status.value(u"pending"_s), QVariant(false));
    const QString output = status.value(u"outputPath"_s).toString();
    EXPECT_TRUE(output == imageFolder() + u"/scan_"_s + before + u".png"_s ||
                output == imageFolder() + u"/scan_"_s + after + u".png"_s)
        << output.toStdString();
    // A PNG may load in another pixel format than the one painted, so it is converted before
    // comparing.
    EXPECT_EQ(QImage(output).convertToFormat(QImage::Format_RGB32), testImage());
    EXPECT_EQ(QImageReader(output).format(), QByteArray("png"));
    EXPECT_FALSE(QFileInfo::exists(rendered));
    EXPECT_FALSE(status.contains(u"error"_s));
}

TEST_F(ImageOperationsTest, ASecondSaveOfTheSameNameOverwrites) {
    // Saves within one second share the file name; the test pins the name by pre-creating both
    // candidates of the current second and the next.
    QImage other(3, 3, QImage::Format_RGB32);
    // The 3 by 3 red picture differs in size from the 12 by 8 test image, so the size alone tells
    // whether the old file was replaced.
    other.fill(Qt::red);
    QDir().mkpath(imageFolder());
    const QDateTime now = QDateTime::currentDateTime();
    // Covers the case that the clock moves on between this loop and the save.
    for (const QDateTime& time : {now, now.addSecs(1)}) {
        other.save(imageFolder() + u"/scan_"_s + time.toString(u"yyyyMMdd-HHmmss"_s) + u".png"_s);
    }
    EXPECT_TRUE(handler.saveImage({{u"name"_s, u"scan"_s}, {u"tempPath"_s, render()}}));
    const QString output = handler.imageOperationStatus().value(u"outputPath"_s).toString();
    EXPECT_EQ(QImage(output).size(), testImage().size());
}

TEST_F(ImageOperationsTest, AnUnreadableRenderedFileIsAWriteFailureAndKept) {
    const QString rendered = handler.reserveTempImagePath();
    {
        QFile file(rendered);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an image");
    }
    // The path is reserved and the file exists, so the request counts as a delivery; it is the
    // content that fails.
    EXPECT_FALSE(handler.saveImage({{u"tempPath"_s, rendered}}));
    const QVariantMap status = handler.imageOperationStatus();
    EXPECT_EQ(status.value(u"accepted"_s), QVariant(false));
    EXPECT_EQ(status.value(u"error"_s), QVariant(u"写入图像失败"_s));
    // Kept after a failure, where a successful save would have removed it.
    EXPECT_TRUE(QFileInfo::exists(rendered));

    // The same file gives a different text here: a copy reports that reading failed, a save that
    // writing did.
    EXPECT_FALSE(handler.copyImage({{u"tempPath"_s, rendered}}));
    EXPECT_EQ(handler.imageOperationStatus().value(u"error"_s), QVariant(u"读取图像失败"_s));
    EXPECT_TRUE(QFileInfo::exists(rendered));
}

// Only files this handler reserved are read and deleted: QML could otherwise name any file, a
// project image for one, and have it copied and removed.
TEST_F(ImageOperationsTest, AFileThatWasNotReservedIsNeitherReadNorDeleted) {
    const QString foreign = QString::fromStdString((temp / "project-image.png").string());
    ASSERT_TRUE(testImage().save(foreign, "PNG"));
    // Holding the bytes lets one comparison show both that the file still exists and that it was
    // not changed.
    const QByteArray original = readAll(foreign);
    const QString clipboardBefore = u"untouched"_s;
    // A marker text: an image put on the clipboard would replace it, so finding it again shows
    // that the copy stopped early.
    QGuiApplication::clipboard()->setText(clipboardBefore);

    // The export has to be refused before it asks for a destination, so the guard watches for a
    // dialog during the loop.
    const testing::NoDialogGuard noDialog;
    // The three operations share a signature, so pointers to them let the same checks run on each.
    for (const auto operation : {&ImageActionHandler::saveImage, &ImageActionHandler::exportImage,
                                 &ImageActionHandler::copyImage}) {
        EXPECT_FALSE((handler.*operation)({{u"tempPath"_s, foreign}, {u"name"_s, u"x"_s}}));
        const QVariantMap status = handler.imageOperationStatus();
        EXPECT_EQ(status.value(u"accepted"_s), QVariant(false));
        EXPECT_EQ(status.value(u"error"_s), QVariant(u"读取图像失败"_s));
        EXPECT_EQ(readAll(foreign), original);
    }
    EXPECT_FALSE(noDialog.dialogOpened());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), clipboardBefore);
    EXPECT_FALSE(QFileInfo::exists(imageFolder() + u"/x.png"_s));
    EXPECT_TRUE(QDir(imageFolder()).entryList(QDir::Files).isEmpty());

    // A reservation serves one delivery: a new file at a used path is foreign again.
    const QString rendered = render();
    // The successful save uses up the reservation and deletes the file, so the next line has to
    // write a new one at that path.
    EXPECT_TRUE(handler.saveImage({{u"tempPath"_s, rendered}}));
    ASSERT_TRUE(testImage().save(rendered, "PNG"));
    EXPECT_FALSE(handler.saveImage({{u"tempPath"_s, rendered}}));
    EXPECT_EQ(handler.imageOperationStatus().value(u"error"_s), QVariant(u"读取图像失败"_s));
    EXPECT_TRUE(QFileInfo::exists(rendered));
}

TEST_F(ImageOperationsTest, CopyPutsTheImageOnTheClipboard) {
    const QString rendered = render();
    const QVariantMap request{{u"tempPath"_s, rendered}, {u"outputPath"_s, QString()}, {u"id"_s, u"a-1"_s}};
    EXPECT_TRUE(handler.copyImage(request));
    QVariantMap expected = request;
    // On top of the usual options, a finished copy is no longer pending and names what was put on
    // the clipboard. The caller's empty outputPath remains.
    expected.insert({{u"action"_s, u"copy"_s},
                     {u"includeRoi"_s, true},
                     {u"includeScaleBar"_s, true},
                     {u"includeImageInfo"_s, true},
                     {u"accepted"_s, true},
                     {u"pending"_s, false},
                     {u"clipboard"_s, u"image"_s}});
    EXPECT_EQ(handler.imageOperationStatus(), expected);
    EXPECT_EQ(QGuiApplication::clipboard()->image(QClipboard::Clipboard).convertToFormat(QImage::Format_RGB32),
              testImage());
    EXPECT_FALSE(QFileInfo::exists(rendered));
}

// The export dialog opens on every platform, offscreen too; it is answered from inside its own
// event loop.
class ImageExportTest : public ImageOperationsTest {
protected:
    // Exports a fresh rendering to `chosen` through the dialog; records what the dialog showed.
    bool exportTo(const QString& chosen) {
        // Kept in a member so that the test can check afterwards whether the file was deleted.
        rendered = render();
        // Has to be arranged before exportImage, which does not return until its dialog is closed.
        testing::answerNextFileDialog([this, chosen](QFileDialog* dialog) {
            title = dialog->windowTitle();
            offered = dialog->selectedFiles().value(0);
            filters = dialog->nameFilters();
            dialog->selectFile(chosen);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
        });
        return handler.exportImage({{u"imageAssetId"_s, u"asset-9"_s}, {u"tempPath"_s, rendered}});
    }
    // A folder apart from the pictures folder, so a file found here was written to the chosen path
    // and not to the proposed one.
    QString chosenPath(const QString& name) const { return QString::fromStdString((temp / "out").string()) + u'/' + name; }
    void SetUp() override {
        // The base has to run first, since it checks the redirection.
        ImageOperationsTest::SetUp();
        QDir().mkpath(QString::fromStdString((temp / "out").string()));
    }

    // The picture as the handler loads it from the rendered PNG.
    QImage renderedImage() const {
        // Encoded bytes can depend on the pixel format, so the reference picture also goes through
        // a PNG file and starts from the same loaded form as the handler's.
        const QString png = QString::fromStdString((temp / "source.png").string());
        EXPECT_TRUE(testImage().save(png, "PNG"));
        return QImage(png);
    }

    QString rendered, title, offered;
    QStringList filters;
};

TEST_F(ImageExportTest, WritesEachFormatBySuffixAtQuality95) {
    struct Case {
        QString name;
        QByteArray format;
    };
    // Two suffixes can share one format: "jpg" and "jpeg" both read back as jpeg, "tif" and "tiff"
    // as tiff.
    const Case cases[] = {{u"a.png"_s, "png"}, {u"b.jpg"_s, "jpeg"}, {u"c.jpeg"_s, "jpeg"},
                          {u"d.tif"_s, "tiff"}, {u"e.tiff"_s, "tiff"}, {u"f.bmp"_s, "bmp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString chosen = chosenPath(c.name);
        ASSERT_TRUE(exportTo(chosen));
        EXPECT_EQ(handler.imageOperationStatus().value(u"outputPath"_s), QVariant(chosen));
        EXPECT_EQ(handler.imageOperationStatus().value(u"pending"_s), QVariant(false));
        EXPECT_EQ(QImageReader(chosen).format(), c.format);
        EXPECT_FALSE(QFileInfo::exists(rendered));

        // The bytes are those of a writer at quality 95 for that suffix.
        const QString reference = QString::fromStdString((temp / "ref").string()) + u'.' + QFileInfo(c.name).suffix();
        QImageWriter writer(reference);
        writer.setQuality(95);
        ASSERT_TRUE(writer.write(renderedImage()));
        EXPECT_EQ(readAll(chosen), readAll(reference));
    }
    EXPECT_EQ(title, u"导出图像"_s);
    // These values stem from the last of the six dialogs. It still proposes the pictures folder
    // although the earlier exports went elsewhere, so the last chosen folder is not remembered.
    EXPECT_EQ(offered, imageFolder() + u"/asset-9.png"_s);
    EXPECT_EQ(filters, (QStringList{u"PNG 图像 (*.png)"_s, u"JPEG 图像 (*.jpg *.jpeg)"_s, u"TIFF 图像 (*.tif *.tiff)"_s,
                                    u"BMP 图像 (*.bmp)"_s}));
}

// With a project open the dialog starts in its folder, and the announce proposes the same place;
// a folder that is gone falls back to the pictures folder, never to the working directory.
TEST_F(ImageExportTest, TheDialogOpensInTheProjectFolder) {
    const QString project = QString::fromStdString((temp / "project").string());
    // The folder does not exist yet, so the first export has to fall back.
    handler.setExportFolder(project);
    ASSERT_TRUE(exportTo(chosenPath(u"gone.png"_s)));
    EXPECT_EQ(offered, imageFolder() + u"/asset-9.png"_s);
    // Created without setting the export folder again: the next calls pick it up, so its existence
    // is checked at each use and not when it is set.
    ASSERT_TRUE(QDir().mkpath(project));
    // Nothing was rendered at this path, so the call only announces and no dialog needs an answer.
    EXPECT_TRUE(handler.exportImage({{u"imageAssetId"_s, u"asset-9"_s}, {u"tempPath"_s, handler.reserveTempImagePath()}}));
    EXPECT_EQ(handler.imageOperationStatus().value(u"outputPath"_s), QVariant(project + u"/asset-9.png"_s));
    ASSERT_TRUE(exportTo(chosenPath(u"a.png"_s)));
    EXPECT_EQ(offered, project + u"/asset-9.png"_s);
}

TEST_F(ImageExportTest, ASuffixWithoutAFormatFailsAndKeepsTheRenderedFile) {
    const QString chosen = chosenPath(u"picture.xyz"_s);
    // The dialog is accepted, but no image format belongs to ".xyz", so writing fails. Nothing is
    // left at the chosen path, and the rendering is kept.
    EXPECT_FALSE(exportTo(chosen));
    EXPECT_EQ(handler.imageOperationStatus().value(u"error"_s), QVariant(u"写入图像失败"_s));
    EXPECT_EQ(handler.imageOperationStatus().value(u"accepted"_s), QVariant(false));
    EXPECT_FALSE(QFileInfo::exists(chosen));
    EXPECT_TRUE(QFileInfo::exists(rendered));
}

TEST_F(ImageExportTest, ACancelledDialogDeletesTheRenderedFile) {
    rendered = render();
    // Rejecting stands for the user pressing cancel. The result is false as for a failure, but the
    // status tells them apart: cancelled is set and there is no error text.
    testing::answerNextFileDialog([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_FALSE(handler.exportImage({{u"tempPath"_s, rendered}}));
    const QVariantMap status = handler.imageOperationStatus();
    EXPECT_EQ(status.value(u"accepted"_s), QVariant(false));
    EXPECT_EQ(status.value(u"cancelled"_s), QVariant(true));
    EXPECT_FALSE(status.contains(u"error"_s));
    // Cancelling ends the request, so the rendering is removed, unlike after a failed write.
    EXPECT_FALSE(QFileInfo::exists(rendered));
}

}  // namespace
}  // namespace tyx::desktop
