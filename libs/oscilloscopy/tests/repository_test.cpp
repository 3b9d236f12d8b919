#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tyx/oscilloscopy/waveform_repository.h"

namespace tyx::oscilloscopy {
namespace {

using testing::build_repository;
using testing::make_metadata;
using testing::random_samples;
using testing::TempDir;

constexpr std::uint64_t kSamples = 4097;

// A packed repository of 4097 random samples, built once for the suite.
class RepositoryQuery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        build_repository(dir_->path(), make_metadata(0x3FF, kSamples), random_samples(0x3FF, kSamples));
        repo_ = WaveformRepository::open(dir_->path());
    }
    static void TearDownTestSuite() {
        repo_.reset();
        dir_.reset();
    }

    // Brute force: decode each sample with read_sample.
    static WaveformViewPoint exact(std::uint32_t bit, std::uint64_t first, std::uint64_t count) {
        WaveformViewPoint p{first, count, std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::int64_t>::min()};
        for (std::uint64_t s = first; s < first + count; ++s) {
            const std::int64_t v = repo_->read_sample(bit, s);
            p.min_value = std::min(p.min_value, v);
            p.max_value = std::max(p.max_value, v);
        }
        return p;
    }

    static std::unique_ptr<TempDir> dir_;
    static std::shared_ptr<WaveformRepository> repo_;
};

std::unique_ptr<TempDir> RepositoryQuery::dir_;
std::shared_ptr<WaveformRepository> RepositoryQuery::repo_;

TEST_F(RepositoryQuery, OpensWithValidatedMetadataAndLevels) {
    EXPECT_EQ(repo_->directory(), std::filesystem::weakly_canonical(dir_->path()));
    EXPECT_EQ(repo_->metadata().validSample, kSamples);
    EXPECT_EQ(repo_->metadata().channels.size(), 16u);
    ASSERT_EQ(repo_->levels().size(), 4u);
    EXPECT_EQ(repo_->levels()[1].span, 256u);
}

TEST_F(RepositoryQuery, ChoosesRawOrTheCoarsestFittingLevel) {
    struct Case {
        std::uint64_t offset, count, width;
        bool envelope;
        std::uint64_t span, points;
    };
    const Case cases[] = {
        {0, 1000, 500, false, 1, 1000},  // count <= 2 x width
        {0, 1000, 499, false, 1, 1000},  // density 2: below every span
        {0, 4096, 100, true, 16, 256},   // density 40
        {0, 4097, 10, true, 256, 17},    // density 409
        {0, 4097, 1, true, 4096, 2},     // density 4097
        {3000, 1, 1, false, 1, 1},
    };
    for (const Case& c : cases) {
        const WaveformView v = repo_->query_view(10, c.offset, c.count, c.width);
        EXPECT_EQ(v.from_envelope, c.envelope) << c.count << "/" << c.width;
        EXPECT_EQ(v.samples_per_point, c.span);
        EXPECT_EQ(v.points.size(), c.points);
        EXPECT_EQ(v.channel_bit, 10u);
        EXPECT_EQ(v.sample_offset, c.offset);
        EXPECT_EQ(v.sample_count, c.count);
    }
}

// Envelope points cover the range without gaps and equal the exact extremes of their samples,
// including partial first and last blocks.
TEST_F(RepositoryQuery, EnvelopePointsAreExactAndCoverTheRange) {
    struct Case {
        std::uint32_t bit;
        std::uint64_t offset, count, width;
    };
    const Case cases[] = {{10, 5, 4000, 100}, {4, 0, 4097, 3}, {15, 1000, 3097, 12}, {0, 17, 700, 20}};
    for (const Case& c : cases) {
        const WaveformView v = repo_->query_view(c.bit, c.offset, c.count, c.width);
        ASSERT_TRUE(v.from_envelope);
        std::uint64_t next = c.offset;
        for (const WaveformViewPoint& p : v.points) {
            ASSERT_EQ(p.first_sample, next);
            EXPECT_EQ(p, exact(c.bit, p.first_sample, p.sample_count)) << "bit " << c.bit << " at " << p.first_sample;
            next += p.sample_count;
        }
        EXPECT_EQ(next, c.offset + c.count);
    }
    const WaveformView first_partial = repo_->query_view(10, 5, 4000, 100);
    EXPECT_EQ(first_partial.points.front().sample_count, 11u);
    const WaveformView to_end = repo_->query_view(4, 0, 4097, 3);
    EXPECT_EQ(to_end.points.back().first_sample, 4096u);  // the 1-sample last block of span 16
    EXPECT_EQ(to_end.points.back().sample_count, 1u);
}

