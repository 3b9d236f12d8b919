#pragma once

// The view model the analysis page and the image page share: one profile row per analysed
// object with the spectrum, fit and maps of the selected one, and the project's SEM images.
// Two pure builders fill it; neither keeps anything.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/analysis_result.h"
#include "tyx/models/heatmap_interpolation.h"
#include "tyx/models/project_snapshot.h"
#include "tyx/models/workspace_linked_view_state.h"

namespace tyx::workspace {

// A fitted curve as the views draw it: the analysis names it by element; its colour is chosen
// here from the label so that one element keeps one colour everywhere.
struct WorkspaceFitComponent {
    std::string label;  // the component's element
    std::string line;
    std::string color;  // "#RRGGBB" from the component palette
    std::vector<double> values;
    double area = 0.0;

    bool operator==(const WorkspaceFitComponent&) const = default;
};

struct AnalysisProfileRow {
    std::string id;    // object id, else task id, else target slot node id
    std::string name;  // object name, else the first non-empty of those ids
    std::string type;  // "point", "line", "area", "image"
    std::int32_t kind = 0;  // the bundle's object kind code unchanged
    std::string color;
    std::vector<double> spectrumCounts;  // the first spectrum's counts; empty without one
    double liveTimeSeconds = 0.0;
    std::vector<double> fittedCounts;
    std::vector<WorkspaceFitComponent> fitComponents;
    std::vector<models::PeakLabelRow> identificationEntries;  // the identified peaks
    bool fitUnreliable = false;  // the bundle's fit did not describe the counts
    std::string stateCode;  // "missing-spectrum-counts" without counts, else empty
};

struct WorkspaceImageRow {
    std::string projectId;
    std::string nodeId;  // the image-context node the image belongs to; empty when unknown
    std::string assetId;
    std::string sourcePath;
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string importedAt;
    std::string relativePath;
    double deviceUnitsPerPixel = 0.0;  // a scanned image's scale; 0 when not known

    bool operator==(const WorkspaceImageRow&) const = default;
};

struct WorkspaceImageSelection {
    std::string key;
    std::string projectId;
    std::string nodeId;
    std::string assetId;
    std::string sourcePath;
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string importedAt;

    bool operator==(const WorkspaceImageSelection&) const = default;
};

struct WorkspaceContent {
    std::string collectionKey;  // the collection node id, passed through unchanged
    std::vector<AnalysisProfileRow> analysisProfiles;  // sorted
    std::string selectedProfileId;
    // The selected bundle's data; empty or zero without one.
    std::vector<double> spectrumCounts;
    std::vector<double> backgroundCounts;
    std::vector<double> fittedCounts;
    std::vector<WorkspaceFitComponent> fitComponents;
    double reducedChiSquare = 0.0;
    double maxEnergyKev = 0.0;
    std::vector<models::LineDistribution> lineDistributions;
    std::vector<models::ElementMap> elementMaps;
    std::string selectedMapSelectorId;
    models::HeatmapInterpolationLevel heatmapDataMethod = models::HeatmapInterpolationLevel::Interpolated;

    std::vector<WorkspaceImageRow> imageRows;
    WorkspaceImageSelection selectedImage;
};

// The colour of a fit component with this label: a fixed palette of twelve, indexed by a
// hash of the label's bytes.
std::string fit_component_color(std::string_view label);

// Profile rows from the bundles and the selected one's data; the image side filtered by the
// collection node when that is an image-context node, selected by the linked view's image key.
WorkspaceContent build_workspace_content(const models::ProjectSnapshot& project, std::string_view collectionNodeId,
                                         const std::vector<models::AnalysisResultBundle>& bundles,
                                         std::string_view selectedProfileId,
                                         const models::WorkspaceLinkedViewState& linkedView);

// The image side only: the project's images, filtered by the shell's selected node when that is
// an image-context node. The map method and selector are carried into the content as given and
// do not affect the images.
WorkspaceContent build_image_overlay_content(const models::ProjectSnapshot& project, std::string_view selectedNodeId,
                                             std::int32_t heatmapDataMethod, std::string_view selectedMapSelectorId,
                                             const models::WorkspaceLinkedViewState& linkedView);

}  // namespace tyx::workspace
