#pragma once

// The recent-projects list, "recent-projects.json": a small fixed subset of JSON written and
// read by its own writer and reader. The store keeps the entries in file order and never
// sorts, caps or checks them.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tyx/persistence/persistence_error.h"

namespace tyx::persistence {

// One recent project. The declaration order is the order of the keys in the file.
struct ProjectHistoryEntry {
    std::string projectId;
    std::string displayName;
    std::string projectRoot;  // the entry's identity, compared byte for byte
    std::string projectFile;
    std::string lastOpenedAt;
    std::string lastModifiedAt;
    bool available = true;
    std::string unavailableReason;  // empty, "missing-root", "missing-project-file", ...
    std::string primarySampleName;
    std::string projectDescription;
    std::string thumbnailCachePath;
    std::string lastWorkflowStep;
    std::string deviceProfileSummary;
    std::string createdAt;
    std::string createdBy;
    std::string primaryAreaName;
    std::string sampleCode;
    std::string materialCategory;
    std::string sampleType;
    std::string sampleStatus;
    std::string samplePreparationMethod;
    std::string sampleSupplier;
    std::string sampleBatchNo;
    std::string sampleNotes;
    std::string sampleDimensions;
    std::string sampleImagePath;
    std::string microscopeModel;
    std::string detectorModel;
    std::string acceleratingVoltage;
    std::string liveTime;
    std::string beamCurrentMode;
    std::string spectrumResolutionMode;
    std::uint64_t sampleCount = 0;
    std::uint64_t areaCount = 0;
    std::uint64_t assetCount = 0;
    std::uint64_t geometryCount = 0;
    std::uint64_t payloadCount = 0;
    std::uint64_t pointResultCount = 0;
    std::uint64_t lineResultCount = 0;
    std::uint64_t surfaceResultCount = 0;
    // Members this version does not know (a newer version's fields): the key and the value's
    // JSON text as read, written back after the known ones so that a rewrite keeps them.
    std::vector<std::pair<std::string, std::string>> unknownMembers;

    bool operator==(const ProjectHistoryEntry&) const = default;
};

// A parse fault of HistoryJsonReader; load turns it into a malformed-file error.
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// JSON string body with exactly five escapes: tab, line feed, carriage return, double quote
// and backslash. Other bytes, control bytes included, are copied unchanged; never "\u".
std::string escape_json_string(std::string_view text);

// The whole file text: two-space indentation, one member per line, line feeds only.
std::string render_history_json(const std::vector<ProjectHistoryEntry>& entries);

// The reader of the text render_history_json writes (and of equivalent texts with other
// white space, member order and the three retired keys).
class HistoryJsonReader {
public:
    explicit HistoryJsonReader(std::string text);
    // Throws JsonParseError.
    std::vector<ProjectHistoryEntry> parse_document();

private:
    char peek() const noexcept;  // NUL at or beyond the end
    void skip_whitespace() noexcept;
    void expect(char c);
    std::string parse_string();
    bool parse_boolean();
    std::uint64_t parse_unsigned();
    // Any JSON value, checked and returned as the text it was read from.
    std::string parse_unknown_value();
    void skip_json_value(int depth);
    void skip_json_string();
    void skip_json_number();
    ProjectHistoryEntry parse_entry();
    std::vector<ProjectHistoryEntry> parse_entries();

    std::string text_;
    std::size_t pos_ = 0;
};

class ProjectHistoryStore {
public:
    explicit ProjectHistoryStore(std::filesystem::path path);

    const std::filesystem::path& path() const noexcept { return path_; }

    // A missing file is an empty list. Errors: code 4 when the file cannot be read, code 3 with
    // the reader's message when it does not parse; no partial list.
    PersistenceResult<std::vector<ProjectHistoryEntry>> load() const;
    // Replaces the file atomically; code 4 on failure, the previous list kept.
    std::optional<PersistenceError> save(const std::vector<ProjectHistoryEntry>& entries) const;
    // Replaces the first entry with the same projectRoot in place, else appends; a file that
    // does not load is left untouched and its error returned. Members the new entry does not
    // know are taken over from the entry it replaces.
    std::optional<PersistenceError> upsert(const ProjectHistoryEntry& entry) const;
    // Renames a file that does not load to "<name>.unreadable-<stamp>" (a counter added when
    // that name is taken), so that a new list can be started; returns the new name.
    PersistenceResult<std::filesystem::path> set_aside(std::string_view stamp) const;

private:
    std::filesystem::path path_;
};

}  // namespace tyx::persistence
