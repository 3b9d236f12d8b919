#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <string>
#include <vector>

#include "test_folder.h"
#include "tyx/persistence/project_history.h"

using namespace tyx::persistence;
using tyx::persistence::testing::read_bytes;
using tyx::persistence::testing::TestFolder;
using tyx::persistence::testing::write_bytes;

namespace {

ProjectHistoryEntry entry_for(std::string root) {
    ProjectHistoryEntry entry;
    entry.projectId = "p-" + root;
    entry.displayName = "Project " + root;
    entry.projectRoot = root;
    entry.projectFile = root + "/project.xml";
    entry.lastOpenedAt = "2024-05-01 10:00:00";
    entry.lastModifiedAt = "2024-05-01 10:05:00";
    return entry;
}

// The eight required members of an entry, for the grammar cases.
const std::string kRequired =
    R"("projectId": "p", "displayName": "d", "projectRoot": "/r", "projectFile": "/r/project.xml",)"
    R"( "lastOpenedAt": "t1", "lastModifiedAt": "t2", "available": true, "unavailableReason": "")";

std::string document_with(const std::string& members) { return R"({"entries": [{)" + members + "}]}"; }

}  // namespace

TEST(ProjectHistoryFile, RendersTheFixedLayout) {
    EXPECT_EQ(render_history_json({}), "{\n  \"entries\": [  ]\n}\n");
    EXPECT_EQ(render_history_json({}).size(), 22u);

    ProjectHistoryEntry entry = entry_for("/data/p1");
    entry.available = false;
    entry.unavailableReason = "missing-root";
    entry.sampleNotes = "tab\there \"q\" back\\slash\nline\r/";
    entry.sampleCount = 3;
    entry.surfaceResultCount = 18446744073709551615ull;
    const std::string expected_entry =
        "    {\n"
        "      \"projectId\": \"p-/data/p1\",\n"
        "      \"displayName\": \"Project /data/p1\",\n"
        "      \"projectRoot\": \"/data/p1\",\n"
        "      \"projectFile\": \"/data/p1/project.xml\",\n"
        "      \"lastOpenedAt\": \"2024-05-01 10:00:00\",\n"
        "      \"lastModifiedAt\": \"2024-05-01 10:05:00\",\n"
        "      \"available\": false,\n"
        "      \"unavailableReason\": \"missing-root\",\n"
        "      \"primarySampleName\": \"\",\n"
        "      \"projectDescription\": \"\",\n"
        "      \"thumbnailCachePath\": \"\",\n"
        "      \"lastWorkflowStep\": \"\",\n"
        "      \"deviceProfileSummary\": \"\",\n"
        "      \"createdAt\": \"\",\n"
        "      \"createdBy\": \"\",\n"
        "      \"primaryAreaName\": \"\",\n"
        "      \"sampleCode\": \"\",\n"
        "      \"materialCategory\": \"\",\n"
        "      \"sampleType\": \"\",\n"
        "      \"sampleStatus\": \"\",\n"
        "      \"samplePreparationMethod\": \"\",\n"
        "      \"sampleSupplier\": \"\",\n"
        "      \"sampleBatchNo\": \"\",\n"
        "      \"sampleNotes\": \"tab\\there \\\"q\\\" back\\\\slash\\nline\\r/\",\n"
        "      \"sampleDimensions\": \"\",\n"
        "      \"sampleImagePath\": \"\",\n"
        "      \"microscopeModel\": \"\",\n"
        "      \"detectorModel\": \"\",\n"
        "      \"acceleratingVoltage\": \"\",\n"
        "      \"liveTime\": \"\",\n"
        "      \"beamCurrentMode\": \"\",\n"
        "      \"spectrumResolutionMode\": \"\",\n"
        "      \"sampleCount\": 3,\n"
        "      \"areaCount\": 0,\n"
        "      \"assetCount\": 0,\n"
        "      \"geometryCount\": 0,\n"
        "      \"payloadCount\": 0,\n"
        "      \"pointResultCount\": 0,\n"
        "      \"lineResultCount\": 0,\n"
        "      \"surfaceResultCount\": 18446744073709551615\n"
        "    }";
    EXPECT_EQ(render_history_json({entry}), "{\n  \"entries\": [\n" + expected_entry + "\n  ]\n}\n");
    EXPECT_EQ(render_history_json({entry, entry}),
              "{\n  \"entries\": [\n" + expected_entry + ",\n" + expected_entry + "\n  ]\n}\n");

    EXPECT_EQ(escape_json_string(std::string("\x01\x1f\b\f/中", 8)), std::string("\x01\x1f\b\f/中", 8))
        << "only five bytes are escaped, never as \\u";
}

