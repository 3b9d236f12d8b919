// The export index on real SQLite files in a temporary folder; a second connection, opened here
// through SQLite's C interface, reads back what the call wrote and holds locks against it.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "test_folder.h"
#include "tyx/persistence/spectrum_export_index.h"

namespace tyx::persistence {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::write_bytes;

const char* const kExpectedCreate =
    "CREATE TABLE spectrum_exports (  id INTEGER PRIMARY KEY AUTOINCREMENT,  exported_at TEXT NOT NULL DEFAULT "
    "'',  file_path TEXT NOT NULL DEFAULT '',  format TEXT NOT NULL DEFAULT '',  project_id TEXT NOT NULL DEFAULT "
    "'',  project_name TEXT NOT NULL DEFAULT '',  object_id TEXT NOT NULL DEFAULT '',  object_name TEXT NOT NULL "
    "DEFAULT '',  elements TEXT NOT NULL DEFAULT '',  channel_count INTEGER NOT NULL DEFAULT 0,  live_time_seconds "
    "REAL NOT NULL DEFAULT 0,  real_time_seconds REAL NOT NULL DEFAULT 0,  microscope_model TEXT NOT NULL DEFAULT "
    "'',  detector_model TEXT NOT NULL DEFAULT '',  accelerating_voltage_kv REAL NOT NULL DEFAULT 0,  "
    "takeoff_angle_deg REAL NOT NULL DEFAULT 0,  detector_fwhm_ev REAL NOT NULL DEFAULT 0,  protocol TEXT NOT NULL "
    "DEFAULT '',  cal_c0 REAL NOT NULL DEFAULT 0,  cal_c1 REAL NOT NULL DEFAULT 0,  cal_c2 REAL NOT NULL DEFAULT "
    "0,  settings_snapshot TEXT NOT NULL DEFAULT '')";

// The table as an earlier version made it: without the ten later columns.
const char* const kEarlierTable =
    "CREATE TABLE spectrum_exports (id INTEGER PRIMARY KEY AUTOINCREMENT, exported_at TEXT NOT NULL DEFAULT '', "
    "file_path TEXT NOT NULL DEFAULT '', format TEXT NOT NULL DEFAULT '', project_id TEXT NOT NULL DEFAULT '', "
    "project_name TEXT NOT NULL DEFAULT '', object_id TEXT NOT NULL DEFAULT '', object_name TEXT NOT NULL DEFAULT "
    "'', elements TEXT NOT NULL DEFAULT '', channel_count INTEGER NOT NULL DEFAULT 0, live_time_seconds REAL NOT "
    "NULL DEFAULT 0, real_time_seconds REAL NOT NULL DEFAULT 0);";

// A second connection to the same file.
class Db {
public:
    explicit Db(const fs::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (message ? message : "?");
        }
        sqlite3_free(message);
    }

    // Every row of a query, each column as text ("NULL" for null), joined by "|".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                row += (i > 0 ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(statement);
        return out;
    }

    std::vector<std::string> column_types(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                static const char* names[] = {"?", "integer", "real", "text", "blob", "null"};
                out.push_back(names[sqlite3_column_type(statement, i)]);
            }
        }
        sqlite3_finalize(statement);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

SpectrumExportRecord full_record(const std::string& file_path) {
    SpectrumExportRecord r;
    r.exported_at = "2026-12-13T09:30:00";
    r.file_path = file_path;
    r.format = "emsa";
    r.project_id = "p-1";
    r.project_name = "项目";
    r.object_id = "spot-1";
    r.object_name = "Spot 1";
    r.elements = {"Fe", "Cr", "Ni"};
    r.channel_count = 4096;
    r.live_time_seconds = 10.5;
    r.real_time_seconds = 12.25;
    r.microscope_model = "SEM";
    r.detector_model = "XR-30";
    r.accelerating_voltage_kv = 20.0;
    r.takeoff_angle_deg = 35.0;
    r.detector_fwhm_ev = 129.5;
    r.protocol = "protocol32";
    r.cal_c0 = -0.05;
    r.cal_c1 = 0.01;
    r.cal_c2 = 0.0;
    r.settings_snapshot = "<settings/>";
    return r;
}

