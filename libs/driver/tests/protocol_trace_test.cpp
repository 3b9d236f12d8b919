#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "test_support.h"
#include "tyx/driver/protocol_codec.h"
#include "tyx/driver/protocol_trace_recorder.h"

using namespace tyx::driver;
using namespace tyx::driver::testing;
using ::testing::MatchesRegex;

namespace {

// 2023-11-14 22:13:20 UTC is 1700000000 s after the epoch (a well-known round value).
std::chrono::system_clock::time_point known_time() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(7));
}

class UtcZone {
public:
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) {
            saved_ = tz;
            had_ = true;
        }
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UtcZone() {
        if (had_) {
            ::setenv("TZ", saved_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

ProtocolTraceEvent event_of(int direction, Bytes bytes, std::string protocol = {}, std::string correlation = {}) {
    ProtocolTraceEvent event;
    event.direction = direction;
    event.protocol = std::move(protocol);
    event.correlation_id = std::move(correlation);
    event.timestamp = known_time();
    event.bytes = std::move(bytes);
    return event;
}

}  // namespace

TEST(ProtocolTrace, TimeFormatsUseLocalTimeWithMilliseconds) {
    UtcZone utc;
    EXPECT_EQ(format_trace_session_time(known_time()), "20231114-221320-007");
    EXPECT_EQ(format_trace_file_time(known_time()), "221320.007");
    EXPECT_EQ(format_trace_timestamp(known_time()), "2023-11-14T22:13:20.007");
}

TEST(ProtocolTrace, TransmittedInitFrameIsIndexedWithSortedKeyParameters) {
    UtcZone utc;
    TempDir dir;
    ProtocolTraceRecorder recorder(dir.path(), "session-x");
    const Bytes frame = BaselineProtocol16Codec().encode_init_cfg_param({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    auto event = event_of(0, frame);
    event.software_context = {{"port", "7000"}, {"host", "127.0.0.1"}};
    const auto result = recorder.record(event);
    ASSERT_TRUE(result.ok) << result.error;

    const auto lines = read_lines(dir.path() / "session-x" / "trace.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    const std::regex pattern(
        R"x(\{"schemaVersion":1,"sessionId":"session-x","eventSeq":1,"direction":"tx",)x"
        R"x("timestampLocal":"2023-11-14T22:13:20\.007","correlationId":"([0-9A-F]{6})","protocol":"protocol16",)x"
        R"x("commandName":"InitCfgParam","cmd":"0x5101","subcmd":"0xA000",)x"
        R"x("binaryFile":"tx-000001-InitCfgParam-221320\.007-([0-9A-F]{6})\.bin","byteCount":52,)x"
        R"x("keyParams":\{"Fs":10,"channelNum":6,"digitalOffset":7,"fastFlatWidth":4,"fastPeakWidth":3,)x"
        R"x("slowFlatWidth":2,"slowPeakWidth":1,"threshold":5,"timeConst1":8,"timeConst2":9\},)x"
        R"x("softwareContext":\{"host":"127\.0\.0\.1","port":"7000"\}\})x");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, pattern)) << lines[0];
    EXPECT_EQ(match[1], match[2]) << "the file name carries the correlation id";
    EXPECT_EQ(result.binary_file.filename().string(), "tx-000001-InitCfgParam-221320.007-" + match[1].str() + ".bin");
    EXPECT_EQ(read_text(result.binary_file), std::string(frame.begin(), frame.end()));
}

TEST(ProtocolTrace, RepliesCarryAckStateAndParametersFromWordOne) {
    TempDir dir;
    ProtocolTraceRecorder recorder(dir.path(), "s");
    struct Case {
        std::uint32_t result_word;
        const char* ack;
    };
    for (const auto& c : {Case{0xB004, "success"}, Case{0xB005, "failed"}, Case{0x1234, "failed"}}) {
        const Bytes reply = device_frame(false, 0x5301, 0xA001, {c.result_word, 11, 12, 13, 14, 15, 16});
        ASSERT_TRUE(recorder.record(event_of(1, reply, "", "TRACE000001")).ok);
        const auto line = read_lines(dir.path() / "s" / "trace.jsonl").back();
        EXPECT_NE(line.find(std::string(R"("commandName":"SampleParamAck")")), std::string::npos) << line;
        EXPECT_NE(line.find(std::string(R"("ackState":")") + c.ack + "\""), std::string::npos) << line;
        EXPECT_NE(line.find(R"("keyParams":{"analogGain":12,"analogOffset":13,"capSwitch":14,"digitalGain":11,)"
                            R"("fastThreshold":15,"slowThreshold":16})"),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find(R"("direction":"rx")"), std::string::npos);
    }
}

TEST(ProtocolTrace, FramesThatCannotBeSummarisedAreStillRecorded) {
    TempDir dir;
    ProtocolTraceRecorder recorder(dir.path(), "s");
    auto result = recorder.record(event_of(1, Bytes(11, 0xEE), "", "C1"));
    ASSERT_TRUE(result.ok);
    EXPECT_THAT(result.binary_file.filename().string(), MatchesRegex(R"(rx-000001-Unknown-[0-9]{6}\.[0-9]{3}-C1\.bin)"));
    auto line = read_lines(dir.path() / "s" / "trace.jsonl").back();
    EXPECT_NE(line.find(R"("commandName":"","cmd":"","subcmd":"","binaryFile")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("byteCount":11,"keyParams":{},)"), std::string::npos) << line;
    EXPECT_EQ(line.find("ackState"), std::string::npos);

    // A 32-bit event whose subcommand word is cut off.
    ASSERT_TRUE(recorder.record(event_of(1, Bytes(13, 0), "protocol32", "C1")).ok);
    line = read_lines(dir.path() / "s" / "trace.jsonl").back();
    EXPECT_NE(line.find(R"("commandName":"","cmd":"")"), std::string::npos) << line;

    // The whole 32-bit command word, upper half included.
    Bytes wide = device_frame(true, 0x5101, 0xA000);
    wide[10] = 0x01;
    ASSERT_TRUE(recorder.record(event_of(0, wide, "protocol32", "C2")).ok);
    line = read_lines(dir.path() / "s" / "trace.jsonl").back();
    EXPECT_NE(line.find(R"("cmd":"0x15101")"), std::string::npos) << line;

    // A command without named parameters.
    const Bytes osc = BaselineProtocol16Codec().encode_osc_capture_param({1, 2, 3, 4});
    ASSERT_TRUE(recorder.record(event_of(0, osc, "", "C3")).ok);
    line = read_lines(dir.path() / "s" / "trace.jsonl").back();
    EXPECT_NE(line.find(R"("commandName":"OscCaptureParam")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("keyParams":{})"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("eventSeq":4,)"), std::string::npos) << line;
}

TEST(ProtocolTrace, ContextTextIsEscapedSoEveryLineIsJson) {
    TempDir dir;
    ProtocolTraceRecorder recorder(dir.path(), "s");
    auto event = event_of(0, BaselineProtocol16Codec().encode_handshake(), "", "C");
    event.software_context = {{"note\"", "a\\b\nc\x01"}};
    ASSERT_TRUE(recorder.record(event).ok);
    const auto line = read_lines(dir.path() / "s" / "trace.jsonl").back();
    EXPECT_NE(line.find(R"("softwareContext":{"note\"":"a\\b\nc\u0001"})"), std::string::npos) << line;
}

TEST(ProtocolTrace, DirectoryFailureUsesNoSequenceNumberAndFoldersArePrivate) {
    TempDir dir;
    {
        std::ofstream blocker(dir.path() / "blocked");
    }
    ProtocolTraceRecorder blocked(dir.path(), "blocked");
    const auto failure = blocked.record(event_of(0, Bytes(52, 0), "", "C"));
    EXPECT_FALSE(failure.ok);
    EXPECT_EQ(failure.error, "not a folder: " + (dir.path() / "blocked").string());

    ProtocolTraceRecorder recorder(dir.path() / "a" / "b", "s");
    ASSERT_TRUE(recorder.record(event_of(0, Bytes(52, 0), "", "C")).ok);
    const auto result = recorder.record(event_of(0, Bytes(52, 0), "", "C"));
    ASSERT_TRUE(result.ok);
    EXPECT_THAT(result.binary_file.filename().string(), ::testing::StartsWith("tx-000002-"));
    for (const auto& folder : {dir.path() / "a", dir.path() / "a" / "b", dir.path() / "a" / "b" / "s"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }

    // A failed directory step leaves the sequence untouched for the next event.
    ProtocolTraceRecorder later(dir.path(), "later");
    {
        std::ofstream blocker(dir.path() / "later");
    }
    EXPECT_FALSE(later.record(event_of(0, Bytes(52, 0), "", "C")).ok);
    std::filesystem::remove(dir.path() / "later");
    const auto next = later.record(event_of(0, Bytes(52, 0), "", "C"));
    ASSERT_TRUE(next.ok);
    EXPECT_THAT(next.binary_file.filename().string(), ::testing::StartsWith("tx-000001-"));
}

TEST(ProtocolTrace, TokensSessionIdsAndRoot) {
    EXPECT_EQ(sanitize_trace_token("7000-protocol32"), "7000-protocol32");
    EXPECT_EQ(sanitize_trace_token("a b/c.d"), "a_b_c_d");
    EXPECT_EQ(sanitize_trace_token("\xE6\xB5\x8B"), "___") << "one underscore per byte";
    EXPECT_EQ(sanitize_trace_token(""), "unknown");

    EXPECT_THAT(make_protocol_trace_session_id("7000-protocol32"),
                MatchesRegex(R"(session-[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9A-F]{8}-7000-protocol32)"));
    EXPECT_THAT(make_protocol_trace_session_id(""), MatchesRegex(R"(session-[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9A-F]{8})"));

    TempDir dir;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(default_protocol_trace_root(), dir.path() / "TYX_QT" / "logs" / "protocol-trace");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "TYX_QT")) << "nothing is created";
    if (old) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

TEST(ProtocolTrace, KeyParameterTablesFollowTheDialect) {
    EXPECT_EQ(key_parameter_names(0x5101, 0xA003, false).size(), 12u);
    EXPECT_EQ(key_parameter_names(0x5301, 0xA003, true).size(), 6u);
    EXPECT_EQ(key_parameter_names(0x5102, 0xA052, true).front(), "startX");
    EXPECT_EQ(key_parameter_names(0x5302, 0xA052, false).front(), "reverseX");
    EXPECT_EQ(key_parameter_names(0x5101, 0xA006, true)[5], "step");
    EXPECT_TRUE(key_parameter_names(0x5104, 0xA066, false).empty());
    EXPECT_TRUE(key_parameter_names(0x5101, 0xA002, false).empty());
}
