// The images page's images and regions rebuilt from the open project, and its region hooks
// (the image scan is a class of its own).

#include "app/controller_geometry.h"
#include "app/desktop_app_controller.h"
#include "app/geometry_names.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/workspace/workspace_content.h"
#include "tyx/workstation/project_recording.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Each handler hands the page's region edit to the controller and returns that method's result to
// the caller. The lambdas capture this, so they may only run while the controller lives.
void DesktopAppController::installImageHooks() {
    imageActions_.setUpsertRoiOverlayHandler([this](const QVariantMap& overlay) { return recordRoiOverlay(overlay); });
    imageActions_.setDeleteRoiOverlayHandler([this](const QString& id) { return deleteRoiOverlay(id); });
    imageActions_.setRenameRoiOverlayHandler(
        [this](const QString& id, const QString& name) { return renameRoiOverlay(id, name); });
}

// Rebuilds from one snapshot of the project and replaces the image and overlay lists whole, so
// entries absent from the project do not linger.
void DesktopAppController::refreshImageWorkspaceFromProject() {
    const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
    imageActions_.setHasActiveProject(project.has_value());
    acquisitionActions_.setHasActiveProject(project.has_value());
    analysisActions_.setHasActiveProject(project.has_value());
    // Without a project both lists are emptied before the analysis objects are refreshed, the same
    // order as at the end.
    if (!project) {
        imageActions_.setImageAssets({});
        imageActions_.setImageOverlays({});
        refreshAnalysisObjectsFromOverlays();
        return;
    }
    const workspace::WorkspaceContent content =
        workspace::build_image_overlay_content(*project, project->currentNodeId, 1, {}, {});
    imageActions_.rebuildImageAssets(content, fromUtf8(project->metadata.projectRoot));

    QVariantList overlays;
    int index = 0;
    for (const models::GeometryReference& geometry : project->geometryReferences) {
        if (geometry.purpose != "scan-roi") {
            continue;
        }
        // The index advances only for scan regions: purposes scan-roi, other, scan-roi give 0 and
        // 1.
        QVariantMap overlay = overlayToScanTarget(geometry, index++, fromUtf8(geometryDisplayName(geometry)));
        // A missing width reads as 0, so it takes the source image's size just as a width of 1
        // does.
        if (overlay.value(QStringLiteral("imageWidth")).toInt() <= 1) {
            for (const workspace::WorkspaceImageRow& image : content.imageRows) {
                if (image.assetId != geometry.sourceAssetId) {
                    continue;
                }
                if (image.width >= 2) {
                    overlay.insert(QStringLiteral("imageWidth"), int(image.width));
                    // An image without a positive height counts as square: 512 by 0 becomes 512 by
                    // 512.
                    overlay.insert(QStringLiteral("imageHeight"), int(image.height > 0 ? image.height : image.width));
                }
                // The first row of the asset ends the search even when its width is below 2; the
                // overlay then keeps its own size.
                break;
            }
        }
        overlays.append(overlay);
    }
    imageActions_.setImageOverlays(std::move(overlays));
    refreshAnalysisObjectsFromOverlays();
}

}  // namespace tyx::desktop
