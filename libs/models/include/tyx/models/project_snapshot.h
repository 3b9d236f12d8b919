#pragma once

// The in-memory form of one project: everything project.xml stores and nothing else. Each
// field carries the name of the project.xml attribute or element that stores it. Absent and
// empty differ: an optional text may be present and empty.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/element_selection.h"
#include "tyx/models/sample_surface.h"

namespace tyx::models {

// Words: "project", "sample", "area", "image-context", "point-results", "line-results",
// "surface-results", "result-leaf".
enum class ProjectNodeKind : std::int32_t {
    Project = 0,
    Sample = 1,
    Area = 2,
    ImageContext = 3,
    PointResults = 4,
    LineResults = 5,
    SurfaceResults = 6,
    ResultLeaf = 7,
};

// Words: "none", "point", "line", "surface".
enum class ResultSlotKind : std::int32_t { None = 0, Point = 1, Line = 2, Surface = 3 };

struct ProjectMetadata {
    std::string projectId;
    std::string displayName;
    std::string projectCode;
    std::string description;
    std::string projectRoot;  // UTF-8 path of the project folder
    std::string createdAt;
    std::string createdBy;
    std::string lastSavedAt;
    std::string lastOpenedAt;
    std::string sourceSchemaVersion;  // "2.0" or "project25.xml" for converted content
    std::string applicationVersion;
    std::string locale;
    std::string defaultLengthUnit = "mm";
    std::string defaultEnergyUnit = "keV";
    std::string defaultTimeUnit = "s";

    bool operator==(const ProjectMetadata&) const = default;
};

struct InstrumentDefaults {
    std::string microscopeProfileId;
    std::string microscopeModel;
    std::string detectorProfileId;
    std::string detectorModel;
    std::optional<double> acceleratingVoltageValue;
    std::string acceleratingVoltageUnit = "kV";
    std::optional<double> liveTimeValue;
    std::string liveTimeUnit = "s";
    std::string beamCurrentMode;
    std::string spectrumResolutionMode;

    bool operator==(const InstrumentDefaults&) const = default;
};

struct SampleDimensions {
    std::optional<double> lengthValue;
    std::string lengthUnit;
    std::optional<double> widthValue;
    std::string widthUnit;
    std::optional<double> thicknessValue;
    std::string thicknessUnit;

    bool operator==(const SampleDimensions&) const = default;
};

struct SampleRecord {
    std::string sampleId;
    std::string displayName;
    std::string sampleCode;
    std::string materialCategory;
    std::string sampleType;
    std::string status;
    std::string preparationMethod;
    std::string supplier;
    std::string batchNo;
    std::string notes;
    CoatingState coatingState = CoatingState::Unknown;
    SurfaceFlatness surfaceFlatness = SurfaceFlatness::Unknown;
    std::optional<double> sampleTiltDeg;  // degrees
    std::string createdAt;
    std::string updatedAt;
    SampleDimensions dimensions;
    std::string imageAssetId;
    std::string defaultAreaId;
    std::string profileCompletionStatus;  // "complete" or "needs-completion"

    bool operator==(const SampleRecord&) const = default;
};

struct AreaRecord {
    std::string areaId;
    std::string sampleId;
    std::string displayName;
    std::string description;
    std::string imageContextNodeId;
    std::string semImagePayloadId;
    std::vector<std::string> geometryIds;

    bool operator==(const AreaRecord&) const = default;
};

// One file stored in the project folder (an acquired SEM image, an imported sample image).
struct AssetReference {
    std::string assetId;
    std::string ownerType;
    std::string ownerId;
    std::string role;
    std::string originalFileName;
    std::string relativePath;  // relative to the project root
    std::string thumbnailRelativePath;
    std::string mimeType;
    std::uint64_t fileSizeBytes = 0;
    std::string sha256;  // lower-case hex; empty when none was computed
    std::optional<std::int32_t> widthPx;
    std::optional<std::int32_t> heightPx;
    std::string importedAt;
    std::string sourcePathHint;
    // A scanned SEM image's scale: the scan's device units per pixel (its field of view over
    // its width); none for an imported picture, whose scale is not known.
    std::optional<double> deviceUnitsPerPixel{};

