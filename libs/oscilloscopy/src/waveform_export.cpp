#include "tyx/oscilloscopy/waveform_export.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tyx/foundation/numbers.h"
#include "tyx/oscilloscopy/waveform_repository.h"
#include "waveform_internal.h"

namespace tyx::oscilloscopy {

namespace fs = std::filesystem;

namespace {

using detail::append_integer;
using detail::append_json_escaped;

constexpr std::uint64_t kBinBufferBytes = 1048576;
constexpr std::uint64_t kCsvBufferBytes = 1048576;

std::atomic<std::uint64_t> g_staging_counter{0};

class ExportCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "waveform export cancelled"; }
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string make_staging_suffix() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanos = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    return ".tyx-export-" + foundation::format_integer(nanos ^ g_staging_counter.fetch_add(1));
}

fs::path with_suffix(const fs::path& base, const std::string& text) {
    fs::path p = base;
    p += text;
    return p;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return detail::mul_overflows(a, b, r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return detail::add_overflows(a, b, r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Publishes a data file and its metadata file as a pair; see commit and rollback.
class ExportTransaction {
public:
    ExportTransaction(WaveformExportFileOperations* ops, fs::path first_part, fs::path second_part,
                      fs::path first_target, fs::path second_target, fs::path first_backup, fs::path second_backup)
        : ops_(ops),
          first_part_(std::move(first_part)),
          second_part_(std::move(second_part)),
          first_target_(std::move(first_target)),
          second_target_(std::move(second_target)),
          first_backup_(std::move(first_backup)),
          second_backup_(std::move(second_backup)) {}

    ExportTransaction(const ExportTransaction&) = delete;
    ExportTransaction& operator=(const ExportTransaction&) = delete;

    ~ExportTransaction() {
        if (committed_) {
            std::error_code ec;
            if (first_backed_up_) {
                ops_->remove_file(first_backup_, ec);
            }
            if (second_backed_up_) {
                ops_->remove_file(second_backup_, ec);
            }
        } else {
            rollback();
        }
    }

    void commit() {
        try {
            preserve(first_target_, first_backup_, first_backed_up_, "failed to preserve existing BIN target");
            preserve(second_target_, second_backup_, second_backed_up_, "failed to preserve existing JSON target");
            publish(first_part_, first_target_, first_published_, "failed to publish BIN target");
            publish(second_part_, second_target_, second_published_, "failed to publish JSON target");
            committed_ = true;
        } catch (const std::exception& e) {
            const std::string restore = rollback();
            if (restore.empty()) {
                throw;
            }
            throw std::runtime_error(std::string(e.what()) + "; rollback failed: " + restore);
        }
    }

    std::string rollback() noexcept {
        if (rolled_back_) {
            return rollback_message_;
        }
        rolled_back_ = true;
        try {
            std::error_code ec;
            if (first_published_) {
                ops_->remove_file(first_target_, ec);
                first_published_ = false;
            }
            if (second_published_) {
                ops_->remove_file(second_target_, ec);
                second_published_ = false;
            }
            restore(first_backup_, first_target_, first_backed_up_, "BIN backup restore failed; backup preserved at ");
            restore(second_backup_, second_target_, second_backed_up_,
                    "JSON backup restore failed; backup preserved at ");
            ops_->remove_file(first_part_, ec);
            ops_->remove_file(second_part_, ec);
        } catch (...) {
            // Building a message can only fail on memory exhaustion; keep what we have.
        }
        return rollback_message_;
    }

private:
    void preserve(const fs::path& target, const fs::path& backup, bool& flag, const char* message) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(target, ec);
        if (ec || !fs::exists(status)) {
            return;
        }
        ops_->rename(target, backup, ec);
        if (ec) {
            fail(message);
        }
        flag = true;
    }

    void publish(const fs::path& part, const fs::path& target, bool& flag, const char* message) {
        std::error_code ec;
        ops_->rename(part, target, ec);
        if (ec) {
            fail(message);
        }
        flag = true;
    }

    void restore(const fs::path& backup, const fs::path& target, bool& flag, const char* prefix) {
        if (!flag) {
            return;
        }
        std::error_code ec;
        ops_->rename(backup, target, ec);
        if (!ec) {
            flag = false;
            return;
        }
        if (!rollback_message_.empty()) {
            rollback_message_ += "; ";
        }
        rollback_message_ += prefix;
        rollback_message_ += backup.string();
    }

    WaveformExportFileOperations* ops_;
    fs::path first_part_, second_part_;
    fs::path first_target_, second_target_;
    fs::path first_backup_, second_backup_;
    bool first_backed_up_ = false;
    bool second_backed_up_ = false;
    bool first_published_ = false;
    bool second_published_ = false;
    bool committed_ = false;
    bool rolled_back_ = false;
    std::string rollback_message_;
};

struct AlignedDelete {
    void operator()(unsigned char* p) const noexcept { ::operator delete[](p, std::align_val_t{32}); }
};
using AlignedBuffer = std::unique_ptr<unsigned char[], AlignedDelete>;

AlignedBuffer make_buffer(std::size_t bytes) {
    auto* p = static_cast<unsigned char*>(::operator new[](bytes, std::align_val_t{32}));
    std::fill(p, p + bytes, static_cast<unsigned char>(0));
    return AlignedBuffer(p);
}

enum class ExportKind { Bin, Csv };

struct Messages {
    const char* empty_target;
    const char* open_streams;
    const char* truncated;
    const char* finalize;
};

constexpr Messages kBinMessages{"waveform export target basename is empty", "failed to open waveform BIN export streams",
                                "source waveform.bin was truncated during export",
                                "failed to finalize waveform BIN export"};
constexpr Messages kCsvMessages{"waveform CSV target filename is empty", "failed to open waveform CSV export streams",
                                "source waveform.bin was truncated during CSV export",
                                "failed to finalize waveform CSV export"};

void poll_cancel(const WaveformExportCancel& cancel) {
    if (cancel && cancel()) {
        throw ExportCancelled();
    }
}

void append_member(std::string& out, std::string_view key, std::string_view value, bool last = false) {
    out += "  \"";
    out += key;
    out += "\": ";
    out += value;
    out += last ? "\n" : ",\n";
}

std::string json_string(std::string_view text) {
    std::string s = "\"";
    append_json_escaped(s, text);
    s += '"';
    return s;
}

template <typename Int>
std::string num(Int v) {
    return foundation::format_integer(v);
}

const char* boolean(bool v) { return v ? "true" : "false"; }

// The three parameter objects of the capture, each as one member.
void append_tuning_members(std::string& out, const WaveformMetadata& m, bool last) {
    using detail::TuningObject;
    for (const auto object : {TuningObject::InitCfg, TuningObject::SampleParam, TuningObject::Trapezium}) {
        std::string value;
        detail::append_tuning_object(value, m, object);
        append_member(out, detail::tuning_object_key(object), value, last && object == TuningObject::Trapezium);
    }
}

// The sidecar describes the bytes really in the data file: records of recordBytes bytes read
// as little-endian uint32 words (shape = samples x words per record), and for every channel
// where its bits lie inside the record, so a numeric tool can decode the packed layout too.
std::string bin_sidecar_text(const WaveformMetadata& m, const fs::path& data_file) {
    const std::uint64_t stride = waveform_record_stride(m.waveMask);
    const std::uint32_t effective_decim = m.decim == 0 ? 1u : m.decim;
    const bool time_axis = m.fsCalibrated && m.fs > 0;
    std::string out = "{\n";
    append_member(out, "formatVersion", num(m.formatVersion));
    append_member(out, "dataFile", json_string(data_file.filename().string()));
    append_member(out, "dtype", "\"uint32\"");
    append_member(out, "byteOrder", "\"little-endian\"");
    append_member(out, "layout", "\"sample-major-interleaved\"");
    append_member(out, "recordBytes", num(stride));
    std::string shape = "[";
    append_integer(shape, m.validSample);
    shape += ", ";
    append_integer(shape, stride / 4);
    shape += ']';
    append_member(out, "shape", shape);
    append_member(out, "sampleAxis", "0");
    append_member(out, "channelAxis", "1");
    append_member(out, "matlabPrecision", "\"uint32=>uint32\"");
    append_member(out, "matlabMachineFormat", "\"ieee-le\"");
    append_member(out, "waveMask", num(m.waveMask));
    append_member(out, "validSample", num(m.validSample));
    append_member(out, "validByte", num(m.validByte));
    append_member(out, "decim", num(m.decim));
    append_member(out, "effectiveDecim", num(effective_decim));
    append_member(out, "fs", foundation::format_general(m.fs, 17));
    append_member(out, "fsCalibrated", boolean(m.fsCalibrated));
    append_member(out, "timeAxisCalibrated", boolean(time_axis));
    append_member(out, "sampleIntervalSeconds",
                  time_axis ? foundation::format_shortest(static_cast<double>(effective_decim) / m.fs) : "null");
    append_member(out, "capturedAt", json_string(m.capturedAt));
    append_member(out, "applicationVersion", json_string(m.applicationVersion));
    append_tuning_members(out, m, false);
    out += "  \"channels\": [\n";
    for (std::size_t i = 0; i < m.channels.size(); ++i) {
        detail::append_channel_entry(out, m.channels[i]);
        out += i + 1 < m.channels.size() ? ",\n" : "\n";
    }
    out += "  ]\n}\n";
    return out;
}

std::string csv_params_text(const WaveformMetadata& m) {
    std::string out = "{\n";
    append_member(out, "capturedAt", json_string(m.capturedAt));
    append_member(out, "applicationVersion", json_string(m.applicationVersion));
    append_tuning_members(out, m, true);
    out += "}\n";
    return out;
}

bool path_has_prefix(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) {
            return false;
        }
    }
    return true;
}

