#include "xml_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tyx/foundation/numbers.h"

namespace tyx::settings::xml {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_name_continuation(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string_view trim_trailing_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// One opening tag of a named element: where its name ends and where its '>' is.
struct OpenTag {
    std::size_t start = npos;     // position of '<'
    std::size_t nameEnd = npos;   // first byte after the name
    std::size_t close = npos;     // position of '>'
};

// Next opening tag of `name` at or after `from`. A match whose tag has no later '>' ends the
// search (returned with close == npos).
std::optional<OpenTag> find_open_tag(std::string_view text, std::string_view name, std::size_t from) {
    if (name.empty()) {
        return std::nullopt;
    }
    std::size_t pos = from;
    while (pos < text.size()) {
        const std::size_t lt = text.find('<', pos);
        if (lt == npos) {
            return std::nullopt;
        }
        const std::size_t nameEnd = lt + 1 + name.size();
        if (text.compare(lt + 1, name.size(), name) == 0 && nameEnd <= text.size() &&
            (nameEnd == text.size() || !is_name_continuation(text[nameEnd]))) {
            OpenTag tag;
            tag.start = lt;
            tag.nameEnd = nameEnd;
            tag.close = text.find('>', nameEnd);
            return tag;
        }
        pos = lt + 1;
    }
    return std::nullopt;
}

std::string closing_tag(std::string_view name) {
    std::string tag;
    tag.reserve(name.size() + 3);
    tag += "</";
    tag += name;
    tag += '>';
    return tag;
}

// Closing-tag searches that move forward through one text: a later search from a position
// before the last hit gives the same hit, and after a miss every later search misses too. This
// keeps scans over many unclosed or nested tags linear.
class ForwardClosingSearch {
public:
    ForwardClosingSearch(std::string_view text, std::string_view name) : text_(text), tag_(closing_tag(name)) {}

    std::size_t find(std::size_t from) {
        if (exhaustedFrom_ != npos && from >= exhaustedFrom_) {
            return npos;
        }
        if (lastHit_ != npos && from >= lastFrom_ && from <= lastHit_) {
            return lastHit_;
        }
        const std::size_t hit = text_.find(tag_, from);
        if (hit == npos) {
            exhaustedFrom_ = from;
        } else {
            lastFrom_ = from;
            lastHit_ = hit;
        }
        return hit;
    }

private:
    std::string_view text_;
    std::string tag_;
    std::size_t lastFrom_ = npos;
    std::size_t lastHit_ = npos;
    std::size_t exhaustedFrom_ = npos;
};

std::optional<std::int64_t> read_whole_int64(const FieldMap& fields, const std::string& name) {
    const auto it = fields.find(name);
    if (it == fields.end()) {
        return std::nullopt;
    }
    const std::string& text = it->second;
    const auto parsed = foundation::parse_int_c(text, 10);
    if (parsed.consumed == 0 || parsed.consumed != text.size() || parsed.out_of_range) {
        return std::nullopt;
    }
    // strtoll accepts leading blanks and a sign; digits are required, so reject "+" or " ".
    return parsed.value;
}

}  // namespace

ClosingTagIndex::ClosingTagIndex(std::string_view text) {
    std::size_t gt = 0;
    std::size_t pos = text.find("</");
    while (pos != npos) {
        // A name in "</name>" holds no '>', so the first '>' after "</" ends every such tag.
        if (gt < pos + 2) {
            gt = text.find('>', pos + 2);
            if (gt == npos) {
                break;
            }
        }
        positions_[text.substr(pos + 2, gt - pos - 2)].push_back(pos);
        pos = text.find("</", pos + 1);
    }
}

std::size_t ClosingTagIndex::find(std::string_view name, std::size_t from) const {
    const auto it = positions_.find(name);
    if (it == positions_.end()) {
        return npos;
    }
    const auto hit = std::lower_bound(it->second.begin(), it->second.end(), from);
    return hit == it->second.end() ? npos : *hit;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    return trim_trailing_blanks(text);
}

std::optional<std::string> decode_xml_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.size() >= 5 && rest.substr(0, 5) == "&amp;") {
            out += '&';
            i += 5;
        } else if (rest.size() >= 4 && rest.substr(0, 4) == "&lt;") {
            out += '<';
            i += 4;
        } else if (rest.size() >= 4 && rest.substr(0, 4) == "&gt;") {
            out += '>';
            i += 4;
        } else if (rest.size() >= 6 && rest.substr(0, 6) == "&quot;") {
            out += '"';
            i += 6;
        } else if (rest.size() >= 6 && rest.substr(0, 6) == "&apos;") {
            out += '\'';
            i += 6;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<FieldMap> parse_xml_attributes(std::string_view text) {
    FieldMap fields;
    std::size_t pos = 0;
    while (pos < text.size() && is_blank(text[pos])) {
        ++pos;
    }
    while (pos < text.size()) {
        const std::size_t eq = text.find('=', pos);
        if (eq == npos) {
            return std::nullopt;
        }
        const std::string_view name = trim_blanks(text.substr(pos, eq - pos));
        if (name.empty()) {
            return std::nullopt;
        }
        std::size_t q = eq + 1;
        while (q < text.size() && is_blank(text[q])) {
            ++q;
        }
        if (q >= text.size() || text[q] != '"') {
            return std::nullopt;
        }
        const std::size_t end = text.find('"', q + 1);
        if (end == npos) {
            return std::nullopt;
        }
        auto value = decode_xml_entities(text.substr(q + 1, end - q - 1));
        if (!value) {
            return std::nullopt;
        }
        fields.emplace(std::string(name), std::move(*value));  // the first duplicate wins
        pos = end + 1;
        while (pos < text.size() && is_blank(text[pos])) {
            ++pos;
        }
    }
    return fields;
}

std::vector<std::string_view> find_open_tag_attributes(std::string_view text, std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (const auto tag = find_open_tag(text, name, pos)) {
        if (tag->close == npos) {
            break;
        }
        std::string_view part = trim_trailing_blanks(text.substr(tag->nameEnd, tag->close - tag->nameEnd));
        if (!part.empty() && part.back() == '/') {
            part.remove_suffix(1);
        }
        parts.push_back(part);
        pos = tag->close + 1;
    }
    return parts;
}

std::vector<std::string_view> find_element_contents(std::string_view text, std::string_view name) {
    std::vector<std::string_view> contents;
    const std::string closing = closing_tag(name);
    std::size_t pos = 0;
    while (const auto tag = find_open_tag(text, name, pos)) {
        if (tag->close == npos) {
            break;
        }
        if (text[tag->close - 1] == '/') {
            pos = tag->close + 1;
            continue;
        }
        const std::size_t begin = tag->close + 1;
        const std::size_t end = text.find(closing, begin);
        if (end == npos) {
            break;
        }
        contents.push_back(text.substr(begin, end - begin));
        pos = end + closing.size();
    }
    return contents;
}

std::optional<std::string_view> find_first_element_content(std::string_view text, std::string_view name) {
    auto contents = find_element_contents(text, name);
    if (contents.empty()) {
        return std::nullopt;
    }
    return contents.front();
}

void collect_leaf_children(FieldMap& fields, std::string_view text) {
    const ClosingTagIndex closingTags(text);
    std::size_t pos = 0;
    while (true) {
        const std::size_t lt = text.find('<', pos);
        if (lt == npos) {
            return;
        }
        pos = lt + 1;
        if (pos < text.size() && (text[pos] == '/' || text[pos] == '!' || text[pos] == '?')) {
            continue;
        }
        std::size_t nameEnd = pos;
        while (nameEnd < text.size() && !is_blank(text[nameEnd]) && text[nameEnd] != '>' && text[nameEnd] != '/') {
            ++nameEnd;
        }
        if (nameEnd == text.size()) {
            return;
        }
        if (nameEnd == pos) {
            continue;
        }
        const std::string_view name = text.substr(pos, nameEnd - pos);
        const std::size_t gt = text.find('>', nameEnd);
        if (gt == npos) {
            return;
        }
        const std::size_t close = closingTags.find(name, gt + 1);
        if (close == npos) {
            pos = gt + 1;
            continue;
        }
        const std::string_view inner = trim_blanks(text.substr(gt + 1, close - gt - 1));
        if (inner.find('<') == npos) {
            if (auto decoded = decode_xml_entities(inner)) {
                fields[std::string(name)] = std::move(*decoded);  // the last duplicate wins
            }
        }
        pos = close + name.size() + 3;
    }
}

FieldMap parse_leaf_children(std::string_view text) {
    FieldMap fields;
    collect_leaf_children(fields, text);
    return fields;
}

namespace {

// Fields of every element of `name`, or of the first one only.
std::vector<std::optional<FieldMap>> read_fields(std::string_view text, std::string_view name, bool firstOnly) {
    std::vector<std::optional<FieldMap>> result;
    ForwardClosingSearch closing(text, name);
    std::size_t pos = 0;
    while (const auto tag = find_open_tag(text, name, pos)) {
        if (tag->close == npos) {
            break;
        }
        std::string_view part = trim_trailing_blanks(text.substr(tag->nameEnd, tag->close - tag->nameEnd));
        const bool selfClosing = !part.empty() && part.back() == '/';
        if (selfClosing) {
            part.remove_suffix(1);
        }
        auto fields = parse_xml_attributes(part);
        if (fields && !selfClosing) {
            const std::size_t begin = tag->close + 1;
            const std::size_t end = closing.find(begin);
            if (end != npos) {
                collect_leaf_children(*fields, text.substr(begin, end - begin));
            }
        }
        result.push_back(std::move(fields));
        if (firstOnly) {
            break;
        }
        pos = tag->close + 1;
    }
    return result;
}

}  // namespace

std::optional<FieldMap> read_element_fields(std::string_view text, std::string_view name) {
    auto all = read_fields(text, name, true);
    if (all.empty()) {
        return std::nullopt;
    }
    return std::move(all.front());
}

std::vector<FieldMap> read_all_element_fields(std::string_view text, std::string_view name) {
    std::vector<FieldMap> maps;
    for (auto& fields : read_fields(text, name, false)) {
        if (fields) {
            maps.push_back(std::move(*fields));
        }
    }
    return maps;
}

std::optional<std::string> read_text(const FieldMap& fields, const std::string& name) {
    const auto it = fields.find(name);
    if (it == fields.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::int32_t> read_int(const FieldMap& fields, const std::string& name) {
    const auto value = read_whole_int64(fields, name);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

std::optional<std::uint16_t> read_u16(const FieldMap& fields, const std::string& name) {
    const auto value = read_whole_int64(fields, name);
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

std::optional<std::int64_t> read_i64(const FieldMap& fields, const std::string& name) {
    return read_whole_int64(fields, name);
}

std::optional<double> read_double(const FieldMap& fields, const std::string& name) {
    const auto it = fields.find(name);
    if (it == fields.end()) {
        return std::nullopt;
    }
    const std::string& text = it->second;
    const auto parsed = foundation::parse_double_c(text);
    if (parsed.consumed == 0 || parsed.consumed != text.size() || parsed.out_of_range ||
        !std::isfinite(parsed.value)) {
        return std::nullopt;
    }
    return parsed.value;
}

std::optional<bool> read_bool(const FieldMap& fields, const std::string& name) {
    const auto it = fields.find(name);
    if (it == fields.end()) {
        return std::nullopt;
    }
    return it->second == "true" || it->second == "True" || it->second == "1";
}

std::vector<XmlAttributeRecord> collect_attribute_records(std::string_view text) {
    std::vector<XmlAttributeRecord> records;
    std::map<std::string, std::uint64_t, std::less<>> counters;
    std::size_t pos = 0;
    while (true) {
        const std::size_t lt = text.find('<', pos);
        if (lt == npos || lt + 1 >= text.size()) {
            break;
        }
        const std::size_t gt = text.find('>', lt + 1);
        if (gt == npos) {
            break;
        }
        pos = gt + 1;
        std::string_view tag = text.substr(lt + 1, gt - lt - 1);
        while (!tag.empty() && is_blank(tag.front())) {
            tag.remove_prefix(1);
        }
        if (tag.empty() || tag.front() == '!' || tag.front() == '/' || tag.front() == '?') {
            continue;
        }
        if (tag.back() == '/') {
            tag.remove_suffix(1);
        }
        std::size_t nameEnd = 0;
        while (nameEnd < tag.size() && !is_blank(tag[nameEnd])) {
            ++nameEnd;
        }
        const std::string_view name = tag.substr(0, nameEnd);
        const auto attributes = parse_xml_attributes(tag.substr(nameEnd));
        if (!attributes) {
            continue;
        }
        auto counter = counters.find(name);
        if (counter == counters.end()) {
            counter = counters.emplace(std::string(name), 0).first;
        }
        const std::uint64_t index = counter->second++;
        for (const auto& [attributeName, value] : *attributes) {
            records.push_back({std::string(name), index, attributeName, value});
        }
    }
    return records;
}

}  // namespace tyx::settings::xml
