#include "tyx/algorithm/resource_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tyx/testing/temp_dir.h"

namespace tyx::algorithm {
namespace {

namespace fs = std::filesystem;

class ProviderFixture : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root_ / "databases"); }

    void write(const std::string& relative, const std::string& bytes) {
        std::ofstream out(root_ / relative, std::ios::binary);
        out << bytes;
    }

    tyx::testing::TempDir folder_{"resource-provider"};
    const fs::path root_ = folder_.path();
};

TEST_F(ProviderFixture, ReadsWholeFilesAndReportsMissingOnes) {
    write("databases/a.csv", "x,1\r\ny,2\n");
    write("databases/empty.csv", "");
    const FilesystemAlgorithmResourceProvider provider(root_);

    EXPECT_TRUE(provider.exists("databases/a.csv"));
    EXPECT_TRUE(provider.exists("databases"));  // a directory exists too
    EXPECT_FALSE(provider.exists("databases/missing.csv"));

    EXPECT_EQ(provider.read("databases/a.csv"), std::optional<std::string>("x,1\r\ny,2\n"));
    // An empty file is an empty text, not a missing one.
    ASSERT_TRUE(provider.read("databases/empty.csv").has_value());
    EXPECT_EQ(*provider.read("databases/empty.csv"), "");
    EXPECT_FALSE(provider.read("databases/missing.csv").has_value());
    EXPECT_FALSE(provider.read("databases").has_value());
}

TEST(ResourceText, LinesAreTrimmedAndCommentsAndBlanksDropped) {
    const std::string text = "# header\n  Fe, Iron ,26 \r\n\n \t\n#comment\r\nO,Oxygen,8";
    EXPECT_EQ(split_resource_lines(text),
              (std::vector<std::string>{"Fe, Iron ,26", "O,Oxygen,8"}));
    EXPECT_TRUE(split_resource_lines("").empty());
    EXPECT_TRUE(split_resource_lines("\n\n# only a comment\n").empty());
}

TEST(ResourceText, FieldsKeepMiddleEmptiesButNoTrailingEmpty) {
    struct Case {
        std::string line;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases = {
        {" Fe , Iron\t, 26 ", {"Fe", "Iron", "26"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},           // trailing comma: no trailing empty field
        {"a,b,,", {"a", "b", ""}},      // only the last empty piece disappears
        {",a", {"", "a"}},
        {"single", {"single"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_trimmed_fields(c.line), c.fields) << c.line;
    }
}

}  // namespace
}  // namespace tyx::algorithm
