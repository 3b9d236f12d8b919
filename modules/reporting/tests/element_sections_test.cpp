/*
 * Pins down the HTML fragments for the element table and the element distributions by rendering
 * into a string stream and searching the text. The table tests go through one helper that also
 * checks the running section number, while the strip tests reduce the markup to its row count,
 * cell count and cell width. Many expectations are literal markup, styles included, so a change of
 * padding or colour in the renderer fails here even when the numbers are right.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tyx/reporting/element_sections.h"

namespace {

using namespace tyx::reporting;
using tyx::models::ElementMap;
using tyx::models::LineDistribution;
using tyx::models::ResultElementEntry;

// Counts occurrences that do not overlap, since each search resumes after the previous match. The
// searched text must not be empty: the position would then never advance and the loop would not
// end.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The renderer takes the section number by reference and advances it before printing, so starting
// from 4 leaves 5 and the heading reads "5.". Each table test checks this through the helper.
std::string table(const ReportObject* object, const std::vector<ResultElementEntry>& rows) {
    std::ostringstream out;
    int section = 4;
    render_element_table(out, object, rows, section, "#123EAE");
    EXPECT_EQ(section, 5);
    return out.str();
}

TEST(ElementTable, ValuesTotalsAndHeader) {
    ReportObject object;
    object.displayName = "点1";
    object.quantStatus = "ready";
    // The leading row fields are symbol, line, weight percent, sigma, atomic percent and line
    // energy. Weights 70.126 and 29.874 print as 70.13 and 29.87, and their sum as 100.00. The
    // empty line name of O must leave the bare symbol as its header.
    const std::string html = table(&object, {{"Fe", "Kα1", 70.126, 0.5, 0.0, 6.4}, {"O", "", 29.874, 0.0, 0.0, 0.5}});
    EXPECT_NE(html.find("5. 元素含量表（点1）</a></h2>\n"), std::string::npos);
    EXPECT_NE(html.find(">Fe K-α1</th>"), std::string::npos);  // the line named as the user interface names it
    EXPECT_NE(html.find(">O</th>"), std::string::npos);
    EXPECT_NE(html.find(">70.13</td>"), std::string::npos);
    EXPECT_NE(html.find(">29.87</td>"), std::string::npos);
    EXPECT_NE(html.find(">100.00</td></tr>\n"), std::string::npos);
    // atomic percentages all missing: every cell says so, the total is "-"
    EXPECT_NE(html.find("原子 (at%)</td><td style=\"padding:5px 8px;border:1px solid #E2E8F0;\">数据待补</td>"
                        "<td style=\"padding:5px 8px;border:1px solid #E2E8F0;\">数据待补</td>"
                        "<td style=\"padding:5px 8px;border:1px solid #E2E8F0;\">-</td></tr>\n</tbody></table>\n"),
              std::string::npos);
    EXPECT_NE(html.find("定量方法：无标样定量；结果归一化至 100%。</div>\n"), std::string::npos);
}

// A trace or an artefact of the correction is marked in its column and explained once below.
TEST(ElementTable, MarksATraceByCorrection) {
    ReportObject object;
    object.quantStatus = "ready";
    const std::string plain = table(&object, {{"Fe", "Ka", 90.0, 0.1, 0.0, 6.4}});
    EXPECT_EQ(plain.find("痕量/校正放大"), std::string::npos);
    const std::string marked =
        table(&object, {{"Fe", "Kα", 60.0, 0.1, 0.0, 6.4}, {"Si", "Kα", 40.0, 0.1, 0.0, 1.74, true}});
    EXPECT_EQ(count(marked, "痕量/校正放大"), 2u);  // the column's mark and the note naming it
    EXPECT_NE(marked.find(">Fe K-α</th>"), std::string::npos);
    // The position check ties the mark to the column header, which has to come before the
    // explanatory note under the table.
    EXPECT_LT(marked.find("Si K-α<br>"), marked.find("不应视为主量元素"));
}

// A chamber's stray carries its own mark and note in place of the trace's.
TEST(ElementTable, MarksAChamberStray) {
    ReportObject object;
    object.quantStatus = "ready";
    // The last two flags are the trace and the chamber stray. Fe sets both, which proves that the
    // stray's mark replaces the trace's and is not added to it.
    const std::string marked =
        table(&object, {{"B", "Kα", 60.0, 0.1, 0.0, 0.18}, {"Fe", "Kα", 40.0, 0.1, 0.0, 6.4, true, true}});
    EXPECT_EQ(count(marked, "样品室杂散峰"), 2u);  // the column's mark and the note naming it
    EXPECT_EQ(marked.find("痕量/校正放大"), std::string::npos);
    EXPECT_LT(marked.find("Fe K-α<br>"), marked.find("不应视为样品元素"));
}

TEST(ElementTable, EmptyRowsAbsentObjectAndMethodNotes) {
    EXPECT_EQ(count(table(nullptr, {}), "暂无识别元素"), 1u);
    // Without an object there is no name for the heading and no status to explain, so neither the
    // bracketed name nor an italic note may appear. All the numbers are zero, which the table
    // reports as missing data, with "-" as the weight total.
    const std::string plain = table(nullptr, {{"Si", "", 0.0, 0.0, 0.0, 0.0}});
    EXPECT_NE(plain.find("5. 元素含量表</a></h2>"), std::string::npos);
    EXPECT_EQ(plain.find("font-style:italic"), std::string::npos);
    EXPECT_EQ(count(plain, "数据待补"), 3u);
    EXPECT_NE(plain.find("含量 (wt%)</td><td style=\"padding:5px 8px;border:1px solid #E2E8F0;\">数据待补</td>"
                         "<td style=\"padding:5px 8px;border:1px solid #E2E8F0;\">-</td>"),
              std::string::npos);

    // The status is weighed together with the method: "blocked" gives the same text for zaf and
    // fp, while an empty status with "standard" still gets its method note. Matching is
    // case-sensitive, so "ZAF" falls back to the general note and "Ready" with "none" gets no
    // note.
    const struct {
        const char* status;
        const char* method;
        const char* note;  // nullptr: none
    } cases[] = {
        {"blocked", "zaf", "定量阻塞（FP 基本参数法链未就绪）"},
        {"ready", "fp", "定量方法：无标样定量 + φ(ρz) 矩阵校正；结果归一化至 100%。"},
        {"blocked", "fp", "定量阻塞（FP 基本参数法链未就绪）"},
        {"invalidInput", "fp", nullptr},
        {"ready", "zaf", "ZAF 矩阵校正"},
        {"", "standard", "灵敏度归一化"},
        {"ready", "ZAF", "定量方法：无标样定量；结果归一化至 100%。"},
        {"Ready", "none", nullptr},
    };
    for (const auto& c : cases) {
        ReportObject object;
        object.quantStatus = c.status;
        object.analysisMethod = c.method;
        const std::string html = table(&object, {{"Fe", "", 50.0, 0.0, 50.0, 0.0}});
        if (c.note == nullptr) {
            // Notes are the italic text in this markup, so the absence of that style stands for
            // the absence of a note.
            EXPECT_EQ(html.find("font-style:italic"), std::string::npos) << c.status << "/" << c.method;
        } else {
            EXPECT_NE(html.find(c.note), std::string::npos) << c.status << "/" << c.method;
        }
    }
}

// An object acquired but never quantified says so instead of reading as a blocked result; its
// own live and real time, and a run that ended early, are printed with it.
TEST(ElementTable, SaysWhatWasMeasuredAndThatItIsNotQuantifiedYet) {
    ReportObject object;
    object.displayName = "点1";
    // The counts together with method "none" mark a measured but unquantified object. The
    // "blocked" status alone would otherwise bring up the blocked note, as it does in the cases
    // above.
    object.spectrumCounts = {1.0, 2.0};
    object.quantStatus = "blocked";
    object.analysisMethod = "none";
    object.liveTimeSeconds = 44.0;
    object.realTimeSeconds = 50.25;
    object.hasRecordedRealTime = true;
    const std::string html = table(&object, {{"Fe", "", 0.0, 0.0, 0.0, 0.0}});
    EXPECT_NE(html.find("尚未定量：仅完成谱图采集与定性识别。"), std::string::npos);
    EXPECT_EQ(html.find("定量阻塞"), std::string::npos);
    EXPECT_NE(html.find("Live Time 44 s · 实际时间 50.25 s"), std::string::npos) << html;

    object.incomplete = true;
    object.pointsDone = 12;
    object.pointsPlanned = 100;
    EXPECT_EQ(measurement_caption(object), "Live Time 44 s · 实际时间 50.25 s · 采集未完成（12 / 100 点）");
    // Times show at most two decimals and no trailing zeros: 44.0 prints as 44, 50.25 stays as it
    // is, and 14.1106 becomes 14.11.
    object.liveTimeSeconds = 14.1106;
    EXPECT_EQ(measurement_caption(object), "Live Time 14.11 s · 实际时间 50.25 s · 采集未完成（12 / 100 点）");
    // An object with nothing measured gives an empty caption instead of zero times.
    EXPECT_EQ(measurement_caption(ReportObject{}), "");
}

TEST(ElementTable, NotANumberCountsAsPresent) {
    // Only a weight that is really missing may show the placeholder. NaN does not compare equal to
    // zero, so it must not be taken for an unset value.
    const std::string html = table(nullptr, {{"Fe", "", std::numeric_limits<double>::quiet_NaN(), 0, 0, 0}});
    EXPECT_EQ(html.find("含量 (wt%)</td><td style=\"padding:5px 8px;border:1px solid #E2E8F0;\">数据待补"),
              std::string::npos);
}

struct StripShape {
    std::size_t rows;
    std::size_t cells;  // all cells
    std::string size;
};

// Reads the shape back from the markup: "<td " with its trailing space matches only cells that
// carry attributes, and the size is the width of the first such cell. Output without cells leaves
// the size empty.
StripShape strip_shape(const std::string& html) {
    static const std::regex width(R"re(<td width="(\d+)")re");
    std::smatch m;
    StripShape shape{count(html, "<tr>"), count(html, "<td "), ""};
    if (std::regex_search(html, m, width)) shape.size = m[1];
    return shape;
}

TEST(DistributionStrips, MapDownSamplingAndSizes) {
    // The block size is the larger of width / 96 and height / 64, each rounded up, and it serves
    // both axes. For 200 x 25 that is max(3, 1) = 3, giving 67 columns and 9 rows; for 200 x 200
    // it is max(3, 4) = 4, giving 50 by 50. The expected cell widths fit 640 / columns, rounded
    // down and capped at 14: 640 / 67 gives 9.
    const struct {
        std::size_t n;
        std::uint64_t width;
        std::uint64_t height;
        std::size_t rows;
        std::size_t columns;
        const char* px;
    } cases[] = {
        {10000, 0, 0, 50, 50, "12"},  // 100 x 100 derived, steps 2 and 2
        {9, 0, 0, 3, 3, "14"},
        {1000, 1000, 1, 1, 91, "7"},  // one row; step 11
        {5000, 200, 25, 9, 67, "9"},          // one block size on both axes: the aspect ratio stays
        {200 * 200, 200, 200, 50, 50, "12"},  // capped by the 96 x 64 cells, still square
        {4, 0, 0, 2, 2, "14"},
        {3, 10, 10, 10, 10, "14"},  // the missing values count as 0
    };
    for (const auto& c : cases) {
        ElementMap map;
        map.width = c.width;
        map.height = c.height;
        map.values.assign(c.n, 1.0);
        std::ostringstream out;
        render_element_map_strip(out, map);
        const StripShape shape = strip_shape(out.str());
        EXPECT_EQ(shape.rows, c.rows) << c.n;
        EXPECT_EQ(shape.cells, c.rows * c.columns) << c.n;
        EXPECT_EQ(shape.size, c.px) << c.n;
    }
}

TEST(DistributionStrips, MapScaleAndColours) {
    // With equal minimum and maximum the scale has no span, a case where normalising could divide
    // by zero. All four cells must still get one ordinary colour.
    ElementMap flat;
    flat.values.assign(4, 7.0);
    std::ostringstream out;
    render_element_map_strip(out, flat);
    EXPECT_EQ(count(out.str(), "#2563EB;"), 4u);
    EXPECT_NE(out.str().find(">元素分布</div>\n"), std::string::npos);
    EXPECT_NE(out.str().find("counts / min 7 / max 7</div>\n"), std::string::npos);

    ElementMap negative;  // all values negative: every cell holds 0, above the scale
    negative.selector_id = "sel";
    negative.values = {-4.0, -2.0};
    negative.width = 2;
    negative.height = 1;
    negative.unit = "cps";
    std::ostringstream neg;
    render_element_map_strip(neg, negative);
    EXPECT_EQ(count(neg.str(), "#FFBF2C;"), 2u);
    EXPECT_NE(neg.str().find(">sel</div>"), std::string::npos);
    EXPECT_NE(neg.str().find("cps / min -4 / max -2</div>"), std::string::npos);

    // No values at all must give the message alone, without an empty table around it.
    ElementMap empty;
    std::ostringstream none;
    render_element_map_strip(none, empty);
    EXPECT_NE(none.str().find("暂无元素分布数据"), std::string::npos);
    EXPECT_EQ(none.str().find("<table"), std::string::npos);
}

TEST(DistributionStrips, LineStripSizes) {
    // One row of at most 96 cells, using the same rounding up: 97 values need blocks of 2 and make
    // 49 cells, and 10000 values need blocks of 105 and make 96. Exactly 96 values are not
    // reduced.
    const struct {
        std::size_t n;
        std::size_t cells;
        const char* px;
    } cases[] = {{1000, 91, "7"}, {3, 3, "14"}, {96, 96, "6"}, {97, 49, "13"}, {10000, 96, "6"}};
    for (const auto& c : cases) {
        LineDistribution line;
        line.values.assign(c.n, 2.0);
        std::ostringstream out;
        render_line_distribution_strip(out, line);
        const StripShape shape = strip_shape(out.str());
        EXPECT_EQ(shape.rows, 1u);
        EXPECT_EQ(shape.cells, c.cells) << c.n;
        EXPECT_EQ(shape.size, c.px) << c.n;
        EXPECT_EQ(count(out.str(), "height:14px;"), c.cells);
    }
}

TEST(DistributionSection, ChoosesMapFirstAndExplainsMissingData) {
    ReportObject object;
    object.displayName = "区域3";
    LineDistribution line;
    line.values = {1, 2};
    line.display_name = "line-first";
    ElementMap map;
    map.values = {1, 2};
    map.display_name = "map-first";
    // Both kinds of data are present, so this shows that the line distribution is left out once a
    // map exists.
    object.lineDistributions = {line};
    object.elementMaps = {map};
    std::ostringstream out;
    int section = 0;
    render_distribution_section(out, &object, false, section, "#123EAE");
    EXPECT_NE(out.str().find("1. 元素分布图（区域3）"), std::string::npos);
    EXPECT_NE(out.str().find("map-first"), std::string::npos);
    EXPECT_EQ(out.str().find("line-first"), std::string::npos);

    // A point object among regions gets no section at all; a region gets one map per element.
    ReportObject point;
    point.kind = "point";
    point.displayName = "点1";
    std::ostringstream skipped;
    // The number must not move for a skipped section, or the headings after it would leave a gap.
    const int before = section;
    render_distribution_section(skipped, &point, false, section, "#123EAE");
    EXPECT_TRUE(skipped.str().empty());
    EXPECT_EQ(section, before);
    ReportObject region;
    region.kind = "area";
    for (const char* element : {"Fe", "Cr"}) {
        ElementMap map;
        map.values = {1, 2, 3, 4};
        map.width = 2;
        map.height = 2;
        map.display_name = element;
        region.elementMaps.push_back(map);
    }
    std::ostringstream maps;
    render_distribution_section(maps, &region, false, section, "#123EAE");
    EXPECT_NE(maps.str().find(">Fe</div>"), std::string::npos);
    EXPECT_NE(maps.str().find(">Cr</div>"), std::string::npos);
    // Each map sits in its own unbreakable block, so the count of that style equals the number of
    // maps.
    EXPECT_EQ(count(maps.str(), "page-break-inside:avoid"), 2u);
    // Painted for print, a map is a picture of its raster's size; one without a painting stays cells.
    region.elementMapPictureUris = {"data:fe", ""};
    std::ostringstream painted;
    render_distribution_section(painted, &region, false, section, "#123EAE");
    // The picture list runs parallel to the maps. Fe has an entry and becomes an image of 2
    // columns times 14 px, hence 28; the empty entry for Cr falls back to one table of 2 x 2
    // cells.
    EXPECT_NE(painted.str().find("<img src=\"data:fe\" width=\"28\" height=\"28\""), std::string::npos);
    EXPECT_EQ(count(painted.str(), "<table"), 1u);
    EXPECT_EQ(count(painted.str(), "<td "), 4u);
    // The two region renderings above moved the number on. Putting it back to 1 lets the next
    // heading be checked as "2.".
    section = before;

    std::ostringstream points;
    // With no object and the flag set, the section is still printed, and its text explains why
    // point analysis has no distribution.
    render_distribution_section(points, nullptr, true, section, "#123EAE");
    EXPECT_NE(points.str().find("2. 元素分布图</a></h2>"), std::string::npos);
    EXPECT_NE(points.str().find("点分析无空间分布，线/面采集分析后可生成元素分布图"), std::string::npos);

    // The second argument wins over the third, and the general title is used only when all three
    // are empty.
    EXPECT_EQ(distribution_title("", "", ""), "元素分布");
    EXPECT_EQ(distribution_title("", "sel", "Fe"), "sel");
    EXPECT_EQ(distribution_title("", "", "Fe"), "Fe");
}

}  // namespace