TEST(ProjectHistoryFile, SaveThenLoadKeepsEveryByte) {
    TestFolder folder;
    const ProjectHistoryStore store(folder / "app" / "data" / "recent-projects.json");

    const auto missing = store.load();
    ASSERT_FALSE(missing.error);
    EXPECT_TRUE(missing.value.empty());

    std::vector<ProjectHistoryEntry> entries = {entry_for("/data/p1"), entry_for("D:\\样品\\p2")};
    entries[0].projectDescription = "tabs\tand\nline feeds\r\n, \"quotes\" and \\backslashes\\";
    entries[0].sampleNotes = std::string("raw control \x01\x02\x7f bytes", 21);
    entries[0].available = false;
    entries[0].sampleCount = 2;
    entries[0].payloadCount = 9000000000000000000ull;
    entries[1].materialCategory = "合金";
    ASSERT_FALSE(store.save(entries)) << "missing folders are created";
    const auto loaded = store.load();
    ASSERT_FALSE(loaded.error) << loaded.error->message;
    EXPECT_EQ(loaded.value, entries);

    ASSERT_FALSE(store.save({}));
    EXPECT_EQ(read_bytes(store.path()), "{\n  \"entries\": [  ]\n}\n");
    const auto empty = store.load();
    ASSERT_FALSE(empty.error);
    EXPECT_TRUE(empty.value.empty());
}

TEST(ProjectHistoryFile, ReaderGrammar) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // nullptr: parses
    };
    const std::string count_member = R"(, "sampleCount": )";
    const std::vector<Case> cases = {
        {"minimal", R"({"entries":[]})", nullptr},
        {"white space, CR LF, other key order",
         "\r\n{ \"entries\" :\r\n [ {\"unavailableReason\":\"\",\"available\":false,\"lastModifiedAt\":\"b\","
         "\"lastOpenedAt\":\"a\",\"projectFile\":\"f\",\"projectRoot\":\"r\",\"displayName\":\"d\",\"projectId\":\"i\"} ]"
         "\t}\r\n",
         nullptr},
        {"comma before the closing brace", document_with(kRequired + ","), nullptr},
        {"retired keys", document_with(kRequired + R"(, "simulatorSampleId": "s", "sampleCompositionSummary": "",)"
                                                   R"( "sampleCompositionChecksum": "c")"),
         nullptr},
        {"leading zeros", document_with(kRequired + count_member + "007"), nullptr},
        {"largest count", document_with(kRequired + count_member + "18446744073709551615"), nullptr},
        {"empty file", "", "unexpected json token"},
        {"byte-order mark", "\xEF\xBB\xBF{\"entries\":[]}", "unexpected json token"},
        {"other root key", R"({"items": []})", "history json root key must be entries"},
        {"second root member", R"({"entries": [], "more": 1})", "unexpected json token"},
        {"trailing content", R"({"entries": []} x)", "unexpected trailing json content"},
        {"comma before the closing bracket", "{\"entries\": [{" + kRequired + "},]}", "unexpected json token"},
        {"unterminated array", "{\"entries\": [{" + kRequired + "}", "unexpected json token"},
        {"missing colon", document_with(R"("projectId" "p")"), "unexpected json token"},
        {"missing required key", document_with(R"("projectId": "p", "displayName": "d", "projectRoot": "/r",)"
                                                R"( "projectFile": "f", "lastOpenedAt": "a", "lastModifiedAt": "b",)"
                                                R"( "available": true)"),
         "history entry is missing required fields"},
        {"entry without members", R"({"entries": [{}]})", "history entry is missing required fields"},
        // A newer version's keys are kept aside rather than failing the whole list.
        {"unknown key", document_with(kRequired + R"(, "colour": "red")"), nullptr},
        {"key in another case", document_with(kRequired + R"(, "SampleCode": "x")"), nullptr},
        {"unknown value of any kind",
         document_with(kRequired + R"(, "a": {"b": [1, -2.5e3, null, "\u00e9\/"], "c": {}}, "d": [], "e": false)"),
         nullptr},
        {"unknown value not json", document_with(kRequired + R"(, "a": [1,])"), "unexpected json token"},
        {"unknown number without digits", document_with(kRequired + R"(, "a": -)"), "unexpected json token"},
        {"unknown string with a bad escape", document_with(kRequired + R"(, "a": "\x")"),
         "unsupported json escape sequence"},
        {"unknown value nested too deeply", document_with(kRequired + R"(, "a": )" + std::string(100, '[')),
         "json value nested too deeply"},
        {"retired key not a string", document_with(kRequired + R"(, "simulatorSampleId": 5)"), "unexpected json token"},
        {"quoted boolean", document_with(kRequired + R"(, "available": "true")"), "expected json boolean"},
        {"null text", document_with(kRequired + R"(, "sampleCode": null)"), "unexpected json token"},
        {"quoted count", document_with(kRequired + count_member + "\"3\""), "expected json unsigned integer"},
        {"negative count", document_with(kRequired + count_member + "-3"), "expected json unsigned integer"},
        {"fraction", document_with(kRequired + count_member + "3.5"), "unexpected json token"},
        {"exponent", document_with(kRequired + count_member + "3e2"), "unexpected json token"},
        {"count beyond 64 bits", document_with(kRequired + count_member + "18446744073709551616"),
         "expected json unsigned integer"},
        {"unicode escape", document_with(kRequired + R"(, "sampleCode": "\u0041")"), "unsupported json escape sequence"},
        {"slash escape", document_with(kRequired + R"(, "sampleCode": "\/")"), "unsupported json escape sequence"},
        {"backslash at the end", R"({"entries": [{"projectId": "\)", "unterminated json escape"},
        {"unterminated string", R"({"entries": [{"projectId": "abc)", "unterminated json string"},
        {"boolean prefix", document_with(kRequired + R"(, "available": truex)"), "unexpected json token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryJsonReader reader(c.text);
        if (c.error == nullptr) {
            EXPECT_NO_THROW(reader.parse_document());
            continue;
        }
        try {
            reader.parse_document();
            ADD_FAILURE() << "parsed";
        } catch (const JsonParseError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }

    const auto entries = HistoryJsonReader(document_with(kRequired + count_member + "007, \"projectId\": \"later\"" +
                                                         R"(, "simulatorSampleId": "s")"))
                             .parse_document();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sampleCount, 7u);
    EXPECT_EQ(entries[0].projectId, "later") << "a repeated key keeps the later value";
    EXPECT_EQ(render_history_json(entries).find("simulatorSampleId"), std::string::npos) << "retired keys are dropped";
}

