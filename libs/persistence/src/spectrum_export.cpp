#include "tyx/persistence/spectrum_export.h"

#include <cmath>
#include <system_error>

#include "tyx/foundation/atomic_file.h"

namespace tyx::persistence {

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
    return false;
}

std::string render(SpectrumFileFormat format, const std::vector<double>& counts, const SpectrumFileInfo& info) {
    switch (format) {
        case SpectrumFileFormat::Emsa: return render_emsa_spectrum(counts, info);
        case SpectrumFileFormat::Csv: return render_csv_spectrum(counts, info);
        case SpectrumFileFormat::Mca: return render_mca_spectrum(counts, info);
    }
    return {};
}

}  // namespace

bool export_spectrum_file(const fs::path& path, SpectrumFileFormat format, const std::vector<double>& counts,
                          const SpectrumFileInfo& info, std::string* error) {
    if (counts.empty()) {
        return fail(error, "empty-spectrum");
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            return fail(error, "create-directories-failed: " + parent.string() + ": " + ec.message());
        }
    }
    // A folder at the path cannot be opened as a file; the rename would fail only after the
    // whole temporary file had been written.
    std::error_code status_error;
    if (fs::is_directory(path, status_error)) {
        return fail(error, "open-failed: " + path.string() + ": " +
                               std::make_error_code(std::errc::is_a_directory).message());
    }
    // Written beside the target and renamed over it: an existing file is replaced whole or kept.
    const auto written = foundation::write_file_atomically(path, render(format, counts, info));
    if (!written) {
        // The system's reason (a full disk, a read-only folder) is what the user can act on.
        return fail(error, (written.failed_step == foundation::FileWriteStep::create ? "open-failed: "
                                                                                      : "write-failed: ") +
                               path.string() +
                               (written.system_error ? ": " + written.system_error.message() : std::string()));
    }
    return true;
}

std::vector<std::string> missing_export_metadata_fields(const SpectrumFileInfo& info) {
    const models::AcquisitionContext& context = info.acquisitionContext;
    std::vector<std::string> missing;
    const auto check = [&](bool unusable, const char* key) {
        if (unusable) {
            missing.emplace_back(key);
        }
    };
    check(!(std::isfinite(context.acceleratingVoltageKv) && context.acceleratingVoltageKv > 0),
          "acceleratingVoltageKv");
    check(context.beamCurrentMode.empty(), "beamCurrentMode");
    check(!context.beamCurrentNa || !std::isfinite(*context.beamCurrentNa) || *context.beamCurrentNa < 0,
          "beamCurrentNa");
    check(context.coatingState == models::CoatingState::Unknown, "sampleCoatingState");
    check(context.surfaceFlatness == models::SurfaceFlatness::Unknown, "sampleSurfaceFlatness");
    check(!context.sampleTiltDeg || !is_finite_in_range(*context.sampleTiltDeg, -90.0, 90.0), "sampleTiltDeg");
    check(context.microscopeModel.empty(), "microscopeModel");
    check(context.detectorType == models::DetectorType::Unknown, "detectorType");
    check(context.detectorModel.empty(), "detectorModel");
    check(!is_finite_in_range(context.detectorFwhmEv, 20.0, 400.0), "detectorFwhmEv");
    check(!is_finite_in_range(context.takeoffAngleDeg, 5.0, 89.0), "takeoffAngleDeg");
    return missing;
}

std::optional<SpectrumFileFormat> lowercase_extension(const fs::path& path) {
    // The platform's rule: a leading dot does not start an extension, "." and ".." have none.
    std::string extension = path.filename().extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (extension == ".msa" || extension == ".emsa") {
        return SpectrumFileFormat::Emsa;
    }
    if (extension == ".csv") {
        return SpectrumFileFormat::Csv;
    }
    if (extension == ".mca") {
        return SpectrumFileFormat::Mca;
    }
    return std::nullopt;
}

}  // namespace tyx::persistence
