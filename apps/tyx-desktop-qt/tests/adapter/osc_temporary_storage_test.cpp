// The oscilloscope's temporary storage on real folders: instance leases across processes, the
// sweep of what crashed processes left, and managed repositories that outlive the adapter.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "adapter_test_support.h"
#include "tyx/testing/log_capture.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

namespace fs = std::filesystem;
using testing::entryCount;
using testing::kInfoLevel;
using testing::writeSmallRepository;
using tyx::testing::LogCapture;
using tyx::testing::TempDir;
using Access = DeviceAdapterTestAccess;

using testing::ProbeProcess;

fs::path onlyCaptureDirectory(const fs::path& instance) {
    for (const auto& entry : fs::directory_iterator(instance)) {
        if (entry.is_directory()) {
            return entry.path();
        }
    }
    return {};
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

mode_t permissionBits(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(OscTemporaryStorage, NameRecognisersAreExact) {
    const std::pair<const char*, bool> instances[] = {
        {"osc-instance-12-34", true}, {"osc-instance-0-0", true},     {"osc-instance-12-", false},
        {"osc-instance--34", false},  {"osc-instance-1a-2", false},   {"osc-instance-12-34x", false},
        {"osc-instance-12", false},   {"osc-instance-1-2-3", false},  {"Osc-instance-1-2", false},
        {"osc-capture-1-2", false},   {"osc-instance-12-34 ", false},
    };
    for (const auto& [name, expected] : instances) {
        EXPECT_EQ(isOscInstanceDirectoryName(name), expected) << name;
    }
    const std::pair<const char*, bool> captures[] = {
        {"osc-capture-9-123", true}, {"osc-capture-9-", false}, {"osc-capture-x-1", false},
        {"osc-instance-1-2", false}, {"osc-capture-", false},
    };
    for (const auto& [name, expected] : captures) {
        EXPECT_EQ(isOscCaptureDirectoryName(name), expected) << name;
    }
    const std::pair<const char*, bool> files[] = {
        {"waveform.bin", true},
        {"waveform.bin.part", true},
        {"waveform.json", true},
        {"waveform.json.part", true},
        {"envelope.idx", true},
        {"envelope.idx.part", true},
        {"envelope-level-3.part", true},
        {"envelope-channel-0.part", true},
        {"envelope-level-.part", true},
        {"envelope-level-3", false},
        {"envelope-channel-.prt", false},
        {"waveform.csv", false},
        {"owner.lock", false},
        {"WAVEFORM.BIN", false},
        {"envelope-level.part", false},
    };
    for (const auto& [name, expected] : files) {
        EXPECT_EQ(isOscRepositoryFileName(name), expected) << name;
    }
}

TEST(OscTemporaryStorage, InstanceFolderIsPrivateAndGoesWithTheAdapter) {
    TempDir dir{"adapter"};
    const fs::path root = dir / "osc-waveforms";
    fs::path instance;
    {
        DeviceAdapter adapter(root, nullptr);
        instance = Access::instanceDirectory(adapter);
        ASSERT_FALSE(instance.empty());
        EXPECT_EQ(instance.parent_path(), root);
        EXPECT_TRUE(isOscInstanceDirectoryName(instance.filename().string())) << instance;
        EXPECT_TRUE(fs::is_regular_file(instance / "owner.lock"));
        EXPECT_EQ(permissionBits(root), 0700u);
        // A second adapter of the same process gets its own folder and leaves this one alone.
        DeviceAdapter second(root, nullptr);
        EXPECT_NE(Access::instanceDirectory(second), instance);
        EXPECT_TRUE(fs::exists(instance / "owner.lock"));
    }
    EXPECT_FALSE(fs::exists(instance));
    EXPECT_FALSE(fs::exists(root / "startup.lock"));
    EXPECT_EQ(entryCount(root), 0u);
}

TEST(OscTemporaryStorage, DefaultRootIsPrivateToTheUser) {
    TempDir tmp{"adapter"};
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const fs::path expected = tmp.path() / ("TYX-" + std::to_string(::geteuid())) / "osc-waveforms";
    EXPECT_EQ(defaultOscTemporaryRoot(), expected);
    {
        DeviceAdapter adapter;
        EXPECT_EQ(Access::instanceDirectory(adapter).parent_path(), expected);
        EXPECT_EQ(permissionBits(expected.parent_path()), 0700u);
        EXPECT_EQ(permissionBits(expected), 0700u);
    }
    // Another user's folder in its place (here: a symbolic link) is refused, not used.
    fs::remove_all(expected.parent_path());
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", expected.parent_path());
    {
        LogCapture log(kInfoLevel);
        DeviceAdapter adapter;
        EXPECT_TRUE(Access::instanceDirectory(adapter).empty());
        EXPECT_EQ(entryCount(tmp / "elsewhere"), 0u);
        EXPECT_EQ(log.lines_containing("[oscilloscopy] unable to acquire osc temporary startup lease: ").size(), 1u);
    }
    if (previous) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(OscTemporaryStorage, FolderOfACrashedProcessIsSweptAtTheNextStart) {
    TempDir dir{"adapter"};
    const fs::path root = dir / "osc-waveforms";
    ProbeProcess crashed(root, "crash");
    const fs::path orphan = crashed.readLine();
    ASSERT_EQ(crashed.wait(), 0);
    ASSERT_FALSE(orphan.empty());
    // What a crash leaves: the lock file of a process that no longer runs and a repository.
    ASSERT_TRUE(fs::is_regular_file(orphan / "owner.lock"));
    const fs::path capture = onlyCaptureDirectory(orphan);
    ASSERT_TRUE(isOscCaptureDirectoryName(capture.filename().string())) << capture;
    EXPECT_TRUE(fs::exists(capture / "waveform.json"));

    DeviceAdapter adapter(root, nullptr);
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(Access::instanceDirectory(adapter)));
}

TEST(OscTemporaryStorage, FolderOfARunningProcessStays) {
    TempDir dir{"adapter"};
    const fs::path root = dir / "osc-waveforms";
    ProbeProcess running(root, "hold");
    const fs::path theirs = running.readLine();
    ASSERT_FALSE(theirs.empty());
    {
        DeviceAdapter adapter(root, nullptr);
        const fs::path mine = Access::instanceDirectory(adapter);
        EXPECT_NE(mine, theirs);
        EXPECT_TRUE(fs::exists(mine));
        EXPECT_TRUE(fs::exists(onlyCaptureDirectory(theirs) / "waveform.bin"));
    }
    running.closeInput();
    EXPECT_EQ(running.wait(), 0);
    EXPECT_FALSE(fs::exists(theirs));  // removed by its own process on the way out
}

TEST(OscTemporaryStorage, SweepRemovesOnlyWhatItFullyRecognises) {
    TempDir dir{"adapter"};
    const fs::path root = dir / "osc-waveforms";
    // A crashed instance with one addition at either level stays as a whole.
    // (The second crash's own start-up already meets the first one's addition.)
    ProbeProcess first(root, "crash");
    const fs::path extraAtFirstLevel = first.readLine();
    ASSERT_EQ(first.wait(), 0);
    ASSERT_FALSE(extraAtFirstLevel.empty());
    touch(extraAtFirstLevel / "notes.txt");
    ProbeProcess second(root, "crash");
    const fs::path extraAtSecondLevel = second.readLine();
    ASSERT_EQ(second.wait(), 0);
    ASSERT_FALSE(extraAtSecondLevel.empty());
    touch(onlyCaptureDirectory(extraAtSecondLevel) / "waveform.csv");

    struct Layout {
        const char* name;
        std::function<void(const fs::path&)> build;
        bool removed;
    };
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "osc-capture-1-1");
    touch(outside / "file");
    const auto capture = [](const fs::path& instance, const char* name, std::initializer_list<const char*> files) {
        fs::create_directories(instance / name);
        for (const char* file : files) {
            touch(instance / name / file);
        }
    };
    const std::vector<Layout> layouts = {
        {"osc-instance-100-200", [](const fs::path& p) { fs::create_directory(p); }, true},
        {"osc-instance-100-201",
         [&](const fs::path& p) {
             capture(p, "osc-capture-1-2",
                     {"waveform.bin", "waveform.json.part", "envelope-level-3.part", "envelope-channel-12.part"});
             capture(p, "osc-capture-1-3", {});
         },
         true},
        {"osc-instance-100-", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"osc-instance-1a-2", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"osc-instance-100-202",
         [&](const fs::path& p) {
             fs::create_directory(p);
             fs::create_directory_symlink(outside / "osc-capture-1-1", p / "osc-capture-1-1");
         },
         false},
        {"osc-instance-100-203", [&](const fs::path& p) { fs::create_directory_symlink(outside, p); }, false},
        {"osc-instance-100-204",
         [&](const fs::path& p) {
             capture(p, "osc-capture-1-4", {});
             fs::create_directory(p / "osc-capture-1-4" / "nested");
         },
         false},
        {"osc-instance-100-205",
         [&](const fs::path& p) {
             capture(p, "osc-capture-1-5", {});
             fs::create_symlink(outside / "file", p / "osc-capture-1-5" / "waveform.bin");
         },
         false},
        {"osc-instance-100-206", [&](const fs::path& p) { touch(p); }, false},
        {"osc-instance-100-207", [&](const fs::path& p) { fs::create_directories(p / "owner.lock"); }, false},
        {"osc-instance-100-208", [&](const fs::path& p) { capture(p, "osc-capture-1-", {}); }, false},
    };
    for (const Layout& layout : layouts) {
        layout.build(root / layout.name);
    }

    DeviceAdapter adapter(root, nullptr);
    EXPECT_TRUE(fs::exists(extraAtFirstLevel / "owner.lock"));
    EXPECT_TRUE(fs::exists(extraAtSecondLevel / "owner.lock"));
    for (const Layout& layout : layouts) {
        std::error_code ec;
        EXPECT_EQ(!fs::exists(fs::symlink_status(root / layout.name, ec)), layout.removed) << layout.name;
    }
    // Nothing behind a link was touched.
    EXPECT_TRUE(fs::exists(outside / "file"));
    EXPECT_TRUE(fs::exists(outside / "osc-capture-1-1"));
}

TEST(OscTemporaryStorage, ManagedRepositoryLivesUntilItsLastHolderLetsGo) {
    TempDir dir{"adapter"};
    const fs::path root = dir / "osc-waveforms";
    EXPECT_EQ(manage_temporary_repository(nullptr, nullptr), nullptr);

    auto adapter = std::make_unique<DeviceAdapter>(root, nullptr);
    const fs::path instance = Access::instanceDirectory(*adapter);
    std::shared_ptr<OscTemporaryInstanceLease> lease = Access::instanceLease(*adapter);
    ASSERT_TRUE(lease);

    // A repository released while the adapter lives takes only its own folder.
    auto earlier = writeSmallRepository(instance, 1);
    ASSERT_TRUE(earlier);
    const fs::path earlierDir = earlier->directory();
    auto managedEarlier = manage_temporary_repository(std::move(earlier), lease);
    managedEarlier.reset();
    EXPECT_FALSE(fs::exists(earlierDir));
    EXPECT_TRUE(fs::exists(instance / "owner.lock"));

    auto repository = writeSmallRepository(instance, 2);
    ASSERT_TRUE(repository);
    const fs::path repositoryDir = repository->directory();
    std::shared_ptr<const oscilloscopy::WaveformRepository> managed =
        manage_temporary_repository(std::move(repository), std::move(lease));
    ASSERT_TRUE(managed);
    EXPECT_EQ(managed->directory(), repositoryDir);
    std::shared_ptr<const oscilloscopy::WaveformRepository> view = managed;  // e.g. the waveform view

    adapter.reset();
    EXPECT_TRUE(fs::exists(repositoryDir / "waveform.bin"));
    EXPECT_TRUE(fs::exists(instance / "owner.lock"));  // the lease is still held by the repository
    managed.reset();
    EXPECT_TRUE(fs::exists(repositoryDir));

    // The last holder may be any thread.
    std::thread([released = std::move(view)]() mutable { released.reset(); }).join();
    EXPECT_FALSE(fs::exists(repositoryDir));
    EXPECT_FALSE(fs::exists(instance));

    // With everything gone, the root holds nothing of this instance for a later sweep.
    EXPECT_EQ(entryCount(root), 0u);
}

TEST(OscTemporaryStorage, UnusableRootLeavesTheOscilloscopeDisabledOnly) {
    TempDir dir{"adapter"};
    touch(dir / "plain-file");
    LogCapture log(kInfoLevel);
    DeviceAdapter adapter(dir / "plain-file" / "osc-waveforms", nullptr);
    EXPECT_TRUE(Access::instanceDirectory(adapter).empty());
    EXPECT_FALSE(Access::instanceLease(adapter));
    const auto lines = log.lines_containing("[oscilloscopy] unable to acquire osc temporary startup lease: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("ERROR"), std::string::npos);
    // Everything else works: the drivers are registered and an acquisition is refused for the
    // usual reason only.
    EXPECT_TRUE(Access::driversRegistered(adapter));
    EXPECT_FALSE(adapter.startAcquisition({}));
    EXPECT_EQ(adapter.lastError(), QStringLiteral("device is not connected"));
}

}  // namespace
}  // namespace tyx::desktop
