#include "project_xml.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tyx/foundation/numbers.h"

namespace tyx::persistence {

namespace {

bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '_';
}

[[noreturn]] void fail(const char* message) { throw XmlParseError(message); }

[[noreturn]] void fail_with_name(const char* message, std::string_view name) {
    std::string text(message);
    text += name;
    throw XmlParseError(text);
}

}  // namespace

XmlElement XmlParser::parse_document() {
    skip_whitespace();
    if (next_is("<?")) {
        const auto end = text_.find("?>", position_ + 2);
        if (end == std::string::npos) {
            fail_here("unterminated xml declaration", "?>");
        }
        position_ = end + 2;
        skip_whitespace();
    }
    XmlElement root = parse_element(1);
    skip_whitespace();
    if (!at_end()) {
        fail_here("unexpected trailing xml content", "end of document");
    }
    return root;
}

XmlElement XmlParser::parse_element(int depth) {
    if (depth > kMaxXmlNesting) {
        fail_here("xml nesting too deep", "");
    }
    if (at_end() || text_[position_] != '<') {
        fail_here("unexpected xml token", "<");
    }
    ++position_;
    if (!at_end() && text_[position_] == '/') {
        fail_here("unexpected closing tag", "name");
    }
    XmlElement element;
    element.name = parse_name();
    skip_whitespace();
    if (at_end()) {
        fail_here("unexpected xml token", ">");
    }
    while (text_[position_] != '>' && !next_is("/>")) {
        std::string name = parse_name();
        skip_whitespace();
        if (at_end() || text_[position_] != '=') {
            fail_here("unexpected xml token", "=");
        }
        ++position_;
        skip_whitespace();
        std::string value = parse_attribute_value();
        element.attributes.emplace(std::move(name), std::move(value));  // a repeated name keeps the first
        skip_whitespace();
        if (at_end()) {
            fail_here("unexpected xml token", ">");
        }
    }
    if (text_[position_] == '/') {
        position_ += 2;
        return element;
    }
    ++position_;
    for (;;) {
        skip_whitespace();
        if (at_end()) {
            fail_here("unterminated element", "</" + element.name + ">");
        }
        if (next_is("</")) {
            const std::size_t tag = position_;
            position_ += 2;
            if (parse_name() != element.name) {
                position_ = tag;
                fail_here("mismatched closing tag", "</" + element.name + ">");
            }
            skip_whitespace();
            if (at_end() || text_[position_] != '>') {
                fail_here("unexpected xml token", ">");
            }
            ++position_;
            return element;
        }
        if (text_[position_] != '<') {
            fail_here("text nodes are not supported in project.xml", "<");
        }
        element.children.push_back(parse_element(depth + 1));
    }
}

std::string XmlParser::parse_name() {
    const std::size_t start = position_;
    while (!at_end() && is_name_char(text_[position_])) {
        ++position_;
    }
    if (position_ == start) {
        fail_here("expected xml name", "name");
    }
    return text_.substr(start, position_ - start);
}

std::string XmlParser::parse_attribute_value() {
    if (at_end() || (text_[position_] != '"' && text_[position_] != '\'')) {
        fail_here("expected quoted attribute value", "quoted value");
    }
    const char quote = text_[position_];
    const auto end = text_.find(quote, position_ + 1);
    if (end == std::string::npos) {
        fail_here("unterminated quoted attribute", std::string(1, quote));
    }
    const std::string_view raw(text_.data() + position_ + 1, end - position_ - 1);
    std::string value;
    try {
        value = decode_xml_entities(raw);
    } catch (const XmlParseError& fault) {
        fail_here(fault.what(), "&amp; &lt; &gt; &quot; &apos;");
    }
    position_ = end + 1;
    return value;
}

void XmlParser::skip_whitespace() {
    while (!at_end() && is_whitespace(text_[position_])) {
        ++position_;
    }
}

bool XmlParser::next_is(std::string_view bytes) const {
    return std::string_view(text_).substr(position_).starts_with(bytes);
}

void XmlParser::fail_here(const char* message, std::string expected) const {
    const std::size_t end = std::min(position_, text_.size());
    const auto newlines = std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(end), '\n');
    throw XmlParseError(message, static_cast<std::size_t>(newlines) + 1, std::move(expected));
}

std::string decode_xml_entities(std::string_view raw) {
    static constexpr struct {
        std::string_view entity;
        char replacement;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != '&') {
            out += raw[i++];
            continue;
        }
        bool known = false;
        for (const auto& entry : kEntities) {
            if (raw.substr(i).starts_with(entry.entity)) {
                out += entry.replacement;
                i += entry.entity.size();
                known = true;
                break;
            }
        }
        if (!known) {
            fail("unsupported xml escape sequence");
        }
    }
    return out;
}

const std::string& required_attribute(const XmlElement& element, std::string_view name) {
    const auto it = element.attributes.find(name);
    if (it == element.attributes.end()) {
        fail_with_name("missing required xml attribute: ", name);
    }
    return it->second;
}

std::string attribute_or(const XmlElement& element, std::string_view name, std::string_view fallback) {
    const auto it = element.attributes.find(name);
    if (it == element.attributes.end() || it->second.empty()) {
        return std::string(fallback);
    }
    return it->second;
}

std::optional<double> optional_double_attribute(const XmlElement& element, std::string_view name) {
    const auto it = element.attributes.find(name);
    if (it == element.attributes.end() || it->second.empty()) {
        return std::nullopt;
    }
    const auto parsed = foundation::parse_double_c(it->second);
    // "nan" and "inf" read as numbers but are no value a project holds.
    if (parsed.consumed == 0 || parsed.out_of_range || !std::isfinite(parsed.value)) {
        fail_with_name("invalid double attribute: ", name);
    }
    return parsed.value;
}

std::optional<std::int32_t> optional_int_attribute(const XmlElement& element, std::string_view name) {
    const auto it = element.attributes.find(name);
    if (it == element.attributes.end() || it->second.empty()) {
        return std::nullopt;
    }
    const auto parsed = foundation::parse_int_c(it->second);
    if (parsed.consumed == 0 || parsed.out_of_range || parsed.value < std::numeric_limits<std::int32_t>::min() ||
        parsed.value > std::numeric_limits<std::int32_t>::max()) {
        fail_with_name("invalid integer attribute: ", name);
    }
    return static_cast<std::int32_t>(parsed.value);
}

std::uint64_t required_uint64_attribute(const XmlElement& element, std::string_view name) {
    const std::string& value = required_attribute(element, name);
    const auto parsed = foundation::parse_uint_c(value);
    // strtoull would wrap "-5" round to a huge size.
    const auto first = value.find_first_not_of(" \t\n\v\f\r");
    const bool negative = first != std::string::npos && value[first] == '-';
    if (parsed.consumed == 0 || parsed.out_of_range || negative) {
        fail_with_name("invalid unsigned integer attribute: ", name);
    }
    return parsed.value;
}

std::optional<double> optional_non_negative_double_attribute(const XmlElement& element, std::string_view name) {
    const auto value = optional_double_attribute(element, name);
    if (value && *value < 0.0) {
        fail_with_name("negative xml attribute: ", name);
    }
    return value;
}

std::optional<std::int32_t> optional_non_negative_int_attribute(const XmlElement& element, std::string_view name) {
    const auto value = optional_int_attribute(element, name);
    if (value && *value < 0) {
        fail_with_name("negative xml attribute: ", name);
    }
    return value;
}

}  // namespace tyx::persistence