TEST(ProjectHistoryFile, LoadAndSaveFailures) {
    TestFolder folder;

    write_bytes(folder / "malformed.json", R"({"entries": [{"projectId": 1}]})");
    const auto malformed = ProjectHistoryStore(folder / "malformed.json").load();
    ASSERT_TRUE(malformed.error);
    EXPECT_EQ(malformed.error->code, PersistenceErrorCode::MalformedFile);
    EXPECT_EQ(malformed.error->message, "unexpected json token");
    EXPECT_EQ(malformed.error->path, folder / "malformed.json");
    EXPECT_TRUE(malformed.value.empty());

    std::filesystem::create_directories(folder / "a-folder.json");
    const auto folder_load = ProjectHistoryStore(folder / "a-folder.json").load();
    ASSERT_TRUE(folder_load.error);
    EXPECT_EQ(folder_load.error->code, PersistenceErrorCode::IoFailure);
    EXPECT_EQ(folder_load.error->message, "failed to open history json");

    // A parent that is a file: the folder cannot be created; the platform says why.
    write_bytes(folder / "plain-file", "x");
    const auto no_folder = ProjectHistoryStore(folder / "plain-file" / "recent-projects.json").save({});
    ASSERT_TRUE(no_folder);
    EXPECT_EQ(no_folder->code, PersistenceErrorCode::IoFailure);
    EXPECT_EQ(no_folder->message, std::make_error_code(std::errc::not_a_directory).message());

    // A name so long that no temporary file can be made beside it.
    const auto long_name = folder / (std::string(250, 'h') + ".json");
    const auto unopenable = ProjectHistoryStore(long_name).save({});
    ASSERT_TRUE(unopenable);
    EXPECT_EQ(unopenable->message, "failed to open history json for writing");

    // A folder in the file's place: the text is written aside, the rename fails.
    std::filesystem::create_directories(folder / "taken.json" / "inside");
    const auto unwritable = ProjectHistoryStore(folder / "taken.json").save({});
    ASSERT_TRUE(unwritable);
    EXPECT_EQ(unwritable->code, PersistenceErrorCode::IoFailure);
    EXPECT_EQ(unwritable->message, "failed to write history json");
}

