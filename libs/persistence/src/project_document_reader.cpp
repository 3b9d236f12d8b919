// Reading project.xml: which file a path stands for, then the document section by section.
// Lenient where the writer may leave things out (optional attributes, empty values, unknown
// attributes), strict where a document would otherwise be misunderstood (missing required
// attributes, unknown children inside a section, unknown kind words, malformed numbers).
// Attributes are read in a fixed order and the first fault ends the read, so that order
// decides the message of a document with several faults.

#include "tyx/persistence/project_document_store.h"

#include <algorithm>

#include "file_access.h"
#include "project_xml.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/project_folder_layout.h"

namespace tyx::persistence {

namespace {

using namespace tyx::models;

// Used both when the legacy file is named directly and when it is the only document found in a
// project folder.
constexpr const char* kLegacyRejected = "project25.xml is a legacy format and is rejected explicitly";

PersistenceError make_error(PersistenceErrorCode code, const std::filesystem::path& path, std::string message) {
    return PersistenceError{code, path, std::move(message)};
}

// Unlike the state words below, an unknown slot kind is a fault. That includes an empty word;
// "none" has to be spelled out.
ResultSlotKind parse_result_slot_kind(std::string_view word) {
    if (word == "none") return ResultSlotKind::None;
    if (word == "point") return ResultSlotKind::Point;
    if (word == "line") return ResultSlotKind::Line;
    if (word == "surface") return ResultSlotKind::Surface;
    throw XmlParseError("unsupported result slot kind");
}

// Reports an unknown word as an empty optional and leaves the exception to read_tree_node.
std::optional<ProjectNodeKind> parse_project_node_kind(std::string_view word) {
    if (word == "project") return ProjectNodeKind::Project;
    if (word == "sample") return ProjectNodeKind::Sample;
    if (word == "area") return ProjectNodeKind::Area;
    if (word == "image-context") return ProjectNodeKind::ImageContext;
    if (word == "point-results") return ProjectNodeKind::PointResults;
    if (word == "line-results") return ProjectNodeKind::LineResults;
    if (word == "surface-results") return ProjectNodeKind::SurfaceResults;
    if (word == "result-leaf") return ProjectNodeKind::ResultLeaf;
    return std::nullopt;
}

// Cannot fail. An element without the attribute arrives here as an empty word and counts as
// included.
ElementUserState parse_user_state(std::string_view word) {
    if (word == "exclude") return ElementUserState::Exclude;
    if (word == "unselected") return ElementUserState::Unselected;
    return ElementUserState::Include;  // "include", "tentative" and anything else
}

// Cannot fail either: an empty or unknown word reads as Detected, the same state the older list
// form assigns.
ElementSystemState parse_system_state(std::string_view word) {
    if (word == "tentative_detected") return ElementSystemState::TentativeDetected;
    if (word == "unexpected_detected") return ElementSystemState::UnexpectedDetected;
    if (word == "missing") return ElementSystemState::Missing;
    return ElementSystemState::Detected;
}

// Cut at every ";"; the non-empty pieces as they are.
std::vector<std::string> split_semicolon_list(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Clamping turns "not found" into the end of the text. Without it, npos + 1 would wrap to
        // 0 and the loop would start over. For "a;;b" the cuts are at 1, 2 and 4, giving "a" and
        // "b"; the empty middle piece is skipped.
        const auto end = std::min(text.find(';', start), text.size());
        if (end > start) {
            pieces.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

// A fixed ASCII set instead of std::isspace, whose answer depends on the locale and which is
// undefined for negative char values such as UTF-8 bytes can have.
bool is_list_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Cut at every ","; each piece trimmed; the non-empty pieces.
std::vector<std::string> split_comma_list(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(',', start), text.size());
        // The view is narrowed from both ends without copying, and a piece made only of blanks
        // shrinks to nothing. " Fe, ,Cr " therefore gives "Fe" and "Cr".
        std::string_view piece = text.substr(start, end - start);
        while (!piece.empty() && is_list_blank(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && is_list_blank(piece.back())) piece.remove_suffix(1);
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
        // Steps past the comma. After the last piece this is size + 1, which ends the loop; an
        // empty text makes one pass and yields no pieces.
        start = end + 1;
    }
    return pieces;
}

// For values where absence may be read as zero. Fields that must tell "not given" from zero keep
// the optional instead.
double double_or_zero(const XmlElement& element, std::string_view name) {
    return optional_double_attribute(element, name).value_or(0.0);
}

// A missing required attribute throws and ends the whole read; the other fields fall back to an
// empty text or a default unit. projectRoot has to be present even though read_project_document
// later replaces its value with the actual folder.
ProjectMetadata read_metadata(const XmlElement& element) {
    ProjectMetadata m;
    m.projectId = required_attribute(element, "projectId");
    m.displayName = required_attribute(element, "displayName");
    m.projectCode = attribute_or(element, "projectCode", "");
    m.description = required_attribute(element, "description");
    m.projectRoot = required_attribute(element, "projectRoot");
    m.createdAt = required_attribute(element, "createdAt");
    m.createdBy = attribute_or(element, "createdBy", "");
    m.lastSavedAt = required_attribute(element, "lastSavedAt");
    m.lastOpenedAt = attribute_or(element, "lastOpenedAt", "");
    m.sourceSchemaVersion = attribute_or(element, "sourceSchemaVersion", "");
    m.applicationVersion = attribute_or(element, "applicationVersion", "");
    m.locale = attribute_or(element, "locale", "");
    // Documents that name no units are taken as mm, keV and s.
    m.defaultLengthUnit = attribute_or(element, "defaultLengthUnit", "mm");
    m.defaultEnergyUnit = attribute_or(element, "defaultEnergyUnit", "keV");
    m.defaultTimeUnit = attribute_or(element, "defaultTimeUnit", "s");
    return m;
}

InstrumentDefaults read_instrument_defaults(const XmlElement& element) {
    InstrumentDefaults d;
    d.microscopeProfileId = attribute_or(element, "microscopeProfileId", "");
    d.microscopeModel = attribute_or(element, "microscopeModel", "");
    d.detectorProfileId = attribute_or(element, "detectorProfileId", "");
    d.detectorModel = attribute_or(element, "detectorModel", "");
    // Stays without a value when the attribute is absent, so an unset voltage is not confused with
    // 0. The unit beside it gets a default either way.
    d.acceleratingVoltageValue = optional_non_negative_double_attribute(element, "acceleratingVoltageValue");
    d.acceleratingVoltageUnit = attribute_or(element, "acceleratingVoltageUnit", "kV");
    d.liveTimeValue = optional_non_negative_double_attribute(element, "liveTimeValue");
    d.liveTimeUnit = attribute_or(element, "liveTimeUnit", "s");
    d.beamCurrentMode = attribute_or(element, "beamCurrentMode", "");
    d.spectrumResolutionMode = attribute_or(element, "spectrumResolutionMode", "");
    return d;
}

// A dimension can be missing on its own, for example a thickness without a length. The units are
// filled in regardless, so a value entered later already has one.
SampleDimensions read_dimensions(const XmlElement& element) {
    SampleDimensions d;
    d.lengthValue = optional_non_negative_double_attribute(element, "lengthValue");
    d.lengthUnit = attribute_or(element, "lengthUnit", "mm");
    d.widthValue = optional_non_negative_double_attribute(element, "widthValue");
    d.widthUnit = attribute_or(element, "widthUnit", "mm");
    d.thicknessValue = optional_non_negative_double_attribute(element, "thicknessValue");
    d.thicknessUnit = attribute_or(element, "thicknessUnit", "mm");
    return d;
}

SampleRecord read_sample(const XmlElement& element) {
    SampleRecord s;
    s.sampleId = required_attribute(element, "sampleId");
    s.displayName = required_attribute(element, "displayName");
    s.sampleCode = attribute_or(element, "sampleCode", "");
    s.materialCategory = attribute_or(element, "materialCategory", "");
    s.sampleType = attribute_or(element, "sampleType", "");
    s.status = attribute_or(element, "status", "");
    s.preparationMethod = attribute_or(element, "preparationMethod", "");
    s.supplier = attribute_or(element, "supplier", "");
    s.batchNo = attribute_or(element, "batchNo", "");
    s.notes = attribute_or(element, "notes", "");
    // An absent attribute reaches the parser as an empty word, so how an unset state is
    // represented is decided there and not here.
    s.coatingState = parse_coating_state(attribute_or(element, "coatingState", ""));
    s.surfaceFlatness = parse_surface_flatness(attribute_or(element, "surfaceFlatness", ""));
    s.sampleTiltDeg = optional_double_attribute(element, "sampleTiltDeg");
    s.createdAt = attribute_or(element, "createdAt", "");
    s.updatedAt = attribute_or(element, "updatedAt", "");
    s.imageAssetId = attribute_or(element, "imageAssetId", "");
    s.defaultAreaId = attribute_or(element, "defaultAreaId", "");
    s.profileCompletionStatus = attribute_or(element, "profileCompletionStatus", "complete");
    // Needed for a sample without a dimensions child, where read_dimensions does not run and would
    // not supply the units.
    s.dimensions.lengthUnit = "mm";
    s.dimensions.widthUnit = "mm";
    s.dimensions.thicknessUnit = "mm";
    for (const auto& child : element.children) {
        if (child.name != "dimensions") {
            throw XmlParseError("unexpected sample child element");
        }
        // Replaces the whole structure, units included, so with several dimensions children the
        // last one counts.
        s.dimensions = read_dimensions(child);
    }
    return s;
}

// Keeps document order. One bad sample throws and fails the whole document, so no partial list
// reaches the caller.
std::vector<SampleRecord> read_samples(const XmlElement& element) {
    if (element.name != "samples") {
        throw XmlParseError("unexpected samples element");
    }
    std::vector<SampleRecord> samples;
    for (const auto& child : element.children) {
        if (child.name != "sample") {
            throw XmlParseError("unexpected sample child element");
        }
        samples.push_back(read_sample(child));
    }
    return samples;
}

// The sampleId must be present, but whether such a sample exists is not checked here; the sections
// may come in any order and the samples may not have been read yet.
std::vector<AreaRecord> read_areas(const XmlElement& element) {
    if (element.name != "areas") {
        throw XmlParseError("unexpected areas element");
    }
    std::vector<AreaRecord> areas;
    for (const auto& child : element.children) {
        if (child.name != "area") {
            throw XmlParseError("unexpected area child element");
        }
        AreaRecord a;
        a.areaId = required_attribute(child, "areaId");
        a.sampleId = required_attribute(child, "sampleId");
        a.displayName = required_attribute(child, "displayName");
        a.description = attribute_or(child, "description", "");
        a.imageContextNodeId = attribute_or(child, "imageContextNodeId", "");
        a.semImagePayloadId = attribute_or(child, "semImagePayloadId", "");
        // The pieces are not trimmed: "g1;g2" gives two ids, while "g1; g2" gives a second id that
        // begins with a blank. An absent attribute gives an empty list.
        a.geometryIds = split_semicolon_list(attribute_or(child, "geometryIds", ""));
        areas.push_back(std::move(a));
    }
    return areas;
}

// Reads the references alone. The files behind relativePath are not opened, and neither the size
// nor the sha256 is compared with them here.
std::vector<AssetReference> read_asset_references(const XmlElement& element) {
    if (element.name != "assetReferences") {
        throw XmlParseError("unexpected assetReferences element");
    }
    std::vector<AssetReference> assets;
    for (const auto& child : element.children) {
        if (child.name != "asset") {
            throw XmlParseError("unexpected asset child element");
        }
        AssetReference a;
        a.assetId = required_attribute(child, "assetId");
        a.ownerType = required_attribute(child, "ownerType");
        a.ownerId = required_attribute(child, "ownerId");
        a.role = required_attribute(child, "role");
        a.originalFileName = required_attribute(child, "originalFileName");
        a.relativePath = required_attribute(child, "relativePath");
        a.thumbnailRelativePath = attribute_or(child, "thumbnailRelativePath", "");
        a.mimeType = required_attribute(child, "mimeType");
        a.fileSizeBytes = required_uint64_attribute(child, "fileSizeBytes");
        a.sha256 = required_attribute(child, "sha256");
        // Pixel sizes and the scale stay unset when absent, whereas the file size above is
        // required.
        a.widthPx = optional_non_negative_int_attribute(child, "widthPx");
        a.heightPx = optional_non_negative_int_attribute(child, "heightPx");
        a.importedAt = attribute_or(child, "importedAt", "");
        a.sourcePathHint = attribute_or(child, "sourcePathHint", "");
        a.deviceUnitsPerPixel = optional_non_negative_double_attribute(child, "deviceUnitsPerPixel");
        assets.push_back(std::move(a));
    }
    return assets;
}

// Attributes come first, then the shape from the children: points collect in document order, while
// a rect is a single value.
GeometryReference read_geometry(const XmlElement& element) {
    GeometryReference g;
    g.geometryId = required_attribute(element, "geometryId");
    g.areaId = required_attribute(element, "areaId");
    g.sourceAssetId = attribute_or(element, "sourceAssetId", "");
    g.kind = required_attribute(element, "kind");
    g.purpose = required_attribute(element, "purpose");
    g.coordinateSpace = required_attribute(element, "coordinateSpace");
    g.imageWidth = optional_non_negative_int_attribute(element, "imageWidth");
    g.imageHeight = optional_non_negative_int_attribute(element, "imageHeight");
    g.lineCount = optional_non_negative_int_attribute(element, "lineCount");
    g.label = attribute_or(element, "label", "");
    g.styleHint = attribute_or(element, "styleHint", "");
    g.linkedTaskId = attribute_or(element, "linkedTaskId", "");
    g.linkedPayloadId = attribute_or(element, "linkedPayloadId", "");
    g.createdAt = attribute_or(element, "createdAt", "");
    for (const auto& child : element.children) {
        if (child.name == "point") {
            GeometryPoint point;
            // A point that lacks a coordinate is kept with 0 in its place, so the number of points
            // matches the document.
            point.x = double_or_zero(child, "x");
            point.y = double_or_zero(child, "y");
            g.points.push_back(point);
        } else if (child.name == "rect") {
            GeometryRect rect;
            rect.x = double_or_zero(child, "x");
            rect.y = double_or_zero(child, "y");
            rect.width = double_or_zero(child, "width");
            rect.height = double_or_zero(child, "height");
            // A later rect replaces an earlier one. Without a rect child the field stays unset,
            // which differs from a rect of zero size.
            g.rect = rect;
        } else if (child.name != "scanProfile") {
            // scanProfile gets past this test and is skipped without being stored; another unknown
            // child is a fault.
            throw XmlParseError("unexpected geometry child element");
        }
    }
    return g;
}

// Points and rects are left to read_geometry; a fault in one geometry ends the list and the
// document with it.
std::vector<GeometryReference> read_geometry_references(const XmlElement& element) {
    if (element.name != "geometryReferences") {
        throw XmlParseError("unexpected geometryReferences element");
    }
    std::vector<GeometryReference> geometries;
    for (const auto& child : element.children) {
        if (child.name != "geometry") {
            throw XmlParseError("unexpected geometry child element");
        }
        geometries.push_back(read_geometry(child));
    }
    return geometries;
}

// May return no steps at all. read_project_document then puts the default workflow in place of the
// whole result, including currentStepId and lastUserAction.
ProjectWorkflow read_workflow(const XmlElement& element) {
    ProjectWorkflow workflow;
    workflow.currentStepId = attribute_or(element, "currentStepId", "");
    workflow.lastUserAction = attribute_or(element, "lastUserAction", "");
    for (const auto& child : element.children) {
        if (child.name != "step") {
            throw XmlParseError("unexpected workflow child element");
        }
        WorkflowStep step;
        step.stepId = required_attribute(child, "stepId");
        // Kept as text and not checked against known words, so an unfamiliar status survives the
        // read.
        step.status = required_attribute(child, "status");
        step.completedAt = attribute_or(child, "completedAt", "");
        step.relatedNodeId = attribute_or(child, "relatedNodeId", "");
        step.relatedPayloadId = attribute_or(child, "relatedPayloadId", "");
        workflow.steps.push_back(std::move(step));
    }
    return workflow;
}

ElementSelectionEntry read_element_entry(const XmlElement& element) {
    ElementSelectionEntry entry;
    entry.symbol = required_attribute(element, "symbol");
    // 0 stands for an atomic number the document does not give; the list form below stores the
    // same value.
    entry.atomicNumber = optional_int_attribute(element, "atomicNumber").value_or(0);
    entry.userState = parse_user_state(attribute_or(element, "userState", ""));
    entry.systemState = parse_system_state(attribute_or(element, "systemState", ""));
    return entry;
}

ElementSelectionSnapshot read_element_selection(const XmlElement& element) {
    ElementSelectionSnapshot selection;
    selection.sourceRevision = attribute_or(element, "sourceRevision", "");
    // Child elements take precedence: once there is one, the includedElements and excludedElements
    // attributes are not looked at.
    if (!element.children.empty()) {
        for (const auto& child : element.children) {
            // Both names are read in the same way and may be mixed.
            if (child.name != "element" && child.name != "entry") {
                throw XmlParseError("unexpected elementSelection child element");
            }
            selection.entries.push_back(read_element_entry(child));
        }
        return selection;
    }
    // The list form of older documents: symbols only.
    const std::string included = attribute_or(element, "includedElements", "");
    const std::string excluded = attribute_or(element, "excludedElements", "");
    // Neither form is present, so the selection carries its source revision and no entries.
    if (included.empty() && excluded.empty()) {
        return selection;
    }
    // Included symbols go in first, as the test below compares the excluded ones with them.
    // Repeats within this list are kept.
    for (auto& symbol : split_comma_list(included)) {
        selection.entries.push_back({std::move(symbol), 0, ElementUserState::Include, ElementSystemState::Detected});
    }
    for (auto& symbol : split_comma_list(excluded)) {
        // A symbol in both lists stays included, and a repeated excluded symbol is added once.
        // Included "Fe,Cr" with excluded "Cr,C,C" gives Fe and Cr as included and a single C as
        // excluded. The symbol is compared before it is moved into its entry.
        const bool known = std::any_of(selection.entries.begin(), selection.entries.end(),
                                       [&symbol](const ElementSelectionEntry& e) { return e.symbol == symbol; });
        if (!known) {
            selection.entries.push_back({std::move(symbol), 0, ElementUserState::Exclude, ElementSystemState::Detected});
        }
    }
    return selection;
}

PayloadReference read_payload_reference(const XmlElement& element) {
    PayloadReference p;
    p.id = required_attribute(element, "id");
    // Throws for an unknown word, so a payload cannot end up in the wrong slot unnoticed.
    p.slotKind = parse_result_slot_kind(required_attribute(element, "slotKind"));
    p.relativePath = required_attribute(element, "relativePath");
    p.ownerAreaId = attribute_or(element, "ownerAreaId", "");
    p.sourceGeometryId = attribute_or(element, "sourceGeometryId", "");
    p.generatedAt = attribute_or(element, "generatedAt", "");
    return p;
}

// Serves two places: the project's own section and the element of the same name inside a tree
// node.
std::vector<PayloadReference> read_payload_references(const XmlElement& element) {
    if (element.name != "payloadReferences") {
        throw XmlParseError("unexpected payloadReferences element");
    }
    std::vector<PayloadReference> payloads;
    for (const auto& child : element.children) {
        if (child.name != "payloadRef") {
            throw XmlParseError("unexpected payload reference element");
        }
        payloads.push_back(read_payload_reference(child));
    }
    return payloads;
}

// Recursion depth is bounded by the tokenizer's nesting limit.
ProjectTreeNode read_tree_node(const XmlElement& element) {
    // This test also catches unknown children, since read_tree_node passes whatever is not
    // payloadReferences back to itself.
    if (element.name != "rootNode" && element.name != "node") {
        throw XmlParseError("unexpected node element");
    }
    ProjectTreeNode node;
    node.id = required_attribute(element, "id");
    const auto kind = parse_project_node_kind(required_attribute(element, "kind"));
    if (!kind) {
        throw XmlParseError("unsupported project node kind");
    }
    node.kind = *kind;
    node.name = required_attribute(element, "name");
    node.contextPath = required_attribute(element, "contextPath");
    // An empty id reads as absent.
    if (auto sample_id = attribute_or(element, "sampleId", ""); !sample_id.empty()) {
        node.sampleId = std::move(sample_id);
    }
    if (auto area_id = attribute_or(element, "areaId", ""); !area_id.empty()) {
        node.areaId = std::move(area_id);
    }
    // Looked up directly, because an absent attribute must leave the slot unset while a present
    // one has to be a known word. A present but empty value therefore throws.
    if (const auto slot = element.attributes.find("resultSlotKind"); slot != element.attributes.end()) {
        node.resultSlotKind = parse_result_slot_kind(slot->second);
    }
    for (const auto& child : element.children) {
        if (child.name == "payloadReferences") {
            // The list is read in full before its first entry is taken, so a malformed later entry
            // still fails the document although it would have been dropped. An empty list leaves
            // payloadRef as it was.
            auto payloads = read_payload_references(child);
            if (!payloads.empty()) {
                node.payloadRef = std::move(payloads.front());  // further entries are dropped
            }
        } else {
            // Child nodes keep document order, and a fault at any depth unwinds the whole
            // recursion to read_project_document.
            node.children.push_back(read_tree_node(child));
        }
    }
    return node;
}

// Loads the file within the size limit, parses it, checks the version, dispatches the sections and
// then completes the snapshot. The section readers report faults by throwing XmlParseError, which
// is turned into a MalformedFile error here; an unreadable file and an unsupported version return
// with their own codes.
PersistenceResult<ProjectSnapshot> read_project_document(const std::filesystem::path& file) {
    PersistenceResult<ProjectSnapshot> result;
    auto text = read_document_bytes(file, "project.xml", kMaxProjectDocumentBytes);
    if (text.error) {
        result.error = std::move(text.error);
        return result;
    }
    try {
        const XmlElement root = XmlParser(std::move(text.value)).parse_document();
        if (root.name != "project") {
            throw XmlParseError("project root element is missing");
        }
        const std::string version = required_attribute(root, "schemaVersion");
        // Tested before the sections, so that a document of another version is reported as
        // unsupported and not as malformed because of elements this reader does not know. Nothing
        // has been written to the snapshot yet.
        if (version != "2.0" && version != "2.1" && version != "2.2") {
            result.error = make_error(PersistenceErrorCode::UnsupportedSchemaVersion, file,
                                      "unsupported project schema version: " + version);
            return result;
        }
        // Version 2.0 differs in two ways: an unknown top-level element is a fault instead of
        // being skipped, and the version is passed on to complete_project_content.
        const bool version_2_0 = version == "2.0";

        // Filled in place, which is why the handler at the end has to clear it.
        ProjectSnapshot& snapshot = result.value;
        snapshot.schemaVersion = "2.1";
        snapshot.imageCoordinateSpace = attribute_or(root, "imageCoordinateSpace", "image-pixel");
        snapshot.currentNodeId = required_attribute(root, "currentNodeId");

        // Flags are needed because the content cannot tell: an empty payloadReferences section is
        // valid and looks the same as a missing one.
        bool seen_metadata = false;
        bool seen_payloads = false;
        bool seen_root_node = false;
        // Any order; a section that occurs again replaces what the earlier one set.
        for (const auto& child : root.children) {
            const std::string& name = child.name;
            if (name == "metadata") {
                snapshot.metadata = read_metadata(child);
                seen_metadata = true;
            } else if (name == "instrumentDefaults") {
                snapshot.instrumentDefaults = read_instrument_defaults(child);
            } else if (name == "samples") {
                snapshot.samples = read_samples(child);
            } else if (name == "areas") {
                snapshot.areas = read_areas(child);
            } else if (name == "assetReferences") {
                snapshot.assetReferences = read_asset_references(child);
            } else if (name == "geometryReferences") {
                snapshot.geometryReferences = read_geometry_references(child);
            } else if (name == "workflow") {
                snapshot.workflow = read_workflow(child);
            } else if (name == "elementSelection") {
                snapshot.elementSelection = read_element_selection(child);
            } else if (name == "payloadReferences") {
                snapshot.payloadReferences = read_payload_references(child);
                seen_payloads = true;
            } else if (name == "rootNode") {
                snapshot.rootNode = read_tree_node(child);
                seen_root_node = true;
            } else if (version_2_0) {
                throw XmlParseError("unexpected top-level project element");
            }
        }
        // Can be decided only after the loop, as the sections may come in any order. The other
        // sections are optional and keep their defaults.
        if (!seen_metadata || !seen_payloads || !seen_root_node) {
            throw XmlParseError("project.xml is missing required sections");
        }

        // The folder the file was opened from replaces the stored root, so a project that was
        // moved or copied points to its present place. This has to follow the loop, where the
        // metadata section would overwrite it.
        snapshot.metadata.projectRoot = foundation::path_to_utf8(file.parent_path());
        complete_project_content(snapshot, version_2_0 ? "2.0" : "");
        // Checked after completion, and covers both a missing workflow section and one without
        // steps.
        if (snapshot.workflow.steps.empty()) {
            snapshot.workflow = make_default_workflow();
        }
    } catch (const XmlParseError& fault) {
        // Discards the sections read before the fault, so an error does not come with half a
        // project.
        result.value = {};
        result.error = make_error(PersistenceErrorCode::MalformedFile, file, fault.what());
        // make_error fills in the code, path and message; the position and the expected text come
        // from the exception.
        result.error->line = fault.line();
        result.error->expected = fault.expected();
    }
    return result;
}

// Passes on the system's reason together with the path that was queried, which may be the document
// inside the folder and not the path the caller gave.
PersistenceError status_failure(const std::filesystem::path& path, const std::error_code& error) {
    return make_error(PersistenceErrorCode::IoFailure, path, error.message());
}

}  // namespace

// Accepts a project folder or a path to project.xml. Each refusal has its own message, so the
// order of the tests decides what a caller sees when several would apply.
PersistenceResult<ProjectSnapshot> ProjectDocumentStore::open_project(const std::filesystem::path& path) const {
    PersistenceResult<ProjectSnapshot> result;
    const std::filesystem::path normal = path.lexically_normal();
    const std::string file_name = foundation::path_to_utf8(normal.filename());  // empty after a separator

    // Decided by name before the disk is asked, so a path ending in project25.xml is rejected as
    // legacy even when nothing exists there.
    if (file_name == "project25.xml") {
        result.error = make_error(PersistenceErrorCode::LegacyFormatRejected, normal, kLegacyRejected);
        return result;
    }

    const PathStatus status = query_status(normal);
    // Covers failures other than absence; a missing path goes on and gets a more fitting message
    // below.
    if (status.error) {
        result.error = status_failure(normal, status.error);
        return result;
    }

    // Comes before the file name test, since a folder may have another name or, after a trailing
    // separator, an empty one.
    if (status.is_directory()) {
        const auto document = normal / "project.xml";
        const PathStatus document_status = query_status(document);
        // A failed query ends the search. Going on to the legacy file could report a legacy
        // project although project.xml may well be there.
        if (document_status.error) {
            result.error = status_failure(document, document_status.error);
            return result;
        }
        // project.xml wins when both documents are present, so an old project25.xml left in the
        // folder does no harm. Existence is enough here; if the entry is a folder,
        // read_document_bytes reports it.
        if (document_status.exists()) {
            return read_project_document(document);
        }
        // Looked for only to give a better message: a folder with nothing but the old document is
        // refused as legacy instead of being called incomplete.
        const auto legacy = normal / "project25.xml";
        const PathStatus legacy_status = query_status(legacy);
        if (legacy_status.error) {
            result.error = status_failure(legacy, legacy_status.error);
            return result;
        }
        if (legacy_status.exists()) {
            result.error = make_error(PersistenceErrorCode::LegacyFormatRejected, legacy, kLegacyRejected);
            return result;
        }
        // Names the expected document and not the folder, so the error shows which file was looked
        // for.
        result.error = make_error(PersistenceErrorCode::NotFound, document, "project.xml is missing from the project root");
        return result;
    }

    // Tested before existence, so a mistyped folder name such as "/p/demoo" gets this message and
    // not "does not exist".
    if (file_name != "project.xml") {
        result.error =
            make_error(PersistenceErrorCode::NotFound, normal, "only project.xml or a project root directory can be opened");
        return result;
    }
    // The name is known to be project.xml at this point, and the path is not a folder. Devices and
    // the like are still turned away by the read itself.
    if (status.exists()) {
        return read_project_document(normal);
    }
    result.error = make_error(PersistenceErrorCode::NotFound, normal, "project.xml does not exist");
    return result;
}

}  // namespace tyx::persistence
