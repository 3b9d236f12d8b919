// Encode and decode speed of every command kind in both dialects (frames per second), and the
// heap use of one decode: a decoded frame owns its twenty words and its payload, nothing more.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tyx/driver/protocol_codec.h"

namespace {

std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_allocated_bytes{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tyx::driver;
using Bytes = std::vector<std::uint8_t>;

const BaselineProtocol16Codec c16;
const BaselineProtocol32Codec c32;

struct Kind {
    std::string name;
    std::function<Bytes()> encode;
};

std::vector<Kind> kinds() {
    return {
        {"handshake16", [] { return c16.encode_handshake(); }},
        {"handshake32", [] { return c32.encode_handshake(); }},
        {"init_cfg16", [] { return c16.encode_init_cfg_param({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); }},
        {"init_cfg32", [] { return c32.encode_init_cfg_param({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); }},
        {"sample16", [] { return c16.encode_sample_param({1, 2, 3, 4, 5, 6}); }},
        {"sample32", [] { return c32.encode_sample_param({1, 2, 3, 4, 5, 6, 7, 8}); }},
        {"trapezium16", [] { return c16.encode_trapezium_param({1ull << 40, 2, 3}); }},
        {"trapezium32", [] { return c32.encode_trapezium_param({1ull << 40, 2, 3}); }},
        {"spot16", [] { return c16.encode_spot_scan_param({1, 2, 3, 4}); }},
        {"spot32", [] { return c32.encode_spot_scan_param({1, 2, 3, 4}); }},
        {"line16", [] { return c16.encode_line_scan_param({1, 2, 3, 4, 5, 6, 7}); }},
        {"line32", [] { return c32.encode_line_scan_param({1, 2, 3, 4, 5, 6, 7, 8}); }},
        {"map16", [] { return c16.encode_map_scan_param({1, 2, 3, 4, 5, 6, 7}); }},
        {"map32", [] { return c32.encode_map_scan_param({1, 2, 3, 4, 5, 6, 7, 8}); }},
        {"pg_setup16", [] { return c16.encode_pg_setup_param({1, 2, 3, 4, 5, 6, 7, 8}); }},
        {"pg_setup32", [] { return c32.encode_pg_setup_param({1, 2, 3, 4, 5, 6, 7, 8, 9}); }},
        {"pg_field_adj16", [] { return c16.encode_pg_field_adj_param({1, 2, 3, 4, 5, 6}); }},
        {"pg_field_adj32", [] { return c32.encode_pg_field_adj_param({1, 2, 3, 4, 5, 6}); }},
        {"pg_adjust16", [] { return c16.encode_pg_adjust_setup_param({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); }},
        {"pg_adjust32", [] { return c32.encode_pg_adjust_setup_param({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); }},
        {"stop16", [] { return c16.encode_stop_data_compute(); }},
        {"stop32", [] { return c32.encode_stop_data_compute(); }},
        {"osc16", [] { return c16.encode_osc_capture_param({1, 2, 3, 4}); }},
        {"osc32", [] { return c32.encode_osc_capture_param({1, 2, 3, 4}); }},
        {"osc_stop16", [] { return c16.encode_osc_capture_stop(); }},
        {"osc_stop32", [] { return c32.encode_osc_capture_stop(); }},
    };
}

void encode(benchmark::State& state, const Kind& kind) {
    for (auto _ : state) {
        Bytes frame = kind.encode();
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Decodes the body of the given frame, with `payload` extra bytes after the words (replies and
// uploads carry one), and reports the heap use of one decode.
void decode(benchmark::State& state, const Kind& kind, std::size_t payload) {
    Bytes frame = kind.encode();
    const bool wide = frame.size() == 96;
    Bytes body(frame.begin() + 8, frame.end());
    body.resize(body.size() + payload, 0x5A);
    const ProtocolCodec& codec = wide ? static_cast<const ProtocolCodec&>(c32) : c16;
    const std::size_t allocations_before = g_allocations.load();
    const std::size_t bytes_before = g_allocated_bytes.load();
    for (auto _ : state) {
        ProtocolFrame decoded = codec.decode(body);
        benchmark::DoNotOptimize(decoded.params.data());
    }
    const double n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["allocs_per_decode"] = static_cast<double>(g_allocations.load() - allocations_before) / n;
    state.counters["heap_bytes_per_decode"] = static_cast<double>(g_allocated_bytes.load() - bytes_before) / n;
    state.counters["payload_bytes"] = static_cast<double>(payload);
}

const int registered = [] {
    for (const auto& kind : kinds()) {
        benchmark::RegisterBenchmark(("encode/" + kind.name).c_str(), encode, kind);
        benchmark::RegisterBenchmark(("decode/" + kind.name).c_str(), decode, kind, std::size_t{0});
    }
    for (const auto& kind : kinds()) {
        if (kind.name == "spot16" || kind.name == "map32") {
            benchmark::RegisterBenchmark(("decode_with_payload/" + kind.name).c_str(), decode, kind, std::size_t{4096});
        }
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