fs::path cleanup_root_of(const fs::path& repository_dir) {
    fs::path p = repository_dir;
    for (;;) {
        if (p.filename().string().rfind("osc-instance-", 0) == 0) {
            return p;
        }
        const fs::path parent = p.parent_path();
        if (p == p.root_path() || parent.empty() || parent == p) {
            return repository_dir;
        }
        p = parent;
    }
}

void copy_bin(std::ifstream& source, std::ofstream& out, std::uint64_t valid_byte,
              const WaveformExportProgress& progress, const WaveformExportCancel& cancel,
              WaveformExportResult& result) {
    AlignedBuffer buffer = make_buffer(kBinBufferBytes);
    result.io_buffer_bytes = kBinBufferBytes;
    std::uint64_t done = 0;
    if (progress) {
        progress(0, valid_byte);
    }
    while (done < valid_byte) {
        poll_cancel(cancel);
        const std::uint64_t ask = std::min(valid_byte - done, kBinBufferBytes);
        source.read(reinterpret_cast<char*>(buffer.get()), static_cast<std::streamsize>(ask));
        if (static_cast<std::uint64_t>(source.gcount()) != ask) {
            fail(kBinMessages.truncated);
        }
        out.write(reinterpret_cast<const char*>(buffer.get()), static_cast<std::streamsize>(ask));
        if (!out) {
            fail("failed to write waveform BIN export");
        }
        done += ask;
        if (progress) {
            progress(done, valid_byte);
        }
    }
}

