/*
 * Turns a project snapshot into an XML text and stores it as project.xml under a project folder.
 * Control runs from save_project, which makes the folder, to write_project_document, which renders
 * the whole text in memory before it touches the file. Rendering first checks the numbers, then
 * calls one writer per section, and these writers append to a single shared string, so the order
 * of calls is the order of elements in the document. Codes outside their enumeration and refused
 * numbers surface as an exception inside the renderer and leave as an InvalidInput result, while
 * folder and file trouble becomes IoFailure.
 */
#include "tyx/persistence/project_document_writer.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/text_escape.h"
#include "tyx/persistence/project_document_store.h"

namespace tyx::persistence {

namespace {

using namespace tyx::models;

// A code outside its enumeration: rendering stops and nothing reaches the disk.
class UnsupportedValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One element tag on its own line: indentation, name, then attributes in call order.
class Tag {
public:
    // Writes the start of the tag at once and leaves it open. The caller must finish with exactly
    // one self_closing or opening call, and must append nothing else to the string before that,
    // since nothing closes the tag on destruction. Level 2 gives four spaces of indentation.
    Tag(std::string& out, int level, std::string_view name) : out_(out) {
        out_.append(static_cast<std::size_t>(level) * 2, ' ');
        out_ += '<';
        out_ += name;
    }

    // Free text from the snapshot has to come through here, because word copies its value verbatim
    // and a quote or an ampersand in a name would break the markup.
    Tag& text(std::string_view name, std::string_view value) {
        return word(name, foundation::escape_xml_text(value));
    }

    // Written only when there is a value, so that a document without one stays as it was.
    Tag& optional_number(std::string_view name, const std::optional<double>& value) {
        // With no value the attribute is left out entirely. This differs from
        // format_optional_double, whose callers still write the attribute, with an empty value.
        return value ? word(name, format_double(*value)) : *this;
    }

    // Enumeration words and formatted numbers need no escaping.
    Tag& word(std::string_view name, std::string_view value) {
        // The leading space separates this attribute from the element name or from the attribute
        // before it, so calls can be chained in any number. Neither name nor value is checked.
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        out_ += value;
        out_ += '"';
        return *this;
    }

