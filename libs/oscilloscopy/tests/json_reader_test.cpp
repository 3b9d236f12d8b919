#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "test_support.h"
#include "tyx/oscilloscopy/waveform_format.h"

namespace tyx::oscilloscopy {
namespace {

std::string parse_error(const std::string& text) {
    try {
        parse_waveform_json(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(parsed)";
}

TEST(WaveformJsonReader, ReportsTheFirstSyntaxErrorWithItsByteOffset) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{\"a\":1,}", "invalid waveform.json at byte 7: object key must be a string"},
        {"[1 2]", "invalid waveform.json at byte 3: expected ','"},
        {"[1,]", "invalid waveform.json at byte 3: invalid number"},
        {"\"a\tb\"", "invalid waveform.json at byte 3: control character in string"},
        {"\"\\u0041\"", "invalid waveform.json at byte 3: unsupported string escape"},
        {"01", "invalid waveform.json at byte 1: trailing content"},
        {"{} x", "invalid waveform.json at byte 3: trailing content"},
        {"{\"a\":1,\"a\":2}", "invalid waveform.json at byte 12: duplicate object key"},
        {"", "invalid waveform.json at byte 0: unexpected end of input"},
        {"  ", "invalid waveform.json at byte 2: unexpected end of input"},
        {"tru", "invalid waveform.json at byte 0: invalid literal"},
        {"-", "invalid waveform.json at byte 1: invalid number"},
        {"1.", "invalid waveform.json at byte 2: invalid fractional number"},
        {"1e+", "invalid waveform.json at byte 3: invalid number exponent"},
        {"\"abc", "invalid waveform.json at byte 4: unterminated string"},
        {"\"ab\\", "invalid waveform.json at byte 4: unterminated escape"},
        {"{\"a\" 1}", "invalid waveform.json at byte 5: expected ':'"},
        {"{\"a\":1", "invalid waveform.json at byte 6: expected ','"},
        {"{1:2}", "invalid waveform.json at byte 1: object key must be a string"},
        {"[\"\\b\\f\\n\\r\\t\\/\\\\\\\"\"]", "waveform.json root must be an object"},
        {"{\"k\": \"\xC3\xA9\"} ", "waveform.json missing field: formatVersion"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_error(c.text), c.message) << c.text;
    }
}

TEST(WaveformJsonReader, LimitsNestingDepth) {
    // 64 levels parse (then fail as a non-object root); the 65th opening bracket is refused.
    EXPECT_EQ(parse_error(std::string(64, '[') + std::string(64, ']')), "waveform.json root must be an object");
    EXPECT_EQ(parse_error(std::string(65, '[') + std::string(65, ']')),
              "invalid waveform.json at byte 64: nesting deeper than 64 levels");
    // Near the 1 MiB bound: no stack exhaustion.
    EXPECT_EQ(parse_error(std::string(1000000, '[')), "invalid waveform.json at byte 64: nesting deeper than 64 levels");
    std::string objects;
    for (int i = 0; i < 100000; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_EQ(parse_error(objects), "invalid waveform.json at byte 320: nesting deeper than 64 levels");
}

TEST(WaveformJsonReader, FileSizeLimitIsOneMebibyte) {
    testing::TempDir dir;
    const auto path = dir.path() / "waveform.json";
    std::string text = format_waveform_json(testing::make_metadata(0x3FF, 0));
    text.resize(1048576, ' ');  // trailing whitespace is allowed
    testing::write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(read_waveform_json(path).waveMask, 0x3FFu);

    text.push_back(' ');
    testing::write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    try {
        read_waveform_json(path);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "waveform.json is missing or too large");
    }
    try {
        read_waveform_json(dir.path() / "absent.json");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "waveform.json is missing or too large");
    }
}

}  // namespace
}  // namespace tyx::oscilloscopy
