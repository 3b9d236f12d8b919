/*
 * Exercises the foundation helpers against the real system: text escaping, atomic file
 * replacement, private folders, UTF-8 paths, allocator and processor settings, and guarded reading
 * of regular files. The file tests work in folders of their own and count directory entries
 * afterwards, so a forgotten temporary file shows up as a wrong count. Several tests change state
 * that belongs to the whole process or thread, such as the umask, a resource limit, a signal
 * handler, an environment variable or the processor affinity, and put it back for the tests that
 * follow.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/platform.h"
#include "tyx/foundation/regular_file.h"
#include "tyx/foundation/text_escape.h"
#include "tyx/testing/temp_dir.h"

using namespace tyx::foundation;

TEST(Escaping, XmlAndJson) {
    EXPECT_EQ(escape_xml_text("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    EXPECT_EQ(escape_xml_text("钨 W"), "钨 W");
    EXPECT_EQ(escape_json_string("q\"b\\n\nr\rt\t"), "q\\\"b\\\\n\\nr\\rt\\t");
    EXPECT_EQ(escape_json_string(std::string("\x01\x1f/", 3)), "\\u0001\\u001f/");
    EXPECT_EQ(escape_json_string("中文"), "中文");
}

namespace {
// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, so a
// missing file looks the same as an empty one here.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}
}  // namespace

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    const tyx::testing::TempDir temp("atomic");
    const auto& dir = temp.path();
    const auto target = dir / "settings.xml";

    ASSERT_TRUE(write_file_atomically(target, "first"));
    ASSERT_TRUE(write_file_atomically(target, "second, longer"));
    EXPECT_EQ(read_all(target), "second, longer");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    // The temporary file belongs beside the target, so a missing parent folder already fails at
    // the create step, before any content is written.
    const auto missing = write_file_atomically(dir / "no-such-folder" / "x.xml", "data");
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error.find("cannot create temporary file"), std::string::npos);
    EXPECT_EQ(missing.failed_step, tyx::foundation::FileWriteStep::create);
    EXPECT_EQ(read_all(target), "second, longer");

    // A folder in the target's place: the temporary file is written, the rename fails.
    std::filesystem::create_directories(dir / "taken" / "inside");
    const auto blocked = write_file_atomically(dir / "taken", "data");
    EXPECT_FALSE(blocked);
    EXPECT_EQ(blocked.failed_step, tyx::foundation::FileWriteStep::write);
    // The two entries are settings.xml and taken; the iterator does not descend, so the inside
    // folder is not counted.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "temporary file left behind";
}

// Leftovers of a killed process whose pid this process now has: their names must not keep this
// process from saving the file.
TEST(AtomicFile, LeftoversUnderThisProcessIdDoNotBlockASave) {
    const tyx::testing::TempDir temp("atomic-leftovers");
    const auto target = temp.path() / "project.xml";
    const std::string prefix = "project.xml.tmp-" + std::to_string(::getpid()) + "-";
    // Occupies the names a counter starting at 0 would try first under this process id, from 0 to
    // 1999, so a scheme that gives up after a few collisions would fail here.
    for (int n = 0; n < 2000; ++n) {
        std::ofstream(temp.path() / (prefix + std::to_string(n))) << "left";
    }
    const auto written = write_file_atomically(target, "saved");
    ASSERT_TRUE(written) << written.error;
    EXPECT_EQ(read_all(target), "saved");
    // The 2000 leftovers plus project.xml: the save neither removes files it did not create nor
    // leaves one of its own.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 2001);

    // A matching name has a non-empty file name, then .tmp-, a decimal process id, a dash and a
    // lower-case hexadecimal suffix. So 12a fails as a process id, 3F fails for its capital
    // letter, and .tmp-1-2 fails because nothing stands before the marker.
    const std::pair<const char*, bool> names[] = {
        {"project.xml.tmp-1234-0", true},
        {"project.xml.tmp-1234-17", true},
        {"g1.result.txt.tmp-99-0123456789abcdef", true},
        {"project.xml", false},
        {".tmp-1-2", false},
        {"project.xml.tmp-1234-", false},
        {"project.xml.tmp--12", false},
        {"project.xml.tmp-12a-3", false},
        {"project.xml.tmp-12-3F", false},
        {"project.xml.tmp-12", false},
        {"notes.tmp-draft", false},
    };
    for (const auto& [name, matches] : names) {
        EXPECT_EQ(is_atomic_write_temporary_name(name), matches) << name;
    }
}

TEST(AtomicFile, StreamingFormWritesThroughTheSinkAndKeepsTheOldFileWhenContentFails) {
    const auto dir = std::filesystem::temp_directory_path() / ("tyx-atomic-stream-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto target = dir / "points.bin";

    // More than the sink's buffer, in pieces of odd sizes, so buffer boundaries are crossed.
    std::string expected;
    // The callback builds the expected text alongside its writes, so a lost, repeated or reordered
    // piece shows in the comparison. Pieces are 2 to 7 bytes long, from one digit and a separator
    // up to six digits and a separator, and add up to 1988890 bytes.
    const auto written = write_file_atomically(target, [&](AtomicFileSink& sink) {
        for (int i = 0; i < 300000; ++i) {
            const std::string piece = std::to_string(i) + (i % 7 == 0 ? "\n" : ",");
            expected += piece;
            if (!sink.write(piece)) {
                return false;
            }
        }
        // A single 3 MiB piece after the many small ones must land behind them in the file,
        // whatever the sink still holds at that moment.
        std::string big(3u << 20, 'x');
        expected += big;
        return sink.write(big.data(), big.size());
    });
    ASSERT_TRUE(written) << written.error;
    EXPECT_EQ(written.failed_step, FileWriteStep::none);
    EXPECT_EQ(read_all(target), expected);

    // Returning false abandons the save even though the sink itself met no error, and it is
    // reported as a write failure.
    const auto refused = write_file_atomically(target, [](AtomicFileSink& sink) {
        sink.write("partial");
        return false;
    });
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.failed_step, FileWriteStep::write);
    EXPECT_EQ(read_all(target), expected);

    // An exception from the callback reaches the caller unchanged instead of being turned into a
    // result, and the old content still stays in place.
    EXPECT_THROW(write_file_atomically(target, [](AtomicFileSink&) -> bool { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(read_all(target), expected);

    const auto missing = write_file_atomically(dir / "no-such-folder" / "x.bin", [](AtomicFileSink&) { return true; });
    EXPECT_EQ(missing.failed_step, FileWriteStep::create);
    EXPECT_EQ(missing.system_error, std::errc::no_such_file_or_directory);

    // A write error is remembered by the sink and reported as a write failure: a file size
    // limit makes write() fail with EFBIG, also for root.
    {
        struct rlimit old_limit {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // The default action of SIGXFSZ ends the process; with the signal ignored, write() returns
        // the error instead.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, to 1 MiB against 3 MiB of data. The hard limit stays, so
        // the old soft limit can be set again without privileges.
        struct rlimit small = old_limit;
        small.rlim_cur = 1u << 20;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto too_big = write_file_atomically(target, [](AtomicFileSink& sink) {
            const std::string big(3u << 20, 'y');
            return sink.write(big.data(), big.size());
        });
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        // Limit and handler are restored before the checks, because the limit would also apply to
        // other files this process writes.
        std::signal(SIGXFSZ, old_handler);
        EXPECT_FALSE(too_big);
        EXPECT_EQ(too_big.failed_step, FileWriteStep::write);
        EXPECT_EQ(too_big.system_error, std::errc::file_too_large);
        EXPECT_EQ(read_all(target), expected);
    }
    // Counted after the refused, throwing and oversized saves, so this covers the cleanup of each
    // of them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file is left behind";
    std::filesystem::remove_all(dir);
}

TEST(AtomicFile, ReplacementKeepsTheModeAndOwnerOfTheReplacedFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("tyx-atomic-mode-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A fixed umask makes the expected mode of a new file independent of the environment the tests
    // run in.
    const mode_t old_mask = ::umask(022);

    // A new file is created as the umask allows.
    const auto fresh = dir / "fresh.xml";
    ASSERT_TRUE(write_file_atomically(fresh, "new"));
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // None of these modes equals the 0644 a new file gets under this umask, so a replacement that
    // ignored the old file's mode would be noticed. The file names carry the mode in decimal: 0600
    // gives doc-384.xml.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
        const auto target = dir / ("doc-" + std::to_string(mode) + ".xml");
        ASSERT_TRUE(write_file_atomically(target, "first"));
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(write_file_atomically(target, "second"));
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, mode) << std::oct << mode;
        EXPECT_EQ(read_all(target), "second");
    }

    // Only a privileged process may hand the new file to the old file's owner.
    if (::geteuid() == 0) {
        const auto shared = dir / "shared.xml";
        ASSERT_TRUE(write_file_atomically(shared, "first"));
        // chown takes plain numbers, so no accounts with these ids need to exist. User and group
        // differ, so mixing them up would show.
        ASSERT_EQ(::chown(shared.c_str(), 4242, 4343), 0);
        ASSERT_TRUE(write_file_atomically(shared, "second"));
        ASSERT_EQ(::stat(shared.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4242u);
        EXPECT_EQ(info.st_gid, 4343u);
    }
    ::umask(old_mask);
    std::filesystem::remove_all(dir);
}

TEST(PrivateDir, CreatesOwnerOnlyAndRefusesSymlinks) {
    const tyx::testing::TempDir folder("private");
    const auto base = folder / "base";
    // Neither base nor its subfolders are there yet, so the call has to create the whole chain.
    const auto made = ensure_private_dir(base / "a" / "b");
    ASSERT_TRUE(made) << made.error;
    struct stat info {};
    ASSERT_EQ(::stat((base / "a" / "b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((base / "a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "created parents are private too";

    // The link leads to a folder just accepted as private, so the refusal below can only be due to
    // the link itself.
    std::filesystem::create_directory_symlink(base / "a" / "b", base / "link");
    const auto link = ensure_private_dir(base / "link");
    EXPECT_FALSE(link);
    EXPECT_EQ(link.error, "symbolic link refused as a private folder: " + (base / "link").string());

    // Each refusal gives one reason and the folder it concerns.
    std::ofstream(base / "file") << "x";
    EXPECT_EQ(ensure_private_dir(base / "file").error, "not a folder: " + (base / "file").string());
    // The parent is a regular file, so the system's own reason, ENOTDIR, ends the message.
    EXPECT_EQ(ensure_private_dir(base / "file" / "below").error,
              "cannot create folder: " + (base / "file" / "below").string() + ": Not a directory");
    EXPECT_EQ(ensure_private_dir({}).error, "no folder given");

    ::setenv("XDG_RUNTIME_DIR", (base / "runtime").c_str(), 1);
    // The variable's value is used as the folder itself, with no subfolder added, and the folder
    // does not exist before this call.
    const auto temp = user_temp_dir();
    EXPECT_TRUE(temp) << temp.error;
    EXPECT_EQ(temp.path, base / "runtime");
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(Utf8Paths, RoundTrip) {
    const std::string text = "/tmp/样品/spectrum.csv";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
}

// A spectrum's worth of freed buffers stays with the process instead of being faulted in anew.
TEST(FreedMemory, StaysWithTheProcessForReuse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#elif defined(__GLIBC__)
    keep_freed_memory_for_reuse();
    // Blocks of 64 KiB stay below glibc's default mmap threshold of 128 KiB, so they come from the
    // heap. Larger ones could get mappings of their own, which go back to the system when freed
    // and would never show in keepcost.
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr std::size_t kBlocks = 64;
    {
        // The inner scope frees all the blocks before the heap is measured.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (std::size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(std::make_unique<char[]>(kBlock));
        }
    }
    // keepcost is the free top of the heap that a trim could hand back; the default trims it
    // down to well under one block.
    EXPECT_GE(mallinfo2().keepcost, kBlock * kBlocks * 3 / 4);
#else
    GTEST_SKIP() << "the allocator here keeps freed memory on its own";
#endif
}

// A process held to fewer processors (taskset, a container's cpuset) shares its work over those.
TEST(UsableCores, FollowTheProcessorsTheProcessMayRunOn) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    EXPECT_EQ(usable_cores(), static_cast<std::size_t>(CPU_COUNT(&before)));
    // Finds the lowest processor this thread may use, as number 0 need not be among them: held to
    // 2 and 3, it picks 2. The loop ends because a running thread has at least one.
    int one = 0;
    while (!CPU_ISSET(one, &before)) {
        ++one;
    }
    cpu_set_t held;
    CPU_ZERO(&held);
    CPU_SET(one, &held);
    ASSERT_EQ(sched_setaffinity(0, sizeof(held), &held), 0);
    // The count is taken while the thread is held to one processor but checked after the old set
    // is back, so a wrong count does not leave later tests confined.
    const std::size_t cores = usable_cores();
    ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
    EXPECT_EQ(cores, 1u);
}

// Files from elsewhere: a FIFO must not block the open, a device must not be read without end,
// and a size limit holds before a byte is read.
TEST(RegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
    const tyx::testing::TempDir temp("regular");
    const auto& dir = temp.path();
    {
        std::ofstream(dir / "doc.txt", std::ios::binary) << "0123456789";
    }
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Reached through a link, so it is the type of the link's target that must be judged, not that
    // of the link.
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_symlink(dir / "doc.txt", dir / "link");

    // The limit is inclusive: ten bytes pass with a limit of 10, and the first refusal below turns
    // the same file away at 9.
    const auto whole = read_regular_file(dir / "doc.txt", 10);
    ASSERT_TRUE(whole) << whole.error;
    EXPECT_EQ(whole.bytes, "0123456789");
    // Links to regular files are followed.
    EXPECT_EQ(read_regular_file(dir / "link", 10).bytes, "0123456789");

    const struct {
        std::string name;
        std::uint64_t limit;
        FileReadFailure failure;
        std::string message;
    } refusals[] = {
        {"doc.txt", 9, FileReadFailure::too_large, " is larger than the limit of 9 bytes"},
        {"fifo", 100, FileReadFailure::not_regular, " is not a regular file"},
        {"zero", 100, FileReadFailure::not_regular, " is not a regular file"},
        {"folder", 100, FileReadFailure::directory, " is not a file"},
        {"missing", 100, FileReadFailure::not_found, " does not exist"},
    };
    for (const auto& c : refusals) {
        const auto path = dir / c.name;
        const auto read = read_regular_file(path, c.limit);
        EXPECT_FALSE(read) << c.name;
        EXPECT_EQ(read.failure, c.failure) << c.name;
        EXPECT_EQ(read.error, path.string() + c.message);
        EXPECT_TRUE(read.bytes.empty()) << c.name;
        // Opening alone gives the same refusal, so type and size are settled before the caller
        // gets a file to read from.
        EXPECT_EQ(open_regular_file(path, c.limit).failure, c.failure) << c.name;
    }

    // Exact multiples are shown in the larger unit, while 1000 is no multiple of 1024 and stays in
    // bytes.
    EXPECT_EQ(describe_byte_limit(64u << 20), "64 MiB");
    EXPECT_EQ(describe_byte_limit(16u << 10), "16 KiB");
    EXPECT_EQ(describe_byte_limit(1000), "1000 bytes");
}

TEST(RegularFile, ReadsExactPiecesFromTheOpenFile) {
    const tyx::testing::TempDir temp("regular-pieces");
    const auto file = temp / "data.bin";
    {
        std::ofstream(file, std::ios::binary) << "abcdef";
    }
    auto opened = open_regular_file(file, 6);
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(opened.file.size(), 6u);
    char piece[4] = {};
    // Reads go on from where the last one ended: four of the six bytes are taken here, so the next
    // request for four cannot be met.
    ASSERT_TRUE(opened.file.read_exact(piece, 4));
    EXPECT_EQ(std::string(piece, 4), "abcd");
    EXPECT_FALSE(opened.file.read_exact(piece, 4)) << "two bytes are left, not four";
}
