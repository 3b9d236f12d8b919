#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/platform.h"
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "temporary file left behind";
}

TEST(PrivateDir, CreatesOwnerOnlyAndRefusesSymlinks) {
    const tyx::testing::TempDir folder("private");
    const auto base = folder / "base";
    const auto made = ensure_private_dir(base / "a" / "b");
    ASSERT_TRUE(made) << made.error;
    struct stat info {};
    ASSERT_EQ(::stat((base / "a" / "b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((base / "a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "created parents are private too";

    std::filesystem::create_directory_symlink(base / "a" / "b", base / "link");
    const auto link = ensure_private_dir(base / "link");
    EXPECT_FALSE(link);
    EXPECT_NE(link.error.find("Not a directory"), std::string::npos) << link.error;

    ::setenv("XDG_RUNTIME_DIR", (base / "runtime").c_str(), 1);
    const auto temp = user_temp_dir();
    EXPECT_TRUE(temp) << temp.error;
    EXPECT_EQ(temp.path, base / "runtime");
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(Utf8Paths, RoundTrip) {
    const std::string text = "/tmp/样品/spectrum.csv";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
}
