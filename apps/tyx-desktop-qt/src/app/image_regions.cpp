/*
 * Carries region edits from the images page into the open project and rebuilds the page from the
 * project. A drawn region passes through recordRoiOverlay, which finds its area, fills in a
 * binding, clamps the geometry to the image and anchors it; what was resolved goes back to the
 * page in the returned overlay. Renames and deletions act on the project's geometry reference of
 * the same id. refreshFromProject goes the other way, turning stored references into overlays, and
 * regionObjects derives the analysis objects from whatever overlays the page then holds. Followers
 * hear of changes through the hooks.
 */
#include "app/image_regions.h"

#include <QObject>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "actions/image_action_handler.h"
#include "actions/roi_overlay.h"
#include "actions/user_messages.h"
#include "app/analysis_object_store.h"
#include "app/controller_geometry.h"
#include "app/geometry_names.h"
#include "app/save_failure_text.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/workspace/workspace_content.h"
#include "tyx/workstation/project_entry_controller.h"
#include "tyx/workstation/project_recording.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::string reasonText(const std::string& message) { return message.empty() ? std::string("<unknown>") : message; }

// A refusal is logged under the caller's name.
bool removeGeometryReference(workstation::ProjectEntryController& projects, const char* caller, const QString& id) {
    const workstation::ProjectOperationResult removed = projects.remove_geometry_reference(id.toStdString());
    if (!removed.success) {
        TYX_LOG_WARN("project", std::string(caller) + ": remove_geometry_reference failed for " + id.toStdString() +
                                    ", reason=" + reasonText(removed.message));
        return false;
    }
    return true;
}

// The area a region is drawn in. An overlay rebuilt from the project (the one an acquisition
// starts from) names its area by the area's id, a drawn one by a node of the project tree; else
// the project's current node's area.
const models::AreaRecord* overlayArea(const models::ProjectSnapshot& project, const std::string& givenNodeId) {
    // The returned pointer reaches into the project snapshot, so the caller has to keep that
    // snapshot alive while using the area.
    const auto byAreaId = std::find_if(project.areas.begin(), project.areas.end(),
                                       [&](const models::AreaRecord& a) { return a.areaId == givenNodeId; });
    // The search also runs for an empty id; the check keeps it from matching an area whose own id
    // is empty.
    const models::AreaRecord* area = !givenNodeId.empty() && byAreaId != project.areas.end()
                                         ? &*byAreaId
                                         : findProjectImageNode(project, givenNodeId);
    // May still be null, when the current node has no area either; recordRoiOverlay then leaves
    // the region unrecorded.
    return area != nullptr ? area : findProjectImageNode(project, project.currentNodeId);
}

// The region's binding into the project; the node and slot it falls back on go into `result` too.
models::RoiImageBinding overlayBinding(const models::ProjectSnapshot& project, const models::AreaRecord& area,
                                       const std::string& givenNodeId, QVariantMap& result) {
    models::RoiImageBinding binding;
    // The region's id is taken from roiId, else from id. If both are empty the binding has no id
    // and recordRoiOverlay will not anchor it.
    QString roiId = result.value(QStringLiteral("roiId")).toString();
    if (roiId.isEmpty()) {
        roiId = result.value(QStringLiteral("id")).toString();
    }
    binding.roiId = roiId.toStdString();
    binding.name = result.value(QStringLiteral("name")).toString().toStdString();
    binding.imageAssetId = result.value(QStringLiteral("imageAssetId")).toString().toStdString();
    binding.projectNodeId = givenNodeId;
    // Three cases: an empty id takes the area's image context and writes it into the overlay; an
    // id found in the tree is kept; any other id, such as an area's, is replaced in the binding
    // only. An overlay that came with "area-3" therefore keeps "area-3" while its anchor goes
    // under that area's image context.
    if (binding.projectNodeId.empty()) {
        binding.projectNodeId = area.imageContextNodeId;
        result.insert(QStringLiteral("projectNodeId"), fromUtf8(binding.projectNodeId));
    } else if (project.rootNode.id != givenNodeId && project.rootNode.find_by_id(givenNodeId) == nullptr) {
        // The anchor goes under a tree node: an area id stands for its area's image context.
        binding.projectNodeId = area.imageContextNodeId;
    }
    binding.scanKind = overlayScanKind(result);
    binding.targetSlotNodeId = result.value(QStringLiteral("targetSlotNodeId")).toString().toStdString();
    // Only an empty slot is filled in; a slot the overlay already names is kept, even if the shape
    // has changed since.
    if (binding.targetSlotNodeId.empty()) {
        // The slot follows the drawn shape: a point's results go to the point slot, and so on.
        binding.targetSlotNodeId = targetSlotNodeIdForGeometry(project, area.areaId, resolveOverlayShapeKind(result));
        result.insert(QStringLiteral("targetSlotNodeId"), fromUtf8(binding.targetSlotNodeId));
    }
    binding.lockedResult = result.value(QStringLiteral("lockedResult")).toBool();
    // The geometry as drawn; clampOverlayToImage may still replace it.
    binding.geometry = resolveOverlayGeometry(result);
    return binding;
}

