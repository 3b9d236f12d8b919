/*
 * Stores the list of known projects as one JSON file and reads it back. A single field table
 * drives both directions: the renderer walks it in order, and the reader looks up each key in it.
 * Members the table does not know are carried as raw text, so a load followed by a save does not
 * lose them. The reader reports bad input by throwing, and the store's load turns that into an
 * error result. Updating an entry means loading the whole list, changing it in memory and saving
 * it all again.
 */
#include "tyx/persistence/project_history.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/regular_file.h"

namespace tyx::persistence {

namespace {

using Entry = ProjectHistoryEntry;

enum class FieldKind { text, boolean, count };

// The kind decides which pointer may be followed: text uses the first, count the second. A boolean
// entry has neither, because the renderer and parser go straight to the available member. A second
// boolean key would therefore need a pointer of its own here and a change in both switches.
struct Field {
    std::string_view key;
    FieldKind kind;
    std::string Entry::*text = nullptr;
    std::uint64_t Entry::*count = nullptr;
};

constexpr Field text_field(std::string_view key, std::string Entry::*member) {
    return {key, FieldKind::text, member, nullptr};
}
constexpr Field count_field(std::string_view key, std::uint64_t Entry::*member) {
    return {key, FieldKind::count, nullptr, member};
}

// The keys in file order; the first eight are required when read.
constexpr std::array<Field, 40> kFields = {{
    text_field("projectId", &Entry::projectId),
    text_field("displayName", &Entry::displayName),
    text_field("projectRoot", &Entry::projectRoot),
    text_field("projectFile", &Entry::projectFile),
    text_field("lastOpenedAt", &Entry::lastOpenedAt),
    text_field("lastModifiedAt", &Entry::lastModifiedAt),
    {"available", FieldKind::boolean, nullptr, nullptr},
    text_field("unavailableReason", &Entry::unavailableReason),
    text_field("primarySampleName", &Entry::primarySampleName),
    text_field("projectDescription", &Entry::projectDescription),
    text_field("thumbnailCachePath", &Entry::thumbnailCachePath),
    text_field("lastWorkflowStep", &Entry::lastWorkflowStep),
    text_field("deviceProfileSummary", &Entry::deviceProfileSummary),
    text_field("createdAt", &Entry::createdAt),
    text_field("createdBy", &Entry::createdBy),
    text_field("primaryAreaName", &Entry::primaryAreaName),
    text_field("sampleCode", &Entry::sampleCode),
    text_field("materialCategory", &Entry::materialCategory),
    text_field("sampleType", &Entry::sampleType),
    text_field("sampleStatus", &Entry::sampleStatus),
    text_field("samplePreparationMethod", &Entry::samplePreparationMethod),
    text_field("sampleSupplier", &Entry::sampleSupplier),
    text_field("sampleBatchNo", &Entry::sampleBatchNo),
    text_field("sampleNotes", &Entry::sampleNotes),
    text_field("sampleDimensions", &Entry::sampleDimensions),
    text_field("sampleImagePath", &Entry::sampleImagePath),
    text_field("microscopeModel", &Entry::microscopeModel),
    text_field("detectorModel", &Entry::detectorModel),
    text_field("acceleratingVoltage", &Entry::acceleratingVoltage),
    text_field("liveTime", &Entry::liveTime),
    text_field("beamCurrentMode", &Entry::beamCurrentMode),
    text_field("spectrumResolutionMode", &Entry::spectrumResolutionMode),
    count_field("sampleCount", &Entry::sampleCount),
    count_field("areaCount", &Entry::areaCount),
    count_field("assetCount", &Entry::assetCount),
    count_field("geometryCount", &Entry::geometryCount),
    count_field("payloadCount", &Entry::payloadCount),
    count_field("pointResultCount", &Entry::pointResultCount),
    count_field("lineResultCount", &Entry::lineResultCount),
    count_field("surfaceResultCount", &Entry::surfaceResultCount),
}};
// This is a prefix length of kFields, ending with unavailableReason at index 7. Inserting or
// moving a row among the first eight changes which keys parse_entry demands, and so which existing
// files still load.
constexpr std::size_t kRequiredFields = 8;

// Keys of older files: read as strings and dropped.
constexpr std::array<std::string_view, 3> kRetiredKeys = {"simulatorSampleId", "sampleCompositionSummary",
                                                          "sampleCompositionChecksum"};

// Accepts vertical tab and form feed besides the four whitespace characters of JSON. Comparing
// directly also avoids the locale and the negative char values that std::isspace has trouble with.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

PersistenceError history_error(PersistenceErrorCode code, const std::filesystem::path& path, std::string message) {
    return PersistenceError{code, path, std::move(message)};
}

}  // namespace

// Writes the same five escapes that parse_string decodes, so the two must change together. Every
// other byte is copied as it is, which keeps UTF-8 sequences intact. A path such as C:\data
// becomes C:\\data.
std::string escape_json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Every table key is written for each entry, even when its text is empty or its count is zero, so
// the required keys are present on the next read. An empty list gives an array holding only
// spaces, which parse_entries skips.
std::string render_history_json(const std::vector<ProjectHistoryEntry>& entries) {
    std::string out = "{\n  \"entries\": [";
    if (!entries.empty()) {
        out += '\n';
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        out += "    {\n";
        for (std::size_t f = 0; f < kFields.size(); ++f) {
            const auto& field = kFields[f];
            out += "      \"";
            out += field.key;
            out += "\": ";
            switch (field.kind) {
            case FieldKind::text:
                out += '"';
                out += escape_json_string(entry.*field.text);
                out += '"';
                break;
            case FieldKind::boolean: out += entry.available ? "true" : "false"; break;
            case FieldKind::count: out += foundation::format_integer(entry.*field.count); break;
            }
            // The last table field still needs a comma when unknown members follow it; otherwise
            // the first of them would break the syntax.
            out += f + 1 < kFields.size() || !entry.unknownMembers.empty() ? ",\n" : "\n";
        }
        for (std::size_t u = 0; u < entry.unknownMembers.size(); ++u) {
            out += "      \"";
            // The name was decoded by parse_string and must be escaped again. The value below it
            // is still raw JSON, quotes included, so escaping that would corrupt it.
            out += escape_json_string(entry.unknownMembers[u].first);
            out += "\": ";
            out += entry.unknownMembers[u].second;
            out += u + 1 < entry.unknownMembers.size() ? ",\n" : "\n";
        }
        out += "    }";
        out += i + 1 < entries.size() ? ",\n" : "\n";
    }
    out += "  ]\n}\n";
    return out;
}

HistoryJsonReader::HistoryJsonReader(std::string text) : text_(std::move(text)) {}

// The end of the text reads as '\0', which matches no JSON token. Callers can therefore test the
// next character without a bounds check, and truncated input fails in their ordinary mismatch
// branch.
char HistoryJsonReader::peek() const noexcept { return pos_ < text_.size() ? text_[pos_] : '\0'; }

void HistoryJsonReader::skip_whitespace() noexcept {
    while (pos_ < text_.size() && is_c_space(text_[pos_])) {
        ++pos_;
    }
}

void HistoryJsonReader::expect(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) {
        throw JsonParseError("unexpected json token");
    }
    ++pos_;
}

