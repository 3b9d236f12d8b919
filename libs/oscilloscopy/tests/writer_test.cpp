#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tyx/oscilloscopy/waveform_repository.h"
#include "tyx/oscilloscopy/waveform_writer.h"

namespace tyx::oscilloscopy {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;
using State = WaveformRepositoryWriter::State;

// Real file operations with switches to make one of them fail.
class ScriptedOps : public WaveformRepositoryFileOperations {
public:
    std::uint64_t available_space(const fs::path& path, std::error_code& ec) override {
        if (space_error) {
            ec = std::make_error_code(std::errc::io_error);
            return 0;
        }
        return space ? *space : WaveformRepositoryFileOperations::available_space(path, ec);
    }
    void rename(const fs::path& from, const fs::path& to, std::error_code& ec) override {
        if (to.filename() == fail_rename_to) {
            ec = std::make_error_code(std::errc::permission_denied);
            return;
        }
        WaveformRepositoryFileOperations::rename(from, to, ec);
    }
    bool remove_directory(const fs::path& path, std::error_code& ec) override {
        ++removals;
        if (fail_removal) {
            ec = std::make_error_code(std::errc::device_or_resource_busy);
            return false;
        }
        return WaveformRepositoryFileOperations::remove_directory(path, ec);
    }

    std::optional<std::uint64_t> space;
    bool space_error = false;
    std::string fail_rename_to;
    bool fail_removal = false;
    int removals = 0;
};

WaveformCaptureMetadata capture_metadata() {
    const WaveformMetadata m = testing::make_metadata(0x3FF, 0);
    return WaveformCaptureMetadata{m.fs, m.fsCalibrated, m.capturedAt, m.applicationVersion, m.tuning,
                                   m.sampleParamRegisters};
}

WaveformChunk chunk_of(std::uint32_t wave_mask, std::uint32_t samples, std::uint32_t frame,
                       const std::vector<std::uint8_t>& data, std::uint32_t result = kCaptureSuccessResult) {
    const auto bytes = static_cast<std::uint32_t>(samples * waveform_record_stride(wave_mask));
    return WaveformChunk{result, 9, wave_mask, samples, 2, bytes, frame, std::span<const std::uint8_t>(data)};
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& all, std::size_t at, std::size_t n) {
    return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                     all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + n)));
}

std::size_t entries(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        return 0;
    }
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(WaveformWriter, PublishesTheSameRepositoryAsOneBuiltDirectly) {
    for (const std::uint32_t mask : {0x3FFu, 0x8006u}) {
        TempDir dir;
        const std::uint32_t samples = 1000;
        const auto data = testing::random_samples(mask, samples, 3);
        WaveformRepositoryWriter writer(dir.path() / "root", capture_metadata());
        std::uint32_t frame = 0;
        for (std::size_t at = 0; at < data.size(); at += 1000, ++frame) {
            const auto piece = slice(data, at, 1000);
            ASSERT_EQ(writer.append_chunk(chunk_of(mask, samples, frame, piece)), State::Writing) << writer.error();
        }
        const auto repo = writer.finish();
        ASSERT_NE(repo, nullptr) << writer.error();
        EXPECT_EQ(writer.state(), State::Published);
        EXPECT_EQ(writer.bytes_written(), data.size());
        EXPECT_EQ(writer.bytes_dropped(), 0u);
        EXPECT_EQ(repo->directory().parent_path(), fs::weakly_canonical(dir.path() / "root"));
        EXPECT_EQ(repo->directory().filename().string().rfind("osc-capture-9-", 0), 0u);
        EXPECT_EQ(entries(repo->directory()), 3u);  // no staged or temporary file left

        WaveformMetadata expected = testing::make_metadata(mask, samples);
        expected.decim = 2;
        testing::build_repository(dir.path() / "direct", expected, data);
        for (const char* name : {"waveform.bin", "envelope.idx", "waveform.json"}) {
            EXPECT_EQ(read_bytes(repo->directory() / name), read_bytes(dir.path() / "direct" / name)) << name;
        }
        // A repository outlives its writer.
        fs::path published = repo->directory();
        { WaveformRepositoryWriter other(dir.path() / "root", capture_metadata()); }
        EXPECT_TRUE(fs::exists(published / "waveform.json"));
    }
}

