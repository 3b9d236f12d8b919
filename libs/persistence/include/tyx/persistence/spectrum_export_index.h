#pragma once

// The SQLite index of exported spectrum files: one table, spectrum_exports, in a database that
// lives in the export folder. The system only appends rows; it reads rows back only to turn
// absolute paths stored by earlier versions into paths relative to the database's folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tyx::persistence {

// One row to append. The fields carry the column names and are bound in this order.
struct SpectrumExportRecord {
    std::string exported_at;
    std::string file_path;  // stored relative to the database's folder
    std::string format;     // "emsa", "csv" or "mca"
    std::string project_id;
    std::string project_name;
    std::string object_id;
    std::string object_name;
    std::vector<std::string> elements;  // stored joined by ","
    std::uint64_t channel_count = 0;
    double live_time_seconds = 0.0;
    double real_time_seconds = 0.0;
    std::string microscope_model;
    std::string detector_model;
    double accelerating_voltage_kv = 0.0;
    double takeoff_angle_deg = 0.0;
    double detector_fwhm_ev = 0.0;
    std::string protocol;
    double cal_c0 = 0.0;
    double cal_c1 = 0.0;
    double cal_c2 = 0.0;
    std::string settings_snapshot;
};

// Opens (creating when missing) the database at `database_path`, adds the columns an older
// table lacks, rewrites stored absolute paths where they can be resolved and appends the row,
// the last two in one transaction. The file path must lie inside the database's folder.
// Returns true when the row was appended; otherwise false with a "code: message" text in
// `error` (when given). Every call opens and closes its own connection.
bool record_spectrum_export(const std::filesystem::path& database_path, const SpectrumExportRecord& record,
                            std::string* error = nullptr);

}  // namespace tyx::persistence
