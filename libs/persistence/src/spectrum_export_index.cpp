#include "tyx/persistence/spectrum_export_index.h"

#include <sqlite3.h>

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "tyx/foundation/platform.h"

namespace tyx::persistence {

namespace fs = std::filesystem;

namespace {

// Two spaces after "(" and after every ","; SQLite keeps the text verbatim in sqlite_master.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS spectrum_exports (  id INTEGER PRIMARY KEY AUTOINCREMENT,  exported_at TEXT NOT "
    "NULL DEFAULT '',  file_path TEXT NOT NULL DEFAULT '',  format TEXT NOT NULL DEFAULT '',  project_id TEXT NOT "
    "NULL DEFAULT '',  project_name TEXT NOT NULL DEFAULT '',  object_id TEXT NOT NULL DEFAULT '',  object_name "
    "TEXT NOT NULL DEFAULT '',  elements TEXT NOT NULL DEFAULT '',  channel_count INTEGER NOT NULL DEFAULT 0,  "
    "live_time_seconds REAL NOT NULL DEFAULT 0,  real_time_seconds REAL NOT NULL DEFAULT 0,  microscope_model "
    "TEXT NOT NULL DEFAULT '',  detector_model TEXT NOT NULL DEFAULT '',  accelerating_voltage_kv REAL NOT NULL "
    "DEFAULT 0,  takeoff_angle_deg REAL NOT NULL DEFAULT 0,  detector_fwhm_ev REAL NOT NULL DEFAULT 0,  protocol "
    "TEXT NOT NULL DEFAULT '',  cal_c0 REAL NOT NULL DEFAULT 0,  cal_c1 REAL NOT NULL DEFAULT 0,  cal_c2 REAL NOT "
    "NULL DEFAULT 0,  settings_snapshot TEXT NOT NULL DEFAULT '');";

// The columns of the table's first version; every table of ours has them.
constexpr std::array<std::string_view, 12> kOriginalColumns = {
    "id",        "exported_at", "file_path",     "format",            "project_id",       "project_name",
    "object_id", "object_name", "elements",      "channel_count",     "live_time_seconds", "real_time_seconds",
};

// Columns that tables made by earlier versions lack, in the order they are added.
constexpr std::array<std::string_view, 10> kMigratedColumns = {
    "microscope_model TEXT NOT NULL DEFAULT ''",
    "detector_model TEXT NOT NULL DEFAULT ''",
    "accelerating_voltage_kv REAL NOT NULL DEFAULT 0",
    "takeoff_angle_deg REAL NOT NULL DEFAULT 0",
    "detector_fwhm_ev REAL NOT NULL DEFAULT 0",
    "protocol TEXT NOT NULL DEFAULT ''",
    "cal_c0 REAL NOT NULL DEFAULT 0",
    "cal_c1 REAL NOT NULL DEFAULT 0",
    "cal_c2 REAL NOT NULL DEFAULT 0",
    "settings_snapshot TEXT NOT NULL DEFAULT ''",
};

constexpr const char* kReadColumns = "PRAGMA table_info(spectrum_exports);";
constexpr const char* kSelectPaths = "SELECT id, file_path FROM spectrum_exports WHERE file_path <> '';";
constexpr const char* kUpdatePath = "UPDATE spectrum_exports SET file_path=? WHERE id=?;";
constexpr const char* kInsert =
    "INSERT INTO spectrum_exports (exported_at, file_path, format, project_id, project_name, object_id,  "
    "object_name, elements, channel_count, live_time_seconds, real_time_seconds,  microscope_model, "
    "detector_model, accelerating_voltage_kv, takeoff_angle_deg,  detector_fwhm_ev, protocol, cal_c0, cal_c1, "
    "cal_c2, settings_snapshot) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

constexpr int kBusyTimeoutMs = 2000;

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

std::string index_error_text(sqlite3* db, std::string_view code) {
    std::string text(code);
    text += ": ";
    text += db != nullptr ? sqlite3_errmsg(db) : "no-db";
    return text;
}

bool execute_index_statement(sqlite3* db, const char* sql, std::string_view code, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) {
        sqlite3_free(message);
        return true;
    }
    error = std::string(code) + ": " + (message != nullptr ? message : "unknown");
    sqlite3_free(message);
    return false;
}

void rollback(sqlite3* db) {
    std::string ignored;
    execute_index_statement(db, "ROLLBACK;", "rollback", ignored);
}

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return Statement(raw);
}

