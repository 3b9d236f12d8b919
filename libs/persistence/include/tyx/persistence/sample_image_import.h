#pragma once

// Copies a sample's overview photograph into the project below
// "payloads/samples/<sample>/images/" and describes the stored copy as an asset.

#include <filesystem>
#include <string>
#include <string_view>

#include "tyx/models/project_snapshot.h"
#include "tyx/persistence/persistence_error.h"

namespace tyx::persistence {

// Every field but importedAt must be non-empty.
struct SampleImageImportRequest {
    std::filesystem::path projectRoot;
    std::string sampleId;
    std::string assetId;
    std::filesystem::path sourcePath;
    std::string importedAt;
};

inline constexpr std::uintmax_t kMaxSampleImageBytes = 10'485'760;

class SampleImageImporter {
public:
    // Checks the request, then the file (existence, extension, size) before anything is
    // created; the copy replaces any earlier one atomically and its SHA-256 is taken from the
    // copy. The asset keeps the request's ids unsanitised.
    PersistenceResult<models::AssetReference> import_sample_image(const SampleImageImportRequest& request) const;
};

// Every byte other than an ASCII letter, digit, "-" or "_" becomes "-"; leading and trailing
// "-" are removed; "item" when nothing is left.
std::string sanitize_path_component(std::string_view text);

// The file name's extension with its dot, lower-cased in ASCII; empty when there is none.
std::string image_file_extension(const std::filesystem::path& path);

// "image/jpeg", "image/png" or "image/bmp" by extension; empty for anything else.
std::string sample_image_mime_type(const std::filesystem::path& path);

// 64 lower-case hex digits of the file's SHA-256. Throws std::runtime_error "failed to open file
// for sha256" when the file cannot be read.
std::string compute_file_sha256(const std::filesystem::path& path);

}  // namespace tyx::persistence