void convert_csv(const WaveformMetadata& m, std::ifstream& source, std::ofstream& out,
                 const WaveformExportProgress& progress, const WaveformExportCancel& cancel,
                 WaveformExportResult& result) {
    const std::uint64_t channel_count = m.channels.size();
    const std::uint64_t stride = is_packed_layout(m.waveMask) ? kPackedRecordBytes : 4 * channel_count;
    const bool time_axis = m.fsCalibrated && m.fs > 0;
    const double decimation = m.decim == 0 ? 1.0 : static_cast<double>(m.decim);

    std::string row = "sample_index";
    if (time_axis) {
        row += ",time_s";
    }
    for (const WaveformChannel& c : m.channels) {
        row += ',';
        row += c.name;
    }
    row += '\n';
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
    if (!out) {
        fail("failed to write waveform CSV header");
    }

    const std::uint64_t block = stride == 0 ? 0 : kCsvBufferBytes - (kCsvBufferBytes % stride);
    if (block == 0) {
        fail("waveform CSV stride exceeds I/O buffer");
    }
    AlignedBuffer buffer = make_buffer(static_cast<std::size_t>(block));
    row.clear();
    row.reserve(static_cast<std::size_t>(24 * channel_count + 48));
    result.io_buffer_bytes = block + 24 * channel_count + 48;

    std::uint64_t done = 0;
    std::uint64_t n = 0;
    if (progress) {
        progress(0, m.validByte);
    }
    while (done < m.validByte) {
        poll_cancel(cancel);
        const std::uint64_t ask = std::min(m.validByte - done, block);
        source.read(reinterpret_cast<char*>(buffer.get()), static_cast<std::streamsize>(ask));
        if (static_cast<std::uint64_t>(source.gcount()) != ask || ask % stride != 0) {
            fail(kCsvMessages.truncated);
        }
        for (std::uint64_t r = 0; r < ask / stride; ++r, ++n) {
            const unsigned char* record = buffer.get() + r * stride;
            row.clear();
            append_integer(row, n);
            if (time_axis) {
                row += ',';
                row += foundation::format_general(decimation * static_cast<double>(n) / m.fs, 17);
            }
            for (const WaveformChannel& c : m.channels) {
                row += ',';
                append_integer(row, decode_channel_value(c, detail::storage_word(c, record)));
            }
            row += '\n';
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
            if (!out) {
                fail("failed to stream waveform CSV row");
            }
        }
        done += ask;
        if (progress) {
            progress(done, m.validByte);
        }
    }
}

