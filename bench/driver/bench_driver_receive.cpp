// Receive path speed: map-scan uploads fed in 4096-byte chunks (what the TCP receive thread
// hands over) through the frame splitter, the codec, the upload carry and the scan-frame parser
// to the callback. The link is at most gigabit Ethernet (125 MB/s); the target is 500 MB/s.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "tyx/driver/driver_session.h"
#include "tyx/driver/protocol_codec.h"
#include "tyx/hardware/in_memory_byte_stream_transport.h"

namespace {

using namespace tyx::driver;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kValuesPerScanFrame = 256;
constexpr std::size_t kChunk = 4096;

// One scan frame in layout A with the given position.
void append_scan_frame(Bytes& out, std::uint16_t x, std::uint16_t y) {
    out.insert(out.end(), {0x03, 0x24, 0x20, 0xED, 0, 0, 0, 0});
    for (std::size_t i = 0; i < kValuesPerScanFrame; ++i) {
        append_u16_le(out, static_cast<std::uint16_t>(100 + (i * 37) % 4000));
    }
    append_u16_le(out, kValuesPerScanFrame);
    append_u32_le(out, 1000 + x);
    append_u16_le(out, y);
    append_u16_le(out, x);
    out.insert(out.end(), {0, 0, 0, 0, 0x24, 0x20, 0xCA, 0xDF});
}

Bytes upload_frame(bool wide, const Bytes& payload) {
    Bytes frame;
    append_u32_le(frame, kFrameMagic);
    append_u32_le(frame, static_cast<std::uint32_t>((wide ? 96 : 52) + payload.size()));
    if (wide) {
        append_u32_le(frame, 0x5301);
        append_u32_le(frame, 0xA006);
        frame.resize(96, 0);
    } else {
        append_u16_le(frame, 0x5301);
        append_u16_le(frame, 0xA006);
        frame.resize(52, 0);
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// A stream of uploads of `upload_bytes` payload each. With aligned == false the upload
// boundaries cut through scan frames, so every upload exercises the carry.
Bytes make_stream(bool wide, std::size_t upload_bytes, bool aligned, std::size_t total_scan_frames) {
    Bytes scan_stream;
    for (std::size_t i = 0; i < total_scan_frames; ++i) {
        append_scan_frame(scan_stream, static_cast<std::uint16_t>(i % 512), static_cast<std::uint16_t>(i / 512));
    }
    const std::size_t frame_size = scan_stream.size() / total_scan_frames;
    const std::size_t step = aligned ? (upload_bytes / frame_size) * frame_size : upload_bytes;
    Bytes stream;
    for (std::size_t at = 0; at < scan_stream.size(); at += step) {
        const std::size_t end = std::min(scan_stream.size(), at + step);
        const Bytes upload = upload_frame(wide, Bytes(scan_stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                      scan_stream.begin() + static_cast<std::ptrdiff_t>(end)));
        stream.insert(stream.end(), upload.begin(), upload.end());
    }
    return stream;
}

void receive(benchmark::State& state, bool wide, bool aligned) {
    const std::size_t upload_bytes = static_cast<std::size_t>(state.range(0));
    const Bytes stream = make_stream(wide, upload_bytes, aligned, 4096);
    std::size_t frames = 0;
    DriverCallbacks callbacks;
    callbacks.on_scan_frame = [&frames](ScanType, const TyxUploadHeader&, const FrameData& f) {
        frames += f.values.size() != 0;
    };
    std::shared_ptr<ProtocolCodec> codec;
    if (wide) {
        codec = std::make_shared<BaselineProtocol32Codec>();
    } else {
        codec = std::make_shared<BaselineProtocol16Codec>();
    }
    DriverSession session(codec, std::make_shared<tyx::hardware::InMemoryByteStreamTransport>(), callbacks, {});
    std::vector<Bytes> chunks;
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
        chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + kChunk)));
    }
    for (auto _ : state) {
        for (const auto& chunk : chunks) {
            session.on_bytes_received(chunk);
        }
    }
    if (frames != 4096 * static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("scan frames lost");
    }
    const double bytes = static_cast<double>(stream.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["scan_frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(receive, map16_aligned, false, true)->Arg(16 * 1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(receive, map32_aligned, true, true)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(receive, map32_carry, true, false)->Arg(16 * 1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