// The region kept inside the image it was drawn on, when the overlay says the image's size.
void clampOverlayToImage(QVariantMap& result, models::RoiImageBinding& binding) {
    const int width = result.value(QStringLiteral("imageWidth")).toInt();
    const QString heightKey = QStringLiteral("imageHeight");
    // An overlay without a height is taken as square: width 512 alone gives 512 by 512. A height
    // that is present but zero is used as it is and fails the next check.
    const int height = result.contains(heightKey) ? result.value(heightKey).toInt() : width;
    // Without a usable size there is nothing to clamp against. The region is still recorded, with
    // its geometry as drawn and no image size in the binding.
    if (width < 2 || height < 2) {
        TYX_LOG_WARN("acquisition", "recordRoiOverlay: overlay lacks image size; skip viewport normalize for roi_id=" +
                                        binding.roiId);
        return;
    }
    // The clamped geometry is written back into the overlay, so the page shows the same shape that
    // the project stores.
    binding.geometry = clampRoiGeometryToImage(binding.geometry, width, height, binding.imageAssetId);
    applyRoiGeometryToOverlay(result, binding.geometry);
    binding.imageWidth = width;
    binding.imageHeight = height;
}

}  // namespace

// Both hooks are called without a check for an empty function, so the caller has to set them.
ImageRegions::ImageRegions(ImageActionHandler& images, workstation::ProjectEntryController& projects, QObject& context,
                           Hooks hooks)
    : images_(images), projects_(projects), context_(context), hooks_(std::move(hooks)) {}

// The handlers and connections capture this, so the object has to live as long as the page can
// call them or signal.
void ImageRegions::installHooks() {
    images_.setUpsertRoiOverlayHandler([this](const QVariantMap& overlay) { return recordRoiOverlay(overlay); });
    images_.setDeleteRoiOverlayHandler([this](const QString& id) { return deleteRoiOverlay(id); });
    images_.setRenameRoiOverlayHandler(
        [this](const QString& id, const QString& name) { return renameRoiOverlay(id, name); });
    QObject::connect(&images_, &ImageActionHandler::imageOverlaysChanged, &context_,
                     [this] { hooks_.regionsChanged(); });
    QObject::connect(&images_, &ImageActionHandler::imageAssetsChanged, &context_,
                     [this] { hooks_.regionsChanged(); });
}

// Each early return hands the overlay back, so a region that cannot be recorded still stays on the
// page; recordRegionIfMissing can record it later.
QVariantMap ImageRegions::recordRoiOverlay(const QVariantMap& overlay) {
    QVariantMap result = overlay;
    const QString kind = overlay.value(QStringLiteral("kind")).toString();
    // An overlay without a kind counts as a region; any other kind passes through untouched.
    if (!kind.isEmpty() && kind != QStringLiteral("roi")) {
        return result;
    }
    const std::optional<models::ProjectSnapshot> project = projects_.active_project();
    if (!project) {
        return result;
    }
    const std::string givenNodeId = overlay.value(QStringLiteral("projectNodeId")).toString().toStdString();
    const models::AreaRecord* area = overlayArea(*project, givenNodeId);
    if (area == nullptr) {
        return result;
    }
    // Fills result as well as the binding, so the returns further down already carry the resolved
    // node and slot.
    models::RoiImageBinding binding = overlayBinding(*project, *area, givenNodeId, result);
    clampOverlayToImage(result, binding);
    // A region drawn with no stored image behind it is bound to the live acquisition instead,
    // provided it has an id. The overlay gets the same asset id, so page and project agree.
    if (binding.imageAssetId.empty()) {
        if (binding.roiId.empty()) {
            return result;
        }
        if (!binding.projectNodeId.empty()) {
            binding.imageAssetId = "live-acquisition";
            result.insert(QStringLiteral("imageAssetId"), QStringLiteral("live-acquisition"));
        }
    }
    // An anchor needs the region's id, an image and a tree node. If one is missing, the overlay
    // goes back without a recordError.
    if (!binding.roiId.empty() && !binding.imageAssetId.empty() && !binding.projectNodeId.empty()) {
        const workstation::ProjectOperationResult anchored =
            projects_.add_roi_anchor(workstation::RoiAnchorRequest{binding.projectNodeId, binding});
        if (anchored.success) {
            result.insert(QStringLiteral("targetSlotNodeId"), fromUtf8(binding.targetSlotNodeId));
        } else {
            // Otherwise the region would vanish at the next refresh without a word. A write the
            // system refused (a vanished folder) names the save's trouble, as a spectrum's does.
            TYX_LOG_WARN("project", "recordRoiOverlay: add_roi_anchor failed for " + binding.roiId +
                                        ", reason=" + anchored.message);
            result.insert(QStringLiteral("recordError"),
                          anchored.systemError ? saveFailureReason(anchored.systemError, anchored.message)
                                               : reasonInWords(fromUtf8(anchored.message)));
        }
    }
    return result;
}

