#pragma once

// String-search reader for the settings document. Not a general XML parser: it builds no tree
// and does not track nesting; callers confine a search by passing an element's content. It
// never throws on malformed input: malformed constructs give no value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tyx::settings::xml {

using FieldMap = std::map<std::string, std::string>;

struct XmlAttributeRecord {
    std::string element;
    std::uint64_t index = 0;  // earlier counted tags with the same element name
    std::string name;
    std::string value;
};

bool is_blank(char c);

// Positions of every closing tag "</name>" of one text, by name, built in one pass so that
// scans over many unclosed elements stay O(n log n). The text must outlive the index.
class ClosingTagIndex {
public:
    explicit ClosingTagIndex(std::string_view text);
    // Position of the first "</name>" at or after `from`; npos when there is none.
    std::size_t find(std::string_view name, std::size_t from) const;

private:
    std::map<std::string_view, std::vector<std::size_t>> positions_;
};

std::string_view trim_blanks(std::string_view text);

// The five predefined entities only; any other ampersand makes the whole text undecodable.
std::optional<std::string> decode_xml_entities(std::string_view text);

// The attribute part of an opening tag; no value when the list is malformed. The first of
// duplicate attributes wins.
std::optional<FieldMap> parse_xml_attributes(std::string_view text);

std::vector<std::string_view> find_open_tag_attributes(std::string_view text, std::string_view name);
std::vector<std::string_view> find_element_contents(std::string_view text, std::string_view name);
std::optional<std::string_view> find_first_element_content(std::string_view text, std::string_view name);

// Leaf child elements (no markup inside) by name; the last of duplicate children wins.
void collect_leaf_children(FieldMap& fields, std::string_view text);
FieldMap parse_leaf_children(std::string_view text);

// Attributes of the element merged with its leaf children; a child wins over an attribute.
std::optional<FieldMap> read_element_fields(std::string_view text, std::string_view name);
std::vector<FieldMap> read_all_element_fields(std::string_view text, std::string_view name);

std::optional<std::string> read_text(const FieldMap& fields, const std::string& name);
// Whole-text base-10 integer. read_int accepts -2^31 .. 2^32-1 and keeps the low 32 bits (so
// "-1" is 4294967295 as unsigned); read_u16 accepts 0 .. 65535. Wider values give no value.
std::optional<std::int32_t> read_int(const FieldMap& fields, const std::string& name);
std::optional<std::uint16_t> read_u16(const FieldMap& fields, const std::string& name);
std::optional<std::int64_t> read_i64(const FieldMap& fields, const std::string& name);
// Whole-text decimal (C locale); out-of-range and non-finite results give no value.
std::optional<double> read_double(const FieldMap& fields, const std::string& name);
std::optional<bool> read_bool(const FieldMap& fields, const std::string& name);

std::vector<XmlAttributeRecord> collect_attribute_records(std::string_view text);

}  // namespace tyx::settings::xml
