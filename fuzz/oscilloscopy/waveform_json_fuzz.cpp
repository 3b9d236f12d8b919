// Arbitrary text as "waveform.json": the reader must answer with an error, never crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "tyx/oscilloscopy/waveform_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto metadata = tyx::oscilloscopy::parse_waveform_json(text);
        tyx::oscilloscopy::validate_metadata(metadata, metadata.validByte);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