std::string column_text(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::string_view column_name_of(std::string_view definition) {
    return definition.substr(0, definition.find(' '));
}

// ---- paths ----

fs::path without_trailing_separator(fs::path path) {
    if (path.has_relative_path() && !path.has_filename()) {
        path = path.parent_path();
    }
    return path;
}

fs::path absolute_normal(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) {
        absolute = path;
    }
    return absolute.lexically_normal();
}

// The folder that holds the database, absolute and lexically normal. A bare file name lives in
// the working directory.
fs::path index_folder_of(const fs::path& database_path) {
    fs::path parent = database_path.parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    return without_trailing_separator(absolute_normal(parent));
}

std::string generic_utf8(const fs::path& path) {
    std::string text = foundation::path_to_utf8(path.lexically_normal());
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

// The path relative to the folder when it lies strictly inside it, compared element by element
// (a sibling "exp2" is not inside "exp").
std::optional<std::string> relative_inside(const fs::path& folder, const fs::path& candidate) {
    const fs::path relative = candidate.lexically_relative(folder);
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
        return std::nullopt;
    }
    return generic_utf8(relative);
}

bool relative_export_path(const fs::path& folder, const std::string& file_path, std::string& relative,
                          std::string& error) {
    if (file_path.empty()) {
        error = "invalid-relative-spectrum-path: empty";
        return false;
    }
    const fs::path given = foundation::path_from_utf8(file_path);
    const fs::path candidate = absolute_normal(given.is_absolute() ? given : folder / given);
    if (auto inside = relative_inside(folder, candidate)) {
        if (inside->empty()) {
            error = "invalid-relative-spectrum-path: " + file_path;
            return false;
        }
        relative = std::move(*inside);
        return true;
    }
    error = (given.is_absolute() ? "spectrum-path-outside-index-directory: " : "invalid-relative-spectrum-path: ") +
            file_path;
    return false;
}

// ---- schema ----

bool read_spectrum_export_columns(sqlite3* db, std::set<std::string>& columns, std::string& error) {
    columns.clear();
    Statement statement = prepare(db, kReadColumns);
    if (!statement) {
        error = index_error_text(db, "sqlite-read-schema-failed");
        return false;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        columns.insert(column_text(statement.get(), 1));
    }
    // A half-read column list would make the migration add columns that exist.
    if (rc != SQLITE_DONE) {
        error = index_error_text(db, "sqlite-read-schema-failed");
        return false;
    }
    return true;
}

// Runs inside the caller's transaction, so that a failure anywhere later leaves the table as it
// was. A table of that name without the columns every version had is someone else's: it is
// refused rather than altered.
bool migrate_spectrum_export_columns(sqlite3* db, std::string& error) {
    std::set<std::string> columns;
    if (!read_spectrum_export_columns(db, columns, error)) {
        return false;
    }
    for (std::string_view name : kOriginalColumns) {
        if (columns.count(std::string(name)) == 0) {
            error = "spectrum-exports-table-not-recognised: no column " + std::string(name);
            return false;
        }
    }
    for (std::string_view definition : kMigratedColumns) {
        if (columns.count(std::string(column_name_of(definition))) != 0) {
            continue;
        }
        const std::string sql = "ALTER TABLE spectrum_exports ADD COLUMN " + std::string(definition) + ";";
        if (!execute_index_statement(db, sql.c_str(), "sqlite-migrate-schema-failed", error)) {
            return false;
        }
    }
    return true;
}