void write_metadata_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        fail("failed to create waveform export metadata");
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out.fail()) {
        fail("failed to write waveform export metadata");
    }
}

// The two files an export writes, where each is staged, and where an older one is kept until
// the new pair is in place.
struct ExportPaths {
    fs::path first_target;
    fs::path second_target;
    fs::path first_part;
    fs::path second_part;
    fs::path first_backup;
    fs::path second_backup;
};

ExportPaths export_paths(ExportKind kind, const fs::path& target, const std::string& suffix) {
    ExportPaths paths;
    if (kind == ExportKind::Bin) {
        paths.first_target = with_suffix(target, ".bin");
        paths.second_target = with_suffix(target, ".json");
        paths.first_part = with_suffix(target, suffix + ".bin.part");
        paths.second_part = with_suffix(target, suffix + ".json.part");
        paths.first_backup = with_suffix(target, suffix + ".bin.backup");
        paths.second_backup = with_suffix(target, suffix + ".json.backup");
    } else {
        paths.first_target = target;
        paths.second_target = fs::path(target).replace_extension(".params.json");
        paths.first_part = with_suffix(target, suffix + ".part");
        paths.second_part = with_suffix(paths.second_target, suffix + ".part");
        paths.first_backup = with_suffix(target, suffix + ".backup");
        paths.second_backup = with_suffix(paths.second_target, suffix + ".backup");
    }
    return paths;
}

// The folder the export goes to: outside the instance's cleanup root and present.
fs::path export_folder(const WaveformRepository& repository, const fs::path& first_target) {
    std::error_code ec;
    const fs::path repository_dir = fs::weakly_canonical(repository.directory(), ec);
    if (ec) {
        fail("unable to resolve waveform repository directory");
    }
    const fs::path resolved_target = fs::weakly_canonical(first_target, ec);
    if (ec) {
        fail("unable to resolve waveform export target");
    }
    if (path_has_prefix(cleanup_root_of(repository_dir), resolved_target)) {
        fail("persistent waveform export target must be outside temporary instance cleanup root");
    }

    fs::path folder = first_target.parent_path();
    if (folder.empty()) {
        folder = fs::current_path(ec);
    }
    const bool folder_ok = !ec && fs::is_directory(folder, ec) && !ec;
    if (!folder_ok) {
        fail("waveform export target directory is unavailable");
    }
    return folder;
}