std::string HistoryJsonReader::parse_string() {
    expect('"');
    std::string value;
    while (true) {
        if (pos_ >= text_.size()) {
            throw JsonParseError("unterminated json string");
        }
        const char c = text_[pos_++];
        if (c == '"') {
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (pos_ >= text_.size()) {
            throw JsonParseError("unterminated json escape");
        }
        switch (text_[pos_++]) {
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        default: throw JsonParseError("unsupported json escape sequence");
        }
    }
}

// The position never passes the end of the text, so compare stays in range and simply fails to
// match there. Only the word itself is checked: in "truex" the leftover x is refused by the
// caller, which expects a comma or a closing brace.
bool HistoryJsonReader::parse_boolean() {
    if (text_.compare(pos_, 4, "true") == 0) {
        pos_ += 4;
        return true;
    }
    if (text_.compare(pos_, 5, "false") == 0) {
        pos_ += 5;
        return false;
    }
    throw JsonParseError("expected json boolean");
}

// At least one digit is required, so a minus sign or a quoted number throws at once. Reading stops
// at the first other character; for 1.5 that is the point, which parse_entry then rejects because
// it expects a comma.
std::uint64_t HistoryJsonReader::parse_unsigned() {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!is_digit(peek())) {
        throw JsonParseError("expected json unsigned integer");
    }
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    while (is_digit(peek())) {
        // The test below runs before the multiplication, so value never wraps. With
        // 1844674407370955161 read so far, a digit 5 gives exactly the maximum,
        // 18446744073709551615, and passes. A digit 6 lowers the bound to 1844674407370955160, and
        // the number is refused.
        const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
        // A count that does not fit is no count, rather than a wrapped one.
        if (value > (kMax - digit) / 10) {
            throw JsonParseError("expected json unsigned integer");
        }
        value = value * 10 + digit;
        ++pos_;
    }
    return value;
}

