// "waveform.json": the writer's exact text, a strict JSON reader and the typed field checks.

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tyx/foundation/numbers.h"
#include "tyx/oscilloscopy/waveform_format.h"
#include "waveform_internal.h"

namespace tyx::oscilloscopy {

namespace {

using detail::append_integer;
using detail::append_json_escaped;

// Nesting limit of the reader: the description is three levels deep, so this is ample, and it
// keeps a hostile file within the 1 MiB bound from exhausting the stack.
constexpr int kMaxJsonDepth = 64;

class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Boolean, Text, Object, Array };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;                 // string content or the number's source text
    std::vector<JsonMember> members;  // object, keys unique
    std::vector<JsonValue> items;     // array

    const JsonValue* find(std::string_view key) const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

const JsonValue* JsonValue::find(std::string_view key) const {
    for (const JsonMember& m : members) {
        if (m.key == key) {
            return &m.value;
        }
    }
    return nullptr;
}

class JsonParser {
public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    JsonValue parse_document() {
        JsonValue root = parse_value(0);
        skip_whitespace();
        if (pos_ != text_.size()) {
            fail("trailing content");
        }
        return root;
    }

private:
    [[noreturn]] void fail_at(std::size_t offset, std::string_view message) const {
        std::string text = "invalid waveform.json at byte ";
        append_integer(text, static_cast<std::uint64_t>(offset));
        text += ": ";
        text += message;
        throw JsonParseError(text);
    }
    [[noreturn]] void fail(std::string_view message) const { fail_at(pos_, message); }

    bool at_end() const noexcept { return pos_ >= text_.size(); }
    char peek() const noexcept { return text_[pos_]; }
    // Steps over `c` when it comes next.
    bool consume(char c) noexcept {
        if (!at_end() && peek() == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void skip_whitespace() noexcept {
        while (!at_end()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                break;
            }
            ++pos_;
        }
    }

    JsonValue parse_value(int depth) {
        skip_whitespace();
        if (at_end()) {
            fail("unexpected end of input");
        }
        switch (peek()) {
            case '"': {
                JsonValue v;
                v.kind = JsonValue::Kind::Text;
                v.text = parse_string();
                return v;
            }
            case '[': return parse_array(depth + 1);
            case '{': return parse_object(depth + 1);
            case 't': return parse_literal("true", JsonValue::Kind::Boolean, true);
            case 'f': return parse_literal("false", JsonValue::Kind::Boolean, false);
            case 'n': return parse_literal("null", JsonValue::Kind::Null, false);
            default: return parse_number();
        }
    }

    JsonValue parse_literal(std::string_view word, JsonValue::Kind kind, bool value) {
        if (text_.substr(pos_, word.size()) != word) {
            fail("invalid literal");
        }
        pos_ += word.size();
        JsonValue v;
        v.kind = kind;
        v.boolean = value;
        return v;
    }

    static bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

    JsonValue parse_number() {
        const std::size_t start = pos_;
        consume('-');
        if (at_end() || !is_digit(peek())) {
            fail("invalid number");
        }
        if (peek() == '0') {
            ++pos_;
        } else {
            while (!at_end() && is_digit(peek())) {
                ++pos_;
            }
        }
        if (consume('.')) {
            if (at_end() || !is_digit(peek())) {
                fail("invalid fractional number");
            }
            while (!at_end() && is_digit(peek())) {
                ++pos_;
            }
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                ++pos_;
            }
            if (at_end() || !is_digit(peek())) {
                fail("invalid number exponent");
            }
            while (!at_end() && is_digit(peek())) {
                ++pos_;
            }
        }
        JsonValue v;
        v.kind = JsonValue::Kind::Text;
        v.text = std::string(text_.substr(start, pos_ - start));
        return v;
    }