// The bytes of all three files, pinned as FNV-1a digests of files written by an earlier,
// straightforward writer (re-read of the samples, temporary level files). Chunk sizes that split
// sample records, captures larger than any internal buffer and surplus bytes must not change them.
TEST(WaveformWriter, PublishedFilesKeepTheirBytes) {
    struct Case {
        std::uint32_t mask;
        std::uint32_t samples;
        std::vector<std::size_t> chunk_sizes;  // used in turn
        std::size_t surplus;                    // bytes sent beyond validByte in the last chunk
        std::uint64_t bin, idx, json;           // digests of waveform.bin, envelope.idx, waveform.json
    };
    const Case cases[] = {
        {0x3FF, 150001, {16384, 1000, 7, 65539, 262144}, 0, 0xC19D19C2B61B7497ull, 0x078F5909888826A7ull,
         0x33B15FF8CC7CFB4Dull},
        {0x8006, 70001, {1000}, 5, 0x587DCF70DA44A021ull, 0x04B729D26D00C74Full, 0x0888DD85C0E8D26Full},
        {0x0002, 17, {5}, 0, 0xA2FE55CA27F99227ull, 0x84469237D51346BDull, 0x011402240DCEB62Aull},
        {0x0001, 0, {1}, 0, 0xCBF29CE484222325ull, 0x6A38EEDF92686185ull, 0x5D6235AAB1F91DA6ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mask) + " " + std::to_string(c.samples));
        TempDir dir;
        auto data = testing::random_samples(c.mask, c.samples, c.samples);
        const std::size_t valid = data.size();
        data.resize(valid + c.surplus, 0xEE);
        WaveformRepositoryWriter writer(dir.path(), capture_metadata());
        std::uint32_t frame = 0;
        std::size_t at = 0;
        do {
            const std::size_t n = std::min(c.chunk_sizes[frame % c.chunk_sizes.size()], data.size() - at);
            const WaveformChunk chunk{kCaptureSuccessResult, 9, c.mask, c.samples, 2, static_cast<std::uint32_t>(valid),
                                      frame++, std::span<const std::uint8_t>(data.data() + at, n)};
            ASSERT_EQ(writer.append_chunk(chunk), State::Writing) << writer.error();
            at += n;
        } while (at < data.size());
        EXPECT_EQ(writer.bytes_dropped(), c.surplus);
        const auto repo = writer.finish();
        ASSERT_NE(repo, nullptr) << writer.error();
        const auto digest = [&](const char* name) {
            const auto bytes = read_bytes(repo->directory() / name);
            return fnv1a_update(kFnvOffsetBasis, bytes.data(), bytes.size());
        };
        EXPECT_EQ(digest("waveform.bin"), c.bin);
        EXPECT_EQ(digest("envelope.idx"), c.idx);
        EXPECT_EQ(digest("waveform.json"), c.json);
        EXPECT_EQ(entries(repo->directory()), 3u);
    }
}

