/*
 * Checks the scoped test helpers for temporary folders and captured log output by using each
 * inside an inner block and looking at what is left once the block ends. The two log tests write
 * through the TYX_LOG macros to the one process-wide Logger, so a capture's level is shared state
 * that must be put back for later tests. One capture is read back as text with a file behind it,
 * the other as whole records.
 */
#include "tyx/testing/log_capture.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tyx/testing/log_records.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::testing {
namespace {

TEST(TempDir, EachFolderIsFreshPrivateToItsObjectAndRemovedWithIt) {
    // Declared outside the block because the path is still needed after the TempDir that supplied
    // it is gone.
    std::filesystem::path kept;
    {
        const TempDir a("unit");
        const TempDir b("unit");
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(std::filesystem::is_directory(a.path()));
        EXPECT_TRUE(std::filesystem::is_empty(a.path()));
        std::filesystem::create_directories(a / "x" / "y");
        // The unnamed stream closes at the end of this statement, so the file is written and
        // closed before the folder is removed. Two nested levels with a file inside mean that
        // removing only an empty directory would not pass.
        std::ofstream(a / "x" / "y" / "z.txt") << "data";
        kept = a.path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(LogCapture, ReadsBackWhatWasLoggedFromItsLevelUp) {
    namespace logging = foundation::logging;
    std::filesystem::path file;
    {
        const LogCapture log(logging::to_int(logging::LogLevel::Info));
        file = log.file();
        TYX_LOG_DEBUG("unit", "not wanted");
        // The brackets in the text must survive messages(), which leaves out the source location
        // that lines() keeps.
        TYX_LOG_INFO("unit", "first (with brackets)");
        TYX_LOG_WARN("other", "second");
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"[INFO] [unit] first (with brackets)",
                                                            "[WARN] [other] second"}));
        EXPECT_EQ(log.messages_containing("second"), std::vector<std::string>{"[WARN] [other] second"});
        // ASSERT rather than EXPECT: with no match, the [0] below would read past the end.
        ASSERT_EQ(log.lines_containing("[unit]").size(), 1u);
        EXPECT_NE(log.lines_containing("[unit]")[0].find("log_capture_test.cpp:"), std::string::npos);
        EXPECT_NE(log.text().find("first"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    // Compared with a fixed Warn, not with a level saved beforehand, so the test relies on Warn
    // being in force outside captures.
    EXPECT_EQ(logging::Logger::instance().min_level(), logging::to_int(logging::LogLevel::Warn));
}

TEST(LogRecordCapture, KeepsWholeRecordsAsTheOnlySinkFromItsLevelUp) {
    namespace logging = foundation::logging;
    {
        const LogRecordCapture log(logging::to_int(logging::LogLevel::Info));
        EXPECT_EQ(logging::Logger::instance().sink_count(), 1u);
        TYX_LOG_DEBUG("unit", "not wanted");
        TYX_LOG_WARN("unit", "kept");
        TYX_LOG_INFO("other", "elsewhere");
        const auto records = log.records_of("unit");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, logging::to_int(logging::LogLevel::Warn));
        EXPECT_EQ(records[0].message, "kept");
        // TEST puts its body in a method named TestBody; logging from a helper or lambda would
        // record another name.
        EXPECT_EQ(records[0].function, "TestBody");
        EXPECT_NE(records[0].source_file.find("log_capture_test.cpp"), std::string::npos);
        EXPECT_EQ(log.lines_of("other"), std::vector<std::string>{"INFO elsewhere"});
        // Debug lies below Info and is dropped, which leaves the Warn and Info records across both
        // tags.
        EXPECT_EQ(log.records().size(), 2u);
    }
    EXPECT_EQ(logging::Logger::instance().min_level(), logging::to_int(logging::LogLevel::Warn));
}

}  // namespace
}  // namespace tyx::testing