std::string HistoryJsonReader::parse_unknown_value() {
    const std::size_t start = pos_;
    skip_json_value(0);
    return text_.substr(start, pos_ - start);
}

// Accepts the full set of JSON escapes, unlike parse_string, because nothing is decoded here and
// the raw text is kept.
void HistoryJsonReader::skip_json_string() {
    expect('"');
    while (true) {
        if (pos_ >= text_.size()) {
            throw JsonParseError("unterminated json string");
        }
        const char c = text_[pos_++];
        if (c == '"') {
            return;
        }
        if (c != '\\') {
            continue;
        }
        if (pos_ >= text_.size()) {
            throw JsonParseError("unterminated json escape");
        }
        const char escaped = text_[pos_++];
        // Four hex digits must follow. If the text ends early, peek gives '\0', which is no hex
        // digit, so this throws without a separate length check.
        if (escaped == 'u') {
            for (int i = 0; i < 4; ++i) {
                const char h = peek();
                if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) {
                    throw JsonParseError("unsupported json escape sequence");
                }
                ++pos_;
            }
        } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
            throw JsonParseError("unsupported json escape sequence");
        }
    }
}

// Takes an optional sign, digits, an optional fraction and an optional exponent, as in -12.5e+3.
// Each digit run must hold at least one digit, so "1." and "2e" throw.
void HistoryJsonReader::skip_json_number() {
    const auto digits = [this] {
        const std::size_t start = pos_;
        while (peek() >= '0' && peek() <= '9') {
            ++pos_;
        }
        if (pos_ == start) {
            throw JsonParseError("unexpected json token");
        }
    };
    if (peek() == '-') {
        ++pos_;
    }
    digits();
    if (peek() == '.') {
        ++pos_;
        digits();
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '+' || peek() == '-') {
            ++pos_;
        }
        digits();
    }
}

// Starts on the first character of a value and stops right after its last, leaving whitespace on
// both sides to the caller. Objects and arrays recurse with a depth one higher.
void HistoryJsonReader::skip_json_value(int depth) {
    // Deep enough for any field a later version may add; no deeper, so that a hostile file
    // cannot exhaust the stack.
    constexpr int kMaxDepth = 32;
    // The outermost value has depth 0, so 33 nested arrays pass when the innermost is empty, while
    // an element inside that one would be at depth 33 and throws.
    if (depth > kMaxDepth) {
        throw JsonParseError("json value nested too deeply");
    }
    const char c = peek();
    if (c == '"') {
        skip_json_string();
        return;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        skip_json_number();
        return;
    }
    for (const std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
        if (text_.compare(pos_, word.size(), word) == 0) {
            pos_ += word.size();
            return;
        }
    }
    // Objects and arrays share the loop below; an object merely reads a key and a colon before
    // each value.
    const bool object = c == '{';
    if (!object && c != '[') {
        throw JsonParseError("unexpected json token");
    }
    ++pos_;
    skip_whitespace();
    // The empty container must be caught before the loop, which demands a value. For the same
    // reason a closing bracket right after a comma throws.
    if (peek() == (object ? '}' : ']')) {
        ++pos_;
        return;
    }
    while (true) {
        if (object) {
            skip_json_string();
            skip_whitespace();
            expect(':');
            skip_whitespace();
        }
        skip_json_value(depth + 1);
        skip_whitespace();
        if (peek() == (object ? '}' : ']')) {
            ++pos_;
            return;
        }
        expect(',');
        skip_whitespace();
    }
}

