#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>
#include <vector>

class QObject;

namespace tyx::workstation {
class ProjectEntryController;
}

namespace tyx::desktop {

class ImageActionHandler;
struct AcquisitionObjectState;

// The regions drawn on the images page, recorded into the open project (anchored to their image,
// renamed, removed), and the page's images and regions rebuilt from the project. Whoever follows
// the regions (the analysis objects) hears of every change through `regionsChanged`; the other
// pages hear whether a project is open through `projectShown`.
class ImageRegions {
public:
    struct Hooks {
        std::function<void(bool open)> projectShown;  // before the page's images and regions change
        std::function<void()> regionsChanged;         // the page's regions or images changed
    };

    ImageRegions(ImageActionHandler& images, workstation::ProjectEntryController& projects, QObject& context,
                 Hooks hooks);

    ImageRegions(const ImageRegions&) = delete;
    ImageRegions& operator=(const ImageRegions&) = delete;

    // The page's region edits, and its change signals (received on `context`).
    void installHooks();

    // GUI thread. The overlay comes back with what was resolved.
    QVariantMap recordRoiOverlay(const QVariantMap& overlay);
    // A region drawn while the project folder was gone is not in the project: it is recorded as
    // it was drawn, so that its spectrum has an object to be saved under.
    void recordRegionIfMissing(const std::string& objectId);
    bool deleteRoiOverlay(const QString& overlayId);
    bool renameRoiOverlay(const QString& overlayId, const QString& name);
    // The projects page's removal of a region; false without an open project.
    bool removeGeometry(const QString& geometryId);
    // The page's images and regions as the open project holds them.
    void refreshFromProject();
    // The analysis objects the page's regions stand for, in drawing order, named and coloured by
    // kind unless named on the page; `known` gives each its record so far (a new one starts as an
    // area). Imported spectra are not among them.
    std::vector<AcquisitionObjectState> regionObjects(const std::vector<AcquisitionObjectState>& known) const;

private:
    ImageActionHandler& images_;
    workstation::ProjectEntryController& projects_;
    QObject& context_;
    Hooks hooks_;
};

}  // namespace tyx::desktop
