#include "oscilloscopy/waveform_repository_registry.h"

#include <mutex>
#include <unordered_map>

namespace tyx::desktop {

namespace {

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<std::uint64_t, std::weak_ptr<const oscilloscopy::WaveformRepository>>& registry() {
    static std::unordered_map<std::uint64_t, std::weak_ptr<const oscilloscopy::WaveformRepository>> map;
    return map;
}

}  // namespace

void publishWaveformRepository(std::uint64_t version, WaveformRepositoryPtr repository) {
    {
        std::lock_guard lock(registryMutex());
        registry().clear();
        if (version != 0 && repository) {
            registry().emplace(version, repository);
        }
    }
    repository.reset();  // released outside the registry lock
}

WaveformRepositoryPtr findWaveformRepository(std::uint64_t version) {
    std::lock_guard lock(registryMutex());
    const auto found = registry().find(version);
    return found == registry().end() ? nullptr : found->second.lock();
}

}  // namespace tyx::desktop
