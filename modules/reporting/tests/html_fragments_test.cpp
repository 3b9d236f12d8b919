/*
 * Checks the small text helpers that report markup is put together from: escaping, number formats,
 * headings, tables, the style sheet, heat colours and line labels. Each test calls its helpers
 * directly and compares either the returned string or what was written to a local stream with
 * literal text. Where the comparison is exact, a changed colour, space or newline in a helper must
 * be repeated here. The tests share no objects, but one of them switches the process-wide C locale
 * and has to put it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

#include "tyx/reporting/html_fragments.h"

namespace {

using namespace tyx::reporting;

TEST(HtmlFragments, EscapesOnlyTheFourMarkupCharacters) {
    // The single quote and the newline pass through unchanged, so text escaped this way fits only
    // double-quoted attributes.
    EXPECT_EQ(escape_html("a<b & \"c\" 'd'\n中"), "a&lt;b &amp; &quot;c&quot; 'd'\n中");
}

TEST(HtmlFragments, NumberFormatsIgnoreTheProcessLocale) {
    // Qt sets the C locale from the environment; a German one must not turn points into commas.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // setlocale may overwrite the storage behind its returned pointer on the next call, so the
    // name is copied before switching.
    const std::string saved = previous != nullptr ? previous : "C";
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(format_number(20), "20");
    EXPECT_EQ(format_number(0.5), "0.5");
    // Six significant digits are kept: 1/3 gives 0.333333, while 1e7 needs eight digits and so
    // turns to exponent form.
    EXPECT_EQ(format_number(1.0 / 3.0), "0.333333");
    EXPECT_EQ(format_number(1e7), "1e+07");
    EXPECT_EQ(format_fixed2(65.2), "65.20");
    EXPECT_EQ(format_fixed2(70.126), "70.13");
    EXPECT_EQ(format_quantity(20.0, "kV"), "20 kV");
    EXPECT_EQ(format_quantity(15.0, ""), "15");
    EXPECT_EQ(format_quantity(std::nullopt, "kV"), "");
    // This must come before the skip, because GTEST_SKIP returns from the test at once and later
    // tests would inherit the German locale.
    std::setlocale(LC_ALL, saved.c_str());
    if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed; checked under the current locale only";
}

TEST(HtmlFragments, SectionHeadingAndEmptyState) {
    std::ostringstream out;
    write_section_heading(out, 3, "结论", "#123EAE");
    EXPECT_EQ(out.str(),
              "<h2 style=\"color:#123EAE;border-bottom:1px solid #E2E8F0;padding-bottom:4px;margin-top:22px;"
              "font-size:15px;page-break-after:avoid;break-after:avoid;\">3. 结论</h2>\n");
    std::ostringstream box;
    write_empty_state(box, "a<b");
    EXPECT_EQ(box.str(),
              "<div style=\"padding:18px;text-align:center;color:#94A3B8;font-size:12px;border:1px dashed #CBD5E1;"
              "background:#F8FAFC;margin-top:6px;\">a&lt;b</div>\n");
}

TEST(HtmlFragments, KeyValueTablePadsAnOddRow) {
    std::ostringstream none;
    write_key_value_table(none, {}, true);
    EXPECT_EQ(none.str(), "");

    std::ostringstream out;
    // Two pairs fill a row, so the third opens a second row that is completed with a blank cell.
    // The key "c&" comes out as "c&amp;", so callers pass keys unescaped.
    write_key_value_table(out, {{"a", "1"}, {"b", "2"}, {"c&", "3"}}, false);
    const std::string cell = "<td width=\"50%\" style=\"padding:3px 10px 3px 0;font-size:11px;\">";
    const auto pair = [&](const char* k, const char* v) {
        return cell + "<span style=\"color:#0F172A;\">" + k + "：</span><span style=\"color:#64748B;\">" + v +
               "</span></td>";
    };
    EXPECT_EQ(out.str(),
              "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
              "style=\"width:100%;border-collapse:collapse;font-size:11px;margin-top:6px;\">\n<tr>" +
                  pair("a", "1") + pair("b", "2") + "</tr>\n<tr>" + pair("c&amp;", "3") + cell +
                  "&nbsp;</td></tr>\n</table>\n");

    EXPECT_EQ(drop_empty_values({{"a", ""}, {"b", "x"}, {"c", ""}}), (KeyValuePairs{{"b", "x"}}));
}

TEST(HtmlFragments, StyleSheetTakesOnlyAWhitelistedFont) {
    ReportExportOptions options;
    EXPECT_EQ(report_style_css(options),
              "body{font-family:'Microsoft YaHei',sans-serif;color:#0F172A;margin:24px;font-size:12px;}"
              "h1{font-size:22px;font-weight:600;}h2{font-weight:600;}table{border-collapse:collapse;}");
    // Quotes, braces, semicolons and angle brackets are dropped because they could end the quoted
    // CSS name or the style element; letters, digits, spaces, hyphens, underscores and Chinese
    // characters stay. If nothing is left, the default font is used.
    const struct {
        const char* font;
        const char* shown;
    } cases[] = {
        {"", "Microsoft YaHei"},
        {"WenQuanYi Micro-Hei_2", "WenQuanYi Micro-Hei_2"},
        {"微软雅黑", "微软雅黑"},
        {"x';}</style><script>alert(1)</script>", "xstylescriptalert1script"},
        {"'\";{}<>", "Microsoft YaHei"},
    };
    for (const auto& c : cases) {
        options.fontFamily = c.font;
        EXPECT_NE(report_style_css(options).find(std::string("font-family:'") + c.shown + "',sans-serif;"),
                  std::string::npos)
            << c.font;
    }
}

TEST(HtmlFragments, HeatColourRampIsClamped) {
    EXPECT_EQ(heat_colour(0.0), "#2563EB");
    // Halfway between the end colours, red is (37+255)/2 = 146 = 0x92, and blue, at 139.5, comes
    // out as 139 = 0x8B.
    EXPECT_EQ(heat_colour(0.5), "#92918B");
    EXPECT_EQ(heat_colour(1.0), "#FFBF2C");
    EXPECT_EQ(heat_colour(-0.2), heat_colour(0.0));
    EXPECT_EQ(heat_colour(7.0), heat_colour(1.0));
    // NaN fails every ordered comparison, so a plain range check would let it through; it has to
    // land on the low end.
    EXPECT_EQ(heat_colour(std::numeric_limits<double>::quiet_NaN()), heat_colour(0.0));
}

}  // namespace

// Letter case does not matter for the spelled-out names, and a name already holding the Greek
// letter only gains the hyphen. Anything not matched as a whole, such as "Ka" or "Kalpha1x", is
// returned as stored.
TEST(HtmlFragments, LineLabelsReadAsTheUserInterfaceNamesThem) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"Kalpha", "K-α"}, {"Kalpha1", "K-α1"}, {"lbeta", "L-β"}, {"MGAMMA", "M-γ"}, {"Kα1", "K-α1"},
        {"Ka", "Ka"},      {"Kalpha1x", "Kalpha1x"}, {"Nalpha", "Nalpha"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(format_line_label(c.stored), c.shown) << c.stored;
}