Connection open_spectrum_export_index(const fs::path& database_path, bool create, std::string& error) {
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    const std::string path = foundation::path_to_utf8(database_path);
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Connection db(raw);  // closed on every path, also after a failed open
    if (rc != SQLITE_OK) {
        error = index_error_text(raw, "sqlite-open-failed");
        return nullptr;
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // Creates our table only where none of that name exists; an existing one is checked and
    // migrated inside the transaction of the record.
    if (create && !execute_index_statement(raw, kCreateTable, "sqlite-create-table-failed", error)) {
        return nullptr;
    }
    return db;
}

// ---- stored absolute paths of earlier versions ----

// Finds files by name below the index folder in a single walk, for every name asked at once.
// Symbolic links are never followed, unreadable folders are skipped, and a name stops being
// searched at its second match.
class FileNameSearch {
public:
    FileNameSearch(fs::path folder, fs::path database_name)
        : folder_(std::move(folder)), database_name_(std::move(database_name)) {}

    void want(const fs::path& name) {
        if (!name.empty() && name != database_name_) {
            matches_.try_emplace(name.native());
        }
    }

    void run() {
        std::size_t open_names = matches_.size();
        std::vector<fs::path> folders{folder_};
        while (!folders.empty() && open_names > 0) {
            const fs::path current = std::move(folders.back());
            folders.pop_back();
            std::error_code ec;
            fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                std::error_code status_error;
                const fs::file_status status = it->symlink_status(status_error);
                if (status_error) {
                    continue;
                }
                if (fs::is_directory(status)) {
                    folders.push_back(it->path());
                } else if (fs::is_regular_file(status)) {
                    const auto found = matches_.find(it->path().filename().native());
                    if (found != matches_.end() && found->second.size() < 2) {
                        found->second.push_back(it->path());
                        if (found->second.size() == 2) {
                            --open_names;
                        }
                    }
                }
            }
        }
    }

    // The single file of that name, relative to the folder; none for no match or two.
    std::optional<std::string> unique_match(const fs::path& name) const {
        const auto found = matches_.find(name.native());
        if (found == matches_.end() || found->second.size() != 1) {
            return std::nullopt;
        }
        return relative_inside(folder_, found->second.front());
    }

private:
    fs::path folder_;
    fs::path database_name_;
    std::unordered_map<fs::path::string_type, std::vector<fs::path>> matches_;
};

bool exists_without_following(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

bool migrate_legacy_export_paths(sqlite3* db, const fs::path& database_path, const fs::path& folder,
                                 std::string& error) {
    struct StoredPath {
        std::int64_t id;
        fs::path path;
        std::optional<std::string> relative;
        bool search = false;
    };
    std::vector<StoredPath> rooted;
    {
        Statement select = prepare(db, kSelectPaths);
        if (!select) {
            error = index_error_text(db, "sqlite-prepare-path-migration-select-failed");
            return false;
        }
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            const std::int64_t id = sqlite3_column_int64(select.get(), 0);
            fs::path stored = foundation::path_from_utf8(column_text(select.get(), 1));
            if (stored.has_root_directory()) {
                rooted.push_back({id, std::move(stored), std::nullopt});
            }
        }
        if (rc != SQLITE_DONE) {
            error = index_error_text(db, "sqlite-select-path-migration-failed");
            return false;
        }
    }

    // resolve_legacy_export_path, with one walk of the folder for every row that needs it.
    FileNameSearch search(folder, database_path.filename());
    bool any_search = false;
    for (StoredPath& row : rooted) {
        row.relative = relative_inside(folder, absolute_normal(row.path));
        if (row.relative || exists_without_following(row.path)) {
            continue;  // inside the folder, or the file is elsewhere and stays there
        }
        row.search = true;
        any_search = true;
        search.want(row.path.filename());
    }
    if (any_search) {
        search.run();
        for (StoredPath& row : rooted) {
            if (row.search) {
                row.relative = search.unique_match(row.path.filename());
            }
        }
    }

    for (const StoredPath& row : rooted) {
        if (!row.relative || row.relative->empty()) {
            continue;
        }
        Statement update = prepare(db, kUpdatePath);
        if (!update || sqlite3_bind_text(update.get(), 1, row.relative->c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_bind_int64(update.get(), 2, row.id) != SQLITE_OK || sqlite3_step(update.get()) != SQLITE_DONE) {
            error = index_error_text(db, "sqlite-update-path-migration-failed");
            return false;
        }
    }
    return true;
}

std::string join_elements(const std::vector<std::string>& elements) {
    std::string joined;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            joined += ',';
        }
        joined += elements[i];
    }
    return joined;
}

