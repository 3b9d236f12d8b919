#pragma once

// The failure of the project document, project folder, recent-projects and sample-image
// operations. Messages are English and lower case, the operating system's text where a system
// call failed, or a reader's parse message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tyx::persistence {

enum class PersistenceErrorCode : std::int32_t {
    NotFound = 0,
    UnsupportedSchemaVersion = 1,
    LegacyFormatRejected = 2,
    MalformedFile = 3,
    IoFailure = 4,
    InvalidInput = 5,
};

struct PersistenceError {
    PersistenceErrorCode code = PersistenceErrorCode::NotFound;
    std::filesystem::path path;  // the file or folder concerned
    std::string message;
    // A document that does not parse: the line of the fault (1 for the first, 0 when not
    // known) and what the reader expected there (a literal such as ">", or "name",
    // "quoted value", "end of document"; empty when not known).
    std::size_t line = 0;
    std::string expected{};

    bool operator==(const PersistenceError&) const = default;
};

// The outcome of an operation that yields a value: the operation failed exactly when `error`
// is present, and `value` is then not to be used. Operations without a value return
// std::optional<PersistenceError> alone (absent on success).
template <typename T>
struct PersistenceResult {
    T value{};
    std::optional<PersistenceError> error;

    bool ok() const noexcept { return !error.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
};

}  // namespace tyx::persistence
