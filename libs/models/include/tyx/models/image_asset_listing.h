#pragma once

// The SEM images of the open project as the images page lists them: built by the workspace from
// the project, turned into QML maps by the image handler.

#include <cstdint>
#include <string>
#include <vector>

namespace tyx::models {

struct ImageAssetListingEntry {
    std::string projectId;
    std::string nodeId;  // the project-tree node of the image
    std::string imageAssetId;
    std::string sourceAssetId;
    std::string name;
    std::int32_t width = 0;  // pixels
    std::int32_t height = 0;
    std::string acquisitionDate;
    std::string relativePath;  // of the image file, relative to the project folder

    bool operator==(const ImageAssetListingEntry&) const = default;
};

struct ImageAssetListing {
    std::string projectName;
    std::vector<ImageAssetListingEntry> assets;

    bool operator==(const ImageAssetListing&) const = default;
};

}  // namespace tyx::models
