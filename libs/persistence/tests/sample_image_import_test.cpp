#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "test_folder.h"
#include "tyx/persistence/sample_image_import.h"

using namespace tyx::persistence;
using tyx::persistence::testing::read_bytes;
using tyx::persistence::testing::TestFolder;
using tyx::persistence::testing::write_bytes;

namespace {

const std::filesystem::path kData = TYX_TEST_DATA_DIR;

// An independent digest: Qt's implementation, used by the test only.
std::string qt_sha256(const std::string& bytes) {
    const auto digest = QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                                 QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

SampleImageImportRequest request_for(const TestFolder& project, std::filesystem::path source) {
    return {project / "project", "sample-1", "asset-sample-1-image-1", std::move(source), "2024-05-01T10:00:00"};
}

// A file of the given size without writing its bytes.
std::filesystem::path sized_file(const TestFolder& folder, const char* name, std::uintmax_t size) {
    const auto path = folder / name;
    write_bytes(path, "");
    std::filesystem::resize_file(path, size);
    return path;
}

}  // namespace

TEST(SampleImageImport, StoresJpegAndPngWithTheirDigest) {
    TestFolder folder;
    struct Case {
        const char* file;
        const char* mime;
        const char* extension;
    };
    for (const Case& c : {Case{"sample-overview.jpg", "image/jpeg", ".jpg"}, Case{"sample-overview.png", "image/png", ".png"}}) {
        SCOPED_TRACE(c.file);
        const auto source = kData / c.file;
        const auto imported = SampleImageImporter{}.import_sample_image(request_for(folder, source));
        ASSERT_FALSE(imported.error) << imported.error->message;
        const auto& asset = imported.value;

        const std::string relative = std::string("payloads/samples/sample-1/images/asset-sample-1-image-1") + c.extension;
        EXPECT_EQ(asset.relativePath, relative);
        const auto original = read_bytes(source);
        EXPECT_EQ(read_bytes(folder / "project" / relative), original) << "the copy is byte for byte";
        EXPECT_EQ(asset.sha256, qt_sha256(original));
        EXPECT_EQ(asset.sha256.size(), 64u);
        EXPECT_EQ(asset.fileSizeBytes, original.size());
        EXPECT_EQ(asset.mimeType, c.mime);
        EXPECT_EQ(asset.assetId, "asset-sample-1-image-1");
        EXPECT_EQ(asset.ownerType, "sample");
        EXPECT_EQ(asset.ownerId, "sample-1");
        EXPECT_EQ(asset.role, "sample-overview");
        EXPECT_EQ(asset.originalFileName, c.file);
        EXPECT_EQ(asset.thumbnailRelativePath, "");
        EXPECT_FALSE(asset.widthPx);
        EXPECT_FALSE(asset.heightPx);
        EXPECT_EQ(asset.importedAt, "2024-05-01T10:00:00");
        EXPECT_EQ(asset.sourcePathHint, source.generic_string());
    }

    // No temporary file is left beside the copies.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(folder / "project" / "payloads" / "samples" / "sample-1" / "images")) {
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

TEST(SampleImageImport, ChecksInOrderBeforeAnythingIsCreated) {
    TestFolder folder;
    const auto jpeg = kData / "sample-overview.jpg";
    // Too big and of the wrong type: the type is refused before the size is read.
    const auto big_gif = sized_file(folder, "big.gif", 11u << 20);
    const auto too_big = sized_file(folder, "too-big.png", 10'485'761);
    std::filesystem::create_directories(folder / "a-folder.png");

    struct Case {
        const char* name;
        SampleImageImportRequest request;
        PersistenceErrorCode code;
        const char* message;  // nullptr: the operating system's text
    };
    auto no_root = request_for(folder, jpeg);
    no_root.projectRoot.clear();
    auto no_sample = request_for(folder, jpeg);
    no_sample.sampleId.clear();
    auto no_asset = request_for(folder, jpeg);
    no_asset.assetId.clear();
    auto incomplete_and_missing = request_for(folder, folder / "missing.gif");
    incomplete_and_missing.assetId.clear();
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "zero.jpg");
    const Case cases[] = {
        {"no project root", no_root, PersistenceErrorCode::InvalidInput, "sample image import request is incomplete"},
        {"no sample id", no_sample, PersistenceErrorCode::InvalidInput, "sample image import request is incomplete"},
        {"no asset id", no_asset, PersistenceErrorCode::InvalidInput, "sample image import request is incomplete"},
        {"no source", request_for(folder, {}), PersistenceErrorCode::InvalidInput,
         "sample image import request is incomplete"},
        {"fields before existence", incomplete_and_missing, PersistenceErrorCode::InvalidInput,
         "sample image import request is incomplete"},
        {"missing file", request_for(folder, folder / "missing.gif"), PersistenceErrorCode::InvalidInput,
         "sample image file does not exist"},
        {"GIF before its size", request_for(folder, big_gif), PersistenceErrorCode::InvalidInput,
         "sample image format is not supported"},
        {"no extension", request_for(folder, sized_file(folder, "photo", 10)), PersistenceErrorCode::InvalidInput,
         "sample image format is not supported"},
        {"one byte too many", request_for(folder, too_big), PersistenceErrorCode::InvalidInput,
         "sample image exceeds 10MB"},
        // A folder is refused as no regular file before its size matters.
        {"a folder", request_for(folder, folder / "a-folder.png"), PersistenceErrorCode::InvalidInput,
         "sample image file is not a regular file"},
        // A FIFO would block the open forever, /dev/zero would be read without end.
        {"a FIFO", request_for(folder, folder / "pipe.png"), PersistenceErrorCode::InvalidInput,
         "sample image file is not a regular file"},
        {"a link to /dev/zero", request_for(folder, folder / "zero.jpg"), PersistenceErrorCode::InvalidInput,
         "sample image file is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto imported = SampleImageImporter{}.import_sample_image(c.request);
        ASSERT_TRUE(imported.error);
        EXPECT_EQ(imported.error->code, c.code);
        EXPECT_EQ(imported.error->path, c.request.sourcePath);
        if (c.message != nullptr) {
            EXPECT_EQ(imported.error->message, c.message);
        } else {
            EXPECT_FALSE(imported.error->message.empty());
        }
        EXPECT_FALSE(std::filesystem::exists(folder / "project")) << "nothing is created in the project";
    }
}

TEST(SampleImageImport, SizeLimitNamesAndRepeats) {
    TestFolder folder;
    // Exactly 10 MiB is accepted; the stored extension is lower case with its dot, the path uses
    // the sanitised ids and the asset the ids as given.
    const auto limit = sized_file(folder, "Limit.JPEG", 10'485'760);
    auto request = request_for(folder, limit);
    request.sampleId = "样品";
    request.assetId = "--photo 1_a--";
    request.importedAt = "";
    const auto imported = SampleImageImporter{}.import_sample_image(request);
    ASSERT_FALSE(imported.error) << imported.error->message;
    EXPECT_EQ(imported.value.relativePath, "payloads/samples/item/images/photo-1_a.jpeg");
    EXPECT_EQ(imported.value.mimeType, "image/jpeg");
    EXPECT_EQ(imported.value.fileSizeBytes, 10'485'760u);
    EXPECT_EQ(imported.value.ownerId, "样品");
    EXPECT_EQ(imported.value.assetId, "--photo 1_a--");
    EXPECT_EQ(imported.value.importedAt, "");
    EXPECT_EQ(imported.value.sha256, qt_sha256(std::string(10'485'760, '\0')));

    // A second import of the same request replaces the stored copy; an empty file is accepted.
    write_bytes(limit, "");
    const auto again = SampleImageImporter{}.import_sample_image(request);
    ASSERT_FALSE(again.error) << again.error->message;
    EXPECT_EQ(again.value.relativePath, imported.value.relativePath);
    EXPECT_EQ(again.value.fileSizeBytes, 0u);
    EXPECT_EQ(again.value.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(read_bytes(folder / "project" / again.value.relativePath), "");
}

// The sample's folder is a link to a folder outside the project: nothing is copied there.
TEST(SampleImageImport, ALinkOutOfTheProjectIsRefused) {
    TestFolder folder;
    std::filesystem::create_directories(folder / "project" / "payloads" / "samples");
    std::filesystem::create_directories(folder / "outside");
    std::filesystem::create_symlink(folder / "outside", folder / "project" / "payloads" / "samples" / "sample-1");
    const auto imported = SampleImageImporter{}.import_sample_image(request_for(folder, kData / "sample-overview.png"));
    ASSERT_TRUE(imported.error);
    EXPECT_EQ(imported.error->code, PersistenceErrorCode::InvalidInput);
    EXPECT_EQ(imported.error->message, "sample image destination is outside the project folder");
    EXPECT_TRUE(std::filesystem::is_empty(folder / "outside"));
}

TEST(SampleImageImport, NameHelpers) {
    const std::pair<const char*, const char*> components[] = {
        {"sample-1", "sample-1"}, {"Sample 2", "Sample-2"}, {"样品", "item"},     {"", "item"},
        {"---", "item"},          {"-a_b-", "a_b"},         {"__x__", "__x__"},  {"a..b/c", "a--b-c"},
        {"..", "item"},           {"a\tb\\c", "a-b-c"},
    };
    for (const auto& [text, expected] : components) {
        EXPECT_EQ(sanitize_path_component(text), expected) << text;
    }

    const std::pair<const char*, const char*> extensions[] = {
        {"a/photo.JPG", ".jpg"}, {"photo.tar.PNG", ".png"}, {".bmp", ""},        {"photo", ""},
        {"photo.", "."},         {"..jpeg", ".jpeg"},       {"dir.png/photo", ""},
    };
    for (const auto& [path, expected] : extensions) {
        EXPECT_EQ(image_file_extension(path), expected) << path;
    }
    EXPECT_EQ(sample_image_mime_type("x.JPEG"), "image/jpeg");
    EXPECT_EQ(sample_image_mime_type("x.bmp"), "image/bmp");
    EXPECT_EQ(sample_image_mime_type("x.gif"), "");
    EXPECT_EQ(sample_image_mime_type("x.jpe"), "");

    TestFolder folder;
    try {
        compute_file_sha256(folder / "missing.png");
        ADD_FAILURE() << "no digest of a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "failed to open file for sha256");
    }
    write_bytes(folder / "abc.png", "abc");
    EXPECT_EQ(compute_file_sha256(folder / "abc.png"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
        << "the FIPS 180-2 example";
}