// Takes the keys in whatever order they come. Each one is a table field, a retired key or an
// unknown member, and that choice decides how its value is read. A known key that appears twice
// keeps the later value. One bad entry throws out of the whole document, so no partial list is
// returned.
ProjectHistoryEntry HistoryJsonReader::parse_entry() {
    expect('{');
    skip_whitespace();
    ProjectHistoryEntry entry;
    // Tracks presence rather than content, so a required field with an empty string still counts
    // as given.
    std::array<bool, kRequiredFields> seen{};
    while (peek() != '}') {
        const auto key = parse_string();
        skip_whitespace();
        expect(':');
        skip_whitespace();
        std::size_t index = 0;
        // An index equal to the table size after this loop means the key was not found.
        while (index < kFields.size() && kFields[index].key != key) {
            ++index;
        }
        if (index < kFields.size()) {
            const auto& field = kFields[index];
            switch (field.kind) {
            case FieldKind::text: entry.*field.text = parse_string(); break;
            case FieldKind::boolean: entry.available = parse_boolean(); break;
            case FieldKind::count: entry.*field.count = parse_unsigned(); break;
            }
            if (index < kRequiredFields) {
                seen[index] = true;
            }
        } else if (std::find(kRetiredKeys.begin(), kRetiredKeys.end(), key) != kRetiredKeys.end()) {
            // The value must still be read to reach the next member. It is not stored, so the next
            // save drops the key from the file.
            parse_string();
        } else {
            // A newer version's field: kept as read, the later of two equal keys wins.
            auto value = parse_unknown_value();
            const auto known = std::find_if(entry.unknownMembers.begin(), entry.unknownMembers.end(),
                                            [&](const auto& member) { return member.first == key; });
            if (known != entry.unknownMembers.end()) {
                known->second = std::move(value);
            } else {
                entry.unknownMembers.emplace_back(key, std::move(value));
            }
        }
        skip_whitespace();
        if (peek() == '}') {
            break;
        }
        expect(',');
        skip_whitespace();
    }
    expect('}');
    for (const bool present : seen) {
        if (!present) {
            throw JsonParseError("history entry is missing required fields");
        }
    }
    return entry;
}

// The empty array is handled apart because the loop needs an entry each time round. After a comma
// parse_entry must find an opening brace, so a trailing comma is an error.
std::vector<ProjectHistoryEntry> HistoryJsonReader::parse_entries() {
    expect('[');
    skip_whitespace();
    std::vector<ProjectHistoryEntry> entries;
    if (peek() == ']') {
        ++pos_;
        return entries;
    }
    while (true) {
        entries.push_back(parse_entry());
        skip_whitespace();
        if (peek() == ']') {
            ++pos_;
            return entries;
        }
        expect(',');
        skip_whitespace();
    }
}

// Resets the position, so calling it again parses the same text from the start. The root must hold
// exactly one member, named entries; a second one fails at the closing brace.
std::vector<ProjectHistoryEntry> HistoryJsonReader::parse_document() {
    pos_ = 0;
    skip_whitespace();
    expect('{');
    skip_whitespace();
    if (parse_string() != "entries") {
        throw JsonParseError("history json root key must be entries");
    }
    skip_whitespace();
    expect(':');
    skip_whitespace();
    auto entries = parse_entries();
    skip_whitespace();
    expect('}');
    skip_whitespace();
    // Content after the root object makes the file malformed instead of being ignored.
    if (pos_ < text_.size()) {
        throw JsonParseError("unexpected trailing json content");
    }
    return entries;
}

// The history holds a few hundred short entries; a larger file is no history of ours.
constexpr std::uint64_t kMaxHistoryBytes = std::uint64_t{16} << 20;

ProjectHistoryStore::ProjectHistoryStore(std::filesystem::path path) : path_(std::move(path)) {}

