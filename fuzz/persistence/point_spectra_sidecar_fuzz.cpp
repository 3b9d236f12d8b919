// Arbitrary bytes into the point-spectra sidecar reader: never more values than the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input_file.h"
#include "tyx/persistence/point_spectra_sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzScratchFile scratch("sidecar");
    const auto records = tyx::persistence::read_point_spectra_sidecar(scratch.write(data, size));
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
