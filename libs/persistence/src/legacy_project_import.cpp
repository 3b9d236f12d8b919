/*
 * Turns a project25.xml document into a current ProjectSnapshot, keeping the sample and area
 * structure and generating new ids for it. import_legacy_project settles which file a path stands
 * for, and read_legacy_project loads and parses it and fills the metadata. The tree is then built
 * from the top down, because a node's context path extends that of its parent. Ids are built from
 * a prefix made of the project name and from running numbers, so the same document under the same
 * name gives the same ids. A project without samples, or a sample without areas, receives one
 * default child.
 */
#include "tyx/persistence/legacy_project_import.h"

#include "file_access.h"
#include "project_xml.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/project_document_store.h"
#include "tyx/persistence/project_folder_layout.h"

namespace tyx::persistence {

namespace {

using namespace tyx::models;

// "Type" when present and not empty, else the element's name.
std::string element_type(const XmlElement& element) { return attribute_or(element, "Type", element.name); }

// The child elements in document order, each "Children" element replaced by its own children
// (one level only).
std::vector<const XmlElement*> flattened_children(const XmlElement& element) {
    // The pointers refer into element's own child vectors, so the parsed tree must outlive the
    // list and stay unchanged while it is in use.
    std::vector<const XmlElement*> children;
    for (const auto& child : element.children) {
        if (child.name == "Children") {
            for (const auto& grandchild : child.children) {
                children.push_back(&grandchild);
            }
        } else {
            children.push_back(&child);
        }
    }
    return children;
}

ProjectTreeNode make_node(std::string id, ProjectNodeKind kind, std::string name, const std::string& parent_path) {
    ProjectTreeNode node;
    node.id = std::move(id);
    node.kind = kind;
    // Must come before the move of name on the next line. With parent "/Demo" and name "Sample 1"
    // the path is "/Demo/Sample 1"; the root passes an empty parent and gets "/Demo".
    node.contextPath = parent_path + "/" + name;
    node.name = std::move(name);
    return node;
}

// An area with its four slots. `local_id` is the area's id below the prefix: "area-{j}" for the
// first sample; "sample-{i}:area-{j}" for later samples, whose areas would otherwise repeat the
// ids of the first sample's areas.
ProjectTreeNode make_area_node(const std::string& prefix, const std::string& local_id, const std::string& sample_id,
                               const std::string& area_id, std::string name, const std::string& sample_path) {
    ProjectTreeNode area = make_node(prefix + ":" + local_id, ProjectNodeKind::Area, std::move(name), sample_path);
    area.sampleId = sample_id;
    area.areaId = area_id;
    const struct {
        const char* word;
        ProjectNodeKind kind;
        std::optional<ResultSlotKind> slot;
    } slots[] = {
        {"image-context", ProjectNodeKind::ImageContext, std::nullopt},
        {"point-results", ProjectNodeKind::PointResults, ResultSlotKind::Point},
        {"line-results", ProjectNodeKind::LineResults, ResultSlotKind::Line},
        {"surface-results", ProjectNodeKind::SurfaceResults, ResultSlotKind::Surface},
    };
    // Slots are created whether or not the old document held results, so imported areas share one
    // shape. The word serves as id suffix and as display name, for example
    // "legacy-demo:area-1:point-results".
    for (const auto& slot : slots) {
        ProjectTreeNode node = make_node(area.id + ":" + slot.word, slot.kind, slot.word, area.contextPath);
        node.sampleId = sample_id;
        node.areaId = area_id;
        node.resultSlotKind = slot.slot;
        area.children.push_back(std::move(node));
    }
    return area;
}

ProjectTreeNode make_area_for_sample(const std::string& prefix, int sample_number, int area_number,
                                     std::string name, const std::string& sample_path) {
    const std::string sample_id = "sample-" + foundation::format_integer(sample_number);
    const std::string area_local = "area-" + foundation::format_integer(area_number);
    // Sample 1, area 2 gets node id "<prefix>:area-2" and areaId "area-2". Sample 3, area 2 gets
    // node id "<prefix>:sample-3:area-2" and areaId "sample-3-area-2". Without the sample part the
    // two would collide.
    if (sample_number == 1) {
        return make_area_node(prefix, area_local, sample_id, area_local, std::move(name), sample_path);
    }
    return make_area_node(prefix, sample_id + ":" + area_local, sample_id, sample_id + "-" + area_local,
                          std::move(name), sample_path);
}

bool is_sample_type(const std::string& type) { return type == "Sample" || type == "SampleNode"; }
bool is_area_type(const std::string& type) { return type == "Area" || type == "AreaNode"; }

// A null element stands for a sample the document does not contain; it gets the default name and
// one default area.
ProjectTreeNode make_sample_node(const std::string& prefix, const XmlElement* element, int number,
                                 const std::string& root_path) {
    const std::string number_text = foundation::format_integer(number);
    std::string name = element != nullptr ? attribute_or(*element, "DisplayName", "Sample " + number_text)
                                          : "Sample " + number_text;
    ProjectTreeNode sample =
        make_node(prefix + ":sample-" + number_text, ProjectNodeKind::Sample, std::move(name), root_path);
    sample.sampleId = "sample-" + number_text;
    int area_number = 0;
    if (element != nullptr) {
        for (const XmlElement* child : flattened_children(*element)) {
            if (!is_area_type(element_type(*child))) {
                continue;
            }
            // Counts accepted areas, not children, so skipped elements leave no gaps in the ids or
            // in the default names.
            ++area_number;
            std::string area_name = attribute_or(*child, "DisplayName", "Area " + foundation::format_integer(area_number));
            sample.children.push_back(
                make_area_for_sample(prefix, number, area_number, std::move(area_name), sample.contextPath));
        }
    }
    if (area_number == 0) {
        sample.children.push_back(make_area_for_sample(prefix, number, 1, "Area 1", sample.contextPath));
    }
    return sample;
}

}  // namespace

// Lowers ASCII letters, keeps digits and folds each run of other bytes into one hyphen, with none
// at either end: "Steel Nr. 7 (b)" becomes "steel-nr-7-b". Works on bytes, so a name written
// wholly in non-ASCII letters leaves nothing and yields "legacy".
std::string legacy_id_slug(std::string_view text) {
    std::string slug;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (digit || lower) {
            slug += c;
        } else if (upper) {
            slug += static_cast<char>(c - 'A' + 'a');
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') {
        slug.pop_back();
    }
    return slug.empty() ? "legacy" : slug;
}

PersistenceResult<ProjectSnapshot> read_legacy_project(const std::filesystem::path& file) {
    PersistenceResult<ProjectSnapshot> result;
    auto text = read_document_bytes(file, "project25.xml", kMaxProjectDocumentBytes);
    if (text.error) {
        result.error = std::move(text.error);
        return result;
    }
    try {
        const XmlElement root = XmlParser(std::move(text.value)).parse_document();
        // Either sign is enough: the element name ProjectNode, or a type of "Project" given by the
        // Type attribute or by the name itself.
        if (root.name != "ProjectNode" && element_type(root) != "Project") {
            throw XmlParseError("legacy project root element is not ProjectNode");
        }
        const std::filesystem::path folder = file.parent_path();
        const std::string project_name =
            attribute_or(root, "DisplayName", foundation::path_to_utf8(folder.filename()));
        const std::string prefix = "legacy-" + legacy_id_slug(project_name);

        ProjectSnapshot& snapshot = result.value;
        snapshot.schemaVersion = "2.2";
        snapshot.metadata.projectId = prefix;
        snapshot.metadata.displayName = project_name;
        snapshot.metadata.description = attribute_or(root, "Description", "");
        snapshot.metadata.projectRoot = foundation::path_to_utf8(folder);
        snapshot.metadata.createdAt = "legacy-import";
        snapshot.metadata.lastSavedAt = "legacy-import";

        ProjectTreeNode& tree = snapshot.rootNode;
        // The root's context path must be set before the loop, since the samples build theirs on
        // it.
        tree = make_node(prefix + ":project", ProjectNodeKind::Project, project_name, "");
        int sample_number = 0;
        for (const XmlElement* child : flattened_children(root)) {
            if (is_sample_type(element_type(*child))) {
                ++sample_number;
                tree.children.push_back(make_sample_node(prefix, child, sample_number, tree.contextPath));
            }
        }
        // Passing null makes the default sample, which in turn makes its default area, so the tree
        // has at least one area to work in.
        if (sample_number == 0) {
            tree.children.push_back(make_sample_node(prefix, nullptr, 1, tree.contextPath));
        }
        snapshot.currentNodeId = tree.id;
        complete_project_content(snapshot, "project25.xml");
    } catch (const XmlParseError& fault) {
        // The snapshot is filled in place, so a fault can leave it half built; the reset keeps
        // partial content from travelling along with the error.
        result.value = {};
        result.error = PersistenceError{PersistenceErrorCode::MalformedFile, file, fault.what(), fault.line(),
                                        fault.expected()};
    }
    return result;
}

PersistenceResult<ProjectSnapshot> ProjectDocumentStore::import_legacy_project(const std::filesystem::path& path) const {
    const std::filesystem::path normal = path.lexically_normal();
    const PathStatus status = query_status(normal);
    // Absence is not an error at this point. A missing project25.xml passes on and is reported by
    // the read, while another missing path fails the name test below.
    if (status.error) {
        return {{}, PersistenceError{PersistenceErrorCode::IoFailure, normal, status.error.message()}};
    }
    // A folder stands for the project25.xml inside it. The name test then accepts that path at
    // once and serves to refuse files with other names.
    const std::filesystem::path candidate = status.is_directory() ? normal / "project25.xml" : normal;
    if (foundation::path_to_utf8(candidate.filename()) != "project25.xml") {
        return {{},
                PersistenceError{PersistenceErrorCode::LegacyFormatRejected, normal,
                                 "explicit legacy import requires project25.xml or a directory containing project25.xml"}};
    }
    return read_legacy_project(candidate);
}

}  // namespace tyx::persistence