bool insert_spectrum_export(sqlite3* db, const SpectrumExportRecord& row, std::string& error) {
    Statement insert = prepare(db, kInsert);
    if (!insert) {
        error = index_error_text(db, "sqlite-prepare-insert-failed");
        return false;
    }
    sqlite3_stmt* s = insert.get();
    const std::string elements = join_elements(row.elements);
    int index = 0;
    bool bound = true;
    const auto text = [&](const std::string& value) {
        bound = bound && sqlite3_bind_text(s, ++index, value.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
    };
    const auto real = [&](double value) { bound = bound && sqlite3_bind_double(s, ++index, value) == SQLITE_OK; };
    text(row.exported_at);
    text(row.file_path);
    text(row.format);
    text(row.project_id);
    text(row.project_name);
    text(row.object_id);
    text(row.object_name);
    text(elements);
    bound = bound && sqlite3_bind_int64(s, ++index, static_cast<sqlite3_int64>(row.channel_count)) == SQLITE_OK;
    real(row.live_time_seconds);
    real(row.real_time_seconds);
    text(row.microscope_model);
    text(row.detector_model);
    real(row.accelerating_voltage_kv);
    real(row.takeoff_angle_deg);
    real(row.detector_fwhm_ev);
    text(row.protocol);
    real(row.cal_c0);
    real(row.cal_c1);
    real(row.cal_c2);
    text(row.settings_snapshot);
    if (!bound || sqlite3_step(s) != SQLITE_DONE) {
        error = index_error_text(db, "sqlite-insert-failed");
        return false;
    }
    return true;
}

bool record(const fs::path& database_path, const SpectrumExportRecord& record, std::string& error) {
    SpectrumExportRecord row = record;
    const fs::path folder = index_folder_of(database_path);
    if (!relative_export_path(folder, record.file_path, row.file_path, error)) {
        return false;
    }
    if (database_path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(database_path.parent_path(), ec);
        if (ec) {
            error = "create-directories-failed: " + ec.message();
            return false;
        }
    }
    Connection db = open_spectrum_export_index(database_path, true, error);
    if (!db) {
        return false;
    }
    if (!execute_index_statement(db.get(), "BEGIN IMMEDIATE;", "sqlite-begin-path-migration-failed", error)) {
        return false;
    }
    // The schema migration, the path rewrite and the new row share one transaction: a failure
    // keeps the table's columns and the old paths.
    if (!migrate_spectrum_export_columns(db.get(), error) ||
        !migrate_legacy_export_paths(db.get(), database_path, folder, error) ||
        !insert_spectrum_export(db.get(), row, error) ||
        !execute_index_statement(db.get(), "COMMIT;", "sqlite-commit-path-migration-failed", error)) {
        rollback(db.get());
        return false;
    }
    return true;
}

}  // namespace

bool record_spectrum_export(const fs::path& database_path, const SpectrumExportRecord& record_to_add,
                            std::string* error) {
    std::string message;
    const bool appended = record(database_path, record_to_add, message);
    if (!appended && error != nullptr) {
        *error = std::move(message);
    }
    return appended;
}

}  // namespace tyx::persistence