    // Inside a string the reported offset is one past the offending byte.
    std::string parse_string() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            if (at_end()) {
                fail("unterminated string");
            }
            const char c = text_[pos_++];
            if (c == '"') {
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_end()) {
                fail("unterminated escape");
            }
            const char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '/': out += '/'; break;
                case '\\': out += '\\'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                default: fail("unsupported string escape");
            }
        }
    }

    void check_depth(int depth) const {
        if (depth > kMaxJsonDepth) {
            fail("nesting deeper than 64 levels");
        }
    }

    JsonValue parse_array(int depth) {
        check_depth(depth);
        ++pos_;
        JsonValue v;
        v.kind = JsonValue::Kind::Array;
        skip_whitespace();
        if (consume(']')) {
            return v;
        }
        for (;;) {
            v.items.push_back(parse_value(depth));
            skip_whitespace();
            if (consume(',')) {
                continue;
            }
            if (consume(']')) {
                return v;
            }
            fail("expected ','");
        }
    }

    JsonValue parse_object(int depth) {
        check_depth(depth);
        ++pos_;
        JsonValue v;
        v.kind = JsonValue::Kind::Object;
        std::set<std::string, std::less<>> keys;
        skip_whitespace();
        if (consume('}')) {
            return v;
        }
        for (;;) {
            skip_whitespace();
            if (at_end() || peek() != '"') {
                fail("object key must be a string");
            }
            std::string key = parse_string();
            skip_whitespace();
            if (at_end() || peek() != ':') {
                fail("expected ':'");
            }
            ++pos_;
            JsonValue value = parse_value(depth);
            if (!keys.insert(key).second) {
                fail("duplicate object key");
            }
            v.members.push_back(JsonMember{std::move(key), std::move(value)});
            skip_whitespace();
            if (consume(',')) {
                continue;
            }
            if (consume('}')) {
                return v;
            }
            fail("expected ','");
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

const JsonValue& required(const JsonValue& object, std::string_view key) {
    const JsonValue* v = object.find(key);
    if (v == nullptr) {
        fail("waveform.json missing field: " + std::string(key));
    }
    return *v;
}

const std::string& text_of(const JsonValue& v, std::string_view key) {
    if (v.kind != JsonValue::Kind::Text) {
        fail(std::string(key) + " must be a string or number");
    }
    return v.text;
}

std::uint64_t as_u64(const JsonValue& v, std::string_view key) {
    const std::string& text = text_of(v, key);
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    std::uint64_t value = 0;
    if (!digits) {
        fail(std::string(key) + " must be an unsigned integer");
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size()) {
        fail(std::string(key) + " must be an unsigned integer");
    }
    return value;
}

std::uint32_t as_u32(const JsonValue& v, std::string_view key) {
    const std::uint64_t value = as_u64(v, key);
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        fail(std::string(key) + " exceeds uint32");
    }
    return static_cast<std::uint32_t>(value);
}

double as_finite(const JsonValue& v, std::string_view key) {
    const std::string& text = text_of(v, key);
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const bool hex = text.find_first_of("xX") != std::string::npos;
    const auto parsed = foundation::parse_double_c(text);
    if (text.empty() || is_space(text.front()) || hex || parsed.consumed != text.size() ||
        !std::isfinite(parsed.value)) {
        fail(std::string(key) + " must be a finite number");
    }
    return parsed.value;
}

bool as_bool(const JsonValue& v, std::string_view key) {
    if (v.kind != JsonValue::Kind::Boolean) {
        fail(std::string(key) + " must be a boolean");
    }
    return v.boolean;
}

const JsonValue& as_object(const JsonValue& v, std::string_view key) {
    if (v.kind != JsonValue::Kind::Object) {
        fail(std::string(key) + " must be an object");
    }
    return v;
}

std::uint32_t req_u32(const JsonValue& o, std::string_view key) { return as_u32(required(o, key), key); }
std::uint64_t req_u64(const JsonValue& o, std::string_view key) { return as_u64(required(o, key), key); }

// One table drives writing and reading of the three parameter objects.
// Named like models::SampleParamRegisterField, so that one writer serves all three tables.
struct TuningField32 {
    std::string_view name;
    std::uint32_t models::DetectorTuning::*member;
};
struct TuningField64 {
    std::string_view name;
    std::uint64_t models::DetectorTuning::*member;
};

constexpr TuningField32 kInitCfgFields[] = {
    {"slowPeakWidth", &models::DetectorTuning::slowPeakWidth}, {"slowFlatWidth", &models::DetectorTuning::slowFlatWidth},
    {"fastPeakWidth", &models::DetectorTuning::fastPeakWidth}, {"fastFlatWidth", &models::DetectorTuning::fastFlatWidth},
    {"threshold", &models::DetectorTuning::threshold},         {"channelNum", &models::DetectorTuning::initialChannelNum},
    {"digitalOffset", &models::DetectorTuning::digitalOffset}, {"timeConst1", &models::DetectorTuning::timeConst1},
    {"timeConst2", &models::DetectorTuning::timeConst2},       {"fs", &models::DetectorTuning::fs},
};
constexpr TuningField64 kTrapeziumFields[] = {
    {"parameter2", &models::DetectorTuning::trapeziumParameter2},
    {"parameter3", &models::DetectorTuning::trapeziumParameter3},
    {"parameter4", &models::DetectorTuning::trapeziumParameter4},
};

template <typename Record, typename Fields>
void append_fields_object(std::string& out, const Record& record, const Fields& fields) {
    out += '{';
    bool first = true;
    for (const auto& f : fields) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += '"';
        out += f.name;
        out += "\": ";
        append_integer(out, record.*(f.member));
    }
    out += '}';
}

