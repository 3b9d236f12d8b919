#pragma once

#include <string>

namespace tyx::models {

// The selections the linked workspace views share, held by the desktop controller and passed
// along on every publish of the workspace content.
struct WorkspaceLinkedViewState {
    std::string selectedImageKey;  // an image asset id or a stored image path
    std::string selectedObjectId;
    std::string selectedElement;
    std::string selectedMapSelectorId;

    bool operator==(const WorkspaceLinkedViewState&) const = default;
};

}  // namespace tyx::models
