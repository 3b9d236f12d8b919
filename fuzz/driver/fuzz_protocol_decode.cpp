// Arbitrary bytes into the frame decoders of both dialects and the pure payload parsers.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tyx/driver/device_payloads.h"
#include "tyx/driver/protocol_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tyx::driver;
    static const BaselineProtocol16Codec c16;
    static const BaselineProtocol32Codec c32;
    const std::vector<std::uint8_t> bytes(data, data + size);

    for (const ProtocolCodec* codec : {static_cast<const ProtocolCodec*>(&c16), static_cast<const ProtocolCodec*>(&c32)}) {
        try {
            const ProtocolFrame frame = codec->decode(bytes);
            if (frame.params.size() != 20 || frame.payload.size() + (codec == &c16 ? 44 : 88) != size) {
                __builtin_trap();
            }
            (void)parse_image_frame(frame.params, frame.payload);
            (void)describe_frame(frame);
        } catch (const std::invalid_argument&) {
            if (size >= 44 && codec == &c16) {
                __builtin_trap();
            }
        }
    }
    (void)infer_protocol_name(bytes);
    (void)parse_frame_data(bytes);
    const ScanFrameSplit split = split_scan_frames(bytes);
    if (split.remainder.size() > size) {
        __builtin_trap();
    }
    std::vector<std::uint8_t> buffer = bytes;
    std::size_t body_bytes = 0;
    for (const auto& body : split_frames(buffer)) {
        body_bytes += body.size();
    }
    if (buffer.size() + body_bytes > size) {
        __builtin_trap();
    }
    return 0;
}
