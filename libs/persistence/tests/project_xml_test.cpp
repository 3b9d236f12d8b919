// The project XML tokenizer and its attribute accessors, reached through the library's private
// header.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "project_xml.h"

namespace {

using tyx::persistence::attribute_or;
using tyx::persistence::decode_xml_entities;
using tyx::persistence::kMaxXmlNesting;
using tyx::persistence::optional_double_attribute;
using tyx::persistence::optional_int_attribute;
using tyx::persistence::required_attribute;
using tyx::persistence::required_uint64_attribute;
using tyx::persistence::XmlElement;
using tyx::persistence::XmlParseError;
using tyx::persistence::XmlParser;

XmlElement parse(std::string text) { return XmlParser(std::move(text)).parse_document(); }

// The message of the XmlParseError that parsing throws; "" when it parses.
std::string parse_fault(std::string text) {
    try {
        parse(std::move(text));
    } catch (const XmlParseError& fault) {
        return fault.what();
    }
    return "";
}

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

TEST(ProjectXml, EveryTokenizerFaultHasItsMessage) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"<?xml version=\"1.0\"", "unterminated xml declaration"},
        {"<?>", "unterminated xml declaration"},
        {"", "unexpected xml token"},
        {" \n\t", "unexpected xml token"},
        {"\xEF\xBB\xBF<project />", "unexpected xml token"},
        {"project />", "unexpected xml token"},
        {"<project", "unexpected xml token"},
        {"<project a=\"1\"", "unexpected xml token"},
        {"<project a />", "unexpected xml token"},
        {"<project a", "unexpected xml token"},
        {"<project></project", "unexpected xml token"},
        {"<project></project x>", "unexpected xml token"},
        {"</project>", "unexpected closing tag"},
        {"<!-- note --><project />", "expected xml name"},
        {"<project><!-- note --></project>", "expected xml name"},
        {"<project><!DOCTYPE x></project>", "expected xml name"},
        {"<project><![CDATA[x]]></project>", "expected xml name"},
        {"<project><?pi x?></project>", "expected xml name"},
        {"< project />", "expected xml name"},
        {"<project></ project>", "expected xml name"},
        {"<project / >", "expected xml name"},
        {"<project.v2 />", "expected xml name"},
        {"<project a=1 />", "expected quoted attribute value"},
        {"<project a=", "expected quoted attribute value"},
        {"<project a=\"1 />", "unterminated quoted attribute"},
        {"<project a='1\" />", "unterminated quoted attribute"},
        {"<project a=\"&#38;\" />", "unsupported xml escape sequence"},
        {"<project a=\"&#x26;\" />", "unsupported xml escape sequence"},
        {"<project a=\"a & b\" />", "unsupported xml escape sequence"},
        {"<project a=\"&nbsp;\" />", "unsupported xml escape sequence"},
        {"<project a=\"&amp\" />", "unsupported xml escape sequence"},
        {"<project>", "unterminated element"},
        {"<project>\n  <a />\n", "unterminated element"},
        {"<project></projects>", "mismatched closing tag"},
        {"<project><a></b></project>", "mismatched closing tag"},
        {"<project>x</project>", "text nodes are not supported in project.xml"},
        {"<project><a />text<b /></project>", "text nodes are not supported in project.xml"},
        {"<project />x", "unexpected trailing xml content"},
        {"<project /><project />", "unexpected trailing xml content"},
        {"<project /><!-- note -->", "unexpected trailing xml content"},
        {"<project /><?xml version=\"1.0\"?>", "unexpected trailing xml content"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_fault(c.text), c.message) << c.text;
    }
}