TEST_F(RepositoryQuery, RawPointsAreTheDecodedSamples) {
    const WaveformView v = repo_->query_view(11, 4000, 97, 1000);
    ASSERT_EQ(v.points.size(), 97u);
    for (const WaveformViewPoint& p : v.points) {
        EXPECT_EQ(p, exact(11, p.first_sample, 1));
    }
}

TEST_F(RepositoryQuery, RefusesBadArgumentsWithTheirMessages) {
    const auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_THROW(repo_->query_view(10, 0, 0, 10), std::invalid_argument);
    EXPECT_EQ(message([&] { repo_->query_view(10, 0, 10, 0); }),
              "query_view sample_count and pixel_width must be non-zero");
    EXPECT_THROW(repo_->query_view(10, kSamples, 1, 10), std::out_of_range);
    EXPECT_EQ(message([&] { repo_->query_view(10, 1, kSamples, 10); }), "query_view range exceeds validSample");
    // The channel is checked before the arguments.
    EXPECT_EQ(message([&] { repo_->query_view(16, 0, 0, 0); }), "channel bit is not present in waveform repository");
    EXPECT_EQ(repo_->read_sample(15, kSamples - 1), exact(15, kSamples - 1, 1).min_value);
    EXPECT_EQ(message([&] { repo_->read_sample(15, kSamples); }), "sample index exceeds validSample");
    EXPECT_THROW(repo_->read_sample(16, 0), std::out_of_range);
}

// Queries keep no state: threads sharing one repository get the answers a single thread gets.
TEST_F(RepositoryQuery, ConcurrentQueriesAgree) {
    const WaveformView envelope = repo_->query_view(10, 5, 4000, 100);
    const WaveformView raw = repo_->query_view(3, 100, 900, 1000);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                mismatches[t] += repo_->query_view(10, 5, 4000, 100).points != envelope.points;
                mismatches[t] += repo_->query_view(3, 100, 900, 1000).points != raw.points;
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(RepositoryOpen, SmallAndEmptyRepositories) {
    TempDir dir;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t s = 0; s < 17; ++s) {
        testing::put_u32(bytes, s);
        testing::put_u32(bytes, 0xFFFFFFFFu - s);  // lane fast_out: -1 - s
    }
    build_repository(dir.path() / "small", make_metadata(0x0003, 17), bytes);
    const auto small = WaveformRepository::open(dir.path() / "small");
    EXPECT_EQ(small->levels().size(), 2u);
    const WaveformView v = small->query_view(1, 0, 17, 1);
    ASSERT_TRUE(v.from_envelope);
    ASSERT_EQ(v.points.size(), 2u);
    EXPECT_EQ(v.points[0], (WaveformViewPoint{0, 16, -16, -1}));
    EXPECT_EQ(v.points[1], (WaveformViewPoint{16, 1, -17, -17}));

    build_repository(dir.path() / "empty", make_metadata(0x3FF, 0), {});
    const auto empty = WaveformRepository::open(dir.path() / "empty");
    EXPECT_TRUE(empty->levels().empty());
    EXPECT_THROW(empty->query_view(0, 0, 1, 1), std::out_of_range);
}

TEST(RepositoryOpen, MissingPiecesAreNamed) {
    TempDir dir;
    const auto message = [](const std::filesystem::path& p) -> std::string {
        try {
            WaveformRepository::open(p);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    };
    testing::write_bytes(dir.path() / "file", {1});
    EXPECT_EQ(message(dir.path() / "file"), "waveform repository directory does not exist");
    EXPECT_EQ(message(dir.path() / "nothing"), "waveform repository directory does not exist");
    std::filesystem::create_directories(dir.path() / "repo");
    EXPECT_EQ(message(dir.path() / "repo"), "waveform.json is missing or too large");
    build_repository(dir.path() / "repo", make_metadata(0x3FF, 2), random_samples(0x3FF, 2));
    std::filesystem::remove(dir.path() / "repo" / "envelope.idx");
    EXPECT_EQ(message(dir.path() / "repo"), "envelope.idx is missing or truncated");
    std::filesystem::remove(dir.path() / "repo" / "waveform.bin");
    EXPECT_EQ(message(dir.path() / "repo"), "waveform.bin is missing");
}

}  // namespace
}  // namespace tyx::oscilloscopy
