// Arbitrary bytes into a driver session's receive path, in arbitrary chunks. The first byte
// picks the dialect and the mode, the second the chunk size. In "envelope" mode the input is cut
// into records that are wrapped in valid frame headers so that the fuzzer reaches the dispatch
// and the scan upload carry quickly; in "scan" mode each record's payload is also wrapped in
// scan-frame start and end markers, so that the scan-frame parser sees the fuzzer's bodies.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tyx/driver/device_payloads.h"
#include "tyx/driver/driver_session.h"
#include "tyx/driver/protocol_codec.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/hardware/in_memory_byte_stream_transport.h"

namespace {

using namespace tyx::driver;
using Bytes = std::vector<std::uint8_t>;

std::size_t g_delivered = 0;

DriverCallbacks counting_callbacks() {
    DriverCallbacks cb;
    cb.on_handshake = [](const HandshakeData&) { ++g_delivered; };
    cb.on_sample_param_ack = [](const SampleParamAck&) { ++g_delivered; };
    cb.on_ack = [](Level1FrameType, Level2FrameType, bool) { ++g_delivered; };
    cb.on_raw_frame = [](Level2FrameType, const ProtocolFrame&) { ++g_delivered; };
    cb.on_scan_frame = [](ScanType, const TyxUploadHeader&, const FrameData& f) {
        if (f.values.size() != f.peakvalue_cnt) {
            __builtin_trap();
        }
        ++g_delivered;
    };
    cb.on_image_frame = [](const ImageFrameData& d) {
        if (d.pixels.size() != d.resolution) {
            __builtin_trap();
        }
        ++g_delivered;
    };
    cb.on_osc_chunk = [](const OscCaptureChunk&) { ++g_delivered; };
    cb.on_decode_error = [](const Bytes&, const std::string&) { ++g_delivered; };
    return cb;
}

Bytes upload(bool wide, std::uint16_t subcommand) {
    Bytes frame;
    append_u32_le(frame, kFrameMagic);
    append_u32_le(frame, wide ? 96u : 52u);
    if (wide) {
        append_u32_le(frame, 0x5301);
        append_u32_le(frame, subcommand);
    } else {
        append_u16_le(frame, 0x5301);
        append_u16_le(frame, subcommand);
    }
    frame.resize(wide ? 96 : 52, 0);
    return frame;
}

// Sessions are reused across inputs (each one owns a send thread, too slow to start per
// input). A shadow of the reassembly buffer, run through the same pure splitter, tells whether
// the session is back to an empty buffer after an input; when it is not (a frame with a huge
// length is still waiting), the session is thrown away. Two empty uploads of different scan
// types then drop any scan carry.
struct Fixture {
    explicit Fixture(bool wide)
        : wide(wide),
          session(wide ? std::shared_ptr<ProtocolCodec>(std::make_shared<BaselineProtocol32Codec>())
                       : std::shared_ptr<ProtocolCodec>(std::make_shared<BaselineProtocol16Codec>()),
                  std::make_shared<tyx::hardware::InMemoryByteStreamTransport>(), counting_callbacks(), {}) {}

    void feed(const Bytes& chunk) {
        session.on_bytes_received(chunk);
        shadow.insert(shadow.end(), chunk.begin(), chunk.end());
        (void)split_frames(shadow);
    }

    // True when the session is empty again and can take the next input.
    bool reset() {
        Bytes clear;
        append_u32_le(clear, kFrameMagic);
        append_u32_le(clear, 0);  // an impossible length empties the buffer
        feed(clear);
        if (!shadow.empty()) {
            return false;
        }
        feed(upload(wide, 0xA004));
        feed(upload(wide, 0xA005));
        return shadow.empty();
    }

    bool wide;
    DriverSession session;
    Bytes shadow;
};

std::unique_ptr<Fixture> g_fixtures[2];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every log line is built (level TRACE) and thrown away.
    tyx::foundation::logging::Logger::instance().configure({0, false, "/dev/null"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool wide = (data[0] & 1) != 0;
    const bool envelope = (data[0] & 2) != 0;
    const bool scan_frames = (data[0] & 4) != 0;
    const std::size_t chunk = 1 + (data[1] % 64);
    data += 2;
    size -= 2;

    auto& slot = g_fixtures[wide ? 1 : 0];
    if (!slot) {
        slot = std::make_unique<Fixture>(wide);
    }
    Fixture& fixture = *slot;

    Bytes stream;
    if (envelope) {
        // Records: [command selector][subcommand selector][body length][body bytes...]
        static constexpr std::uint16_t kCommands[] = {0x5300, 0x5301, 0x5302, 0x5104, 0x5100};
        static constexpr std::uint16_t kSubcommands[] = {0xA000, 0xA001, 0xA002, 0xA003, 0xA004, 0xA005, 0xA006,
                                                         0xA050, 0xA052, 0xA054, 0xA066, 0xA067, 0x0000, 0xA010};
        std::size_t at = 0;
        while (at + 3 <= size) {
            const std::uint16_t command = kCommands[data[at] % 5];
            const std::uint16_t subcommand = kSubcommands[data[at + 1] % 14];
            std::size_t length = data[at + 2] * 4u;
            at += 3;
            length = std::min(length, size - at);
            const std::size_t header = wide ? 96 : 52;
            const std::size_t markers = scan_frames ? 16 : 0;  // start, a word, a word, end
            append_u32_le(stream, kFrameMagic);
            append_u32_le(stream, static_cast<std::uint32_t>(header + markers + length));
            if (wide) {
                append_u32_le(stream, command);
                append_u32_le(stream, subcommand);
            } else {
                append_u16_le(stream, command);
                append_u16_le(stream, subcommand);
            }
            // The parameter words come from the input too; the payload follows.
            const std::size_t words_bytes = header - 12 - (wide ? 4 : 0);
            for (std::size_t i = 0; i < words_bytes; ++i) {
                stream.push_back(at + i < size ? data[at + i] : 0);
            }
            if (scan_frames) {
                append_u32_le(stream, kScanFrameStart);
                append_u32_le(stream, 0);
            }
            stream.insert(stream.end(), data + at, data + at + length);
            if (scan_frames) {
                append_u32_le(stream, 0);
                append_u32_le(stream, kScanFrameEnd);
            }
            at += length;
        }
    } else {
        stream.assign(data, data + size);
    }

    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::size_t end = std::min(stream.size(), at + chunk);
        fixture.feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    if (!fixture.reset()) {
        slot.reset();
    }
    return 0;
}