// Does nothing when the project already has a geometry reference with this id, when no project is
// open, or when the page shows no such region.
void ImageRegions::recordRegionIfMissing(const std::string& objectId) {
    const std::optional<models::ProjectSnapshot> project = projects_.active_project();
    if (!project || std::any_of(project->geometryReferences.begin(), project->geometryReferences.end(),
                                [&](const models::GeometryReference& g) { return g.geometryId == objectId; })) {
        return;
    }
    for (const QVariant& entry : images_.imageOverlays()) {
        const QVariantMap overlay = entry.toMap();
        if (overlayIdOf(overlay).toStdString() == objectId) {
            // Goes through the page's own upsert, whose handler installHooks set to
            // recordRoiOverlay, so the region is recorded by the same path as a freshly drawn one.
            images_.upsertRoiOverlay(overlay);
            return;
        }
    }
}

bool ImageRegions::deleteRoiOverlay(const QString& overlayId) {
    if (!projects_.has_active_project()) {
        // With no project there is no reference to remove, so the page's deletion counts as done.
        // removeGeometry answers false in the same case, because its caller asks for a change to
        // the project itself.
        return true;
    }
    return removeGeometryReference(projects_, "deleteRoiOverlay", overlayId);
}

bool ImageRegions::renameRoiOverlay(const QString& overlayId, const QString& name) {
    if (!projects_.has_active_project()) {
        return true;
    }
    workstation::GeometryReferenceUpdate patch;
    // Only the label is set in the patch; the stored geometry is not part of a rename.
    patch.label = name.toStdString();
    const workstation::ProjectOperationResult renamed =
        projects_.rename_geometry_reference(overlayId.toStdString(), patch);
    if (!renamed.success) {
        TYX_LOG_WARN("project", "renameRoiOverlay failed for " + overlayId.toStdString() +
                                    ", reason=" + reasonText(renamed.message));
        return false;
    }
    return true;
}

bool ImageRegions::removeGeometry(const QString& geometryId) {
    if (!projects_.has_active_project()) {
        TYX_LOG_WARN("project", "removeGeometry: no active project, geometry_id=" + geometryId.toStdString());
        return false;
    }
    return removeGeometryReference(projects_, "removeGeometry", geometryId);
}

// The order matters: the page and the projectShown hook learn first whether a project is open,
// then the images are replaced, then the regions drawn on them, and regionsChanged comes last,
// when both are in place.
void ImageRegions::refreshFromProject() {
    const std::optional<models::ProjectSnapshot> project = projects_.active_project();
    images_.setHasActiveProject(project.has_value());
    hooks_.projectShown(project.has_value());
    if (!project) {
        images_.setImageAssets({});
        images_.setImageOverlays({});
        // Called directly, besides the connections made in installHooks, so followers are told
        // even if the setters raise no signal. They may hear of one refresh more than once and
        // have to bear that.
        hooks_.regionsChanged();
        return;
    }
    const workspace::WorkspaceContent content =
        workspace::build_image_overlay_content(*project, project->currentNodeId, 1, {}, {});
    images_.rebuildImageAssets(content, fromUtf8(project->metadata.projectRoot));

    QVariantList overlays;
    int index = 0;
    for (const models::GeometryReference& geometry : project->geometryReferences) {
        // References with another purpose stay in the project and are not drawn. They are skipped
        // before index is raised, so the drawn regions are numbered 0, 1, 2 without gaps.
        if (geometry.purpose != "scan-roi") {
            continue;
        }
        QVariantMap overlay = overlayToScanTarget(geometry, index++, fromUtf8(geometryDisplayName(geometry)));
        // A width of 0 or 1 means the reference carries no image size. It is then taken from the
        // image the region was drawn on, because clampOverlayToImage needs it when the region is
        // recorded again.
        if (overlay.value(QStringLiteral("imageWidth")).toInt() <= 1) {
            for (const workspace::WorkspaceImageRow& image : content.imageRows) {
                if (image.assetId != geometry.sourceAssetId) {
                    continue;
                }
                if (image.width >= 2) {
                    overlay.insert(QStringLiteral("imageWidth"), int(image.width));
                    // An image with a width of 1024 and no height counts as 1024 by 1024.
                    overlay.insert(QStringLiteral("imageHeight"), int(image.height > 0 ? image.height : image.width));
                }
                // Asset ids are taken as unique: the search ends at the first match, even if that
                // image has no usable width.
                break;
            }
        }
        overlays.append(overlay);
    }
    images_.setImageOverlays(std::move(overlays));
    hooks_.regionsChanged();
}