    // Ends the element and its line; no closing_tag call may follow. After opening, by contrast,
    // the caller owes a closing_tag with the same level and name.
    void self_closing() { out_ += " />\n"; }
    void opening() { out_ += ">\n"; }

private:
    // Refers to the caller's string, so the string must outlive the tag. Tags for nested elements
    // append to that same string.
    std::string& out_;
};

// Level and name are not tracked anywhere, so they must repeat those given to the matching opening
// Tag or the document will not be well formed.
void closing_tag(std::string& out, int level, std::string_view name) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
    out += "</";
    out += name;
    out += ">\n";
}

// Turns the empty result for an unknown kind into the exception that stops rendering, so callers
// can use the word directly inside a chain of attributes.
std::string_view slot_kind_word_or_throw(ResultSlotKind kind) {
    const auto word = result_slot_kind_word(kind);
    if (!word) {
        throw UnsupportedValue("unsupported result slot kind");
    }
    return *word;
}

// Unlike the slot and node kinds, a state not listed here does not stop the save: it falls to the
// default and is written as include.
std::string_view user_state_word(ElementUserState state) {
    switch (state) {
    case ElementUserState::Exclude: return "exclude";
    case ElementUserState::Unselected: return "unselected";
    default: return "include";
    }
}

// The default label covers every state other than the three named ones, so an unknown code is
// stored as detected and raises no error.
std::string_view system_state_word(ElementSystemState state) {
    switch (state) {
    case ElementSystemState::TentativeDetected: return "tentative_detected";
    case ElementSystemState::UnexpectedDetected: return "unexpected_detected";
    case ElementSystemState::Missing: return "missing";
    default: return "detected";
    }
}

// All attributes are written even when empty, so the element has the same set of attributes in
// each document. The values go out as the snapshot holds them; nothing such as lastSavedAt is
// refreshed here.
void write_metadata_xml(std::string& out, const ProjectMetadata& m, int level) {
    Tag(out, level, "metadata")
        .text("projectId", m.projectId)
        .text("displayName", m.displayName)
        .text("projectCode", m.projectCode)
        .text("description", m.description)
        .text("projectRoot", m.projectRoot)
        .text("createdAt", m.createdAt)
        .text("createdBy", m.createdBy)
        .text("lastSavedAt", m.lastSavedAt)
        .text("lastOpenedAt", m.lastOpenedAt)
        .text("sourceSchemaVersion", m.sourceSchemaVersion)
        .text("applicationVersion", m.applicationVersion)
        .text("locale", m.locale)
        .text("defaultLengthUnit", m.defaultLengthUnit)
        .text("defaultEnergyUnit", m.defaultEnergyUnit)
        .text("defaultTimeUnit", m.defaultTimeUnit)
        .self_closing();
}

// The two numeric values use word because they are already formatted. A missing one yields an
// empty attribute, for example liveTimeValue="", which keeps it distinct from a stored zero.
void write_instrument_defaults_xml(std::string& out, const InstrumentDefaults& d, int level) {
    Tag(out, level, "instrumentDefaults")
        .text("microscopeProfileId", d.microscopeProfileId)
        .text("microscopeModel", d.microscopeModel)
        .text("detectorProfileId", d.detectorProfileId)
        .text("detectorModel", d.detectorModel)
        .word("acceleratingVoltageValue", format_optional_double(d.acceleratingVoltageValue))
        .text("acceleratingVoltageUnit", d.acceleratingVoltageUnit)
        .word("liveTimeValue", format_optional_double(d.liveTimeValue))
        .text("liveTimeUnit", d.liveTimeUnit)
        .text("beamCurrentMode", d.beamCurrentMode)
        .text("spectrumResolutionMode", d.spectrumResolutionMode)
        .self_closing();
}

void write_element_entry_xml(std::string& out, const ElementSelectionEntry& entry, int level) {
    Tag(out, level, "element")
        .text("symbol", entry.symbol)
        .word("atomicNumber", foundation::format_integer(entry.atomicNumber))
        .word("userState", user_state_word(entry.userState))
        .word("systemState", system_state_word(entry.systemState))
        .self_closing();
}

void write_element_selection_xml(std::string& out, const ElementSelectionSnapshot& selection, int level) {
    // The element is dropped only when there is neither an entry nor a revision. With a revision
    // but no entries it is still written, as an opening line followed directly by the closing
    // line.
    if (selection.entries.empty() && selection.sourceRevision.empty()) {
        return;
    }
    Tag tag(out, level, "elementSelection");
    tag.word("version", "1");
    if (!selection.sourceRevision.empty()) {
        tag.text("sourceRevision", selection.sourceRevision);
    }
    // The opening tag must be finished before the first entry is written, because the entries
    // append to the same string.
    tag.opening();
    for (const auto& entry : selection.entries) {
        write_element_entry_xml(out, entry, level + 1);
    }
    closing_tag(out, level, "elementSelection");
}

// A list section: one self-closing line when empty, else opening line, entries, closing line.
template <typename Item, typename WriteItem>
void write_section(std::string& out, std::string_view name, const std::vector<Item>& items, int level,
                   const WriteItem& write_item) {
    // An empty list still leaves its element in the document, so an empty section such as samples
    // reads as a section without items and not as an absent one.
    if (items.empty()) {
        Tag(out, level, name).self_closing();
        return;
    }
    Tag(out, level, name).opening();
    for (const auto& item : items) {
        // The callback receives the level its item should use, one deeper than the section, and
        // writes the complete item including its line end.
        write_item(item, level + 1);
    }
    closing_tag(out, level, name);
}

void write_samples_xml(std::string& out, const std::vector<SampleRecord>& samples, int level) {
    // The lambda holds the output string by reference; write_section calls it only while it runs,
    // so that reference stays valid.
    write_section(out, "samples", samples, level, [&out](const SampleRecord& s, int item_level) {
        Tag tag(out, item_level, "sample");
        tag.text("sampleId", s.sampleId)
            .text("displayName", s.displayName)
            .text("sampleCode", s.sampleCode)
            .text("materialCategory", s.materialCategory)
            .text("sampleType", s.sampleType)
            .text("status", s.status)
            .text("preparationMethod", s.preparationMethod)
            .text("supplier", s.supplier)
            .text("batchNo", s.batchNo)
            .text("notes", s.notes)
            .word("coatingState", coating_state_word(s.coatingState))
            .word("surfaceFlatness", surface_flatness_word(s.surfaceFlatness))
            .text("createdAt", s.createdAt)
            .text("updatedAt", s.updatedAt)
            .text("imageAssetId", s.imageAssetId)
            .text("defaultAreaId", s.defaultAreaId)
            .text("profileCompletionStatus", s.profileCompletionStatus);
        // Written only when a tilt is set, and with 6 as the precision argument where
        // format_double passes 15. It must come before opening, after which no attribute can be
        // added.
        if (s.sampleTiltDeg) {
            tag.word("sampleTiltDeg", foundation::format_general(*s.sampleTiltDeg, 6));
        }
        tag.opening();
        // The dimensions child is written for each sample, also when no size is known, so a sample
        // is never self-closing. Each missing size becomes an empty value beside its unit.
        const SampleDimensions& d = s.dimensions;
        Tag(out, item_level + 1, "dimensions")
            .word("lengthValue", format_optional_double(d.lengthValue))
            .text("lengthUnit", d.lengthUnit)
            .word("widthValue", format_optional_double(d.widthValue))
            .text("widthUnit", d.widthUnit)
            .word("thicknessValue", format_optional_double(d.thicknessValue))
            .text("thicknessUnit", d.thicknessUnit)
            .self_closing();
        closing_tag(out, item_level, "sample");
    });
}

void write_areas_xml(std::string& out, const std::vector<AreaRecord>& areas, int level) {
    write_section(out, "areas", areas, level, [&out](const AreaRecord& a, int item_level) {
        // Joins the ids into one attribute, with the separator only between items: g1 and g2 give
        // "g1;g2", a single id stands alone, and an empty list gives an empty attribute.
        std::string geometry_ids;
        for (std::size_t i = 0; i < a.geometryIds.size(); ++i) {
            if (i > 0) {
                geometry_ids += ';';
            }
            geometry_ids += a.geometryIds[i];
        }
        Tag(out, item_level, "area")
            .text("areaId", a.areaId)
            .text("sampleId", a.sampleId)
            .text("displayName", a.displayName)
            .text("description", a.description)
            .text("imageContextNodeId", a.imageContextNodeId)
            .text("semImagePayloadId", a.semImagePayloadId)
            .text("geometryIds", geometry_ids)
            .self_closing();
    });
}

void write_asset_references_xml(std::string& out, const std::vector<AssetReference>& assets, int level) {
    // Missing pixel sizes become empty attributes here, whereas a missing deviceUnitsPerPixel
    // leaves no attribute at all.
    write_section(out, "assetReferences", assets, level, [&out](const AssetReference& a, int item_level) {
        Tag(out, item_level, "asset")
            .text("assetId", a.assetId)
            .text("ownerType", a.ownerType)
            .text("ownerId", a.ownerId)
            .text("role", a.role)
            .text("originalFileName", a.originalFileName)
            .text("relativePath", a.relativePath)
            .text("thumbnailRelativePath", a.thumbnailRelativePath)
            .text("mimeType", a.mimeType)
            .word("fileSizeBytes", foundation::format_integer(a.fileSizeBytes))
            .text("sha256", a.sha256)
            .word("widthPx", format_optional_int(a.widthPx))
            .word("heightPx", format_optional_int(a.heightPx))
            .text("importedAt", a.importedAt)
            .text("sourcePathHint", a.sourcePathHint)
            .optional_number("deviceUnitsPerPixel", a.deviceUnitsPerPixel)
            .self_closing();
    });
}

void write_geometry_references_xml(std::string& out, const std::vector<GeometryReference>& geometries, int level) {
    write_section(out, "geometryReferences", geometries, level, [&out](const GeometryReference& g, int item_level) {
        // Never self-closing, also without points and rectangle.
        Tag(out, item_level, "geometry")
            .text("geometryId", g.geometryId)
            .text("areaId", g.areaId)
            .text("sourceAssetId", g.sourceAssetId)
            .text("kind", g.kind)
            .text("purpose", g.purpose)
            .text("coordinateSpace", g.coordinateSpace)
            .word("imageWidth", format_optional_int(g.imageWidth))
            .word("imageHeight", format_optional_int(g.imageHeight))
            .word("lineCount", format_optional_int(g.lineCount))
            .text("label", g.label)
            .text("styleHint", g.styleHint)
            .text("linkedTaskId", g.linkedTaskId)
            .text("linkedPayloadId", g.linkedPayloadId)
            .text("createdAt", g.createdAt)
            .opening();
        // Points keep the order of the snapshot and come before the rectangle. Both may be
        // present, one of them, or neither.
        for (const auto& point : g.points) {
            Tag(out, item_level + 1, "point").word("x", format_double(point.x)).word("y", format_double(point.y)).self_closing();
        }
        if (g.rect) {
            Tag(out, item_level + 1, "rect")
                .word("x", format_double(g.rect->x))
                .word("y", format_double(g.rect->y))
                .word("width", format_double(g.rect->width))
                .word("height", format_double(g.rect->height))
                .self_closing();
        }
        closing_tag(out, item_level, "geometry");
    });
}

void write_workflow_xml(std::string& out, const ProjectWorkflow& workflow, int level) {
    // write_section does not fit here because the workflow element carries attributes of its own.
    // They are written even when there are no steps, in which case the element closes itself.
    Tag tag(out, level, "workflow");
    tag.text("currentStepId", workflow.currentStepId).text("lastUserAction", workflow.lastUserAction);
    if (workflow.steps.empty()) {
        tag.self_closing();
        return;
    }
    tag.opening();
    for (const auto& step : workflow.steps) {
        Tag(out, level + 1, "step")
            .text("stepId", step.stepId)
            .text("status", step.status)
            .text("completedAt", step.completedAt)
            .text("relatedNodeId", step.relatedNodeId)
            .text("relatedPayloadId", step.relatedPayloadId)
            .self_closing();
    }
    closing_tag(out, level, "workflow");
}

void write_payload_references_xml(std::string& out, const std::vector<PayloadReference>& payloads, int level) {
    write_section(out, "payloadReferences", payloads, level, [&out](const PayloadReference& p, int item_level) {
        Tag tag(out, item_level, "payloadRef");
        // An unknown slot kind throws in the middle of this chain and leaves a half-written tag in
        // the string. That is harmless to the result because the string is local to
        // render_project_document and is discarded as the exception passes.
        tag.text("id", p.id).word("slotKind", slot_kind_word_or_throw(p.slotKind)).text("relativePath", p.relativePath);
        // The owner, source and time are left out when empty, so a reference without them shows
        // only id, slotKind and relativePath.
        if (!p.ownerAreaId.empty()) {
            tag.text("ownerAreaId", p.ownerAreaId);
        }
        if (!p.sourceGeometryId.empty()) {
            tag.text("sourceGeometryId", p.sourceGeometryId);
        }
        if (!p.generatedAt.empty()) {
            tag.text("generatedAt", p.generatedAt);
        }
        tag.self_closing();
    });
}

// Writes one node and, through recursion, its whole subtree, so the call depth equals the depth of
// the tree. The element name is a parameter because the top node is called rootNode and all
// descendants are called node.
void write_tree_node_xml(std::string& out, const ProjectTreeNode& node, int level, std::string_view element_name) {
    const auto kind = project_node_kind_word(node.kind);
    if (!kind) {
        throw UnsupportedValue("unsupported project node kind");
    }
    Tag tag(out, level, element_name);
    tag.text("id", node.id).word("kind", *kind).text("name", node.name).text("contextPath", node.contextPath);
    if (node.sampleId) {
        tag.text("sampleId", *node.sampleId);
    }
    if (node.areaId) {
        tag.text("areaId", *node.areaId);
    }
    // The attribute appears only when the node has a slot kind. A kind that is set to None still
    // counts as set and is written as "none".
    if (node.resultSlotKind) {
        tag.word("resultSlotKind", slot_kind_word_or_throw(*node.resultSlotKind));
    }
    // A node closes itself only if it has neither children nor a payload; a leaf with a payload
    // still needs an opening and a closing tag around it.
    if (node.children.empty() && !node.payloadRef) {
        tag.self_closing();
        return;
    }
    tag.opening();
    if (node.payloadRef) {
        // Builds a one-element list from the node's payload, so it is stored in the same
        // payloadReferences wrapper as the project-wide list. It precedes the child nodes.
        write_payload_references_xml(out, {*node.payloadRef}, level + 1);
    }
    for (const auto& child : node.children) {
        write_tree_node_xml(out, child, level + 1, "node");
    }
    closing_tag(out, level, element_name);
}

// The reader refuses nan, infinity and negative sizes and times, so a document holding them
// could not be opened again: they are refused here instead.
void check_numbers(const ProjectSnapshot& snapshot) {
    // Plain doubles such as point coordinates convert to an optional on the call, so one check
    // serves both. An absent value passes.
    const auto finite = [](std::string_view name, std::optional<double> value) {
        if (value && !std::isfinite(*value)) {
            throw UnsupportedValue("project value is not a finite number: " + std::string(name));
        }
    };
    const auto non_negative = [&finite](std::string_view name, auto value) {
        // Only floating-point values can be nan or infinite, so optional integers skip this step.
        // For doubles it has to come first: nan < 0 is false, and nan would slip through the sign
        // test below.
        if constexpr (std::is_same_v<decltype(value), std::optional<double>>) {
            finite(name, value);
        }
        // Zero is accepted. A widthPx of -1 is refused with the message "project value must not be
        // negative: widthPx".
        if (value && *value < 0) {
            throw UnsupportedValue("project value must not be negative: " + std::string(name));
        }
    };
    // The checks do not look at schemaVersion, so a bad number refuses the save even when the
    // section holding it would not be written. A new numeric field needs its own line in this
    // function.
    const auto& instrument = snapshot.instrumentDefaults;
    non_negative("acceleratingVoltageValue", instrument.acceleratingVoltageValue);
    non_negative("liveTimeValue", instrument.liveTimeValue);
    for (const auto& sample : snapshot.samples) {
        // A tilt may be negative, so only its finiteness is checked.
        finite("sampleTiltDeg", sample.sampleTiltDeg);
        non_negative("lengthValue", sample.dimensions.lengthValue);
        non_negative("widthValue", sample.dimensions.widthValue);
        non_negative("thicknessValue", sample.dimensions.thicknessValue);
    }
    for (const auto& asset : snapshot.assetReferences) {
        non_negative("widthPx", asset.widthPx);
        non_negative("heightPx", asset.heightPx);
        non_negative("deviceUnitsPerPixel", asset.deviceUnitsPerPixel);
    }
    for (const auto& geometry : snapshot.geometryReferences) {
        non_negative("imageWidth", geometry.imageWidth);
        non_negative("imageHeight", geometry.imageHeight);
        non_negative("lineCount", geometry.lineCount);
        for (const auto& point : geometry.points) {
            finite("x", point.x);
            finite("y", point.y);
        }
        // Coordinates, width and height of the rectangle need only be finite; negative ones are
        // accepted.
        if (const auto& rect = geometry.rect) {
            finite("x", rect->x);
            finite("y", rect->y);
            finite("width", rect->width);
            finite("height", rect->height);
        }
    }
}

// The whole document; throws UnsupportedValue.
std::string render_project_document(const ProjectSnapshot& snapshot) {
    // Runs before anything is rendered, so the section writers can format numbers without checking
    // them again.
    check_numbers(snapshot);
    std::string out;
    Tag(out, 0, "project")
        .text("schemaVersion", snapshot.schemaVersion)
        .text("imageCoordinateSpace", snapshot.imageCoordinateSpace)
        .text("currentNodeId", snapshot.currentNodeId)
        .opening();
    write_metadata_xml(out, snapshot.metadata, 1);
    // Only these versions carry the sections between metadata and the payload list.
    if (snapshot.schemaVersion == "2.1" || snapshot.schemaVersion == "2.2") {
        write_instrument_defaults_xml(out, snapshot.instrumentDefaults, 1);
        write_element_selection_xml(out, snapshot.elementSelection, 1);
        write_samples_xml(out, snapshot.samples, 1);
        write_areas_xml(out, snapshot.areas, 1);
        write_asset_references_xml(out, snapshot.assetReferences, 1);
        write_geometry_references_xml(out, snapshot.geometryReferences, 1);
        write_workflow_xml(out, snapshot.workflow, 1);
    }
    write_payload_references_xml(out, snapshot.payloadReferences, 1);
    write_tree_node_xml(out, snapshot.rootNode, 1, "rootNode");
    closing_tag(out, 0, "project");
    return out;
}

}  // namespace

