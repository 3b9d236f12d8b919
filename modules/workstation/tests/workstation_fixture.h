#pragma once

// Real project folders in a fresh temporary folder, a fixed clock the tests move by hand, and
// a listener that records every notice.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tyx/foundation/platform.h"
#include "tyx/models/project_snapshot_change.h"
#include "tyx/persistence/project_document_store.h"
#include "tyx/project_tree/project_tree_service.h"
#include "tyx/workstation/project_entry_controller.h"
#include "tyx/workstation/project_records.h"

namespace tyx::workstation::testing {

namespace fs = std::filesystem;

inline void write_bytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << bytes;
}

inline std::string read_bytes(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

inline std::string utf8(const fs::path& path) { return foundation::path_to_utf8(path); }

// 2024-03-05T06:07:08Z plus the given seconds.
inline std::chrono::system_clock::time_point test_time(long seconds = 0) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1709618828L + seconds));
}

// A project as creation would leave it: the default tree, its sample and area records, the
// default workflow, saved by the document store.
inline models::ProjectSnapshot make_project(const fs::path& root, const std::string& projectId,
                                            const std::string& displayName, const std::string& lastSavedAt) {
    models::ProjectMetadata metadata;
    metadata.projectId = projectId;
    metadata.displayName = displayName;
    metadata.projectRoot = utf8(root);
    metadata.createdAt = "2024-01-01T00:00:00Z";
    metadata.createdBy = "tester";
    metadata.lastSavedAt = lastSavedAt;
    project_tree::DefaultProjectTreeService tree;
    models::ProjectSnapshot project = tree.create_default_tree(metadata, {});
    const models::ProjectTreeNode& sampleNode = project.rootNode.children.front();
    models::SampleRecord sample;
    sample.sampleId = *sampleNode.sampleId;
    sample.displayName = sampleNode.name;
    sample.defaultAreaId = "area-1";
    project.samples.push_back(sample);
    project.areas.push_back(make_area_record(sampleNode.children.front(), sample.sampleId));
    project.workflow = models::make_default_workflow();
    return project;
}

inline models::ProjectSnapshot write_project(const fs::path& root, const std::string& projectId,
                                             const std::string& lastSavedAt = "2024-02-01T10:00:00Z",
                                             const std::string& displayName = "") {
    models::ProjectSnapshot project =
        make_project(root, projectId, displayName.empty() ? "Project " + projectId : displayName, lastSavedAt);
    const auto error = persistence::ProjectDocumentStore().save_project(root, project);
    EXPECT_FALSE(error.has_value()) << error->message;
    return project;
}

inline const char* kLegacyDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<ProjectNode DisplayName=\"Steel Sample #3\" Description=\"old &amp; new\" Version=\"2.5\">\n"
    "  <SampleNode DisplayName=\"样品A\">\n"
    "    <Children><AreaNode DisplayName=\"Region 1\" /></Children>\n"
    "  </SampleNode>\n"
    "</ProjectNode>\n";

class Workspace : public ::testing::Test {
protected:
    Workspace() {
        static std::atomic<int> counter{0};
        std::string name = "tyx-workstation-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
            name += std::string("-") + info->name();
        }
        folder_ = fs::temp_directory_path() / name;
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "home");
        // Deletion refuses the home folder; the tests give it one of their own.
        if (const char* home = std::getenv("HOME")) {
            savedHome_ = home;
        }
        ::setenv("HOME", (folder_ / "home").c_str(), 1);
    }
    ~Workspace() override {
        if (savedHome_) {
            ::setenv("HOME", savedHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path path(const fs::path& relative = {}) const { return relative.empty() ? folder_ : folder_ / relative; }
    fs::path historyFile() const { return folder_ / "app" / "recent-projects.json"; }

    std::unique_ptr<ProjectEntryController> make_controller() {
        auto controller = std::make_unique<ProjectEntryController>(historyFile(), [this] { return now; });
        controller->add_snapshot_listener([this](const models::ProjectSnapshotChange& change) {
            notices.push_back(change);
        });
        return controller;
    }

    std::vector<persistence::ProjectHistoryEntry> history() const {
        auto loaded = persistence::ProjectHistoryStore(historyFile()).load();
        EXPECT_FALSE(loaded.error.has_value()) << loaded.error->message;
        return loaded.value;
    }

    std::chrono::system_clock::time_point now = test_time();
    std::vector<models::ProjectSnapshotChange> notices;

private:
    fs::path folder_;
    std::optional<std::string> savedHome_;
};

}  // namespace tyx::workstation::testing