// The list is built afresh from the overlays, so a known object whose region has gone is not in
// the result. The caller gets copies, and known is left as it was.
std::vector<AcquisitionObjectState> ImageRegions::regionObjects(const std::vector<AcquisitionObjectState>& known) const {
    const QVariantList overlays = images_.imageOverlays();
    std::vector<AcquisitionObjectState> next;
    int points = 0;
    int lines = 0;
    int areas = 0;
    for (const QVariant& entry : overlays) {
        const QVariantMap overlay = entry.toMap();
        // Here the kind has to be given as roi; an overlay without one is not turned into an
        // object.
        if (overlay.value(QStringLiteral("kind")).toString() != QStringLiteral("roi")) {
            continue;
        }
        QString shape = overlay.value(QStringLiteral("shape")).toString();
        // The shape may stand in the overlay itself or inside its geometry map; the overlay's own
        // value wins.
        if (shape.isEmpty()) {
            shape = overlay.value(QStringLiteral("geometry")).toMap().value(QStringLiteral("shape")).toString();
        }
        // Whatever is neither a point nor a line, a missing shape included, is counted as an area.
        models::GeometryKind kind = models::GeometryKind::Area;
        int number = 0;
        QString name;
        if (shape == QStringLiteral("point")) {
            kind = models::GeometryKind::Point;
            // Each kind has its own count: point, line, point gives 点1, 线1, 点2. Regions with a
            // name of their own are counted too, so naming one does not renumber those after it.
            number = ++points;
            name = QStringLiteral("点%1").arg(number);
        } else if (shape == QStringLiteral("line")) {
            kind = models::GeometryKind::Line;
            number = ++lines;
            name = QStringLiteral("线%1").arg(number);
        } else {
            number = ++areas;
            name = QStringLiteral("区域%1").arg(number);
        }
        QString id = overlay.value(QStringLiteral("roiId")).toString();
        if (id.isEmpty()) {
            id = overlay.value(QStringLiteral("id")).toString();
        }
        const QString overlayName = overlay.value(QStringLiteral("name")).toString();
        // A name that only repeats the id tells the user nothing, so the numbered name stays.
        if (!overlayName.isEmpty() && overlayName != id) {
            name = overlayName;
        }
        const QString label = overlay.value(QStringLiteral("label")).toString();
        // The label is checked last and so wins over the name: name "A" with label "Grain" gives
        // "Grain".
        if (!label.isEmpty() && label != id) {
            name = label;
        }
        const std::string objectId = id.toStdString();
        AcquisitionObjectState fresh;
        fresh.kind = models::GeometryKind::Area;
        // Starts from the known record, so what is not set below, such as results gathered so far,
        // survives the rebuild.
        AcquisitionObjectState object = findAcquisitionObject(known, objectId).value_or(fresh);
        object.id = objectId;
        object.name = name.toStdString();
        object.kind = kind;
        // The palette index starts at 0 and follows the count within the kind, so the first point
        // and the first line share a colour. Removing a region shifts the colours of later ones of
        // its kind.
        object.color = objectPaletteColor(number - 1).toStdString();
        object.imageAssetId = overlay.value(QStringLiteral("imageAssetId")).toString().toStdString();
        object.projectNodeId = overlay.value(QStringLiteral("projectNodeId")).toString().toStdString();
        object.targetSlotNodeId = overlay.value(QStringLiteral("targetSlotNodeId")).toString().toStdString();
        object.overlayId = overlay.value(QStringLiteral("overlayId")).toString().toStdString();
        next.push_back(std::move(object));
    }
    return next;
}

}  // namespace tyx::desktop
