/*
 * Queries paths, creates missing parent folders and loads whole documents, handing file-system
 * failures back as values. read_document_bytes leaves opening and limiting the read to
 * foundation::read_regular_file, then turns its failure kind into an error code and a message that
 * names the document. read_failure_text makes a similar translation into plain text, from a
 * failure its caller already holds.
 */
#include "file_access.h"

#include "tyx/foundation/regular_file.h"

namespace tyx::persistence {

PathStatus query_status(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    PathStatus result;
    result.type = status.type();
    // A missing path may also come back with ec set. Absence is an answer here, not a failure, so
    // that code is dropped and the type alone reports it.
    if (ec && status.type() != std::filesystem::file_type::not_found) {
        result.error = ec;
    }
    return result;
}

bool create_parent_folders(const std::filesystem::path& target) { return !create_parent_folders_error(target); }

std::error_code create_parent_folders_error(const std::filesystem::path& target) {
    std::error_code ec;
    // A bare file name such as "a.xml" has no parent path; without this test create_directories
    // would be asked to create an empty path. Folders that already exist leave ec clear.
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
    }
    return ec;
}

PersistenceResult<std::string> read_document_bytes(const std::filesystem::path& file, std::string_view name,
                                                   std::uint64_t max_bytes) {
    PersistenceResult<std::string> result;
    auto read = foundation::read_regular_file(file, max_bytes);
    const std::string text(name);
    // Captures result by reference and moves it out, so the callers' return statements hand back
    // the error with the value still in its default state.
    const auto fail = [&](PersistenceErrorCode code, std::string message) {
        result.error = PersistenceError{code, file, std::move(message)};
        return std::move(result);
    };
    switch (read.failure) {
        case foundation::FileReadFailure::none:
            result.value = std::move(read.bytes);
            return result;
        case foundation::FileReadFailure::not_found: return fail(PersistenceErrorCode::NotFound, text + " does not exist");
        case foundation::FileReadFailure::directory: return fail(PersistenceErrorCode::NotFound, text + " is not a file");
        case foundation::FileReadFailure::not_regular:
            return fail(PersistenceErrorCode::IoFailure, text + " is not a regular file");
        case foundation::FileReadFailure::too_large:
            return fail(PersistenceErrorCode::MalformedFile,
                        text + " is larger than the limit of " + foundation::describe_byte_limit(max_bytes));
        case foundation::FileReadFailure::io: break;
    }
    return fail(PersistenceErrorCode::IoFailure, "cannot read " + text + ": " + read.system_error.message());
}

std::string read_failure_text(foundation::FileReadFailure failure, const std::string& detail,
                              const std::error_code& reason, const std::filesystem::path& path) {
    switch (failure) {
        case foundation::FileReadFailure::not_regular: return "not-regular-file: " + path.string();
        case foundation::FileReadFailure::too_large: return "file-too-large: " + detail;
        case foundation::FileReadFailure::io: return "open-failed: " + path.string() + ": " + reason.message();
        // These kinds share the plain text after the switch, without a system reason.
        case foundation::FileReadFailure::none:
        case foundation::FileReadFailure::not_found:
        case foundation::FileReadFailure::directory: break;
    }
    return "open-failed: " + path.string();
}

}  // namespace tyx::persistence
