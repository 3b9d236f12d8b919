/*
 * Checks how a project snapshot and results looked up by geometry id become a report model, and
 * how that model is worded, drawn on the image and scaled. The model tests run the shared fixture
 * through build_report_model and read objects by position, so their order is part of what is
 * checked. The conclusion tests build objects by hand with a local helper, which keeps the wording
 * rules apart from the fixture. Texts are compared whole where the full wording is the rule, and
 * searched where one sentence counts.
 */
#include <gtest/gtest.h>

#include "report_fixture.h"
#include "tyx/reporting/report_image.h"
#include "tyx/reporting/report_model.h"
#include "tyx/reporting/report_templates.h"

namespace {

using namespace tyx::reporting;
using tyx::reporting::testing::fixture_project;
using tyx::reporting::testing::fixture_results;

TEST(ReportModel, BuildsOneObjectPerScanRoiWithItsResult) {
    const ReportModel model = build_report_model(fixture_project(), fixture_results());
    EXPECT_TRUE(model.hasProject);
    EXPECT_EQ(model.sample.displayName, "不锈钢 304");  // the first sample only
    EXPECT_EQ(model.instrument.detectorModel, "SDD-30");
    // ASSERT stops the test on a wrong count; with EXPECT the indexing below could read past the
    // end of the vector.
    ASSERT_EQ(model.objects.size(), 3u);

    const ReportObject& point = model.objects[0];
    EXPECT_EQ(point.geometryId, "roi-1");
    EXPECT_EQ(point.displayName, "点1");
    EXPECT_EQ(point.payloadId, "payload-1");  // the first payload of the geometry wins
    EXPECT_EQ(point.acquiredAt, "2026-12-01T10:00:00");
    EXPECT_EQ(point.channelCount, 8);  // stored 0: the number of counts
    EXPECT_EQ(point.calibrationSlopeKevPerChannel, 2.5);
    ASSERT_EQ(point.elementRows.size(), 2u);  // the row without a symbol is dropped
    EXPECT_EQ(point.elementRows[1].elementSymbol, "O");
    EXPECT_FALSE(point.elementRows[0].traceByCorrection);

    // The stored trace mark reaches the report's row.
    auto results = fixture_results();
    // `results` is a separate copy, so the marks set here do not reach `model`, which was built
    // and checked before them.
    results.at("roi-1").elementRows.front().traceByCorrection = true;
    results.at("roi-1").elementRows.front().chamberStray = true;
    EXPECT_TRUE(build_report_model(fixture_project(), results).objects[0].elementRows[0].traceByCorrection);
    EXPECT_TRUE(build_report_model(fixture_project(), results).objects[0].elementRows[0].chamberStray);

    const ReportObject& line = model.objects[1];
    EXPECT_EQ(line.displayName, "焊缝线");
    EXPECT_EQ(line.payloadId, "");
    EXPECT_EQ(line.acquiredAt, "2026-12-03T08:00:00");  // from the result
    EXPECT_EQ(line.channelCount, 4);
    ASSERT_EQ(line.lineDistributions.size(), 1u);
    EXPECT_EQ(line.lineDistributions[0].values.size(), 6u);

    const ReportObject& area = model.objects[2];
    EXPECT_EQ(area.displayName, "区域3");
    EXPECT_EQ(area.payloadId, "payload-linked-3");
    // The area has a linked payload id but no time: an id alone does not fill this field, and it
    // stays empty.
    EXPECT_EQ(area.acquiredAt, "");
    EXPECT_TRUE(area.elementRows.empty());
    ASSERT_EQ(area.elementMaps.size(), 1u);
    EXPECT_EQ(area.elementMaps[0].width, 3u);

    // The model-level table equals the point's filtered rows, so it has two rows and the one
    // without a symbol is missing here too.
    EXPECT_EQ(model.elementTableRows, point.elementRows);
}

TEST(ReportModel, ObjectWithoutResultAndPurposeCaseAndEmptyProject) {
    auto project = fixture_project();
    // Three objects are still expected below, as many as the unchanged fixture gives, so this
    // spelling must not add or remove one.
    project.geometryReferences[1].purpose = "Scan-ROI";  // not the exact purpose
    const ReportModel model = build_report_model(project, {});
    ASSERT_EQ(model.objects.size(), 3u);
    // Objects without a result stay in the report with defaults. The energy limit defaults to 20
    // keV, not to zero like the channel count.
    for (const auto& object : model.objects) {
        EXPECT_TRUE(object.spectrumCounts.empty());
        EXPECT_EQ(object.channelCount, 0);
        EXPECT_EQ(object.maxEnergyKev, 20.0);
        EXPECT_EQ(object.analysisMethod, "");
    }
    EXPECT_TRUE(model.elementTableRows.empty());

    // Empty input gives an empty model, not an error, and the conclusion becomes a fixed sentence
    // instead of an empty string.
    const ReportModel empty = build_report_model({}, {});
    EXPECT_FALSE(empty.hasProject);
    EXPECT_TRUE(empty.objects.empty());
    EXPECT_EQ(empty.sample.displayName, "");
    EXPECT_EQ(empty.conclusionText, "本项目尚无已分析对象，完成谱图采集与定性/定量分析后将自动生成结论。");
}

// Sets just the inputs that the conclusion tests vary; other fields keep their defaults. An empty
// status stands for an object with elements that is not quantified.
ReportObject analysed(std::string name, std::string method, std::string status,
                      std::vector<std::pair<std::string, double>> rows) {
    ReportObject object;
    object.displayName = std::move(name);
    object.analysisMethod = std::move(method);
    object.quantStatus = std::move(status);
    // The row is filled by position: symbol, an empty text, the weight, three zeros. Reordering
    // the row's leading fields could still compile and put the weight in the wrong place.
    for (auto& [symbol, wt] : rows) object.elementRows.push_back({symbol, "", wt, 0.0, 0.0, 0.0});
    return object;
}

TEST(ReportConclusion, WorkedExample) {
    ReportModel model;
    // Fe leads Ni by only 1e-9 and both would print as 65.3%, yet a single major element is named.
    model.objects.push_back(analysed("区域1", "zaf", "ready", {{"Fe", 65.26}, {"Ni", 65.26 - 1e-9}}));
    model.objects.push_back(ReportObject{});  // not analysed: left out
    model.objects.push_back(analysed("测量2", "zaf", "", {{"Ni", 0.0}, {"Cr", 0.0}}));
    // The count is 2 because the object without analysis is skipped. Elements are merged in order
    // of first appearance, so Ni, present in both objects, is listed once between Fe and Cr.
    EXPECT_EQ(build_conclusion_text(model),
              "本次分析共完成 2 个分析对象（区域1、测量2）。综合检出元素：Fe、Ni、Cr。区域1 主量元素为 Fe（65.3%）；"
              "测量2 检出 Ni、Cr（未定量）。定量方法：无标样 ZAF。注：无标样定量不确定度大于有标样，结果供半定量参考。");
}

TEST(ReportConclusion, SentenceAndMethodRules) {
    struct Case {
        const char* what;
        std::vector<ReportObject> objects;
        const char* expected;
    };
    // The status, not the weight, decides on 未定量: zero weights with "ready" go without it, while a
    // weight of 1.0 with an empty status gets it and names no major. The closing note on
    // uncertainty follows the standardless methods but not "standard".
    const Case cases[] = {
        {"ready without weights: no 未定量",
         {analysed("A", "standard", "ready", {{"Si", 0.0}, {"Si", 0.0}})},
         "本次分析共完成 1 个分析对象（A）。综合检出元素：Si。A 检出 Si。定量方法：标准曲线（有标样）。"},
        {"equal maxima: the earlier row",
         {analysed("B", "fp", "ready", {{"Al", 40.0}, {"Mg", 40.0}})},
         "本次分析共完成 1 个分析对象（B）。综合检出元素：Al、Mg。B 主量元素为 Al（40.0%）。定量方法：无标样 φ(ρz)。"
         "注：无标样定量不确定度大于有标样，结果供半定量参考。"},
        {"unknown methods, repeated empty names",
         {analysed("", "ZAF", "", {{"C", 1.0}}), analysed("", "none", "", {{"C", 1.0}})},
         "本次分析共完成 2 个分析对象（、）。综合检出元素：C。 检出 C（未定量）； 检出 C（未定量）。"
         "当前对象尚未运行定量（仅完成定性识别）。"},
    };
    for (const Case& c : cases) {
        ReportModel model;
        model.objects = c.objects;
        EXPECT_EQ(build_conclusion_text(model), c.expected) << c.what;
    }
}

// An element flagged as a trace or an artefact of the correction is never named the major: the
// largest unflagged one is; with none, the object's elements are listed.
TEST(ReportConclusion, ATraceByCorrectionIsNotTheMajor) {
    ReportModel model;
    model.objects.push_back(analysed("P", "zaf", "ready", {{"Si", 55.0}, {"Fe", 45.0}}));
    // back() must be used before the next push_back, otherwise the mark would land on another
    // object.
    model.objects.back().elementRows[0].traceByCorrection = true;
    model.objects.push_back(analysed("Q", "zaf", "ready", {{"Si", 100.0}}));
    model.objects.back().elementRows[0].traceByCorrection = true;
    const std::string text = build_conclusion_text(model);
    // Si has 55.0 but is flagged, so Fe is named with its own 45.0; the weights are not rescaled
    // to make up for the element passed over.
    EXPECT_NE(text.find("P 主量元素为 Fe（45.0%）"), std::string::npos) << text;
    EXPECT_NE(text.find("Q 检出 Si"), std::string::npos) << text;
    EXPECT_EQ(text.find("主量元素为 Si"), std::string::npos) << text;
}

TEST(ReportModel, SmallHelpers) {
    EXPECT_EQ(quant_method_label("fp"), "无标样 φ(ρz)");
    EXPECT_EQ(quant_method_label("zaf"), "无标样 ZAF");
    EXPECT_EQ(quant_method_label("standard"), "标准曲线（有标样）");
    // Method codes are case-sensitive, and an unknown one gives an empty label instead of being
    // echoed.
    EXPECT_EQ(quant_method_label("FP"), "");
    EXPECT_EQ(format_weight_percent(65.26), "65.3%");
    EXPECT_EQ(format_weight_percent(8), "8.0%");
    // Only the empty size is replaced in these two cases; a given name passes through as it is.
    EXPECT_EQ(page_size_or_default(""), "A4");
    EXPECT_EQ(page_size_or_default("Letter"), "Letter");
    // The code goes into the error list, while the message is the same general text that the
    // writer's refusals show.
    const ReportExportResult failure = make_failure_result("cannot-open-output");
    EXPECT_FALSE(failure.success);
    EXPECT_EQ(failure.outputPath, "");
    EXPECT_EQ(failure.message, "report export failed");
    EXPECT_EQ(failure.errors, std::vector<std::string>{"cannot-open-output"});

    const ReportExportOptions defaults;
    // Code 1 is the one write_report_file refuses with "pdf-render-handled-by-app-layer", so
    // untouched options do not yield a file from that function.
    EXPECT_EQ(defaults.formatCode, 1);
    EXPECT_EQ(defaults.imageDpi, 300);
    // render_word_document swaps these two placeholders for page fields, so their spelling must
    // match what it looks for.
    EXPECT_EQ(defaults.footerText, "第 {page} 页 / 共 {total} 页");
}

TEST(ReportTemplates, RegistryIsExactAndOrdered) {
    const auto pdf = find_report_template("point-analysis-pdf");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->extension, ".pdf");
    EXPECT_EQ(pdf->template_path, "resources/templates/reporting/point-analysis-pdf.tpl");
    // A different case, a mere prefix and an empty id must all miss; lookup takes the full id
    // only.
    for (const char* miss : {"POINT-ANALYSIS-PDF", "point-analysis", ""}) EXPECT_FALSE(find_report_template(miss)) << miss;

