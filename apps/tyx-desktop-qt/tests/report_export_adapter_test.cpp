/*
 * Checks the functions that turn the export dialog's map, a project snapshot and stored spectra
 * into a report request, without writing a report file. The first group covers the helpers one by
 * one: format codes, line labels, the scaled acquisition image, the spectrum chart and the placing
 * of line names. The second group feeds one shared project and result set through
 * buildReportRequest and checks which defaults, objects and spectra it picks. Pictures are decoded
 * from their data URIs and judged by size and by single pixels.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QUrl>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "adapter/report_export_adapter.h"
#include "tyx/testing/temp_dir.h"

namespace {

using namespace tyx::desktop;
using tyx::reporting::ReportRequest;
namespace fs = std::filesystem;

QString q(const char* text) { return QString::fromUtf8(text); }

// Returns a null image when the text does not start with the PNG prefix or the data does not
// decode, so a size or pixel check on a failed picture fails too.
QImage decode(const std::string& uri) {
    const std::string prefix = "data:image/png;base64,";
    if (uri.rfind(prefix, 0) != 0) return {};
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(uri.substr(prefix.size()))), "PNG");
}

// Case is ignored but blanks are not trimmed, which is why " pdf" gives 0. Code 0 stands for html
// and also for each name that is not recognised.
TEST(ReportExportFunctions, FormatCodes) {
    const struct {
        const char* format;
        int code;
    } cases[] = {{"pdf", 1}, {"PDF", 1}, {" pdf", 0}, {"word", 2}, {"DOCX", 2}, {"doc", 2},
                 {"html", 0}, {"xls", 0}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(reportFormatCode(q(c.format)), c.code) << c.format;
}

// A spelled-out Greek name is matched whatever its case, so "kBETA2" becomes "K-β2". With the
// Greek letter itself the series letter must be a capital: "kα1" stays as it is. Text that does
// not match as a whole, like "Kalpha1x", is returned unchanged.
TEST(ReportExportFunctions, LineLabels) {
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {{"Kalpha1", "K-α1"}, {"Mgamma", "M-γ"}, {"kBETA2", "K-β2"}, {"Lβ", "L-β"}, {"Kα1", "K-α1"},
                 {"kα1", "kα1"},      {"Ka", "Ka"},       {"", ""},          {"Kalpha1x", "Kalpha1x"}};
    for (const auto& c : cases) EXPECT_EQ(normalizeXrayLineLabel(c.line), q(c.shown)) << c.line;
    // Symbol and line are joined by a blank, and when one of them is empty the other stands alone
    // without it.
    EXPECT_EQ(formatLineMarkerLabel("Fe", "Kalpha1"), q("Fe K-α1"));
    EXPECT_EQ(formatLineMarkerLabel("Fe", ""), q("Fe"));
    EXPECT_EQ(formatLineMarkerLabel("", "Lbeta"), q("L-β"));
}

TEST(ReportExportFunctions, AcquisitionImageIsLimitedTo720Pixels) {
    tyx::testing::TempDir dir("report-image");
    const QString wide = QString::fromStdString((dir / "wide.jpg").string());
    const QString narrow = QString::fromStdString((dir / "narrow.bmp").string());
    QImage(2000, 1000, QImage::Format_RGB32).save(wide, "JPG");
    QImage(600, 300, QImage::Format_RGB32).save(narrow, "BMP");

    // The width is brought down from 2000 to 720, a factor of 0.36, and the height follows from
    // 1000 to 360. The 600 px image below is under the limit and is not enlarged.
    EXPECT_EQ(decode(imageFileToPngDataUri(wide)).size(), QSize(720, 360));
    // The source may be a file URL as well as a plain path.
    EXPECT_EQ(decode(imageFileToPngDataUri(QUrl::fromLocalFile(narrow).toString())).size(), QSize(600, 300));
    EXPECT_EQ(imageFileToPngDataUri(QString::fromStdString((dir / "missing.png").string())), "");
    // Only the lower-case "file" scheme is taken as a URL. With "FILE" in its place the text names
    // nothing that can be read, and the result is empty.
    EXPECT_EQ(imageFileToPngDataUri(QUrl::fromLocalFile(narrow).toString().replace(0, 4, q("FILE"))), "");
    EXPECT_EQ(imageFileToPngDataUri(QString()), "");
}

// Grey pixels of a marker line in the column, between two grid lines.
int marker_pixels(const QImage& chart, int x) {
    int grey = 0;
    // Looks at 65 rows of one column. The callers ask for more than 20 grey pixels, so a line that
    // leaves gaps still counts as a marker.
    for (int y = 100; y < 165; ++y) {
        if (chart.pixelColor(x, y) != QColor(Qt::white)) ++grey;
    }
    return grey;
}

TEST(ReportExportFunctions, SpectrumChart) {
    // Without counts there is no chart at all, in contrast to counts that are all 0, which do give
    // a picture.
    EXPECT_EQ(renderSpectrumChartPng({}, 0.0, 0.01, {}), "");

    // all counts 0: a flat trace on the base line
    const QImage flat = decode(renderSpectrumChartPng(std::vector<double>(100, 0.0), 0.0, 0.0, {}));
    ASSERT_EQ(flat.size(), QSize(1280, 360));
    // The trace is recognised by its colour: blue has to exceed red by more than 60, which grey
    // and white pixels cannot do.
    EXPECT_GT(flat.pixelColor(640, 326).blue(), flat.pixelColor(640, 326).red() + 60);
    EXPECT_EQ(flat.pixelColor(640, 200), QColor(Qt::white));

    // 100 channels of 0.1 keV: c = n sits on the right edge, beyond it nothing is drawn
    const std::vector<double> counts(100, 0.0);  // the trace stays on the base line
    // The plot starts at x = 48 and is 1216 px wide, so 100 channels take 12.16 px each. 10.0 keV
    // at 0.1 keV per channel is channel 100, at 48 + 1216 = 1264. A line on a whole coordinate may
    // colour the column on either side, so two columns are added up.
    const QImage edge = decode(renderSpectrumChartPng(counts, 0.0, 0.1, {{"Fe", "Ka", 10.0}}));
    // 10.05 keV is channel 100.5, just past the last edge, so its marker is left out.
    const QImage beyond = decode(renderSpectrumChartPng(counts, 0.0, 0.1, {{"Fe", "Ka", 10.05}}));
    const QImage middle = decode(renderSpectrumChartPng(counts, 0.0, 0.1, {{"Fe", "Ka", 5.0}}));
    // A slope of 0 means the spectrum is not calibrated, and an energy cannot be placed on a
    // channel axis.
    const QImage channels = decode(renderSpectrumChartPng(counts, 0.0, 0.0, {{"Fe", "Ka", 5.0}}));
    EXPECT_GT(marker_pixels(edge, 1263) + marker_pixels(edge, 1264), 20);
    EXPECT_EQ(marker_pixels(beyond, 1263) + marker_pixels(beyond, 1264), 0);
    EXPECT_GT(marker_pixels(middle, 655) + marker_pixels(middle, 656), 20);  // 48 + 50 * 12.16
    EXPECT_EQ(marker_pixels(channels, 655) + marker_pixels(channels, 656), 0);  // no energy axis, no markers

    // a leading NaN is no count: the largest is 40, and the 10 at x = 48 + 304 lies at y = 248.5
    const QImage gap = decode(renderSpectrumChartPng({std::nan(""), 10.0, 40.0, 10.0}, 0.0, 0.0, {}));
    EXPECT_EQ(gap.pixelColor(352, 40), QColor(Qt::white));
    // Four channels take 304 px each, so channel 1 lies at 48 + 304 = 352. The base line is near y
    // = 326, and a count of 10 out of 40 rises a quarter of the plot's height above it.
    EXPECT_GT(gap.pixelColor(352, 248).blue(), gap.pixelColor(352, 248).red() + 60);
}

// Names of lines closer than their width go to the rows below; far apart they share the top row.
TEST(ReportExportFunctions, LineNamesTakeTheFirstFreeRow) {
    // Each span is the left and right edge of a name in pixels, rows is how many rows there are,
    // and expected holds the row chosen for each span in the same order.
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> spans;
        int rows;
        std::vector<int> expected;
    };
    // In the third case the second name starts at 120, before the first ends at 160, and goes to
    // row 1. The third starts at 200, when row 0 is free again. In "no row left" the last name
    // meets both rows and stays in the last one, row 1. A name that starts exactly where another
    // ends, at 160, may share its row.
    const Case cases[] = {
        {"apart", {{100, 160}, {170, 230}}, 4, {0, 0}},
        {"Al and Si K-alpha", {{100, 160}, {120, 180}}, 4, {0, 1}},
        {"back to the top once clear", {{100, 160}, {120, 180}, {200, 260}}, 4, {0, 1, 0}},
        {"a third over both", {{100, 160}, {120, 180}, {140, 200}}, 4, {0, 1, 2}},
        {"no row left", {{100, 160}, {110, 170}, {120, 180}}, 2, {0, 1, 1}},
        {"touching is not meeting", {{100, 160}, {160, 220}}, 4, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(labelRows(c.spans, c.rows), c.expected) << c.what;
    }
}

// Three point regions whose ids are the keys used in two_object_results(), so each region finds
// its result. Their order here is the order expected of the charts.
tyx::models::ProjectSnapshot two_object_project() {
    tyx::models::ProjectSnapshot project;
    project.metadata.projectId = "p";
    for (const char* id : {"roi-1", "roi-2", "roi-3"}) {
        tyx::models::GeometryReference g;
        g.geometryId = id;
        g.kind = "point";
        g.purpose = "scan-roi";
        project.geometryReferences.push_back(g);
    }
    return project;
}

// Each result lacks something different: roi-1 has counts and rows but a channel count of 0, roi-2
// has rows only, and roi-3 has counts and an energy offset but no rows. The selection tests rely
// on these gaps.
tyx::reporting::SpectrumResultMap two_object_results() {
    tyx::reporting::SpectrumResultMap results;
    tyx::persistence::PersistedSpectrumResult one;
    one.counts = {1, 2, 3};
    one.channelCount = 0;
    one.calibrationSlopeKevPerChannel = 0.01;
    one.elementRows = {{"Fe", "Ka", 60, 0, 0, 6.4}};
    results["roi-1"] = one;
    tyx::persistence::PersistedSpectrumResult two;  // rows but no counts
    two.elementRows = {{"Si", "Ka", 40, 0, 0, 1.74}};
    results["roi-2"] = two;
    tyx::persistence::PersistedSpectrumResult three;
    three.counts = {4, 5};
    three.channelCount = 2048;
    three.calibrationOffsetKev = 0.5;
    results["roi-3"] = three;
    return results;
}

TEST(ReportExportRequest, OptionsReplaceDefaultsOnlyWhenGiven) {
    QVariantMap map;
    // An empty text counts as not given, so the template and the title colour keep their defaults.
    map[q("templateId")] = q("");
    map[q("titleColorHex")] = q("");
    map[q("pageSize")] = q(" A3");
    // A text that is no number converts to 0, and that 0 is passed on instead of a default.
    map[q("imageDpi")] = q("abc");
    map[q("showWatermark")] = q("true");
    map[q("sections")] = QVariantMap{{q("notes"), false}};
    // The first entry has no objectId and is dropped, which leaves two. Switches an entry does not
    // name stay on, so roi-3 keeps all of its parts and roi-1 loses only the map.
    map[q("objectSections")] = QVariantList{QVariantMap{{q("spectrum"), false}},
                                            QVariantMap{{q("objectId"), q("roi-3")}},
                                            QVariantMap{{q("objectId"), q("roi-1")}, {q("elementMap"), false}}};
    // A custom section is dropped only when title and body are both empty.
    map[q("customSections")] = QVariantList{QVariantMap{{q("title"), q("")}, {q("body"), q("")}},
                                            QVariantMap{{q("body"), q("only a body")}}};
    const ReportRequest r = buildReportRequest(map, two_object_project(), two_object_results());
    const auto& o = r.options;
    EXPECT_EQ(o.formatCode, 1);  // no format: PDF
    EXPECT_EQ(o.templateId, "point-analysis-html");
    EXPECT_EQ(o.titleColorHex, "#123EAE");
    EXPECT_EQ(o.pageSize, " A3");  // not trimmed
    EXPECT_EQ(o.imageDpi, 0);
    EXPECT_TRUE(o.showWatermark);
    EXPECT_FALSE(o.notes);
    EXPECT_TRUE(o.cover && o.sampleInfo && o.analysisConditions && o.acquisitionImages && o.spectrum &&
                o.elementTable && o.elementMap && o.conclusion);
    ASSERT_EQ(o.objectSections.size(), 2u);
    EXPECT_EQ(o.objectSections[0].objectId, "roi-3");
    EXPECT_TRUE(o.objectSections[0].spectrum && o.objectSections[0].elementTable && o.objectSections[0].elementMap);
    EXPECT_FALSE(o.objectSections[1].elementMap);
    ASSERT_EQ(o.customSections.size(), 1u);
    EXPECT_EQ(o.customSections[0].body, "only a body");

    // every object with counts gets a chart, in model order; the channel count falls back to the counts
    ASSERT_EQ(o.spectrumCharts.size(), 2u);
    EXPECT_EQ(o.spectrumCharts[0].objectId, "roi-1");
    EXPECT_EQ(o.spectrumCharts[0].title, "点1");
    EXPECT_EQ(o.spectrumCharts[0].channelCount, 3);
    EXPECT_EQ(o.spectrumCharts[1].channelCount, 2048);
    EXPECT_FALSE(decode(o.spectrumCharts[1].imageDataUri).isNull());
    // without objectId: the first object with counts is the main spectrum
    EXPECT_EQ(o.spectrumCounts, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(o.calibrationSlopeKevPerChannel, 0.01);
    // The same call with the counts, calibration and rows of roi-1 has to give the same data URI,
    // which checks the values handed to the chart without looking at pixels.
    EXPECT_EQ(o.spectrumChartDataUri, renderSpectrumChartPng({1, 2, 3}, 0.0, 0.01, {{"Fe", "Ka", 6.4}}));
    EXPECT_EQ(o.spectrumCharts[0].imageDataUri, o.spectrumChartDataUri);
    EXPECT_EQ(o.acquisitionImageDataUri, "");
}

// Rows and spectrum are chosen separately. An object that lacks one of them gets it from the first
// object that has it, so a report can show the rows of one object beside the spectrum of another.
TEST(ReportExportRequest, ObjectIdPicksRowsAndSpectrumOnlyWhenTheObjectHasThem) {
    QVariantMap map;
    map[q("format")] = q("html");
    map[q("objectId")] = q("roi-2");  // rows, no counts
    ReportRequest r = buildReportRequest(map, two_object_project(), two_object_results());
    EXPECT_EQ(r.options.formatCode, 0);
    ASSERT_EQ(r.model.elementTableRows.size(), 1u);
    EXPECT_EQ(r.model.elementTableRows[0].elementSymbol, "Si");
    // roi-2 has no counts, so the spectrum comes from roi-1.
    EXPECT_EQ(r.options.spectrumCounts, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(r.options.selectedObjectId, "roi-2");

    map[q("objectId")] = q("roi-3");  // counts, no rows
    r = buildReportRequest(map, two_object_project(), two_object_results());
    // roi-3 has no rows, so the table shows those of roi-1, while the spectrum and its offset are
    // its own.
    EXPECT_EQ(r.model.elementTableRows[0].elementSymbol, "Fe");
    EXPECT_EQ(r.options.spectrumCounts, (std::vector<double>{4, 5}));
    EXPECT_EQ(r.options.calibrationOffsetKev, 0.5);
    // The marker list is empty here: the chart takes the lines of its own object and not the
    // borrowed table rows.
    EXPECT_EQ(r.options.spectrumChartDataUri, renderSpectrumChartPng({4, 5}, 0.5, 0.0, {}));

    // Without results the request is still built, only with no charts and no spectrum.
    const ReportRequest none = buildReportRequest({}, two_object_project(), {});
    EXPECT_TRUE(none.options.spectrumCharts.empty());
    EXPECT_TRUE(none.options.spectrumCounts.empty());
    EXPECT_EQ(none.options.spectrumChartDataUri, "");
}

}  // namespace