// A history that does not exist yet is an empty list without an error. Callers must check the
// error first, since a failed load also carries an empty list.
PersistenceResult<std::vector<ProjectHistoryEntry>> ProjectHistoryStore::load() const {
    PersistenceResult<std::vector<ProjectHistoryEntry>> result;
    std::error_code ec;
    const auto status = std::filesystem::status(path_, ec);
    // This check has to precede the one on ec, because a missing file can set ec as well and would
    // then be reported as an I/O failure.
    if (status.type() == std::filesystem::file_type::not_found) {
        return result;
    }
    if (ec) {
        result.error = history_error(PersistenceErrorCode::IoFailure, path_, ec.message());
        return result;
    }
    // Only a regular file within the limit: a FIFO would block the open, a device never ends.
    auto read = foundation::read_regular_file(path_, kMaxHistoryBytes);
    // The limit is 16 * 1048576 = 16777216 bytes. Exceeding it counts as malformed content, while
    // the other read failures below are I/O errors.
    if (read.failure == foundation::FileReadFailure::too_large) {
        result.error = history_error(PersistenceErrorCode::MalformedFile, path_,
                                     "history json is larger than the limit of " +
                                         foundation::describe_byte_limit(kMaxHistoryBytes));
        return result;
    }
    if (!read) {
        result.error = history_error(PersistenceErrorCode::IoFailure, path_,
                                     read.failure == foundation::FileReadFailure::not_regular
                                         ? "history json is not a regular file"
                                         : "failed to open history json");
        return result;
    }
    std::string text = std::move(read.bytes);
    // Only JsonParseError becomes a result; other exceptions, such as a failed allocation, pass
    // through to the caller. When parsing throws, the assignment never happens and the value stays
    // empty.
    try {
        result.value = HistoryJsonReader(std::move(text)).parse_document();
    } catch (const JsonParseError& error) {
        result.error = history_error(PersistenceErrorCode::MalformedFile, path_, error.what());
    }
    return result;
}

// Replaces the whole file with the given list, so entries left out of it are gone afterwards. To
// change one project, upsert loads the others first.
std::optional<PersistenceError> ProjectHistoryStore::save(const std::vector<ProjectHistoryEntry>& entries) const {
    // A bare file name has no parent path, and there is then no directory to create.
    if (path_.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        if (ec) {
            return history_error(PersistenceErrorCode::IoFailure, path_, ec.message());
        }
    }
    const auto written = foundation::write_file_atomically(path_, render_history_json(entries));
    if (!written) {
        return history_error(PersistenceErrorCode::IoFailure, path_,
                             written.failed_step == foundation::FileWriteStep::create
                                 ? "failed to open history json for writing"
                                 : "failed to write history json");
    }
    return std::nullopt;
}

// Inserts or replaces one entry, matched by the exact text of projectRoot; a differently spelled
// path to the same folder adds another entry. A missing file loads as an empty list, so the first
// call creates it. An existing entry keeps its place, and a new one goes to the end.
std::optional<PersistenceError> ProjectHistoryStore::upsert(const ProjectHistoryEntry& entry) const {
    auto loaded = load();
    // Stopping here keeps an unreadable history from being overwritten by a list holding just this
    // entry.
    if (loaded.error) {
        return loaded.error;
    }
    auto& entries = loaded.value;
    const auto match = std::find_if(entries.begin(), entries.end(),
                                    [&](const ProjectHistoryEntry& e) { return e.projectRoot == entry.projectRoot; });
    if (match != entries.end()) {
        // The unknown members must be moved out before the assignment replaces them. They return
        // only when the new entry has none of its own, so a caller that builds an entry from
        // scratch does not erase a newer version's fields.
        auto unknown = std::move(match->unknownMembers);
        *match = entry;
        if (match->unknownMembers.empty()) {
            match->unknownMembers = std::move(unknown);
        }
    } else {
        entries.push_back(entry);
    }
    return save(entries);
}

// Renames the history file within its own directory and returns the new path. Afterwards load
// finds no file and gives an empty list, so a new history can be started while the old content is
// kept.
PersistenceResult<std::filesystem::path> ProjectHistoryStore::set_aside(std::string_view stamp) const {
    PersistenceResult<std::filesystem::path> result;
    const std::string base = path_.filename().string() + ".unreadable-" + std::string(stamp);
    std::filesystem::path aside = path_.parent_path() / base;
    std::error_code ec;
    // Looks for an unused name, since a rename can replace an existing target. If the plain name
    // is taken, the suffixes -2 to -999 are tried in turn. Links are not followed, so even a
    // dangling one counts as taken. A failed status query counts as taken too, and the limit ends
    // the loop in that case.
    for (int attempt = 2; std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found;
         ++attempt) {
        if (attempt >= 1000) {
            result.error = history_error(PersistenceErrorCode::IoFailure, path_, "no free name to keep the history aside");
            return result;
        }
        aside = path_.parent_path() / (base + "-" + foundation::format_integer(attempt));
    }
    // The rename sets ec afresh, so whatever the search above left in it does not affect the
    // check.
    std::filesystem::rename(path_, aside, ec);
    if (ec) {
        result.error = history_error(PersistenceErrorCode::IoFailure, path_, ec.message());
        return result;
    }
    result.value = std::move(aside);
    return result;
}

}  // namespace tyx::persistence
