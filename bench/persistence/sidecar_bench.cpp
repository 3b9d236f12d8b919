// The point-spectra sidecar of a 64 x 64 map with 2048 channels (64 MiB of counts), written
// and read, beside a plain sequential write and read of the same bytes to the same folder in
// the same run. The sidecar write replaces its file atomically and flushes it to disk, so the
// plain write is measured with and without that flush. Rates are printed as MB/s (10^6 bytes).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tyx/persistence/point_spectra_sidecar.h"

namespace fs = std::filesystem;
using tyx::persistence::PointSpectrumRecord;

namespace {

constexpr int kSide = 64;
constexpr std::size_t kChannels = 2048;
constexpr std::size_t kChunk = std::size_t{1} << 20;

fs::path g_root;
std::vector<PointSpectrumRecord> g_records;
std::string g_bytes;  // the sidecar's exact bytes, for the plain write and read

void prepare() {
    g_root = fs::temp_directory_path() / ("tyx-bench-sidecar-" + std::to_string(::getpid()));
    fs::create_directories(g_root);
    std::uint32_t rng = 7;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            PointSpectrumRecord record;
            record.x = x;
            record.y = y;
            record.live_time_seconds = 0.05;
            record.counts.resize(kChannels);
            for (auto& c : record.counts) {
                rng = rng * 1664525u + 1013904223u;
                c = static_cast<double>(rng >> 20);
            }
            g_records.push_back(std::move(record));
        }
    }
    const auto file = g_root / "reference.bin";
    if (!tyx::persistence::write_point_spectra_sidecar(file, g_records)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
    std::ifstream in(file, std::ios::binary);
    g_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void report(benchmark::State& state) {
    const double bytes = static_cast<double>(g_bytes.size()) * static_cast<double>(state.iterations());
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_SidecarWrite(benchmark::State& state) {
    const auto file = g_root / "sidecar.bin";
    for (auto _ : state) {
        if (!tyx::persistence::write_point_spectra_sidecar(file, g_records)) {
            state.SkipWithError("sidecar write failed");
            break;
        }
    }
    report(state);
}

void BM_SidecarRead(benchmark::State& state) {
    const auto file = g_root / "reference.bin";
    for (auto _ : state) {
        auto records = tyx::persistence::read_point_spectra_sidecar(file);
        if (!records || records->size() != g_records.size()) {
            state.SkipWithError("sidecar read failed");
            break;
        }
        benchmark::DoNotOptimize(records->data());
    }
    report(state);
}

void plain_write(const fs::path& file, bool flush_to_disk) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    for (std::size_t at = 0; at < g_bytes.size(); at += kChunk) {
        std::fwrite(g_bytes.data() + at, 1, std::min(kChunk, g_bytes.size() - at), out);
    }
    std::fflush(out);
    if (flush_to_disk) {
        ::fsync(::fileno(out));
    }
    std::fclose(out);
}

void BM_PlainWrite(benchmark::State& state) {
    const auto file = g_root / "plain.bin";
    for (auto _ : state) {
        plain_write(file, false);
    }
    report(state);
}

void BM_PlainWriteFlushed(benchmark::State& state) {
    const auto file = g_root / "plain.bin";
    for (auto _ : state) {
        plain_write(file, true);
    }
    report(state);
}

void plain_read(const fs::path& file, char* into) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    std::size_t got = 0;
    while (got < g_bytes.size()) {
        const auto n = std::fread(into + got, 1, std::min(kChunk, g_bytes.size() - got), in);
        if (n == 0) {
            break;
        }
        got += n;
    }
    std::fclose(in);
    benchmark::DoNotOptimize(into);
}

// Like the sidecar reader, which must put the records into new memory.
void BM_PlainReadFresh(benchmark::State& state) {
    const auto file = g_root / "reference.bin";
    for (auto _ : state) {
        const auto buffer = std::make_unique_for_overwrite<char[]>(g_bytes.size());
        plain_read(file, buffer.get());
    }
    report(state);
}

// The copy out of the page cache alone, into memory that is already mapped.
void BM_PlainReadReused(benchmark::State& state) {
    const auto file = g_root / "reference.bin";
    const auto buffer = std::make_unique_for_overwrite<char[]>(g_bytes.size());
    std::fill_n(buffer.get(), g_bytes.size(), '\0');
    for (auto _ : state) {
        plain_read(file, buffer.get());
    }
    report(state);
}

BENCHMARK(BM_PlainWrite)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteFlushed)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SidecarWrite)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadFresh)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadReused)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SidecarRead)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console table, then one summary of the rates side by side (the median when repeated).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
            const auto counter = run.counters.find("MB/s");
            if (!run.error_occurred && usable && counter != run.counters.end()) {
                rates_[run.run_name.function_name] = counter->second.value;
            }
        }
    }

    void print_summary() const {
        const auto rate = [&](const char* name) {
            const auto found = rates_.find(name);
            return found == rates_.end() ? 0.0 : found->second;
        };
        const auto line = [&](const char* what, const char* ours, const char* plain) {
            const double a = rate(ours);
            const double b = rate(plain);
            if (a > 0.0 && b > 0.0) {
                std::printf("  %-44s %8.0f MB/s against %8.0f MB/s: %.2f of the plain rate\n", what, a, b, a / b);
            }
        };
        std::printf("\nsidecar of %d x %d points x %zu channels, %.1f MB\n", kSide, kSide, kChannels,
                    static_cast<double>(g_bytes.size()) / 1e6);
        line("write, against a plain write", "BM_SidecarWrite", "BM_PlainWrite");
        line("write, against a plain write flushed to disk", "BM_SidecarWrite", "BM_PlainWriteFlushed");
        line("read, against a plain read into new memory", "BM_SidecarRead", "BM_PlainReadFresh");
        line("read, against a plain read into mapped memory", "BM_SidecarRead", "BM_PlainReadReused");
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    prepare();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return 0;
}