// An absent value becomes an empty string, so zero and "not set" remain different in the document.
std::string format_optional_int(const std::optional<std::int32_t>& value) {
    return value ? foundation::format_integer(*value) : std::string();
}

std::string format_optional_double(const std::optional<double>& value) {
    return value ? format_double(*value) : std::string();
}

// The one place that sets the precision for doubles in the document, apart from the sample tilt,
// which uses its own. Changing it alters the text of coordinates, sizes and defaults alike.
std::string format_double(double value) { return foundation::format_general(value, 15); }

// There is no default label, so a compiler can warn when a new enumerator has no word. A code
// outside the enumeration, for example from a cast, falls past the switch and gives an empty
// result, which slot_kind_word_or_throw turns into a refusal.
std::optional<std::string_view> result_slot_kind_word(ResultSlotKind kind) {
    switch (kind) {
    case ResultSlotKind::None: return "none";
    case ResultSlotKind::Point: return "point";
    case ResultSlotKind::Line: return "line";
    case ResultSlotKind::Surface: return "surface";
    }
    return std::nullopt;
}

// Works like result_slot_kind_word: an empty result means the kind has no word, and
// write_tree_node_xml then throws before it writes any part of that node.
std::optional<std::string_view> project_node_kind_word(ProjectNodeKind kind) {
    switch (kind) {
    case ProjectNodeKind::Project: return "project";
    case ProjectNodeKind::Sample: return "sample";
    case ProjectNodeKind::Area: return "area";
    case ProjectNodeKind::ImageContext: return "image-context";
    case ProjectNodeKind::PointResults: return "point-results";
    case ProjectNodeKind::LineResults: return "line-results";
    case ProjectNodeKind::SurfaceResults: return "surface-results";
    case ProjectNodeKind::ResultLeaf: return "result-leaf";
    }
    return std::nullopt;
}

