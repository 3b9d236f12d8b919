/*
 * Renders whole reports and checks what ends up in them: which sections appear, in which order and
 * under which numbers, and what stands in for absent data. Most tests take the shared fixture
 * request, change a few options, render the body to a string and search it with the helpers below;
 * the others start from an empty request. Golden files pin the full output, while the searches pin
 * single rules and so survive unrelated layout changes. Options act at render time, but a change
 * to the project or its results shows only after the model is built again.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "report_fixture.h"
#include "tyx/reporting/report_html.h"
#include "tyx/reporting/report_writer.h"

namespace {

using namespace tyx::reporting;
using tyx::reporting::testing::expect_matches_golden;
using tyx::reporting::testing::fixture_request;

// Matches do not overlap, since the search resumes behind each hit. The searched text must not be
// empty: the step would be zero and the loop would not end.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Renders without a template, which gives the reference text for the template test.
std::string body(const ReportRequest& request) {
    std::ostringstream out;
    render_report_body(out, request, std::nullopt);
    return out.str();
}

// The headings in order, as "n. title", without the part anchor around the title.
std::vector<std::string> headings(const std::string& html) {
    std::vector<std::string> found;
    for (auto at = html.find("<h2 "); at != std::string::npos; at = html.find("<h2 ", at + 1)) {
        auto open = html.find('>', at) + 1;
        auto close = html.find("</h2>", open);
        // When the title is wrapped in an anchor, both ends move inward, so "<a name=\"sample\">1.
        // 样品信息</a>" yields "1. 样品信息". The backward search starts at the closing h2 tag and
        // therefore stays within this heading.
        if (html.compare(open, 3, "<a ") == 0) {
            open = html.find('>', open) + 1;
            close = html.rfind("</a>", close);
        }
        found.push_back(html.substr(open, close - open));
    }
    return found;
}

// The part anchors of the headings in order.
std::vector<std::string> parts(const std::string& html) {
    std::vector<std::string> found;
    const std::string mark = "<a name=\"";
    for (auto at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1)) {
        const auto open = at + mark.size();
        found.push_back(html.substr(open, html.find('"', open) - open));
    }
    return found;
}

TEST(ReportHtml, FixtureDocumentBodyAndWordFileMatchGoldenFiles) {
    const ReportRequest request = fixture_request();
    expect_matches_golden(render_report_html(request), "fixture_report.html");
    expect_matches_golden(body(request), "fixture_body.html");
    expect_matches_golden(render_word_document(request), "fixture_report.doc");
}

TEST(ReportHtml, TemplateDoesNotChangeTheBody) {
    ReportRequest request = fixture_request();
    const std::string expected = body(request);
    std::ostringstream with_template;
    render_report_body(with_template, request, find_report_template("point-analysis-pdf"));
    EXPECT_EQ(with_template.str(), expected);
    // An id that matches no template must still give a full document containing the same body.
    request.options.templateId = "unknown";
    const std::string html = render_report_html(request);
    EXPECT_NE(html.find(expected), std::string::npos);
}

TEST(ReportHtml, EmptyProjectWithDefaultOptions) {
    ReportRequest request;
    request.model = build_report_model({}, {});
    const std::string html = render_report_html(request);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(html.rfind("<!doctype html>\n<html lang=\"zh-CN\">\n<head><meta charset=\"utf-8\">\n"
                         "<title>TYX 能谱分析报告</title>\n<style>",
                         0),
              0u);
    EXPECT_EQ(headings(html), (std::vector<std::string>{"1. 样品信息", "2. 分析条件", "3. 采集位置图像",
                                                         "4. 谱图与结果", "5. 元素含量表", "6. 元素分布图",
                                                         "7. 结论", "8. 备注"}));
    // The header text is the title row: printed once in the body (and once as the document's title).
    EXPECT_EQ(count(html, "TYX 能谱分析报告"), 2u);
    EXPECT_NE(html.find("color:#0B4ACF;\">TYX 能谱分析报告</td>"), std::string::npos);
    EXPECT_EQ(parts(html), (std::vector<std::string>{"sample", "conditions", "image", "spectrum", "table", "map",
                                                      "conclusion", "notes"}));
    EXPECT_NE(html.find("margin:6px 0 4px;\">—</div>"), std::string::npos);
    // Each key-value pair is written as two spans, so two spans in the whole document mean a
    // single pair.
    EXPECT_EQ(count(html, "<span "), 2u);  // the sample table holds only 备注
    EXPECT_NE(html.find(">备注：</span><span style=\"color:#64748B;\">-</span>"), std::string::npos);
    EXPECT_NE(html.find("2. 分析条件</a></h2>\n<h2 "), std::string::npos);  // no conditions table
    for (const char* state : {"暂无嵌入采集图像", "暂无谱图数据", "暂无识别元素", "暂无元素分布数据"}) {
        EXPECT_EQ(count(html, state), 1u) << state;
    }
    EXPECT_NE(html.find("本项目尚无已分析对象，完成谱图采集与定性/定量分析后将自动生成结论。</div>"), std::string::npos);
    EXPECT_NE(html.find("8. 备注</a></h2>\n<div style=\"font-size:12px;color:#0F172A;margin-top:6px;\">—</div>"),
              std::string::npos);
    // The footer belongs to printed pages; a flowing document cannot fill its page numbers.
    EXPECT_EQ(html.find("{page}"), std::string::npos);
    EXPECT_NE(html.find("—</div>\n</body>\n</html>\n"), std::string::npos);
}

TEST(ReportHtml, SwitchesNumberingAndColours) {
    ReportRequest request = fixture_request();
    auto& o = request.options;
    // Each switch has to be turned off here, because the counts below allow only the markup that
    // is printed unconditionally.
    o.cover = o.sampleInfo = o.analysisConditions = o.acquisitionImages = o.spectrum = o.elementTable =
        o.elementMap = o.conclusion = o.notes = false;
    o.customSections.clear();
    o.showHeaderFooter = false;
    o.showWatermark = false;
    const std::string bare = body(request);
    EXPECT_EQ(count(bare, "<table"), 2u);  // the cover band and the colour bar only
    EXPECT_EQ(count(bare, "\n"), 2u);
    EXPECT_EQ(bare.find("<div style=\"font-size:12px;color:#64748B"), std::string::npos);

    ReportRequest numbered = fixture_request();
    // Numbers are given out while rendering, so leaving out the first section moves 分析条件 from 2 to
    // 1 instead of leaving a gap.
    numbered.options.sampleInfo = false;
    numbered.options.titleColorHex = "";
    numbered.options.showWatermark = false;
    numbered.options.watermarkText = "never shown";
    const std::string html = body(numbered);
    EXPECT_EQ(headings(html).front(), "1. 分析条件");
    // An empty title colour falls back to the default, and comparing with the number of headings
    // proves it for every one of them.
    EXPECT_EQ(count(html, "<h2 style=\"color:#123EAE;"), headings(html).size());
    EXPECT_EQ(html.find("never shown"), std::string::npos);
    EXPECT_NE(html.find("bgcolor=\"#123EAE\""), std::string::npos);

    numbered.options.titleColorHex = "#FF0000";
    EXPECT_NE(body(numbered).find("bgcolor=\"#123EAE\""), std::string::npos);  // the bar keeps its colour
}

TEST(ReportHtml, ObjectSectionsSwitchPerObject) {
    ReportRequest request = fixture_request();
    request.options.customSections.clear();
    // The three flags stand for spectrum, element table and element map, in that order. Only the
    // table is on for roi-2, and it gets number 4 after the sample, conditions and image sections.
    request.options.objectSections = {{"roi-2", false, true, false}};
    std::string html = body(request);
    std::vector<std::string> titles = headings(html);
    EXPECT_EQ(count(html, "谱图与结果"), 0u);
    EXPECT_EQ(count(html, "元素分布图"), 0u);
    ASSERT_EQ(count(html, "元素含量表"), 1u);
    EXPECT_NE(html.find("4. 元素含量表（焊缝线）"), std::string::npos);
    EXPECT_NE(html.find(">Cr Ka</th>"), std::string::npos);  // the object's own rows
    EXPECT_EQ(html.find(">Fe Kalpha1</th>"), std::string::npos);

    // spectrum on for an object without a chart: one heading and the empty state
    request.options.objectSections = {{"roi-3", true, false, false}};
    html = body(request);
    EXPECT_EQ(count(html, "谱图与结果"), 1u);
    EXPECT_NE(html.find("4. 谱图与结果</a></h2>\n<div style=\"padding:18px;"), std::string::npos);
    EXPECT_EQ(count(html, "暂无谱图数据"), 1u);

    // every switch on for two objects: one chart heading each, tables and strips per object
    request.options.objectSections = {{"roi-1", true, true, true}, {"roi-3", true, true, true}};
    html = body(request);
    titles = headings(html);
    // Sections are grouped by kind and not by object: the spectrum is 4, the two tables are 5 and
    // 6, the map is 7. roi-3 has no chart, and since roi-1 supplies one, no empty spectrum section
    // is added for it.
    EXPECT_EQ(titles, (std::vector<std::string>{"1. 样品信息", "2. 分析条件", "3. 采集位置图像", "4. 谱图与结果（点1）",
                                                "5. 元素含量表（点1）", "6. 元素含量表（区域3）",
                                                // a point has no distribution: no section, no gap
                                                "7. 元素分布图（区域3）", "8. 结论", "9. 备注"}));
    EXPECT_EQ(count(html, "data:image/png;base64,Q0gx"), 1u);
    EXPECT_EQ(count(html, "data:image/png;base64,Q0gy"), 0u);

    // an entry without the object: that object shows none of the three
    request.options.objectSections = {{"roi-unknown", false, false, false}};
    html = body(request);
    EXPECT_EQ(count(html, "谱图与结果"), 0u);
    EXPECT_EQ(count(html, "元素含量表"), 0u);
    EXPECT_EQ(count(html, "元素分布图"), 0u);
}

TEST(ReportHtml, SingleSectionsFollowTheSelectedObject) {
    ReportRequest request = fixture_request();
    // With no per-object switches there is one table and one map section. The table follows the
    // selection, but the map looks for an object that has data and so moves on to roi-2.
    request.options.selectedObjectId = "roi-1";  // a point without distributions
    std::string html = body(request);
    EXPECT_NE(html.find("元素分布图（焊缝线）"), std::string::npos);  // the first object with data
    EXPECT_NE(html.find("元素含量表（点1）"), std::string::npos);

    request.options.selectedObjectId = "roi-3";
    html = body(request);
    EXPECT_NE(html.find("元素分布图（区域3）"), std::string::npos);
    EXPECT_NE(html.find(">Cr Kα</div>"), std::string::npos);
    // the table title and note follow the chosen object, the rows stay the model's
    EXPECT_NE(html.find("元素含量表（区域3）"), std::string::npos);
    EXPECT_NE(html.find(">Fe K-α1</th>"), std::string::npos);
    // This text comes from the "blocked" status of roi-3, whereas the Fe row above belongs to
    // roi-1, as roi-3 has no rows of its own.
    EXPECT_NE(html.find("定量阻塞"), std::string::npos);

    // When the project holds only points, the map section explains that a point has no spatial
    // distribution, instead of showing the general empty state.
    ReportRequest points;
    points.model.objects.resize(2);
    points.model.objects[0].kind = points.model.objects[1].kind = "point";
    EXPECT_NE(body(points).find("点分析无空间分布"), std::string::npos);
}

TEST(ReportHtml, SpectrumFallsBackToOneChartThenToTheInlineGraphic) {
    ReportRequest request;
    // The list of charts per object is empty here, so the single chart is used; the inline graphic
    // is drawn only when that is empty too.
    request.options.spectrumChartDataUri = "data:image/png;base64,T05F";
    std::string html = body(request);
    EXPECT_NE(html.find("<div><img src=\"data:image/png;base64,T05F\" style=\"width:640px;max-width:100%;"
                        "border:1px solid #E2E8F0;\"/></div>\n"),
              std::string::npos);

    request.options.spectrumChartDataUri.clear();
    // Four channels share 640 pixels, so x advances by 160. The highest count, 10, reaches 192 of
    // the 200 pixels and gives y = 8; a count of 5 gives 200 - 96 = 104, and 0 lies on the bottom
    // line at 200.
    request.options.spectrumCounts = {0, 10, 5, 0};
    // The right-hand label is the energy at channel 4, the number of channels, not at the last
    // index 3: -0.01 + 0.01 × 4 + 0.001 × 16 = 0.046. The left-hand label is the plain offset.
    request.options.calibrationOffsetKev = -0.01;
    request.options.calibrationSlopeKevPerChannel = 0.01;
    request.options.calibrationQuadraticKevPerChannel2 = 0.001;
    std::ostringstream svg;
    render_spectrum_svg(svg, request);
    EXPECT_EQ(svg.str(),
              "<svg width=\"640\" height=\"200\" viewBox=\"0 0 640 200\" preserveAspectRatio=\"none\" "
              "style=\"border:1px solid #E2E8F0;background:#FFFFFF;\">\n"
              "<polyline fill=\"none\" stroke=\"#2563EB\" stroke-width=\"1\" points=\"0,200 160,8 320,104 480,200 \"/>\n"
              "</svg>\n"
              "<table style=\"width:640px;font-size:11px;color:#64748B;margin-top:2px;\"><tr>"
              "<td style=\"text-align:left;\">-0.01 keV</td><td style=\"text-align:right;\">0.046 keV</td></tr></table>\n");
    EXPECT_NE(body(request).find(svg.str()), std::string::npos);

    // A zero slope counts as no calibration, even with the offset and the quadratic term still
    // set, so the axis labels are left out and the curve stays.
    request.options.calibrationSlopeKevPerChannel = 0.0;
    std::ostringstream no_axis;
    render_spectrum_svg(no_axis, request);
    EXPECT_EQ(no_axis.str().find("<table"), std::string::npos);
}

TEST(ReportRequest, FindsObjectsAndSectionSwitches) {
    ReportRequest request;
    // Null is returned only when the model has no objects; an empty or unknown id gives the first
    // one. The pointer refers into the objects vector, so resizing that vector invalidates it.
    EXPECT_EQ(request.find_object_or_first("x"), nullptr);
    request.model.objects.resize(2);
    request.model.objects[0].geometryId = "a";
    request.model.objects[1].geometryId = "b";
    EXPECT_EQ(request.find_object_or_first("b"), &request.model.objects[1]);
    EXPECT_EQ(request.find_object_or_first(""), &request.model.objects[0]);
    EXPECT_EQ(request.find_object_or_first("zz"), &request.model.objects[0]);

    // With an empty switch list every section is on. Adding an entry for "b" alone therefore turns
    // "a" off.
    EXPECT_TRUE(request.object_section_enabled("a", ObjectSection::spectrum));
    request.options.objectSections = {{"b", true, false, true}};
    EXPECT_FALSE(request.object_section_enabled("a", ObjectSection::spectrum));
    EXPECT_TRUE(request.object_section_enabled("b", ObjectSection::spectrum));
    EXPECT_FALSE(request.object_section_enabled("b", ObjectSection::elementTable));
    EXPECT_TRUE(request.object_section_enabled("b", ObjectSection::elementMap));
}

}  // namespace

// A fit that did not describe the counts is said so in its quantification section, before the
// numbers, and the conclusion draws nothing from it.
TEST(ReportHtml, AnUnreliableFitIsMarkedNotReported) {
    auto results = tyx::reporting::testing::fixture_results();
    results["roi-1"].fitUnreliable = true;
    results["roi-1"].reducedChiSquare = 1.6e24;
    results["roi-1"].unexplainedCountFraction = 1.02;
    ReportRequest request = fixture_request();
    // The request already carries a model built from the unchanged results, so it must be rebuilt
    // for the three fields set above to have any effect.
    request.model = build_report_model(tyx::reporting::testing::fixture_project(), results);
    const std::string html = body(request);
    const auto section = html.find("元素含量表（点1）");
    // The figures come from those fields: 1.6e24 is printed as 1.6e+24, and the fraction 1.02 as
    // 102%. A share above 100% is printed as it is, not capped.
    const auto note = html.find("拟合不可靠：模型无法解释计数（χ²ᵥ = 1.6e+24，失配计数占 102%）；以下含量不作为分析结果。");
    ASSERT_NE(section, std::string::npos);
    ASSERT_NE(note, std::string::npos) << html;
    EXPECT_LT(section, note);
    // The search for a table starts at the section heading, because earlier sections contain
    // tables too; the note has to stand between this heading and its own table.
    EXPECT_LT(note, html.find("<table", section));
    EXPECT_EQ(count(html, "拟合不可靠：模型无法解释计数"), 1u);  // the other objects' fits stand
    EXPECT_NE(request.model.conclusionText.find("点1 拟合不可靠（模型无法解释计数），未作结论"), std::string::npos);
    // Fe has the largest share in roi-1, so this sentence would be the conclusion if the fit were
    // accepted.
    EXPECT_EQ(request.model.conclusionText.find("主量元素为 Fe"), std::string::npos) << request.model.conclusionText;
}