// A syntax fault names its line and what belonged there, so that the user can mend the file.
TEST(ProjectXml, SyntaxFaultsNameTheirLineAndWhatWasExpected) {
    const struct {
        const char* text;
        std::size_t line;
        const char* expected;
    } cases[] = {
        {"", 1, "<"},
        {"<project>\n  <a b=\"1\" c>\n</project>", 2, "="},
        {"<project>\n  <a>\n  </b>\n</project>", 3, "</a>"},
        {"<project>\n\n  <a />\n", 4, "</project>"},
        {"<project>\n  <a b=1 />\n</project>", 2, "quoted value"},
        {"<project>\n  <a b=\"x &nbsp; y\" />\n</project>", 2, "&amp; &lt; &gt; &quot; &apos;"},
        {"<project />\n\n<x />", 3, "end of document"},
        {"<project>\n  < a />\n</project>", 2, "name"},
        {"<project>\n  <a>\n  </a\n", 4, ">"},
    };
    for (const auto& c : cases) {
        try {
            parse(c.text);
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const XmlParseError& fault) {
            EXPECT_EQ(fault.line(), c.line) << c.text;
            EXPECT_EQ(fault.expected(), c.expected) << c.text;
        }
    }
}

TEST(ProjectXml, ParsesWriterOutputIntoTheExpectedTree) {
    const auto root = parse(
        "<project schemaVersion=\"2.2\" currentNodeId=\"\">\n"
        "  <samples />\n"
        "  <rootNode id=\"p:project\" kind=\"project\">\n"
        "    <node id=\"p:sample-1\" />\n"
        "  </rootNode>\n"
        "</project>\n");
    EXPECT_EQ(root.name, "project");
    EXPECT_EQ(root.attributes.size(), 2u);
    EXPECT_EQ(root.attributes.at("schemaVersion"), "2.2");
    EXPECT_EQ(root.attributes.at("currentNodeId"), "");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].name, "samples");
    EXPECT_TRUE(root.children[0].children.empty());
    ASSERT_EQ(root.children[1].children.size(), 1u);
    EXPECT_EQ(root.children[1].children[0].attributes.at("id"), "p:sample-1");
}