TEST(ProjectHistoryFile, UpsertReplacesInPlaceOrAppends) {
    TestFolder folder;
    const ProjectHistoryStore store(folder / "recent-projects.json");

    ASSERT_FALSE(store.upsert(entry_for("/data/a")));
    ASSERT_FALSE(store.upsert(entry_for("/data/b")));
    ASSERT_FALSE(store.save({entry_for("/data/a"), entry_for("/data/b"), entry_for("/data/a")}));

    auto changed = entry_for("/data/a");
    changed.displayName = "renamed";
    changed.sampleCount = 4;
    ASSERT_FALSE(store.upsert(changed));
    ASSERT_FALSE(store.upsert(entry_for("/DATA/A")));
    ASSERT_FALSE(store.upsert(entry_for("/data/a/")));

    const auto loaded = store.load();
    ASSERT_FALSE(loaded.error);
    ASSERT_EQ(loaded.value.size(), 5u);
    EXPECT_EQ(loaded.value[0], changed) << "the first match is replaced in place";
    EXPECT_EQ(loaded.value[1].projectRoot, "/data/b");
    EXPECT_EQ(loaded.value[2], entry_for("/data/a")) << "a later entry with the same root is left alone";
    EXPECT_EQ(loaded.value[3].projectRoot, "/DATA/A") << "roots compare byte for byte";
    EXPECT_EQ(loaded.value[4].projectRoot, "/data/a/");

    const std::string broken = R"({"entries": [{"projectId": "p"}]})";
    write_bytes(store.path(), broken);
    const auto refused = store.upsert(entry_for("/data/c"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, PersistenceErrorCode::MalformedFile);
    EXPECT_EQ(refused->message, "history entry is missing required fields");
    EXPECT_EQ(read_bytes(store.path()), broken) << "a malformed file is left untouched";
}

TEST(ProjectHistoryFile, UnknownMembersSurviveARewriteAndAnUpsert) {
    TestFolder folder;
    const ProjectHistoryStore store(folder / "recent-projects.json");
    const std::string members = kRequired + R"(, "pinned": true, "tags": ["a", {"b": 1}], "pinned": false)";
    write_bytes(store.path(), document_with(members));

    const auto loaded = store.load();
    ASSERT_FALSE(loaded.error) << loaded.error->message;
    ASSERT_EQ(loaded.value.size(), 1u);
    const std::vector<std::pair<std::string, std::string>> expected = {{"pinned", "false"},
                                                                       {"tags", R"(["a", {"b": 1}])"}};
    EXPECT_EQ(loaded.value[0].unknownMembers, expected) << "the later of two equal keys wins";

    ASSERT_FALSE(store.save(loaded.value));
    const auto reloaded = store.load();
    ASSERT_FALSE(reloaded.error) << reloaded.error->message;
    EXPECT_EQ(reloaded.value, loaded.value);

    // The caller builds a fresh entry that knows nothing of them: they stay with the project.
    auto fresh = entry_for("/r");
    fresh.displayName = "renamed";
    ASSERT_FALSE(store.upsert(fresh));
    const auto upserted = store.load();
    ASSERT_EQ(upserted.value.size(), 1u);
    EXPECT_EQ(upserted.value[0].displayName, "renamed");
    EXPECT_EQ(upserted.value[0].unknownMembers, expected);
}

TEST(ProjectHistoryFile, SetAsideRenamesTheFileUnderAFreeName) {
    TestFolder folder;
    const ProjectHistoryStore store(folder / "recent-projects.json");
    write_bytes(store.path(), "first");
    const auto first = store.set_aside("20240305T060708Z");
    ASSERT_FALSE(first.error) << first.error->message;
    EXPECT_EQ(first.value, folder / "recent-projects.json.unreadable-20240305T060708Z");
    EXPECT_FALSE(std::filesystem::exists(store.path()));

    write_bytes(store.path(), "second");
    const auto second = store.set_aside("20240305T060708Z");
    ASSERT_FALSE(second.error) << second.error->message;
    EXPECT_EQ(second.value, folder / "recent-projects.json.unreadable-20240305T060708Z-2");
    EXPECT_EQ(read_bytes(first.value), "first");
    EXPECT_EQ(read_bytes(second.value), "second");

    const auto missing = store.set_aside("20240305T060708Z");
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code, PersistenceErrorCode::IoFailure);
}

// A history that is a FIFO would block the open forever; one beyond the limit is refused before
// it is read.
TEST(ProjectHistoryFile, OnlyARegularFileWithinTheLimitIsRead) {
    TestFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    const auto fifo = ProjectHistoryStore(folder / "fifo.json").load();
    ASSERT_TRUE(fifo.error);
    EXPECT_EQ(fifo.error->code, PersistenceErrorCode::IoFailure);
    EXPECT_EQ(fifo.error->message, "history json is not a regular file");

    write_bytes(folder / "huge.json", "[");
    std::filesystem::resize_file(folder / "huge.json", (std::uintmax_t{16} << 20) + 1);
    const auto huge = ProjectHistoryStore(folder / "huge.json").load();
    ASSERT_TRUE(huge.error);
    EXPECT_EQ(huge.error->code, PersistenceErrorCode::MalformedFile);
    EXPECT_EQ(huge.error->message, "history json is larger than the limit of 16 MiB");
}
