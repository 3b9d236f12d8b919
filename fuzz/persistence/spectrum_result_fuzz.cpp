// Arbitrary bytes into the spectrum result reader; what it reads must write and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input_file.h"
#include "tyx/persistence/spectrum_result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzScratchFile scratch("spectrum-result");
    const auto result = tyx::persistence::read_spectrum_result(scratch.write(data, size));
    if (result) {
        tyx::persistence::SpectrumResultWriteOptions options;
        options.inlinePointSpectra = true;
        options.pointSpectrumSidecar = result->pointSpectrumSidecar;
        const auto output = scratch.output();
        if (!tyx::persistence::write_spectrum_result(output, *result, options)) {
            std::abort();
        }
        const auto again = tyx::persistence::read_spectrum_result(output);
        if (!again || again->counts.size() != result->counts.size() ||
            again->elementRows.size() != result->elementRows.size() ||
            again->pointSpectra.size() != result->pointSpectra.size() ||
            again->lineDistributions.size() != result->lineDistributions.size() ||
            again->elementMaps.size() != result->elementMaps.size()) {
            std::abort();
        }
    }
    return 0;
}
