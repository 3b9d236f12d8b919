#include <gtest/gtest.h>

#include "xml_reader.h"

namespace {

using namespace tyx::settings::xml;

TEST(XmlReader, EntityDecoding) {
    EXPECT_EQ(decode_xml_entities("a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;"), "a <b> & \"c\" 'd'");
    EXPECT_EQ(decode_xml_entities("&amp;lt;"), "&lt;") << "single pass";
    EXPECT_FALSE(decode_xml_entities("&#65;"));
    EXPECT_FALSE(decode_xml_entities("a & b"));
    EXPECT_FALSE(decode_xml_entities("&nbsp;"));
    EXPECT_FALSE(decode_xml_entities("x&amp"));
}

TEST(XmlReader, AttributeLists) {
    EXPECT_EQ(parse_xml_attributes("  "), FieldMap{});
    EXPECT_EQ(parse_xml_attributes(R"( a = "1"  b="x &amp; y" a="2")"),
              (FieldMap{{"a", "1"}, {"b", "x & y"}}));
    for (const char* malformed : {"a='1'", "a", "=\"1\"", "a=\"1", "a=\"1\" stray", "a=\"&bogus;\""}) {
        EXPECT_FALSE(parse_xml_attributes(malformed)) << malformed;
    }
}

TEST(XmlReader, ElementFieldsMergeAttributesAndLeafChildren) {
    const std::string doc =
        "<root><sec a=\"attr\" b=\"only-attr\">\n  <a> child </a>\n  <c>1</c><c>2</c>\n"
        "  <nested><x>9</x></nested><bad>&#1;</bad></sec></root>";
    const auto fields = read_element_fields(doc, "sec");
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, (FieldMap{{"a", "child"}, {"b", "only-attr"}, {"c", "2"}}));

    EXPECT_FALSE(read_element_fields("<sec a='1'><x>1</x></sec>", "sec"));
    EXPECT_FALSE(read_element_fields("<other/>", "sec"));
}

TEST(XmlReader, NameMatchingAndSelfClosingElements) {
    const std::string doc =
        "<calibrationSample channel=\"1\"/><calibration degree=\"2\"/><calibration><degree>3</degree></calibration>"
        "<samples><sample><v>1</v></sample><sample><v>2</v></sample></samples>";
    EXPECT_EQ(read_element_fields(doc, "calibration"), (FieldMap{{"degree", "2"}}));
    const auto all = read_all_element_fields(doc, "calibration");
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[1], (FieldMap{{"degree", "3"}}));
    EXPECT_EQ(find_element_contents(doc, "sample").size(), 2U);
    EXPECT_EQ(find_open_tag_attributes(doc, "calibration").size(), 2U);
    EXPECT_EQ(find_first_element_content(doc, "calibration"), "<degree>3</degree>");
}

TEST(XmlReader, CommentedOutElementsAreStillRead) {
    const std::string doc = "<s><!-- <host>old</host> --><port>7</port></s>";
    EXPECT_EQ(read_element_fields(doc, "s"), (FieldMap{{"host", "old"}, {"port", "7"}}));
}

TEST(XmlReader, TypedReads) {
    const FieldMap f{{"int", "42"},      {"neg", "-1"},        {"blank", " 5"},     {"trail", "5 "},
                     {"big", "4294967296"}, {"u32max", "4294967295"}, {"port", "65535"}, {"port2", "70000"},
                     {"hex", "0x1A"},    {"huge", "1e999"},     {"nan", "nan"},       {"d", "12.5"},
                     {"t", "True"},      {"T", "TRUE"},         {"one", "1"}};
    EXPECT_EQ(read_int(f, "int"), 42);
    EXPECT_EQ(static_cast<std::uint32_t>(*read_int(f, "neg")), 4294967295U);
    EXPECT_EQ(read_int(f, "blank"), 5);
    EXPECT_FALSE(read_int(f, "trail"));
    EXPECT_FALSE(read_int(f, "big")) << "wider than the field: refused, not wrapped";
    EXPECT_EQ(static_cast<std::uint32_t>(*read_int(f, "u32max")), 4294967295U);
    EXPECT_EQ(read_u16(f, "port"), 65535);
    EXPECT_FALSE(read_u16(f, "port2"));
    EXPECT_FALSE(read_u16(f, "neg"));
    EXPECT_EQ(read_i64(f, "big"), 4294967296LL);
    EXPECT_FALSE(read_int(f, "missing"));
    EXPECT_FALSE(read_int(f, "d"));
    EXPECT_EQ(read_double(f, "d"), 12.5);
    EXPECT_EQ(read_double(f, "hex"), 26.0);
    EXPECT_FALSE(read_double(f, "huge"));
    EXPECT_FALSE(read_double(f, "nan"));
    EXPECT_FALSE(read_double(f, "trail"));
    EXPECT_EQ(read_bool(f, "t"), true);
    EXPECT_EQ(read_bool(f, "T"), false);
    EXPECT_EQ(read_bool(f, "one"), true);
    EXPECT_EQ(read_bool(f, "int"), false);
    EXPECT_FALSE(read_bool(f, "missing"));
}

TEST(XmlReader, AttributeRecords) {
    const std::string doc =
        "<?xml version=\"1.0\"?><settings schemaVersion=\"2.1\"><p z=\"1\" a=\"2\"/><p/><p a=\"3\"><q/></p>"
        "<p bad='x'/></settings>";
    const auto records = collect_attribute_records(doc);
    ASSERT_EQ(records.size(), 4U);
    EXPECT_EQ(records[0].element, "settings");
    EXPECT_EQ(records[1].name, "a");  // ascending attribute names
    EXPECT_EQ(records[2].name, "z");
    EXPECT_EQ(records[3].index, 2U) << "the attribute-less tag is counted";
    EXPECT_TRUE(collect_attribute_records("").empty());
    EXPECT_TRUE(read_all_element_fields("", "x").empty());
}

}  // namespace
