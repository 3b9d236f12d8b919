#pragma once

// Records the workspace derives from a project: its recent-projects entry, an area record from
// a tree node, and the texts they are made of.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/project_snapshot.h"
#include "tyx/persistence/project_history.h"

namespace tyx::workstation {

// The recent-projects entry of a project; `lastOpenedAt` is the caller's time text, the
// modification time is the project's lastSavedAt.
persistence::ProjectHistoryEntry make_history_entry(const models::ProjectSnapshot& snapshot,
                                                    std::string_view lastOpenedAt);

// The display name of the sample's default area, else of its first area; empty when none.
std::string primary_area_name(const models::ProjectSnapshot& snapshot, const models::SampleRecord& sample);

// "microscope / detector", or whichever of the two is set.
std::string device_profile_summary(const models::InstrumentDefaults& defaults);

// What a default output stream writes for the value: six significant digits, no trailing
// zeros, exponent form for large and small magnitudes; independent of the locale.
std::string format_number(double value);

// "20 kV"; the number alone without a unit; empty without a value.
std::string format_quantity(const std::optional<double>& value, std::string_view unit);

// "10 x 5 x 0.1 mm" when all three values are present, with the first non-empty unit of
// length, width and thickness; empty otherwise.
std::string format_dimensions(const models::SampleDimensions& dimensions);

// "complete" when code, material category, type, status and preparation method are all
// given, else "needs-completion".
std::string sample_completion_status(const models::SampleRecord& sample);

// The area record of an area node: its areaId (else id), its sampleId (else the fallback),
// its name, and its first child as the image-context node.
models::AreaRecord make_area_record(const models::ProjectTreeNode& areaNode, std::string_view fallbackSampleId);

// The purpose of the geometry that keeps an imported spectrum: a point-kind object that marks
// no place on any image (no points, no image, coordinate space "none").
inline constexpr std::string_view kImportedSpectrumPurpose = "imported-spectrum";

// The id and name an imported spectrum is kept under, from its file's name: one plain file name
// (path separators, control bytes, ";" and the characters other systems refuse in names become
// "_"; leading and trailing blanks and dots go; at most 64 bytes, never cut inside a character;
// "imported-spectrum" when nothing is left), then made unique against `taken`, compared without
// regard to ASCII case: "name", "name-2", "name-3" ….
std::string imported_spectrum_name(std::string_view fileName, const std::vector<std::string>& taken);

}  // namespace tyx::workstation