void append_key(std::string& out, std::string_view key) {
    out += "  \"";
    out += key;
    out += "\": ";
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace


std::string format_waveform_json(const WaveformMetadata& m) {
    std::string out;
    out.reserve(4096);
    out += "{\n";
    append_key(out, "formatVersion");
    out += "1,\n";
    append_key(out, "byteOrder");
    out += "\"little-endian\",\n";
    append_key(out, "layout");
    out += "\"sample-major-interleaved\",\n";
    append_key(out, "waveMask");
    append_integer(out, m.waveMask);
    out += ",\n";
    append_key(out, "validSample");
    append_integer(out, m.validSample);
    out += ",\n";
    append_key(out, "validByte");
    append_integer(out, m.validByte);
    out += ",\n";
    append_key(out, "decim");
    append_integer(out, m.decim);
    out += ",\n";
    append_key(out, "fs");
    out += foundation::format_general(m.fs, 17);
    out += ",\n";
    append_key(out, "fsCalibrated");
    append_bool(out, m.fsCalibrated);
    out += ",\n";
    append_key(out, "capturedAt");
    out += '"';
    append_json_escaped(out, m.capturedAt);
    out += "\",\n";
    append_key(out, "applicationVersion");
    out += '"';
    append_json_escaped(out, m.applicationVersion);
    out += "\",\n";
    using detail::TuningObject;
    for (const auto object : {TuningObject::InitCfg, TuningObject::SampleParam, TuningObject::Trapezium}) {
        append_key(out, detail::tuning_object_key(object));
        detail::append_tuning_object(out, m, object);
        out += ",\n";
    }
    append_key(out, "channels");
    out += "[\n";
    const std::vector<WaveformChannel> channels = make_channel_directory(m.waveMask);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        detail::append_channel_entry(out, channels[i]);
        out += (i + 1 < channels.size()) ? ",\n" : "\n";
    }
    out += "  ]\n}\n";
    return out;
}

WaveformMetadata parse_waveform_json(std::string_view text) {
    const JsonValue root = JsonParser(text).parse_document();
    as_object(root, "waveform.json root");

    WaveformMetadata m;
    m.formatVersion = req_u32(root, "formatVersion");
    m.byteOrder = text_of(required(root, "byteOrder"), "byteOrder");
    m.layout = text_of(required(root, "layout"), "layout");
    m.waveMask = req_u32(root, "waveMask");
    m.validSample = req_u64(root, "validSample");
    m.validByte = req_u64(root, "validByte");
    m.decim = req_u32(root, "decim");
    m.fs = as_finite(required(root, "fs"), "fs");
    m.fsCalibrated = as_bool(required(root, "fsCalibrated"), "fsCalibrated");
    m.capturedAt = text_of(required(root, "capturedAt"), "capturedAt");
    m.applicationVersion = text_of(required(root, "applicationVersion"), "applicationVersion");

    if (const JsonValue* o = root.find("initCfgParam")) {
        as_object(*o, "initCfgParam");
        for (const auto& f : kInitCfgFields) {
            m.tuning.*(f.member) = req_u32(*o, f.name);
        }
    }
    if (const JsonValue* o = root.find("sampleParam")) {
        as_object(*o, "sampleParam");
        for (const auto& f : models::kSampleParamRegisterFields) {
            m.sampleParamRegisters.*(f.member) = req_u32(*o, f.name);
        }
    }
    if (const JsonValue* o = root.find("trapeziumParam")) {
        as_object(*o, "trapeziumParam");
        for (const auto& f : kTrapeziumFields) {
            m.tuning.*(f.member) = req_u64(*o, f.name);
        }
    }

    const JsonValue& channels = required(root, "channels");
    if (channels.kind != JsonValue::Kind::Array) {
        fail("channels must be an array");
    }
    m.channels.reserve(std::min<std::size_t>(channels.items.size(), 16));
    for (const JsonValue& item : channels.items) {
        as_object(item, "channel");
        const std::uint32_t bit = req_u32(item, "bit");
        const std::uint32_t lane = req_u32(item, "lane");
        if (bit > 15) {
            fail("channel bit exceeds logical signal table");
        }
        WaveformChannel c = make_waveform_channel(m.waveMask, bit, lane);
        c.name = text_of(required(item, "name"), "name");
        c.isSigned = as_bool(required(item, "isSigned"), "isSigned");
        c.valueMask = req_u32(item, "valueMask");
        m.channels.push_back(std::move(c));
    }
    return m;
}

