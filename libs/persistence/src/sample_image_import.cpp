#include "tyx/persistence/sample_image_import.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <system_error>

#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/platform.h"
#include "tyx/foundation/regular_file.h"
#include "tyx/persistence/path_containment.h"

namespace tyx::persistence {

namespace {

PersistenceError import_error(PersistenceErrorCode code, const std::filesystem::path& path, std::string message) {
    return PersistenceError{code, path, std::move(message)};
}

std::string generic_utf8(const std::filesystem::path& path) {
    auto text = foundation::path_to_utf8(path);
#if defined(_WIN32)
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
#endif
    return text;
}


}  // namespace

std::string sanitize_path_component(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep) {
            c = '-';
        }
    }
    const auto first = out.find_first_not_of('-');
    if (first == std::string::npos) {
        return "item";
    }
    const auto last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

std::string image_file_extension(const std::filesystem::path& path) {
    auto extension = foundation::path_to_utf8(path.filename().extension());
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

std::string sample_image_mime_type(const std::filesystem::path& path) {
    const auto extension = image_file_extension(path);
    if (extension == ".jpg" || extension == ".jpeg") {
        return "image/jpeg";
    }
    if (extension == ".png") {
        return "image/png";
    }
    if (extension == ".bmp") {
        return "image/bmp";
    }
    return {};
}

std::string compute_file_sha256(const std::filesystem::path& path) {
    const auto read = foundation::read_regular_file(path, kMaxSampleImageBytes);
    if (!read) {
        throw std::runtime_error(read.failure == foundation::FileReadFailure::io && read.system_error
                                     ? "failed to read file for sha256"
                                     : "failed to open file for sha256");
    }
    const std::string& bytes = read.bytes;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        throw std::runtime_error("failed to compute sha256");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

namespace {

// Why the source could not be read whole; nothing when it was.
std::optional<PersistenceError> sample_image_read_error(const foundation::FileReadResult& read,
                                                        const std::filesystem::path& source) {
    switch (read.failure) {
        case foundation::FileReadFailure::none: return std::nullopt;
        case foundation::FileReadFailure::too_large:
            return import_error(PersistenceErrorCode::InvalidInput, source, "sample image exceeds 10MB");
        case foundation::FileReadFailure::not_found:
            return import_error(PersistenceErrorCode::InvalidInput, source, "sample image file does not exist");
        case foundation::FileReadFailure::directory:
        case foundation::FileReadFailure::not_regular:
            return import_error(PersistenceErrorCode::InvalidInput, source, "sample image file is not a regular file");
        case foundation::FileReadFailure::io:
            return import_error(PersistenceErrorCode::IoFailure, source, read.system_error.message());
    }
    return std::nullopt;
}

// The copy inside the project, in its own folder, replaced whole or not at all.
std::optional<PersistenceError> store_sample_image(const std::filesystem::path& destination, const std::string& bytes) {
    std::error_code ec;
    const auto folder = destination.parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return import_error(PersistenceErrorCode::IoFailure, folder, ec.message());
    }
    const auto copied = foundation::write_file_atomically(destination, bytes);
    if (!copied) {
        return import_error(PersistenceErrorCode::IoFailure, destination,
                            copied.system_error ? copied.system_error.message() : copied.error);
    }
    return std::nullopt;
}

models::AssetReference sample_image_asset(const SampleImageImportRequest& request, std::string relative_path,
                                          std::string mime_type, std::uint64_t size, std::string digest) {
    const auto& source = request.sourcePath;
    models::AssetReference asset;
    asset.assetId = request.assetId;
    asset.ownerType = "sample";
    asset.ownerId = request.sampleId;
    asset.role = "sample-overview";
    asset.originalFileName = foundation::path_to_utf8(source.filename());
    asset.relativePath = std::move(relative_path);
    asset.mimeType = std::move(mime_type);
    asset.fileSizeBytes = size;
    asset.sha256 = std::move(digest);
    asset.importedAt = request.importedAt;
    asset.sourcePathHint = generic_utf8(source);
    return asset;
}

}  // namespace

PersistenceResult<models::AssetReference> SampleImageImporter::import_sample_image(
    const SampleImageImportRequest& request) const {
    PersistenceResult<models::AssetReference> result;
    const auto& source = request.sourcePath;
    const auto fail = [&](PersistenceErrorCode code, const std::filesystem::path& path, std::string message) {
        result.error = import_error(code, path, std::move(message));
        return result;
    };

    if (request.projectRoot.empty() || request.sampleId.empty() || request.assetId.empty() || source.empty()) {
        return fail(PersistenceErrorCode::InvalidInput, source, "sample image import request is incomplete");
    }
    std::error_code ec;
    const auto status = std::filesystem::status(source, ec);
    if (ec || !std::filesystem::exists(status)) {
        return fail(PersistenceErrorCode::InvalidInput, source, "sample image file does not exist");
    }
    auto mime_type = sample_image_mime_type(source);
    if (mime_type.empty()) {
        return fail(PersistenceErrorCode::InvalidInput, source, "sample image format is not supported");
    }
    // Read whole before anything is created: only a regular file within the limit (a FIFO
    // would block the open, a device would never end).
    const auto read = foundation::read_regular_file(source, kMaxSampleImageBytes);
    if (auto error = sample_image_read_error(read, source)) {
        result.error = std::move(error);
        return result;
    }

    std::string relative_path = "payloads/samples/" + sanitize_path_component(request.sampleId) + "/images/" +
                                sanitize_path_component(request.assetId) + image_file_extension(source);
    // A link inside the project must not carry the copy out of it.
    const auto inside = resolve_inside_project(request.projectRoot, relative_path);
    if (!inside) {
        return fail(PersistenceErrorCode::InvalidInput, request.projectRoot / foundation::path_from_utf8(relative_path),
                    "sample image destination is outside the project folder");
    }
    const auto destination = *inside;
    if (auto error = store_sample_image(destination, read.bytes)) {
        result.error = std::move(error);
        return result;
    }

    std::string digest;
    try {
        digest = compute_file_sha256(destination);
    } catch (const std::exception& error) {
        return fail(PersistenceErrorCode::IoFailure, destination, error.what());
    }
    result.value = sample_image_asset(request, std::move(relative_path), std::move(mime_type), read.bytes.size(),
                                      std::move(digest));
    return result;
}

}  // namespace tyx::persistence