// Returns nothing on success and an error otherwise. Rendering is finished before the write
// starts, so a refused snapshot leaves the file at this path as it was.
std::optional<PersistenceError> write_project_document(const std::filesystem::path& file,
                                                       const ProjectSnapshot& snapshot) {
    std::string text;
    try {
        text = render_project_document(snapshot);
    } catch (const UnsupportedValue& unsupported) {
        return PersistenceError{PersistenceErrorCode::InvalidInput, file, unsupported.what()};
    }
    const auto written = foundation::write_file_atomically(file, text);
    if (!written) {
        // The failed step decides the wording: failure at the create step means the file could not
        // be opened, and any later step counts as a failed write.
        const bool never_opened = written.failed_step == foundation::FileWriteStep::create;
        std::string message = never_opened ? "failed to open project.xml for writing" : "failed to write project.xml";
        // The system's reason (a full disk, a read-only folder) is what the user can act on.
        if (written.system_error) {
            message += ": " + written.system_error.message();
        }
        return PersistenceError{PersistenceErrorCode::IoFailure, file, std::move(message)};
    }
    return std::nullopt;
}

// The entry point for saving: root is the project folder, and the file name inside it is fixed.
// The error names root if the folder could not be made, and otherwise the path of project.xml.
std::optional<PersistenceError> ProjectDocumentStore::save_project(const std::filesystem::path& root,
                                                                   const ProjectSnapshot& snapshot) const {
    std::error_code ec;
    // Creates missing parent folders too, and an existing folder is not an error. Passing ec makes
    // file system failures come back as a code instead of an exception. This runs before the
    // snapshot is checked, so a refused snapshot can still leave a new folder.
    std::filesystem::create_directories(root, ec);
    if (ec) {
        return PersistenceError{PersistenceErrorCode::IoFailure, root, ec.message()};
    }
    return write_project_document(root / "project.xml", snapshot);
}

}  // namespace tyx::persistence
