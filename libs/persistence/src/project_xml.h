#pragma once

// The small, strict XML reader of the project documents (project.xml and the legacy
// project25.xml). It accepts little more than the project document writer produces: an
// optional leading declaration, elements, attributes in double or single quotes with the five
// named entities, and whitespace between tags. Every fault throws XmlParseError with a fixed
// message; the document readers turn it into a malformed-file error. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tyx::persistence {

// A syntax fault also names the line it was met on (1 for the first) and what the reader
// expected there: a literal such as ">" or "</metadata>", or one of the words "name",
// "quoted value", "end of document". Faults found after parsing carry neither.
class XmlParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    XmlParseError(const std::string& message, std::size_t line, std::string expected)
        : std::runtime_error(message), line_(line), expected_(std::move(expected)) {}

    std::size_t line() const noexcept { return line_; }  // 0: not known
    const std::string& expected() const noexcept { return expected_; }

private:
    std::size_t line_ = 0;
    std::string expected_;
};

struct XmlElement {
    std::string name;
    std::map<std::string, std::string, std::less<>> attributes;  // decoded values; first occurrence wins
    std::vector<XmlElement> children;                            // document order
};

// Elements nested deeper than this fail with "xml nesting too deep", so that a crafted file
// cannot exhaust the stack (the writer never goes beyond a handful of levels).
inline constexpr int kMaxXmlNesting = 256;

class XmlParser {
public:
    explicit XmlParser(std::string text) : text_(std::move(text)) {}

    // The whole text as one document; the root element.
    XmlElement parse_document();

private:
    XmlElement parse_element(int depth);
    std::string parse_name();
    std::string parse_attribute_value();
    void skip_whitespace();
    bool at_end() const { return position_ >= text_.size(); }
    bool next_is(std::string_view bytes) const;
    // Throws `message` with the current line and `expected`.
    [[noreturn]] void fail_here(const char* message, std::string expected) const;

    std::string text_;
    std::size_t position_ = 0;
};

// The raw text between the quotes of an attribute value with its five entities replaced.
std::string decode_xml_entities(std::string_view raw);

// The value; "missing required xml attribute: <name>" when absent. An empty value is returned.
const std::string& required_attribute(const XmlElement& element, std::string_view name);

// The value, or the fallback when the attribute is missing or empty.
std::string attribute_or(const XmlElement& element, std::string_view name, std::string_view fallback);

// Absent when the attribute is missing or empty; the longest numeric prefix otherwise
// ("12kb" is 12). Failures: "invalid double attribute: <name>" (also for nan and inf),
// "invalid integer attribute: <name>".
std::optional<double> optional_double_attribute(const XmlElement& element, std::string_view name);
std::optional<std::int32_t> optional_int_attribute(const XmlElement& element, std::string_view name);

// The same for sizes, counts and times, which cannot be negative: "negative xml attribute:
// <name>".
std::optional<double> optional_non_negative_double_attribute(const XmlElement& element, std::string_view name);
std::optional<std::int32_t> optional_non_negative_int_attribute(const XmlElement& element, std::string_view name);

// Required and never empty. Failure: "invalid unsigned integer attribute: <name>", also for a
// value written with a minus sign.
std::uint64_t required_uint64_attribute(const XmlElement& element, std::string_view name);

}  // namespace tyx::persistence