void require_export_space(ExportKind kind, const WaveformMetadata& m, const fs::path& folder,
                          WaveformExportFileOperations& ops) {
    const std::uint64_t needed =
        kind == ExportKind::Bin
            ? saturating_add(m.validByte, 65536)
            : saturating_add(saturating_mul(m.validSample, saturating_add(saturating_mul(22, m.channels.size()), 64)),
                             4096);
    std::error_code space_ec;
    const std::uint64_t available = ops.available_space(folder, space_ec);
    if (space_ec || available < needed) {
        fail("insufficient disk space for waveform export");
    }
}

// The samples, copied or converted, into the staged first file.
void write_export_data(ExportKind kind, const WaveformRepository& repository, const fs::path& first_part,
                       const Messages& messages, const WaveformExportProgress& progress,
                       const WaveformExportCancel& cancel, WaveformExportResult& result) {
    const WaveformMetadata& m = repository.metadata();
    std::ifstream source(repository.waveform_path(), std::ios::binary);
    std::ofstream out(first_part, std::ios::binary | std::ios::trunc);
    if (!source || !out) {
        fail(messages.open_streams);
    }
    if (kind == ExportKind::Bin) {
        copy_bin(source, out, m.validByte, progress, cancel, result);
    } else {
        convert_csv(m, source, out, progress, cancel, result);
    }

    poll_cancel(cancel);
    out.close();
    if (out.fail()) {
        fail(messages.finalize);
    }
}

void run_export(ExportKind kind, const WaveformRepository& repository, const fs::path& target,
                const WaveformExportProgress& progress, const WaveformExportCancel& cancel,
                WaveformExportFileOperations& ops, WaveformExportResult& result) {
    const Messages& messages = kind == ExportKind::Bin ? kBinMessages : kCsvMessages;
    const WaveformMetadata& m = repository.metadata();
    const ExportPaths paths = export_paths(kind, target, make_staging_suffix());
    ExportTransaction transaction(&ops, paths.first_part, paths.second_part, paths.first_target, paths.second_target,
                                  paths.first_backup, paths.second_backup);

    if (target.filename().empty()) {
        fail(messages.empty_target);
    }
    const fs::path folder = export_folder(repository, paths.first_target);
    require_export_space(kind, m, folder, ops);

    poll_cancel(cancel);
    write_export_data(kind, repository, paths.first_part, messages, progress, cancel, result);
    write_metadata_file(paths.second_part,
                        kind == ExportKind::Bin ? bin_sidecar_text(m, paths.first_target) : csv_params_text(m));

    poll_cancel(cancel);
    transaction.commit();

    result.status = WaveformExportStatus::Succeeded;
    result.message.clear();
    result.files = {paths.first_target, paths.second_target};
    result.completed = true;
}

WaveformExportResult export_waveform(ExportKind kind, const WaveformRepository& repository, const fs::path& target,
                                     WaveformExportProgress progress, WaveformExportCancel cancel,
                                     std::shared_ptr<WaveformExportFileOperations> ops) {
    WaveformExportResult result;
    try {
        if (!ops) {
            ops = std::make_shared<WaveformExportFileOperations>();
        }
        run_export(kind, repository, target, progress, cancel, *ops, result);
    } catch (const ExportCancelled& e) {
        result = WaveformExportResult{WaveformExportStatus::Cancelled, e.what(), {}, result.io_buffer_bytes, false};
    } catch (const std::exception& e) {
        result = WaveformExportResult{WaveformExportStatus::Failed, e.what(), {}, result.io_buffer_bytes, false};
    }
    return result;
}

}  // namespace

WaveformExportResult export_waveform_bin(const WaveformRepository& repository, const fs::path& target,
                                         WaveformExportProgress progress, WaveformExportCancel cancel,
                                         std::shared_ptr<WaveformExportFileOperations> ops) {
    return export_waveform(ExportKind::Bin, repository, target, std::move(progress), std::move(cancel),
                           std::move(ops));
}

WaveformExportResult export_waveform_csv(const WaveformRepository& repository, const fs::path& target,
                                         WaveformExportProgress progress, WaveformExportCancel cancel,
                                         std::shared_ptr<WaveformExportFileOperations> ops) {
    return export_waveform(ExportKind::Csv, repository, target, std::move(progress), std::move(cancel),
                           std::move(ops));
}

}  // namespace tyx::oscilloscopy