TEST(SpectrumExportIndex, CreatesTheTableAndAppendsEveryField) {
    TestFolder dir;
    const fs::path database = dir / "exports/spectrum-export-index.db";
    std::string error = "untouched";
    const SpectrumExportRecord record = full_record((dir / "exports/sub/a.msa").string());
    ASSERT_TRUE(record_spectrum_export(database, record, &error)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(record.file_path, (dir / "exports/sub/a.msa").string());  // the caller's record is not changed

    Db db(database);
    EXPECT_EQ(db.rows("SELECT sql FROM sqlite_master WHERE name='spectrum_exports';"),
              std::vector<std::string>{kExpectedCreate});
    EXPECT_EQ(db.rows("SELECT * FROM spectrum_exports;"),
              std::vector<std::string>{"1|2026-12-13T09:30:00|sub/a.msa|emsa|p-1|项目|spot-1|Spot 1|Fe,Cr,Ni|4096|10.5|"
                                       "12.25|SEM|XR-30|20.0|35.0|129.5|protocol32|-0.05|0.01|0.0|<settings/>"});
    EXPECT_EQ(db.column_types("SELECT * FROM spectrum_exports;"),
              (std::vector<std::string>{"integer", "text", "text", "text", "text", "text", "text", "text", "text",
                                        "integer", "real", "real", "text", "text", "real", "real", "real", "text",
                                        "real", "real", "real", "text"}));

    // A second call appends; relative paths are taken relative to the index folder. A complete
    // table is not altered again.
    const auto schema_version = db.rows("PRAGMA schema_version;");
    ASSERT_TRUE(record_spectrum_export(database, full_record("b.csv"), &error)) << error;
    EXPECT_EQ(db.rows("PRAGMA schema_version;"), schema_version);
    ASSERT_TRUE(record_spectrum_export(database, full_record("x/../y/./c.mca"), &error)) << error;
    EXPECT_EQ(db.rows("SELECT id, file_path FROM spectrum_exports ORDER BY id;"),
              (std::vector<std::string>{"1|sub/a.msa", "2|b.csv", "3|y/c.mca"}));
}

TEST(SpectrumExportIndex, PathsOutsideTheFolderAreRefusedBeforeOpening) {
    TestFolder dir;
    fs::create_directories(dir / "exp");
    const fs::path database = dir / "exp/index.db";
    struct Case {
        std::string path;
        std::string error;
    };
    const std::string sibling = (dir / "exp2/a.msa").string();
    const std::string elsewhere = "/elsewhere/a.msa";
    const std::string climbing = (dir / "exp/sub/../../a.msa").string();
    const Case cases[] = {
        {"", "invalid-relative-spectrum-path: empty"},
        {sibling, "spectrum-path-outside-index-directory: " + sibling},  // "exp2" is not inside "exp"
        {elsewhere, "spectrum-path-outside-index-directory: " + elsewhere},
        {climbing, "spectrum-path-outside-index-directory: " + climbing},
        {"../a.msa", "invalid-relative-spectrum-path: ../a.msa"},
        {"sub/../../exp/../a.msa", "invalid-relative-spectrum-path: sub/../../exp/../a.msa"},
        {".", "invalid-relative-spectrum-path: ."},
        {(dir / "exp").string(), "spectrum-path-outside-index-directory: " + (dir / "exp").string()},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(record_spectrum_export(database, full_record(c.path), &error)) << c.path;
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(record_spectrum_export(database, full_record(c.path), nullptr));
    }
    EXPECT_FALSE(fs::exists(database));
}

TEST(SpectrumExportIndex, OpenAndFolderFailures) {
    TestFolder dir;
    write_bytes(dir / "file", "x");
    std::string error;
    EXPECT_FALSE(record_spectrum_export(dir / "file/sub/index.db", full_record("a.msa"), &error));
    EXPECT_EQ(error, "create-directories-failed: Not a directory");

    fs::create_directories(dir / "folder.db");
    EXPECT_FALSE(record_spectrum_export(dir / "folder.db", full_record("a.msa"), &error));
    EXPECT_EQ(error.rfind("sqlite-open-failed: ", 0), 0u) << error;

    write_bytes(dir / "garbage.db", std::string(4096, 'g'));
    EXPECT_FALSE(record_spectrum_export(dir / "garbage.db", full_record("a.msa"), &error));
    EXPECT_EQ(error, "sqlite-create-table-failed: file is not a database");
    EXPECT_EQ(testing::read_bytes(dir / "garbage.db"), std::string(4096, 'g'));
}

TEST(SpectrumExportIndex, EarlierTableGetsTheTenColumns) {
    TestFolder dir;
    const fs::path database = dir / "index.db";
    {
        Db db(database);
        db.exec(kEarlierTable);
        db.exec("INSERT INTO spectrum_exports (file_path, format, channel_count) VALUES ('old.msa', 'emsa', 7);");
    }
    std::string error;
    ASSERT_TRUE(record_spectrum_export(database, full_record("new.msa"), &error)) << error;

    Db db(database);
    EXPECT_EQ(db.rows("SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || dflt_value FROM "
                      "pragma_table_info('spectrum_exports') WHERE cid >= 12 ORDER BY cid;"),
              (std::vector<std::string>{"microscope_model TEXT 1 ''", "detector_model TEXT 1 ''",
                                        "accelerating_voltage_kv REAL 1 0", "takeoff_angle_deg REAL 1 0",
                                        "detector_fwhm_ev REAL 1 0", "protocol TEXT 1 ''", "cal_c0 REAL 1 0",
                                        "cal_c1 REAL 1 0", "cal_c2 REAL 1 0", "settings_snapshot TEXT 1 ''"}));
    // The old row reads the defaults; the new row has every value.
    EXPECT_EQ(db.rows("SELECT file_path, channel_count, microscope_model, accelerating_voltage_kv, protocol, cal_c1, "
                      "settings_snapshot FROM spectrum_exports ORDER BY id;"),
              (std::vector<std::string>{"old.msa|7||0.0||0.0|", "new.msa|4096|SEM|20.0|protocol32|0.01|<settings/>"}));

    // Partly migrated tables get only what they lack.
    const fs::path partial = dir / "partial.db";
    {
        Db p(partial);
        p.exec(kEarlierTable);
        p.exec("ALTER TABLE spectrum_exports ADD COLUMN protocol TEXT NOT NULL DEFAULT 'kept';");
    }
    ASSERT_TRUE(record_spectrum_export(partial, full_record("n.msa"), &error)) << error;
    Db p(partial);
    EXPECT_EQ(p.rows("SELECT group_concat(name, ',') FROM pragma_table_info('spectrum_exports') WHERE cid >= 12;"),
              std::vector<std::string>{"protocol,microscope_model,detector_model,accelerating_voltage_kv,"
                                       "takeoff_angle_deg,detector_fwhm_ev,cal_c0,cal_c1,cal_c2,settings_snapshot"});
}

// A table of that name that is not ours is refused untouched; a migration whose record fails
// is undone with it.
TEST(SpectrumExportIndex, ForeignTablesAndFailedRecordsKeepTheSchema) {
    TestFolder dir;
    const auto schema = [](Db& db) { return db.rows("SELECT sql FROM sqlite_master ORDER BY name;"); };

    const fs::path foreign = dir / "foreign.db";
    std::vector<std::string> before;
    {
        Db db(foreign);
        db.exec("CREATE TABLE spectrum_exports (file_path TEXT, note TEXT);");
        db.exec("INSERT INTO spectrum_exports VALUES ('/gone/a.msa', 'theirs');");
        before = schema(db);
    }
    std::string error;
    EXPECT_FALSE(record_spectrum_export(foreign, full_record("b.msa"), &error));
    EXPECT_EQ(error, "spectrum-exports-table-not-recognised: no column id");
    {
        Db db(foreign);
        EXPECT_EQ(schema(db), before);
        EXPECT_EQ(db.rows("SELECT * FROM spectrum_exports;"), std::vector<std::string>{"/gone/a.msa|theirs"});
    }

    const fs::path earlier = dir / "earlier.db";
    {
        Db db(earlier);
        db.exec(kEarlierTable);
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON spectrum_exports BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        before = schema(db);
    }
    EXPECT_FALSE(record_spectrum_export(earlier, full_record("b.msa"), &error));
    EXPECT_EQ(error, "sqlite-insert-failed: refused");
    Db db(earlier);
    EXPECT_EQ(schema(db), before) << "the ten columns are not added without the record";
}

TEST(SpectrumExportIndex, StoredAbsolutePathsBecomeRelative) {
    TestFolder dir;
    const fs::path folder = dir / "exp";
    const fs::path database = folder / "index.db";
    write_bytes(folder / "inside/a.msa", "a");
    write_bytes(dir / "outside/b.msa", "b");          // still there: stays absolute
    write_bytes(folder / "moved/deeper/c.msa", "c");  // gone from its stored place, one match below
    write_bytes(folder / "one/d.msa", "d");           // gone, two matches: kept
    write_bytes(folder / "two/d.msa", "d");
    // Symbolic links are not followed, neither to files nor to folders.
    write_bytes(dir / "outside/nothing.msa", "n");
    fs::create_symlink(dir / "outside/nothing.msa", folder / "nothing.msa");
    fs::create_directory_symlink(dir / "outside", folder / "outside-link");
    {
        Db db(database);
        db.exec(kExpectedCreate + std::string(";"));
        for (const std::string& path :
             {(folder / "inside/a.msa").string(), (dir / "outside/b.msa").string(), std::string("/gone/c.msa"),
              std::string("/gone/d.msa"), std::string("/gone/index.db"), std::string("/gone/nothing.msa"),
              std::string("already/relative.msa"), (folder / "inside/../inside/./a.msa").string(),
              std::string("/gone/b.msa"), std::string("/gone/")}) {
            db.exec("INSERT INTO spectrum_exports (file_path) VALUES ('" + path + "');");
        }
    }
    std::string error;
    ASSERT_TRUE(record_spectrum_export(database, full_record((folder / "new.msa").string()), &error)) << error;

    Db db(database);
    EXPECT_EQ(db.rows("SELECT file_path FROM spectrum_exports ORDER BY id;"),
              (std::vector<std::string>{
                  "inside/a.msa",
                  (dir / "outside/b.msa").string(),
                  "moved/deeper/c.msa",
                  "/gone/d.msa",
                  "/gone/index.db",  // the database's own name never matches
                  "/gone/nothing.msa",  // only a symbolic link of that name
                  "already/relative.msa",
                  "inside/a.msa",
                  "/gone/b.msa",  // b.msa lies only behind a symbolic link
                  "/gone/",
                  "new.msa",
              }));
}

TEST(SpectrumExportIndex, FailedInsertKeepsTheStoredPaths) {
    TestFolder dir;
    const fs::path database = dir / "index.db";
    write_bytes(dir / "x/a.msa", "a");
    {
        Db db(database);
        db.exec(kExpectedCreate + std::string(";"));
        db.exec("INSERT INTO spectrum_exports (file_path) VALUES ('/gone/a.msa');");
        // Refuse every new row: the insert fails after the path rewrite in the same transaction.
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON spectrum_exports BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    std::string error;
    EXPECT_FALSE(record_spectrum_export(database, full_record("b.msa"), &error));
    EXPECT_EQ(error, "sqlite-insert-failed: refused");
    Db db(database);
    EXPECT_EQ(db.rows("SELECT file_path FROM spectrum_exports;"), std::vector<std::string>{"/gone/a.msa"});
}

TEST(SpectrumExportIndex, AnotherWriterHoldingTheLockMakesTheCallFail) {
    TestFolder dir;
    const fs::path database = dir / "index.db";
    std::string error;
    ASSERT_TRUE(record_spectrum_export(database, full_record("a.msa"), &error)) << error;

    Db holder(database);
    holder.exec("BEGIN IMMEDIATE;");
    EXPECT_FALSE(record_spectrum_export(database, full_record("b.msa"), &error));
    EXPECT_EQ(error, "sqlite-begin-path-migration-failed: database is locked");
    holder.exec("ROLLBACK;");
    EXPECT_EQ(holder.rows("SELECT file_path FROM spectrum_exports;"), std::vector<std::string>{"a.msa"});
}

}  // namespace
}  // namespace tyx::persistence
