/*
 * Adjusts the path a user picked to suit the export format, comparing extensions in lower case so
 * that ".CSV" counts as ".csv".
 */
#include "app/waveform_export_target.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tyx::desktop {

namespace {

std::string lowerAsciiExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

std::filesystem::path waveformExportTarget(const QString& format, const std::filesystem::path& chosen) {
    const std::string extension = lowerAsciiExtension(chosen);
    if (format == QLatin1String("binary")) {
        if (extension == ".bin" || extension == ".json") {
            // Just the last extension goes: "run.1.bin" becomes "run.1".
            return std::filesystem::path(chosen).replace_extension();
        }
        return chosen;
    }
    if (format == QLatin1String("csv") && extension != ".csv") {
        std::filesystem::path target = chosen;
        // Appending keeps a dotted name whole: "scan.2" becomes "scan.2.csv", where
        // replace_extension would give "scan.csv".
        target += ".csv";
        return target;
    }
    return chosen;
}

}  // namespace tyx::desktop
