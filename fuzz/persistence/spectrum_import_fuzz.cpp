// Arbitrary text into the spectrum file readers behind import_spectrum_file: the content sniffer
// and all three readers, whatever the sniffer says. They must never crash, and no single
// allocation may exceed a small multiple of the text (a reader never sizes anything from a
// number it read). Whatever the EMSA reader accepts must survive its own writer, unless a value
// lies so close to the largest double that ten significant digits round it past it.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tyx/persistence/spectrum_file_format.h"
#include "tyx/persistence/spectrum_import.h"

namespace {
std::atomic<bool> measuring{false};
std::atomic<std::size_t> largest{0};

void on_allocation(const volatile void*, std::size_t size) {
    if (measuring.load(std::memory_order_relaxed) && size > largest.load(std::memory_order_relaxed)) {
        largest.store(size, std::memory_order_relaxed);
    }
}
void on_free(const volatile void*) {}

const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_free);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tyx::persistence;
    (void)hooks_installed;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    largest = 0;
    measuring = true;
    (void)detect_spectrum_file_format(text);
    auto emsa = parse_emsa_spectrum(text);
    (void)parse_csv_spectrum(text);
    (void)parse_mca_spectrum(text);
    measuring = false;
    // Counts take 8 bytes for at least 2 bytes of text, doubled by vector growth.
    if (largest > 16 * size + 4096) {
        std::abort();
    }

    const auto near_overflow = [](double v) { return std::abs(v) > 1e308; };
    if (emsa && std::none_of(emsa->counts.begin(), emsa->counts.end(), near_overflow) &&
        !near_overflow(emsa->info.calibrationSlopeKevPerChannel) && !near_overflow(emsa->info.calibrationOffsetKev) &&
        !near_overflow(emsa->info.calibrationQuadraticKevPerChannel2) && !near_overflow(emsa->info.beamKv) &&
        !near_overflow(emsa->info.liveTimeSeconds) && !near_overflow(emsa->info.realTimeSeconds)) {
        const auto again = parse_emsa_spectrum(render_emsa_spectrum(emsa->counts, emsa->info));
        if (!again || again->counts.size() != emsa->counts.size()) {
            std::abort();
        }
    }
    return 0;
}
