#pragma once

// What creating a project and recording into the open one take as input, and the record rules
// those operations share: the first sample of a new project, the SEM image file, and how the
// sample and area records follow the tree after an edit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/element_selection.h"
#include "tyx/models/project_snapshot.h"
#include "tyx/workstation/project_operation.h"

namespace tyx::workstation {

// What the project creation form gives besides the metadata.
struct ProjectCreateOptions {
    std::string sampleName;  // the default tree's sample node
    std::string areaName;    // the default tree's area node
    // As entered; sampleId, defaultAreaId and profileCompletionStatus are set by creation.
    models::SampleRecord sample;
    models::InstrumentDefaults instrumentDefaults;
    models::ElementSelectionSnapshot elementSelection;
    std::filesystem::path sampleImagePath;  // the sample overview image; empty for none
};

// An acquired SEM image of an area.
struct AcquisitionImageRequest {
    std::string areaId;
    std::string imageContextNodeId;  // the area's image-context node
    std::string assetId;
    std::string sourcePathHint;
    std::string displayName;  // stored as the asset's originalFileName
    std::int32_t widthPx = 0;   // nominal size; 0 or less when not given
    std::int32_t heightPx = 0;
    std::string importedAt;
    std::vector<std::uint8_t> pixels;  // grey values row after row; may be empty
    std::int32_t pixelWidth = 0;
    std::int32_t pixelHeight = 0;
    std::optional<double> deviceUnitsPerPixel;  // the scan's scale; none when not known
};

struct RoiAnchorRequest {
    std::string anchorNodeId;
    RoiOverlay roi;
};

// A present field replaces the geometry's field of the same name.
struct GeometryReferenceUpdate {
    std::optional<std::string> label;
    std::optional<std::string> styleHint;
    std::optional<std::string> linkedTaskId;
    std::optional<std::string> linkedPayloadId;
};

// A present field replaces the metadata field of the same name.
struct ProjectMetadataUpdate {
    std::optional<std::string> displayName;
    std::optional<std::string> description;
    std::optional<std::string> createdBy;
};

// A present field replaces the sample's field. A present tilt holding no value clears it.
struct SampleUpdate {
    std::optional<std::string> displayName;
    std::optional<std::string> sampleCode;
    std::optional<std::string> materialCategory;
    std::optional<std::string> sampleType;
    std::optional<std::string> status;
    std::optional<std::string> preparationMethod;
    std::optional<std::string> supplier;
    std::optional<std::string> batchNo;
    std::optional<std::string> notes;
    std::optional<models::CoatingState> coatingState;
    std::optional<models::SurfaceFlatness> surfaceFlatness;
    std::optional<std::optional<double>> sampleTiltDeg;
    std::optional<models::SampleDimensions> dimensions;
};

inline constexpr std::string_view kSampleTiltMessage = "sample tilt must be finite and within [-90, 90]";

// Absent, or finite within [-90, 90] degrees.
bool is_valid_sample_tilt(const std::optional<double>& tiltDeg) noexcept;

// The first sample of a new project: the entered record with its ids taken from the default
// tree, empty names and times filled in, and its completion status.
models::SampleRecord make_initial_sample(const models::ProjectTreeNode& sampleNode,
                                         const models::ProjectTreeNode& areaNode,
                                         const models::ProjectMetadata& metadata, const ProjectCreateOptions& options);

// "payloads/image-context/<assetId>.pgm".
std::string acquisition_image_relative_path(std::string_view assetId);

// A binary grey map ("P5", width, height, 255, then the bytes as given), replaced atomically;
// false for an empty buffer, a size below 1 or a buffer that is not width x height long.
bool write_pgm_image(const std::filesystem::path& path, const std::vector<std::uint8_t>& pixels, std::int32_t width,
                     std::int32_t height);

// A sample or area node's name becomes the display name of the records with its id.
void sync_record_names_from_node(models::ProjectSnapshot& project, const models::ProjectTreeNode& node);

// The current node's sample and area gain records ("needs-completion") when they have none.
void complete_current_node_records(models::ProjectSnapshot& project);

// Drops from `updated` the samples and areas of `previous` that no node references any more,
// with the assets of those samples and the geometries of those areas.
void prune_unreferenced_records(models::ProjectSnapshot& updated, const models::ProjectSnapshot& previous);

// Every sample node with the sample id takes the name; context paths stay as they are.
void rename_sample_nodes(models::ProjectTreeNode& node, std::string_view sampleId, const std::string& name);

// 2 for "line" and "multiline", 3 for "rectangle", "polygon", "grid" and "area", else 1.
models::ResultSlotKind result_slot_kind_for_geometry(std::string_view kind) noexcept;

}  // namespace tyx::workstation