    bool operator==(const AssetReference&) const = default;
};

struct GeometryPoint {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const GeometryPoint&) const = default;
};

struct GeometryRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool operator==(const GeometryRect&) const = default;
};

// One geometry marked on an image of an area.
struct GeometryReference {
    std::string geometryId;
    std::string areaId;
    std::string sourceAssetId;
    std::string kind;
    std::string purpose;
    std::string coordinateSpace;
    std::optional<std::int32_t> imageWidth;
    std::optional<std::int32_t> imageHeight;
    std::vector<GeometryPoint> points;
    std::optional<GeometryRect> rect;
    std::optional<std::int32_t> lineCount;
    std::string label;
    std::string styleHint;
    std::string linkedTaskId;
    std::string linkedPayloadId;
    std::string createdAt;

    bool operator==(const GeometryReference&) const = default;
};

// One result file in the project folder.
struct PayloadReference {
    std::string id;
    ResultSlotKind slotKind = ResultSlotKind::None;
    std::string relativePath;
    std::string ownerAreaId;       // empty when none
    std::string sourceGeometryId;  // empty when none
    std::string generatedAt;       // empty when none

    bool operator==(const PayloadReference&) const = default;
};

struct WorkflowStep {
    std::string stepId;
    std::string status;
    std::string completedAt;
    std::string relatedNodeId;
    std::string relatedPayloadId;

    bool operator==(const WorkflowStep&) const = default;
};

struct ProjectWorkflow {
    std::string currentStepId;
    std::vector<WorkflowStep> steps;
    std::string lastUserAction;

    bool operator==(const ProjectWorkflow&) const = default;
};

// A node of the project tree; every node owns its children.
struct ProjectTreeNode {
    std::string id;
    ProjectNodeKind kind = ProjectNodeKind::Project;
    std::string name;
    std::string contextPath;
    std::optional<std::string> sampleId;
    std::optional<std::string> areaId;
    std::optional<ResultSlotKind> resultSlotKind;
    std::optional<PayloadReference> payloadRef;
    std::vector<ProjectTreeNode> children;

    // Depth-first pre-order: this node when it matches, else the first hit in each child's
    // subtree in turn. Null when no node matches.
    ProjectTreeNode* find_first_of_kind(ProjectNodeKind wanted);
    const ProjectTreeNode* find_first_of_kind(ProjectNodeKind wanted) const;
    ProjectTreeNode* find_by_id(std::string_view wanted);
    const ProjectTreeNode* find_by_id(std::string_view wanted) const;

    bool operator==(const ProjectTreeNode&) const = default;
};

struct ProjectSnapshot {
    std::string schemaVersion = "2.2";
    std::string imageCoordinateSpace = "image-pixel";
    ProjectMetadata metadata;
    InstrumentDefaults instrumentDefaults;
    ElementSelectionSnapshot elementSelection;
    std::vector<SampleRecord> samples;
    std::vector<AreaRecord> areas;
    std::vector<AssetReference> assetReferences;
    std::vector<GeometryReference> geometryReferences;
    ProjectTreeNode rootNode;
    std::vector<PayloadReference> payloadReferences;
    ProjectWorkflow workflow;
    std::string currentNodeId;  // id of the current tree node

    bool operator==(const ProjectSnapshot&) const = default;
};

// Five steps: "describe-sample" completed, then "acquire-image-roi", "collect-spectrum",
// "analyze-confirm" and "generate-report" not started.
std::vector<WorkflowStep> make_default_workflow_steps();

// The default steps with "describe-sample" as the current step.
ProjectWorkflow make_default_workflow();

}  // namespace tyx::models