TEST(ProjectXml, AcceptsTheFormsItAllows) {
    // A leading declaration and a line break are skipped.
    EXPECT_EQ(parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a />").name, "a");

    // Quotes of either kind hold the other; no blank is needed between attributes; blanks
    // around "=" are accepted; the first of two equal names wins.
    const auto a = parse("<a x='say \"hi\"'y=\"it's\" z = \"3\" x=\"second\" />");
    EXPECT_EQ(a.attributes.at("x"), "say \"hi\"");
    EXPECT_EQ(a.attributes.at("y"), "it's");
    EXPECT_EQ(a.attributes.at("z"), "3");

    // Entities are replaced once; raw < and > and other bytes stay as they are.
    const auto b = parse("<b v=\"&amp;lt; &lt;&gt;&quot;&apos; <raw> \xE4\xB8\xAD\t\n\" />");
    EXPECT_EQ(b.attributes.at("v"), "&lt; <>\"' <raw> \xE4\xB8\xAD\t\n");

    // An element with opening and closing tag and nothing between equals the self-closing form;
    // a blank before the closing ">" is accepted.
    const auto c = parse("<c k=\"1\">\n  </c  >");
    const auto d = parse("<c k=\"1\"/>");
    EXPECT_EQ(c.name, d.name);
    EXPECT_EQ(c.attributes, d.attributes);
    EXPECT_TRUE(c.children.empty());

    // Name characters include "-", ":" and "_".
    EXPECT_EQ(parse("<ns:a-b_c1 />").name, "ns:a-b_c1");
}

TEST(ProjectXml, DecodesOnlyTheFiveNamedEntities) {
    EXPECT_EQ(decode_xml_entities("a&amp;amp;b"), "a&amp;b");
    EXPECT_EQ(decode_xml_entities("&lt;&gt;&quot;&apos;"), "<>\"'");
    EXPECT_EQ(decode_xml_entities(""), "");
    EXPECT_THROW(decode_xml_entities("&"), XmlParseError);
    EXPECT_THROW(decode_xml_entities("&AMP;"), XmlParseError);
}

TEST(ProjectXml, NestingBeyondTheLimitFailsInsteadOfExhaustingTheStack) {
    EXPECT_EQ(parse_fault(nested(kMaxXmlNesting)), "");
    EXPECT_EQ(parse_fault(nested(kMaxXmlNesting + 1)), "xml nesting too deep");
    // Far deeper than any stack would allow, and unterminated: the depth check comes first.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    EXPECT_EQ(parse_fault(deep), "xml nesting too deep");
}

std::string accessor_fault(const std::function<void()>& access) {
    try {
        access();
    } catch (const XmlParseError& fault) {
        return fault.what();
    }
    return "";
}

TEST(ProjectXml, TextAccessorsTellMissingFromEmpty) {
    const auto e = parse("<e empty=\"\" full=\"v\" />");
    EXPECT_EQ(required_attribute(e, "empty"), "");
    EXPECT_EQ(required_attribute(e, "full"), "v");
    EXPECT_EQ(accessor_fault([&] { required_attribute(e, "gone"); }), "missing required xml attribute: gone");
    EXPECT_EQ(attribute_or(e, "empty", "d"), "d");
    EXPECT_EQ(attribute_or(e, "gone", "d"), "d");
    EXPECT_EQ(attribute_or(e, "full", "d"), "v");
}

TEST(ProjectXml, NumericAccessorsTakeTheLongestPrefixAndCheckRanges) {
    const auto e = parse(
        "<e empty=\"\" letters=\"abc\" twelve=\"12kb\" spaced=\" 42 \" big=\"2147483648\" small=\"-2147483649\""
        " min=\"-2147483648\" real=\"1.5e3x\" huge=\"1e999\" tiny=\"1e-999\" inf=\"inf\" hex=\"0x10\""
        " minus=\"-5\" u64max=\"18446744073709551615\" u64over=\"18446744073709551616\" blank=\" \" />");

    EXPECT_FALSE(optional_int_attribute(e, "empty"));
    EXPECT_FALSE(optional_int_attribute(e, "gone"));
    EXPECT_EQ(optional_int_attribute(e, "twelve"), 12);
    EXPECT_EQ(optional_int_attribute(e, "spaced"), 42);
    EXPECT_EQ(optional_int_attribute(e, "min"), -2147483648);
    EXPECT_EQ(optional_int_attribute(e, "hex"), 0);

    EXPECT_FALSE(optional_double_attribute(e, "empty"));
    EXPECT_EQ(optional_double_attribute(e, "real"), 1500.0);
    EXPECT_EQ(optional_double_attribute(e, "hex"), 16.0);

    EXPECT_EQ(required_uint64_attribute(e, "twelve"), 12u);
    EXPECT_EQ(required_uint64_attribute(e, "u64max"), 18446744073709551615u);

    const struct {
        std::function<void()> access;
        const char* message;
    } faults[] = {
        {[&] { optional_int_attribute(e, "letters"); }, "invalid integer attribute: letters"},
        {[&] { optional_int_attribute(e, "big"); }, "invalid integer attribute: big"},
        {[&] { optional_int_attribute(e, "small"); }, "invalid integer attribute: small"},
        {[&] { optional_int_attribute(e, "blank"); }, "invalid integer attribute: blank"},
        {[&] { optional_double_attribute(e, "letters"); }, "invalid double attribute: letters"},
        {[&] { optional_double_attribute(e, "huge"); }, "invalid double attribute: huge"},
        {[&] { optional_double_attribute(e, "tiny"); }, "invalid double attribute: tiny"},
        // No project value is infinite, and a size written with a minus sign no longer wraps
        // round to a huge one (strtoull would).
        {[&] { optional_double_attribute(e, "inf"); }, "invalid double attribute: inf"},
        {[&] { required_uint64_attribute(e, "minus"); }, "invalid unsigned integer attribute: minus"},
        {[&] { required_uint64_attribute(e, "empty"); }, "invalid unsigned integer attribute: empty"},
        {[&] { required_uint64_attribute(e, "letters"); }, "invalid unsigned integer attribute: letters"},
        {[&] { required_uint64_attribute(e, "u64over"); }, "invalid unsigned integer attribute: u64over"},
        {[&] { required_uint64_attribute(e, "gone"); }, "missing required xml attribute: gone"},
    };
    for (const auto& f : faults) {
        EXPECT_EQ(accessor_fault(f.access), f.message);
    }
}

}  // namespace
