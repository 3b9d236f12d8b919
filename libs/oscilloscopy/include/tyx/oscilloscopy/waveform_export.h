#pragma once

// Exports of a captured waveform: BIN (the sample records byte for byte, with a JSON sidecar
// that describes the record layout) and CSV (decoded values, with a params file). Both stage
// their two files and publish the pair by rename, keeping existing targets as backups until
// the pair stands, so a failed or cancelled export leaves the targets as they were.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tyx/oscilloscopy/file_operations.h"

namespace tyx::oscilloscopy {

class WaveformRepository;

enum class WaveformExportStatus : std::int32_t { Succeeded = 0, Cancelled = 1, Failed = 2 };

struct WaveformExportResult {
    WaveformExportStatus status = WaveformExportStatus::Failed;
    std::string message;
    std::vector<std::filesystem::path> files;  // data file first, on success only
    std::uint64_t io_buffer_bytes = 0;
    bool completed = false;
};

// Both count progress in bytes of "waveform.bin" (total = validByte). Neither throws.
using WaveformExportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
using WaveformExportCancel = std::function<bool()>;

// Writes target + ".bin" and target + ".json".
WaveformExportResult export_waveform_bin(const WaveformRepository& repository, const std::filesystem::path& target,
                                         WaveformExportProgress progress, WaveformExportCancel cancel,
                                         std::shared_ptr<WaveformExportFileOperations> ops = nullptr);

// Writes the CSV at target and the parameters beside it as <stem>.params.json.
WaveformExportResult export_waveform_csv(const WaveformRepository& repository, const std::filesystem::path& target,
                                         WaveformExportProgress progress, WaveformExportCancel cancel,
                                         std::shared_ptr<WaveformExportFileOperations> ops = nullptr);

}  // namespace tyx::oscilloscopy
