// Arbitrary bytes into the point-spectra sidecar readers: never more values than the file holds,
// and the form held by counts reads the same points as the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input_file.h"
#include "tyx/persistence/point_spectra_sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzScratchFile scratch("sidecar");
    const auto path = scratch.write(data, size);
    const auto records = tyx::persistence::read_point_spectra_sidecar(path);
    if (const auto compact = tyx::persistence::read_compact_point_spectra_sidecar(path)) {
        if (!records || tyx::models::dense_point_spectra(*compact) != *records) {
            std::abort();
        }
    }
    if (records) {
        std::size_t bytes = 29;
        for (const auto& record : *records) {
            bytes += 24 + 8 * record.counts.size();
        }
        if (bytes > size) {
            std::abort();
        }
    }
    return 0;
}
