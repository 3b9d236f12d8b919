#pragma once

// What the controller benchmarks share: a controller on a temporary folder with a new project
// open, and projects whose point regions carry stored spectrum results.

#include <QString>
#include <QVariantMap>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

#include "app/desktop_app_controller.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop::bench {

inline QString pathText(const std::filesystem::path& path) {
    return QString::fromStdString(foundation::path_to_utf8(path));
}

// A point region as the images page records it.
inline QVariantMap pointRoi(const QString& id, int x, int y) {
    return QVariantMap{{QStringLiteral("roiId"), id},          {QStringLiteral("kind"), QStringLiteral("roi")},
                       {QStringLiteral("shape"), QStringLiteral("point")}, {QStringLiteral("x1"), x},
                       {QStringLiteral("y1"), y},              {QStringLiteral("x2"), x},
                       {QStringLiteral("y2"), y},              {QStringLiteral("imageWidth"), 1024},
                       {QStringLiteral("imageAssetId"), QStringLiteral("asset-1")}};
}

// A temporary folder (removed with everything in it at the end) holding the controller's
// settings, a controller on it and a new project "bench" open. `prepare` runs on the folder
// before the controller is made (to write its settings).
class BenchProject {
public:
    explicit BenchProject(const std::string& name, const std::function<void(const std::filesystem::path&)>& prepare = {})
        : root_(std::filesystem::temp_directory_path() / ("tyx-" + name + "-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(root_);
        if (prepare) {
            prepare(root_);
        }
        controller_ = std::make_unique<DesktopAppController>(root_ / "settings.xml");
        if (!createProject("bench")) {
            throw std::runtime_error("project not created");
        }
        project_ = foundation::path_from_utf8(
            controller_->projectActions().projectOverviewSnapshot().value(QStringLiteral("projectRoot")).toString().toStdString());
    }
    ~BenchProject() {
        controller_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    BenchProject(const BenchProject&) = delete;
    BenchProject& operator=(const BenchProject&) = delete;

    DesktopAppController& controller() { return *controller_; }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& project() const { return project_; }

    // Adds point regions "p-0" .. "p-<count - 1>" and stores a spectrum result for each, which
    // `fill` completes, while another project is open, as an earlier session would have; then
    // opens this project again.
    void addPointsWithStoredResults(int count,
                                    const std::function<void(int, persistence::PersistedSpectrumResult&)>& fill) {
        for (int i = 0; i < count; ++i) {
            controller_->imageActions().upsertRoiOverlay(pointRoi(QStringLiteral("p-%1").arg(i), i % 1000, i / 10));
        }
        createProject("other");
        {
            workstation::ProjectEntryController writer(root_ / "writer-history.json");
            if (!writer.open_project(project_).success) {
                throw std::runtime_error("project not reopened");
            }
            for (int i = 0; i < count; ++i) {
                persistence::PersistedSpectrumResult r;
                r.geometryId = "p-" + std::to_string(i);
                fill(i, r);
                if (!writer.save_spectrum_result(r).success) {
                    throw std::runtime_error("result not stored");
                }
            }
        }
        if (!controller_->projectActions().openProject(pathText(project_))) {
            throw std::runtime_error("project not opened");
        }
    }

private:
    bool createProject(const char* displayName) {
        const QString json =
            QStringLiteral(R"({"displayName":"%1","saveLocation":"%2","sampleName":"s","areaName":"a"})")
                .arg(QString::fromUtf8(displayName), pathText(root_));
        return controller_->projectActions().createProject(json);
    }

    std::filesystem::path root_;
    std::unique_ptr<DesktopAppController> controller_;
    std::filesystem::path project_;
};

}  // namespace tyx::desktop::bench