WaveformMetadata read_waveform_json(const std::filesystem::path& path) {
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(path, ec);
    const std::uintmax_t size = regular && !ec ? std::filesystem::file_size(path, ec) : 0;
    if (!regular || ec || size > kMaxWaveformJsonBytes) {
        fail("waveform.json is missing or too large");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("failed to read waveform.json");
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) {
        fail("failed to read waveform.json");
    }
    char extra = 0;
    if (in.get(extra)) {
        fail("failed to read waveform.json");  // the file grew while we read it
    }
    return parse_waveform_json(text);
}

std::uint64_t validate_metadata(const WaveformMetadata& m, std::uint64_t waveform_bin_size) {
    if (m.formatVersion != 1) {
        fail("unsupported waveform formatVersion");
    }
    if (m.byteOrder != "little-endian") {
        fail("unsupported waveform byteOrder");
    }
    if (m.layout != "sample-major-interleaved") {
        fail("unsupported waveform layout");
    }
    if (m.waveMask == 0 || m.waveMask >= 0x10000) {
        fail("waveMask must select bit0..15");
    }
    const bool packed = is_packed_layout(m.waveMask);
    const std::size_t expected_channels =
        packed ? 16u : static_cast<std::size_t>(std::popcount(m.waveMask));
    if (m.channels.size() != expected_channels) {
        fail("channels count does not match waveMask");
    }
    for (std::size_t i = 0; i < m.channels.size(); ++i) {
        const WaveformChannel& c = m.channels[i];
        if (c.bit >= 16 || c.lane != i || !(packed || ((m.waveMask >> c.bit) & 1u) != 0)) {
            fail("channel directory bit/lane does not match layout");
        }
        if (i > 0 && !(m.channels[i - 1].bit < c.bit)) {
            fail("channel directory must be ordered by ascending bit");
        }
        const OscSignalDefinition& row = packed ? packed_signal_definition(c.bit) : lane_signal_definition(c.bit);
        bool same = c.name == row.name && c.isSigned == row.isSigned && c.valueMask == row.valueMask();
        if (packed) {
            same = same && c.byteOffset == row.byteOffset && c.storageBytes == row.storageBytes &&
                   c.bitOffset == row.bitOffset && c.valueBits == row.valueBits;
        }
        if (!same) {
            fail("channel directory conflicts with oscilloscope signal definitions");
        }
    }
    const std::uint64_t stride =
        packed ? kPackedRecordBytes : detail::checked_mul(m.channels.size(), 4, "sample stride");
    const std::uint64_t expected = detail::checked_mul(m.validSample, stride, "validByte");
    if (m.validByte != expected || waveform_bin_size != expected) {
        fail("validByte does not match validSample * 32 or waveform.bin size");
    }
    if (m.validByte > kMaxWaveformBytes) {
        fail("waveform.bin exceeds 200 MiB limit");
    }
    if (m.fs < 0) {
        fail("fs must be non-negative");
    }
    return m.validByte;
}

namespace detail {

std::string_view tuning_object_key(TuningObject object) {
    switch (object) {
    case TuningObject::InitCfg: return "initCfgParam";
    case TuningObject::SampleParam: return "sampleParam";
    case TuningObject::Trapezium: return "trapeziumParam";
    }
    return {};
}

void append_tuning_object(std::string& out, const WaveformMetadata& m, TuningObject object) {
    switch (object) {
    case TuningObject::InitCfg: append_fields_object(out, m.tuning, kInitCfgFields); break;
    case TuningObject::SampleParam:
        append_fields_object(out, m.sampleParamRegisters, models::kSampleParamRegisterFields);
        break;
    case TuningObject::Trapezium: append_fields_object(out, m.tuning, kTrapeziumFields); break;
    }
}

void append_channel_entry(std::string& out, const WaveformChannel& c) {
    out += "    {\"bit\": ";
    append_integer(out, c.bit);
    out += ", \"lane\": ";
    append_integer(out, c.lane);
    out += ", \"name\": \"";
    append_json_escaped(out, c.name);
    out += "\", \"isSigned\": ";
    out += c.isSigned ? "true" : "false";
    out += ", \"valueMask\": ";
    append_integer(out, c.valueMask);
    out += ", \"byteOffset\": ";
    append_integer(out, c.byteOffset);
    out += ", \"storageBytes\": ";
    append_integer(out, c.storageBytes);
    out += ", \"bitOffset\": ";
    append_integer(out, c.bitOffset);
    out += ", \"valueBits\": ";
    append_integer(out, c.valueBits);
    out += '}';
}

}  // namespace detail

}  // namespace tyx::oscilloscopy