    const auto all = builtin_report_templates();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, "point-analysis-html");
    EXPECT_EQ(all[0].title, "点分析 HTML 报告");
    EXPECT_EQ(all[2].id, "structured-data-receipt");
    EXPECT_FALSE(all[2].rich_output);
    for (const auto& t : all) EXPECT_EQ(t.locale, "zh-CN");
}

// The acquisition image's marks: every scan region drawn on that image, named as the pages name
// it, in the image's pixels counted from the top as the image is shown.
TEST(ReportImage, MarksTheScanRegionsOfTheImageCountedFromTheTop) {
    tyx::models::ProjectSnapshot project;
    project.imageCoordinateSpace = "image-pixel-bottom-left";
    tyx::models::AssetReference asset;
    asset.assetId = "img-1";
    asset.widthPx = 512;
    asset.heightPx = 400;
    project.assetReferences.push_back(asset);
    // Each geometry starts as a scan region, so a case that needs another purpose must overwrite
    // it afterwards.
    const auto geometry = [](std::string id, std::string kind, std::string asset_id) {
        tyx::models::GeometryReference g;
        g.geometryId = std::move(id);
        g.kind = std::move(kind);
        g.purpose = "scan-roi";
        g.sourceAssetId = std::move(asset_id);
        return g;
    };
    auto point = geometry("roi-1", "point", "img-1");
    point.points = {{100, 300}};
    auto line = geometry("roi-2", "line", "img-1");
    line.points = {{10, 390}, {200, 200}};
    line.label = "焊缝线";
    auto box = geometry("roi-3", "rectangle", "");  // names no image: drawn on this one
    // The rectangle is x, y, width, height with y at the lower edge. It spans 100 to 130 from the
    // bottom, which is 400 - 130 = 270 to 400 - 100 = 300 from the top.
    box.rect = tyx::models::GeometryRect{50, 100, 40, 30};
    auto elsewhere = geometry("roi-4", "point", "img-2");
    elsewhere.points = {{1, 1}};
    auto imported = geometry("point-2-2", "point", "img-1");
    imported.purpose = "imported-spectrum";
    imported.points = {{1, 1}};
    // Two of the five must be left out: `elsewhere` belongs to another image, and `imported` is on
    // this image but has a different purpose.
    project.geometryReferences = {point, line, box, elsewhere, imported};

    const ReportImageMarks marks = acquisition_image_marks(project, "img-1");
    EXPECT_EQ(marks.widthPx, 512.0);
    EXPECT_EQ(marks.heightPx, 400.0);
    ASSERT_EQ(marks.marks.size(), 3u);
    EXPECT_EQ(marks.marks[0].name, "点1");
    EXPECT_EQ(marks.marks[0].kind, "point");
    // Only y is flipped, against the asset height: 400 - 300 = 100. The line's first point goes
    // from 390 to 10, and 200 stays 200 because it is the middle.
    EXPECT_EQ(marks.marks[0].points, (std::vector<tyx::models::GeometryPoint>{{100, 100}}));
    EXPECT_EQ(marks.marks[1].name, "焊缝线");
    EXPECT_EQ(marks.marks[1].kind, "line");
    EXPECT_EQ(marks.marks[1].points, (std::vector<tyx::models::GeometryPoint>{{10, 10}, {200, 200}}));
    EXPECT_EQ(marks.marks[2].name, "区域3");
    EXPECT_EQ(marks.marks[2].kind, "box");
    // The box's stored lower edge (y 100 from the bottom) is its lower edge on the image.
    EXPECT_EQ(marks.marks[2].points, (std::vector<tyx::models::GeometryPoint>{{50, 270}, {90, 300}}));

    // A project that counts from the top keeps its positions; a region's own image size wins.
    project.imageCoordinateSpace = "image-pixel";
    // The change goes to the project's own copy; the local `point` was copied into the list and no
    // longer affects it.
    project.geometryReferences[0].imageWidth = 1024;
    project.geometryReferences[0].imageHeight = 800;
    const ReportImageMarks top = acquisition_image_marks(project, "img-1");
    EXPECT_EQ(top.widthPx, 1024.0);
    // With a height of 800 a flip would give 500 and scaling would move both values, so 300 shows
    // that neither happens.
    EXPECT_EQ(top.marks[0].points, (std::vector<tyx::models::GeometryPoint>{{100, 300}}));
}

TEST(ReportImage, ScaleBarIsAFifthOfTheWidthInRoundPixelsAndSaysItIsUncalibrated) {
    struct Case {
        double width;
        double length;
        const char* label;
    };
    // The bar is the fifth rounded down to 1, 2 or 5 times a power of ten. For 2048 the fifth is
    // 409.6 and the bar 200, though 500 is nearer; for 4096 it is 819.2 and 500. Width 3 gives
    // 0.6, which is raised to 1.
    for (const Case& c : {Case{1024, 200, "200 px"}, Case{512, 100, "100 px"}, Case{720, 100, "100 px"},
                          Case{2048, 200, "200 px"}, Case{4096, 500, "500 px"}, Case{3, 1, "1 px"}}) {
        const ReportScaleBar bar = image_scale_bar(c.width);
        EXPECT_EQ(bar.lengthPx, c.length) << c.width;
        EXPECT_EQ(bar.label, c.label) << c.width;
        EXPECT_EQ(bar.note, "物理尺寸未标定");
    }
    // Zero width is exempt from the 1 px minimum and gives no bar length.
    EXPECT_EQ(image_scale_bar(0.0).lengthPx, 0.0);
}

}  // namespace