TEST(WaveformWriter, FirstChunkChecksInOrderAndCreateNothing) {
    struct Case {
        WaveformChunk chunk;
        std::string message;
    };
    const std::vector<std::uint8_t> none;
    const Case cases[] = {
        {chunk_of(0x3FF, 1, 0, none, 0xB005), "waveform device reported capture failure"},
        {chunk_of(0x3FF, 1, 1, none), "waveform first chunk frame id must be zero"},
        {chunk_of(0, 1, 0, none), "waveform waveMask must select bit0..15"},
        {chunk_of(0x10000, 1, 0, none), "waveform waveMask must select bit0..15"},
        {WaveformChunk{kCaptureSuccessResult, 1, 0x3FF, 6553601, 0, 209715232, 0, {}}, "waveform exceeds 200 MiB limit"},
        {WaveformChunk{kCaptureSuccessResult, 1, 0x3FF, 10, 0, 319, 0, {}},
         "waveform validByte does not match validSample and waveMask"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WaveformRepositoryWriter writer(dir.path() / "root", capture_metadata());
        EXPECT_EQ(writer.append_chunk(c.chunk), State::Failed);
        EXPECT_EQ(writer.error(), c.message);
        EXPECT_FALSE(fs::exists(dir.path() / "root"));
        EXPECT_EQ(writer.finish(), nullptr);
    }
    // The largest capture and an exact packed size are accepted.
    TempDir dir;
    auto ops = std::make_shared<ScriptedOps>();
    ops->space = std::numeric_limits<std::uint64_t>::max();
    WaveformRepositoryWriter big(dir.path(), capture_metadata(), ops);
    EXPECT_EQ(big.append_chunk(WaveformChunk{kCaptureSuccessResult, 1, 0x3FF, 6553600, 0, 209715200, 0, {}}),
              State::Writing);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(WaveformWriter, RootThatIsAFileIsUnavailable) {
    TempDir dir;
    testing::write_bytes(dir.path() / "file", {1});
    WaveformRepositoryWriter writer(dir.path() / "file", capture_metadata());
    writer.append_chunk(chunk_of(0x3FF, 1, 0, std::vector<std::uint8_t>(32)));
    EXPECT_EQ(writer.error(), "waveform temporary root is unavailable");
}

TEST(WaveformWriter, DiskSpaceRuleReservesSamplesTwiceTheIndexAndSlack) {
    // 1000 packed samples: index levels of 63, 4 and 1 points, 16 channels (hand calculation).
    const std::uint64_t index = 40 + 3 * 24 + 16 * 16 * (63 + 4 + 1);
    const std::uint64_t needed = 32000 + 2 * index + 65536;
    EXPECT_EQ(waveform_capture_space_needed(0x3FF, 1000, 32000), needed);
    for (const std::uint64_t space : {needed - 1, needed}) {
        TempDir dir;
        auto ops = std::make_shared<ScriptedOps>();
        ops->space = space;
        WaveformRepositoryWriter writer(dir.path(), capture_metadata(), ops);
        writer.append_chunk(chunk_of(0x3FF, 1000, 0, std::vector<std::uint8_t>(10)));
        EXPECT_EQ(writer.error(), space < needed ? "insufficient disk space for waveform repository" : "");
    }
    TempDir dir;
    auto ops = std::make_shared<ScriptedOps>();
    ops->space_error = true;
    WaveformRepositoryWriter writer(dir.path(), capture_metadata(), ops);
    writer.append_chunk(chunk_of(0x3FF, 1, 0, {}));
    EXPECT_EQ(writer.error(), "insufficient disk space for waveform repository");
}

class WriterInProgress : public ::testing::Test {
protected:
    void SetUp() override {
        writer_ = std::make_unique<WaveformRepositoryWriter>(dir_.path(), capture_metadata(), ops_);
        ASSERT_EQ(writer_->append_chunk(chunk_of(0x3FF, 4, 0, std::vector<std::uint8_t>(40, 1))), State::Writing);
        candidate_ = writer_->candidate();
        ASSERT_TRUE(fs::is_directory(candidate_));
    }
    TempDir dir_;
    std::shared_ptr<ScriptedOps> ops_ = std::make_shared<ScriptedOps>();
    std::unique_ptr<WaveformRepositoryWriter> writer_;
    fs::path candidate_;
};

TEST_F(WriterInProgress, LaterChunksMustRepeatTheCapture) {
    struct Case {
        WaveformChunk chunk;
        std::string message;
    };
    const std::vector<std::uint8_t> d(8, 2);
    WaveformChunk other_id = chunk_of(0x3FF, 4, 1, d);
    other_id.captureID = 10;
    WaveformChunk other_decim = chunk_of(0x3FF, 4, 1, d);
    other_decim.decim = 3;
    const Case cases[] = {
        {chunk_of(0x3FF, 4, 1, d, 0xB005), "waveform device reported capture failure"},
        {other_id, "waveform chunk common fields changed"},
        {other_decim, "waveform chunk common fields changed"},
        {chunk_of(0x3FF, 5, 1, d), "waveform chunk common fields changed"},
        {chunk_of(0x3FF, 4, 2, d), "waveform chunk frame id is not sequential"},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(writer_->append_chunk(c.chunk), State::Failed);
        EXPECT_EQ(writer_->error(), c.message);
        EXPECT_FALSE(fs::exists(candidate_));
        // Final: nothing changes any more.
        EXPECT_EQ(writer_->append_chunk(chunk_of(0x3FF, 4, 1, d)), State::Failed);
        writer_->abort("later");
        EXPECT_EQ(writer_->error(), c.message);
    }
}

TEST_F(WriterInProgress, SurplusBytesAreDroppedButChunksStillChecked) {
    const std::vector<std::uint8_t> d(100, 3);
    EXPECT_EQ(writer_->append_chunk(chunk_of(0x3FF, 4, 1, d)), State::Writing);
    EXPECT_EQ(writer_->bytes_written(), 128u);
    EXPECT_EQ(writer_->bytes_dropped(), 12u);
    EXPECT_EQ(writer_->append_chunk(chunk_of(0x3FF, 4, 2, d)), State::Writing);
    EXPECT_EQ(writer_->bytes_dropped(), 112u);
    EXPECT_EQ(writer_->append_chunk(chunk_of(0x3FF, 4, 4, d)), State::Failed);
    EXPECT_EQ(writer_->error(), "waveform chunk frame id is not sequential");
}

TEST_F(WriterInProgress, FinishBeforeAllBytesIsIncompleteAndFinal) {
    EXPECT_EQ(writer_->finish(), nullptr);
    EXPECT_EQ(writer_->error(), "waveform capture is incomplete");
    EXPECT_FALSE(fs::exists(candidate_));
    EXPECT_EQ(writer_->finish(), nullptr);
    writer_->abort("");
    EXPECT_EQ(writer_->error(), "waveform capture is incomplete");
}

TEST_F(WriterInProgress, AbortAndDestructionRemoveTheCandidate) {
    writer_->abort("");
    EXPECT_EQ(writer_->state(), State::Failed);
    EXPECT_EQ(writer_->error(), "waveform capture aborted");
    EXPECT_FALSE(fs::exists(candidate_));
    EXPECT_TRUE(writer_->retry_cleanup());

    SetUp();
    writer_.reset();  // still writing
    EXPECT_FALSE(fs::exists(candidate_));
    EXPECT_TRUE(fs::exists(dir_.path()));
}

// Aborted or destroyed with much of a large capture still queued for the checksum: the
// candidate goes, and neither waits for the queued bytes to be hashed.
TEST(WaveformWriter, LargeCaptureEndsCleanlyWhenAbortedOrDropped) {
    const std::uint32_t samples = 160000;  // 5.1 MB, more than the checksum queue holds
    const std::vector<std::uint8_t> data(static_cast<std::size_t>(samples) * 32, 0x11);
    for (const bool destroy : {false, true}) {
        TempDir dir;
        auto writer = std::make_unique<WaveformRepositoryWriter>(dir.path(), capture_metadata());
        const WaveformChunk chunk{kCaptureSuccessResult, 9, 0x3FF, samples, 2, static_cast<std::uint32_t>(data.size()),
                                  0, std::span<const std::uint8_t>(data.data(), data.size() - 32)};
        ASSERT_EQ(writer->append_chunk(chunk), State::Writing) << writer->error();
        const fs::path candidate = writer->candidate();
        EXPECT_TRUE(fs::exists(candidate / "waveform.bin.part"));
        if (destroy) {
            writer.reset();
        } else {
            writer->abort("");
            EXPECT_EQ(writer->error(), "waveform capture aborted");
            EXPECT_EQ(writer->finish(), nullptr);
        }
        EXPECT_FALSE(fs::exists(candidate));
    }
}

TEST_F(WriterInProgress, FailedRemovalIsReportedOnceAndRetried) {
    ops_->fail_removal = true;
    writer_->abort("stopped");
    EXPECT_EQ(writer_->error(), "stopped; cleanup failed: unable to remove candidate directory");
    EXPECT_FALSE(writer_->retry_cleanup());
    EXPECT_FALSE(writer_->retry_cleanup());
    EXPECT_EQ(writer_->error(), "stopped; cleanup failed: unable to remove candidate directory");
    EXPECT_TRUE(fs::exists(candidate_));
    ops_->fail_removal = false;
    EXPECT_TRUE(writer_->retry_cleanup());
    EXPECT_TRUE(writer_->retry_cleanup());
    EXPECT_FALSE(fs::exists(candidate_));
}

TEST_F(WriterInProgress, FailedPublishRemovesEverything) {
    ops_->fail_rename_to = "envelope.idx";
    writer_->append_chunk(chunk_of(0x3FF, 4, 1, std::vector<std::uint8_t>(88, 1)));
    EXPECT_EQ(writer_->finish(), nullptr);
    EXPECT_EQ(writer_->error(), "failed to publish waveform repository files");
    EXPECT_FALSE(fs::exists(candidate_));
}

TEST(WaveformWriter, EmptyCapturePublishesEmptyFiles) {
    TempDir dir;
    WaveformRepositoryWriter writer(dir.path(), capture_metadata());
    EXPECT_EQ(writer.append_chunk(chunk_of(0x0001, 0, 0, {})), State::Writing);
    const auto repo = writer.finish();
    ASSERT_NE(repo, nullptr) << writer.error();
    EXPECT_EQ(fs::file_size(repo->waveform_path()), 0u);
    EXPECT_EQ(fs::file_size(repo->envelope_path()), 40u);
    EXPECT_TRUE(repo->levels().empty());
    writer.abort("");
    EXPECT_EQ(writer.state(), State::Published);
    EXPECT_TRUE(fs::exists(repo->directory()));
}

TEST(WaveformWriter, InvalidSamplingRateFailsAtPublishWithoutLeftovers) {
    TempDir dir;
    WaveformCaptureMetadata m = capture_metadata();
    m.fs = -5;
    WaveformRepositoryWriter writer(dir.path(), m);
    writer.append_chunk(chunk_of(0x3FF, 1, 0, std::vector<std::uint8_t>(32)));
    EXPECT_EQ(writer.finish(), nullptr);
    EXPECT_EQ(writer.error(), "fs must be non-negative");
    EXPECT_EQ(entries(dir.path()), 0u);
}

}  // namespace
}  // namespace tyx::oscilloscopy
