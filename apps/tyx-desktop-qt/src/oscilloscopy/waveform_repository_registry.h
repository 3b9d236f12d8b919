#pragma once

#include <cstdint>
#include <memory>

namespace tyx::oscilloscopy {
class WaveformRepository;
}

namespace tyx::desktop {

using WaveformRepositoryPtr = std::shared_ptr<const oscilloscopy::WaveformRepository>;

// Process-wide registry of the most recently published capture, found by repository version.
// It never owns a repository; views and the device adapter keep theirs alive. Its own library,
// so that the controller publishes without the scene-graph view.
void publishWaveformRepository(std::uint64_t version, WaveformRepositoryPtr repository);
WaveformRepositoryPtr findWaveformRepository(std::uint64_t version);

}  // namespace tyx::desktop
