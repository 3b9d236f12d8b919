/*
 * Runs whole exports against a real project on disk and examines the files that come out. HTML and
 * Word output is compared as text, while PDFs are taken apart with the poppler command line tools
 * for page size, text and pictures. The fixture writes three results and an image, saves and opens
 * the project, and hands its controller to the adapter under test. The failure tests check the
 * error text, the log and that existing files are left alone. The last tests work without the
 * fixture, on marked images, element maps and page breaks.
 */
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "adapter/report_export_adapter.h"
#include "tyx/persistence/project_document_store.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/reporting/report_html.h"
#include "tyx/testing/log_capture.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workstation/project_entry_controller.h"

namespace {

using namespace tyx::desktop;
namespace fs = std::filesystem;

QString q(const char* text) { return QString::fromUtf8(text); }
// Lets paths and literals be written the same way in the request maps.
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Reads in binary mode, so comparisons are byte for byte. A file that cannot be opened gives an
// empty text, which makes the checks on its content fail.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// stdout of a poppler tool; fails the test when the tool cannot run.
std::string run_tool(const char* program, const QStringList& arguments) {
    QProcess process;
    process.start(q(program), arguments);
    // Waits up to 60 seconds. A program that is not installed makes this return false as well.
    const bool finished = process.waitForFinished(60000);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and whatever output there was is returned.
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program << " failed (poppler-utils installed?): " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

class ReportExport : public ::testing::Test {
protected:
    // The order matters: each result file is written first, its relative path goes into the
    // project's payload list, and only then is the project saved and opened. The controller finds
    // the results through that list.
    void SetUp() override {
        tyx::models::ProjectSnapshot project;
        project.metadata.projectId = "prj-export";
        project.metadata.displayName = "导出测试项目";
        tyx::models::SampleRecord sample;
        sample.displayName = "铁镍合金";
        project.samples.push_back(sample);
        const char* kinds[] = {"point", "line", "rectangle"};
        for (int i = 0; i < 3; ++i) {
            tyx::models::GeometryReference g;
            g.geometryId = "roi-" + std::to_string(i + 1);
            g.kind = kinds[i];
            g.purpose = "scan-roi";
            project.geometryReferences.push_back(g);
        }
        const fs::path root = dir_ / "project";
        project.metadata.projectRoot = root.string();
        for (int i = 0; i < 3; ++i) {
            tyx::persistence::PersistedSpectrumResult result;
            result.geometryId = "roi-" + std::to_string(i + 1);
            result.channelCount = 1024;
            result.calibrationSlopeKevPerChannel = 0.02;
            result.counts.resize(1024);
            // A saw tooth that differs per object: channel 98 gives 98 % 97 = 1, so the count is
            // 101 for the first object and 103 for the third.
            for (std::size_t c = 0; c < result.counts.size(); ++c) result.counts[c] = 100.0 + (c % 97) * (i + 1);
            result.analysisMethod = "zaf";
            result.quantStatus = "ready";
            result.elementRows = {{"Fe", "Kalpha1", 70.0, 0.3, 69.0, 6.398}, {"Ni", "Kalpha1", 30.0, 0.2, 31.0, 7.47}};
            if (i == 2) {
                // the box: a finished φ(ρz) result with the count-rate maps a map scan stores
                result.analysisMethod = "fp";
                tyx::models::ElementMap map;
                map.selector_id = map.element = map.display_name = "Fe";
                map.width = map.height = 4;
                map.values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
                map.unit = "cps";
                map.max = 15.0;
                result.elementMaps = {map};
            }
            // The path is worked out once and used both for writing the file and for the payload
            // reference, so the two cannot differ.
            const std::string relative = tyx::persistence::spectrum_result_path(kinds[i], result);
            ASSERT_TRUE(tyx::persistence::write_spectrum_result(root / relative, result, {}));
            tyx::models::PayloadReference payload;
            payload.id = "payload-" + result.geometryId;
            payload.relativePath = relative;
            payload.sourceGeometryId = result.geometryId;
            project.payloadReferences.push_back(payload);
        }
        // save_project returns an error value that tests as false when all went well, hence the
        // negated assertion.
        ASSERT_FALSE(tyx::persistence::ProjectDocumentStore().save_project(root, project));
        ASSERT_TRUE(controller_.open_project(root).success);
        // Three loaded results show that the payload references lead to readable files. Without
        // this check a broken setup would only appear later as charts absent from a report.
        ASSERT_EQ(controller_.load_active_results().size(), 3u);
        // a wide acquisition image: 720 px after scaling, 360 px in the PDF
        image_ = dir_ / "sem.png";
        QImage(1600, 1200, QImage::Format_RGB32).save(q(image_), "PNG");
    }

    // A null format leaves the key out of the map altogether, which is how a test asks for the
    // default format.
    QVariantMap request(const char* format, const fs::path& output) const {
        QVariantMap map;
        if (format != nullptr) map[q("format")] = q(format);
        map[q("outputPath")] = q(output);
        map[q("acquisitionImageSource")] = q(image_);
        return map;
    }

    // The members depend on each other in this order: the controller's history file lies in the
    // temporary folder, and the adapter keeps a pointer to the controller. Destruction runs the
    // other way round, so the folder goes last.
    tyx::testing::TempDir dir_{"report-export"};
    fs::path image_;
    tyx::workstation::ProjectEntryController controller_{dir_ / "history" / "recent-projects.json"};
    ReportExportAdapter adapter_{&controller_};
};

TEST_F(ReportExport, HtmlAndWordFiles) {
    tyx::testing::LogCapture log;
    // The folder "out" does not exist yet, so this export has to create it. A PDF export into a
    // folder that does not exist is refused instead, as a later test shows.
    const fs::path html = dir_ / "out" / "report.html";
    const QVariantMap done = adapter_.exportReport(request("html", html));
    EXPECT_EQ(done.value(q("success")).toBool(), true) << done.value(q("error")).toString().toStdString();
    EXPECT_EQ(done.value(q("format")).toString(), q("html"));
    EXPECT_EQ(done.value(q("outputPath")).toString(), q(html));
    EXPECT_FALSE(done.contains(q("error")));
    const std::string text = read(html);
    // The expected text is built from the same request, project and results, so the file must hold
    // exactly what the renderer returns, with nothing added on the way to disk.
    const auto expected =
        buildReportRequest(request("html", html), *controller_.active_project(), controller_.load_active_results());
    EXPECT_EQ(text, tyx::reporting::render_report_html(expected));
    EXPECT_EQ(text.find("<img src=\"data:image/png;base64,", 0) != std::string::npos, true);
    EXPECT_EQ(log.messages_containing("exportReport html -> " + html.string()).size(), 1u);

    const fs::path doc = dir_ / "report.doc";
    EXPECT_TRUE(adapter_.exportReport(request("DOCX", doc)).value(q("success")).toBool());
    // rfind with position 0 only matches at the very start, so this asks whether the file begins
    // with the Office form of the html tag.
    EXPECT_EQ(read(doc).rfind("<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"", 0), 0u);
    EXPECT_NE(read(doc).find("@page{size:A4;margin:2.54cm;}"), std::string::npos);

    // A format name that is not known is written as plain HTML, whatever the extension of the
    // file.
    const fs::path xls = dir_ / "report.xls";
    EXPECT_TRUE(adapter_.exportReport(request("xls", xls)).value(q("success")).toBool());
    EXPECT_EQ(read(xls).rfind("<!doctype html>", 0), 0u);
}

TEST_F(ReportExport, RefusalsAndWriteFailures) {
    tyx::testing::LogCapture log;
    // This controller has opened no project, which is the state the adapter has to refuse.
    tyx::workstation::ProjectEntryController closed(dir_ / "history" / "other.json");
    ReportExportAdapter without_project(&closed);
    // The output path is checked before the project, so an empty request reports the path even
    // though there is no project either. This refusal is not logged.
    QVariantMap missing = without_project.exportReport({});
    EXPECT_EQ(missing.value(q("format")).toString(), q("pdf"));
    EXPECT_EQ(missing.value(q("error")).toString(), q("missing-output-path"));
    EXPECT_FALSE(missing.contains(q("outputPath")));
    EXPECT_TRUE(log.messages_containing("exportReport").empty());

    // With a path given, the project is the next check. The answer repeats the path, and the
    // refusal is logged as a warning.
    const QVariantMap rejected = without_project.exportReport(request("html", dir_ / "x.html"));
    EXPECT_FALSE(rejected.value(q("success")).toBool());
    EXPECT_EQ(rejected.value(q("error")).toString(), q("no-active-project"));
    EXPECT_EQ(rejected.value(q("outputPath")).toString(), q(dir_ / "x.html"));
    EXPECT_EQ(log.messages_containing("[WARN] [report] exportReport rejected: no active project").size(), 1u);

    // a folder where the file should be: the folder stays, the error names the path and why
    const fs::path folder = dir_ / "taken.html";
    // The inner folder makes the target a folder that is not empty, and its survival at the end
    // shows that nothing was cleared away to make room.
    fs::create_directories(folder / "inside");
    const QVariantMap failed = adapter_.exportReport(request("html", folder));
    const std::string why = "cannot-open-output: " + folder.string() + ": Is a directory";
    EXPECT_EQ(failed.value(q("error")).toString().toStdString(), why);
    EXPECT_EQ(log.messages_containing("[WARN] [report] exportReport failed: " + why).size(), 1u);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
}

// One page size option with what pdfinfo is expected to print for it and the page width in points
// used for the picture check.
struct PdfPage {
    const char* option;
    const char* pdfinfo;  // the page size line's text
    double widthPt;
};

TEST_F(ReportExport, PdfPagesHeadingsAndImagesFitThePage) {
    tyx::testing::LogCapture log;
    // The option's suffix does not turn the page: "a3-landscape" gives an upright A3 sheet.
    // "Legal" falls back to A4.
    const PdfPage pages[] = {{"A4", "595 x 842 pts (A4)", 595.0},
                             {"a3-landscape", "842 x 1191 pts (A3)", 842.0},
                             {"Letter", "612 x 792 pts (letter)", 612.0},
                             {"Legal", "595 x 842 pts (A4)", 595.0}};
    const fs::path pdf = dir_ / "report.pdf";
    // The target exists beforehand, and all four exports write to the same path, so replacing an
    // older file is tested as well.
    std::ofstream(pdf) << "an earlier report";
    for (const PdfPage& page : pages) {
        QVariantMap map = request(nullptr, pdf);  // no format: PDF
        map[q("pageSize")] = q(page.option);
        const QVariantMap done = adapter_.exportReport(map);
        ASSERT_TRUE(done.value(q("success")).toBool()) << page.option;
        EXPECT_EQ(done.value(q("format")).toString(), q("pdf"));

        const std::string info = run_tool("pdfinfo", {q(pdf)});
        EXPECT_NE(info.find(std::string(":       ") + page.pdfinfo + "\n"), std::string::npos) << page.option << info;
        // This compares pointers, not text. It holds for the first row alone, so the headings are
        // searched once and not for each page size.
        if (page.option == pages[0].option) {
            const std::string text = run_tool("pdftotext", {q(pdf), q("-")});
            for (const char* heading : {"样品信息", "采集位置图像", "谱图与结果", "元素含量表", "结论", "导出测试项目"}) {
                EXPECT_NE(text.find(heading), std::string::npos) << heading;
            }
        }
        // every embedded image is printed within the page's printable width (2 cm margins)
        std::istringstream list(run_tool("pdfimages", {q("-list"), q(pdf)}));
        std::string line;
        // The listing starts with two lines, the column names and a rule, which are read and
        // dropped.
        std::getline(list, line);
        std::getline(list, line);
        int images = 0;
        while (std::getline(list, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string field; fields >> field;) f.push_back(field);
            // The columns used are 2 for the type, 3 for the width in pixels and 12 for the
            // horizontal resolution in pixels per inch. At least 14 fields are asked for before
            // they are read.
            if (f.size() < 14 || f[2] != "image") continue;  // soft masks and the like follow their image
            ++images;
            // Pixels divided by pixels per inch give inches, and 72 points make an inch. A picture
            // 720 px wide at 144 pixels per inch is printed 360 points wide.
            const double printed = std::stod(f[3]) / std::stod(f[12]) * 72.0;
            // Two margins of 2 cm take about 113.4 points. On A4 that leaves 595 - 113.4 = 481.6
            // points, and one more point is allowed for rounding.
            EXPECT_LE(printed, page.widthPt - 2 * 2.0 / 2.54 * 72.0 + 1.0) << page.option << ": " << line;
        }
        EXPECT_EQ(images, 5) << page.option;  // the acquisition image, three charts and the box's map
    }
    EXPECT_EQ(log.messages_containing("[INFO] [report] exportReport pdf -> " + pdf.string()).size(), 4u);
    // Looks for leftovers of the temporary name in the folder the PDF was written to.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    }
}

// Each failure names the path and the system's reason (faults root meets too); none leaves a
// file, a temporary file or a folder behind, and an earlier report stays whole.
TEST_F(ReportExport, FailedPdfSaysWhyLeavesNoFileAndKeepsTheTarget) {
    tyx::testing::LogCapture log;
    const fs::path earlier = dir_ / "earlier" / "r.pdf";
    fs::create_directories(earlier.parent_path());
    std::ofstream(earlier) << "the earlier report";
    std::ofstream(dir_ / "a-file") << "in the way";
    fs::create_directories(dir_ / "taken.pdf" / "inside");
    // The targets fail for three different reasons, and the expected error is the path followed by
    // the system's own message for that reason.
    const struct {
        const char* name;
        fs::path target;
        std::string error;
    } cases[] = {
        {"missing folder", dir_ / "nowhere" / "r.pdf",
         "cannot-open-output: " + (dir_ / "nowhere" / "r.pdf").string() + ": No such file or directory"},
        {"parent is a file", dir_ / "a-file" / "r.pdf",
         "cannot-open-output: " + (dir_ / "a-file" / "r.pdf").string() + ": Not a directory"},
        {"onto a folder", dir_ / "taken.pdf", "cannot-open-output: " + (dir_ / "taken.pdf").string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        const QVariantMap failed = adapter_.exportReport(request("pdf", c.target));
        EXPECT_FALSE(failed.value(q("success")).toBool()) << c.name;
        EXPECT_EQ(failed.value(q("error")).toString().toStdString(), c.error) << c.name;
        // Each error text contains its own path, so exactly one line of the log belongs to each
        // case.
        EXPECT_EQ(log.messages_containing("[WARN] [report] exportReport failed: " + c.error).size(), 1u) << c.name;
    }
    // The folder must not have been created by the failed attempt.
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_EQ(read(dir_ / "a-file"), "in the way");
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.pdf" / "inside"));

    // A folder that cannot take the new file: the earlier report stays as it was (not for root,
    // who writes into a read-only folder).
    if (::geteuid() != 0) {
        fs::permissions(earlier.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        const QVariantMap denied = adapter_.exportReport(request("pdf", earlier));
        // The permissions are restored before anything is checked, because the folder has to be
        // readable for the search below and writable for the temporary folder to be removed.
        fs::permissions(earlier.parent_path(), fs::perms::owner_all);
        EXPECT_NE(denied.value(q("error")).toString().toStdString().find(": Permission denied"), std::string::npos);
        EXPECT_EQ(read(earlier), "the earlier report");
    }
    // Both the top folder and the one with the earlier report are searched, since a temporary file
    // would lie beside its target.
    for (const fs::path& folder : {dir_.path(), earlier.parent_path()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".part-"), std::string::npos) << entry.path();
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << entry.path();
        }
    }
}

TEST_F(ReportExport, PdfFillsItsPageFooterTitlesItselfAndPrintsWhatTheProjectHolds) {
    const fs::path pdf = dir_ / "report.pdf";
    QVariantMap map = request("pdf", pdf);
    QVariantList objects;
    // Naming all three objects asks for a part of each, which gives the report more than one page.
    for (const char* id : {"roi-1", "roi-2", "roi-3"}) objects.append(QVariantMap{{q("objectId"), q(id)}});
    map[q("objectSections")] = objects;
    ASSERT_TRUE(adapter_.exportReport(map).value(q("success")).toBool());
    // Writing a PDF asks no printer: the platform's print support (CUPS), which a printer object
    // loads and unloads again at exit with what it allocated, stays out of the process.
    std::ifstream maps("/proc/self/maps");
    // On Linux this file lists the libraries mapped into the process. It is read after the export,
    // so a library the export loaded and kept would show up in it.
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_EQ(mapped.find("printsupport"), std::string::npos);
    EXPECT_EQ(mapped.find("libcups"), std::string::npos);
    EXPECT_EQ(mapped.find("libQt6PrintSupport"), std::string::npos);

    const std::string info = run_tool("pdfinfo", {q(pdf)});
    EXPECT_NE(info.find("Title:           TYX 能谱分析报告\n"), std::string::npos) << info;
    const auto at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos);
    // "Pages:" has six characters, and stoi skips the blanks in front of the number.
    const int pages = std::stoi(info.substr(at + 6));
    ASSERT_GT(pages, 1);

    const QString text = QString::fromStdString(run_tool("pdftotext", {q(pdf), q("-")}));
    // The text tool ends each page with a form feed, so splitting there gives one text per sheet.
    // The empty piece after the last one is skipped, or the count would be one too high.
    const QStringList sheets = text.split(QChar(u'\f'), Qt::SkipEmptyParts);
    ASSERT_EQ(sheets.size(), pages);
    for (int page = 0; page < pages; ++page) {
        // the text tool drops the blanks between Chinese and digits
        const QString footer = QStringLiteral("第%1页/共%2页").arg(page + 1).arg(pages);
        EXPECT_TRUE(QString(sheets[page]).remove(QChar(u' ')).contains(footer)) << footer.toStdString();
        // the title row on the first page, the running header on the others: once each
        EXPECT_EQ(sheets[page].count(QStringLiteral("TYX 能谱分析报告")), 1) << "page " << page + 1;
    }

    // The preview's layout is the printed one: as many pages, each part's heading on its page.
    const QVariantMap layout = adapter_.previewLayout(map);
    EXPECT_EQ(layout.value(q("pageCount")).toInt(), pages);
    const QVariantMap parts = layout.value(q("parts")).toMap();
    // A part is named by its kind, followed by a colon and the object's id where it belongs to one
    // object. The headings are compared without blanks.
    const std::pair<const char*, const char*> headings[] = {
        {"sample", "样品信息"},          {"image", "采集位置图像"},         {"spectrum:roi-1", "谱图与结果（点1）"},
        {"spectrum:roi-3", "谱图与结果（区域3）"}, {"table:roi-2", "元素含量表（线2）"}, {"map:roi-3", "元素分布图（区域3）"},
        {"conclusion", "结论"}};
    for (const auto& [part, heading] : headings) {
        // A part that is not in the map gives 0, which the next line rejects. Pages are counted
        // from 1, so the sheet is found at page - 1.
        const int page = parts.value(q(part)).toInt();
        ASSERT_GE(page, 1) << part;
        ASSERT_LE(page, pages) << part;
        EXPECT_TRUE(QString(sheets[page - 1]).remove(QChar(u' ')).contains(q(heading))) << part << " on page " << page;
    }
    // The footer's placeholder has to be replaced by the number on each page and must not be
    // printed itself.
    EXPECT_FALSE(text.contains(QStringLiteral("{page}")));
    EXPECT_TRUE(text.contains(QStringLiteral("Fe K-α1")));
    EXPECT_FALSE(text.contains(QStringLiteral("Kalpha")));
    // the finished φ(ρz) result is stated as such; the blocked sentence belongs to blocked results only
    EXPECT_TRUE(text.contains(QStringLiteral("φ(ρz) 矩阵校正")));
    EXPECT_FALSE(text.contains(QStringLiteral("定量阻塞")));
    // the box's stored count-rate map is drawn
    EXPECT_TRUE(text.contains(QStringLiteral("cps / min 0 / max 15")));

    // without the footer switch no footer line is printed
    map[q("showHeaderFooter")] = false;
    ASSERT_TRUE(adapter_.exportReport(map).value(q("success")).toBool());
    // The searched character belongs to the footer's wording, so finding it nowhere means no
    // footer was printed.
    EXPECT_FALSE(QString::fromStdString(run_tool("pdftotext", {q(pdf), q("-")})).contains(QStringLiteral("页")));
}

// The acquisition image shows where each region was acquired, in its colour, and a scale bar in
// the image's pixels: the regions were drawn on an image of 400 x 300 px, the file is 800 x 600.
TEST(ReportImageMarks, DrawnWhereTheRegionsLieWithAScaleBar) {
    tyx::testing::TempDir dir("report-marks");
    const fs::path file = dir.path() / "sem.png";
    QImage grey(800, 600, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    ASSERT_TRUE(grey.save(q(file), "PNG"));
    tyx::reporting::ReportImageMarks marks;
    // The marks use the coordinates of a 400 x 300 image. The picture comes out 720 px wide, so
    // one unit of the marks is 720 / 400 = 1.8 px in it.
    marks.widthPx = 400;
    marks.heightPx = 300;
    marks.marks = {{"roi-1", "点1", "point", {{100, 100}}}, {"roi-2", "区域2", "box", {{200, 60}, {300, 160}}}};
    const std::string uri = markedImageFileToPngDataUri(q(file), marks);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(uri.rfind(prefix, 0), 0u);
    const QImage drawn = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(uri.substr(prefix.size()))));
    ASSERT_EQ(drawn.size(), QSize(720, 540));  // at most 720 px wide, as the plain image
    const auto is_grey = [&](int x, int y) { return drawn.pixelColor(x, y) == QColor(128, 128, 128); };
    // Adds up the differences of red, green and blue and allows less than 40 in all, so slightly
    // blended edge pixels still count as the colour.
    const auto coloured = [&](int x, int y, const char* colour) {
        const QColor c = drawn.pixelColor(x, y);
        const QColor want(q(colour));
        return std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) < 40;
    };
    // (100, 100) times 1.8 is (180, 180), the centre of the cross.
    EXPECT_TRUE(coloured(180, 180, "#2563EB")) << "the point's cross at (100, 100) of 400 x 300";
    // The box's left edge is at 200 * 1.8 = 360. It reaches from 60 * 1.8 = 108 to 160 * 1.8 = 288
    // in height, so y = 200 lies on that edge.
    EXPECT_TRUE(coloured(360, 200, "#F97316")) << "the box's left edge at x 200 of 400";
    EXPECT_TRUE(is_grey(630, 120)) << "away from every mark";
    // The box spans x 360 to 540, so (450, 200) is inside it. A grey pixel there shows that the
    // box is outlined and not filled.
    EXPECT_TRUE(is_grey(450, 200)) << "inside the box";
    int white = 0;
    // Counts pure white pixels in the lowest 100 rows and leftmost 200 columns. The image is plain
    // grey, so white can only come from the drawing.
    for (int y = 440; y < 540; ++y) {
        for (int x = 0; x < 200; ++x) white += drawn.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
    }
    EXPECT_GT(white, 100) << "the scale bar and its text at the lower left";
}

// A region's maps, square, wide and tall, more than a page holds: each is printed whole, as a
// picture at its own aspect ratio under its title, and what follows the maps is printed too.
TEST(ReportPdfMaps, EachMapWholeAtItsAspectRatioWithItsTitle) {
    tyx::testing::TempDir dir{"report-maps"};
    const fs::path root = dir / "project";
    tyx::models::ProjectSnapshot project;
    project.metadata.projectId = "prj-maps";
    project.metadata.projectRoot = root.string();
    project.samples.emplace_back();
    tyx::models::GeometryReference box;
    box.geometryId = "box-1";
    box.kind = "rectangle";
    box.purpose = "scan-roi";
    project.geometryReferences.push_back(box);
    tyx::persistence::PersistedSpectrumResult result;
    result.geometryId = "box-1";
    result.channelCount = 256;
    result.counts.assign(256, 10.0);
    result.analysisMethod = "zaf";
    result.quantStatus = "ready";
    result.elementRows = {{"Fe", "Kalpha1", 100.0, 0.3, 100.0, 6.398}};
    // Map sizes in cells: three square ones, two wide and one tall, mixed so that wide and tall
    // maps follow square ones in the layout.
    const struct {
        const char* name;
        std::uint64_t width;
        std::uint64_t height;
    } shapes[] = {{"Al", 28, 28}, {"Cr", 94, 14}, {"Fe", 14, 60}, {"Ni", 28, 28}, {"O", 94, 14}, {"Si", 28, 28}};
    for (const auto& shape : shapes) {
        tyx::models::ElementMap map;
        map.selector_id = map.element = map.display_name = shape.name;
        map.width = shape.width;
        map.height = shape.height;
        // The values run from 0 to 6 over and over, which is where the "min 0 / max 6" expected in
        // the captions comes from.
        for (std::uint64_t i = 0; i < shape.width * shape.height; ++i) map.values.push_back(double(i % 7));
        map.unit = "cps";
        result.elementMaps.push_back(map);
    }
    const std::string relative = tyx::persistence::spectrum_result_path("rectangle", result);
    ASSERT_TRUE(tyx::persistence::write_spectrum_result(root / relative, result, {}));
    tyx::models::PayloadReference payload;
    payload.id = "payload-box-1";
    payload.relativePath = relative;
    payload.sourceGeometryId = "box-1";
    project.payloadReferences.push_back(payload);
    ASSERT_FALSE(tyx::persistence::ProjectDocumentStore().save_project(root, project));
    tyx::workstation::ProjectEntryController controller{dir / "history" / "recent-projects.json"};
    ASSERT_TRUE(controller.open_project(root).success);
    ReportExportAdapter adapter{&controller};

    const fs::path pdf = dir / "maps.pdf";
    // No image source is given, so the pictures in this report are the chart and the maps.
    ASSERT_TRUE(adapter.exportReport({{q("format"), q("pdf")}, {q("outputPath"), q(pdf)}}).value(q("success")).toBool());

    std::istringstream list(run_tool("pdfimages", {q("-list"), q(pdf)}));
    std::string line;
    std::getline(list, line);
    std::getline(list, line);
    std::vector<std::pair<int, int>> pictures;  // width and height in pixels
    std::set<int> pages;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) f.push_back(field);
        if (f.size() < 14 || f[2] != "image") continue;
        // as wide as high in print per pixel: the aspect ratio is the picture's own
        EXPECT_EQ(f[12], f[13]) << line;
        pictures.emplace_back(std::stoi(f[3]), std::stoi(f[4]));
        pages.insert(std::stoi(f[0]));
    }
    // The chart comes first, then the maps in their stored order, each enlarged by a whole factor:
    // 28 x 28 by 14 gives 392 x 392, 94 x 14 by 6 gives 564 x 84, and 14 x 60 by 10 gives 140 x
    // 600.
    const std::vector<std::pair<int, int>> chart_and_maps = {{1280, 360}, {392, 392}, {564, 84}, {140, 600},
                                                             {392, 392},  {564, 84},  {392, 392}};
    EXPECT_EQ(pictures, chart_and_maps);
    EXPECT_GT(pages.size(), 1u);  // more than a page holds

    const QString text = QString::fromStdString(run_tool("pdftotext", {q(pdf), q("-")}));
    for (const char* title : {"元素分布图", "Al", "Cr", "Fe", "Ni", "O", "Si", "结论"}) {
        EXPECT_TRUE(text.contains(q(title))) << title;
    }
    // One caption for each of the six maps, so none was lost at a page break.
    EXPECT_EQ(text.count(QStringLiteral("cps / min 0 / max 6")), 6) << text.toStdString();
}

// Filler lines push a heading, a chart's caption, the chart and the next heading with its table
// down the page step by step, so that somewhere each of them would end a page with what follows
// on the next; that happens with any font.
TEST(ReportPdfLayout, HeadingsAndCaptionsStayWithWhatFollows) {
    QTextDocument document;
    // The html below refers to this picture by the name "chart", so no file has to be loaded.
    document.addResource(QTextDocument::ImageResource, QUrl(q("chart")), QImage(600, 300, QImage::Format_RGB32));
    // Takes the place of the block's first line, which is where its text is printed, and divides
    // it by the page height. With pages of 700, a line at y = 1450 is on page 2, counted from 0.
    const auto page_of = [&](const QTextBlock& block) {
        const QRectF rect = document.documentLayout()->blockBoundingRect(block);
        return static_cast<int>((rect.top() + block.layout()->lineAt(0).y()) / document.pageSize().height());
    };
    // The blocks that must not end a page: headings of level 2 and the chart caption.
    const auto kept = [](const QTextBlock& block) {
        return block.blockFormat().headingLevel() == 2 || block.text() == QStringLiteral("点1");
    };
    // Compares the page of each such block with that of the block after it and returns the texts
    // that were separated. The document ends with a plain line, so each kept block has a
    // successor.
    const auto stranded = [&] {
        std::vector<std::string> found;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (kept(block) && page_of(block) != page_of(block.next())) found.push_back(block.text().toStdString());
        }
        return found;
    };
    int strandedBefore = 0;
    for (int filler = 0; filler < 60; ++filler) {
        QString html;
        for (int i = 0; i < filler; ++i) html += QStringLiteral("<p>第 %1 行</p>").arg(i);
        html += QStringLiteral("<h2>4. 谱图与结果</h2>\n<div>点1</div>\n"
                               "<div><img src=\"chart\" width=\"600\" height=\"300\"/></div>\n"
                               "<h2>5. 元素含量表</h2>\n<table border=\"1\"><tr><td>Fe</td></tr><tr><td>70.00</td></tr></table>");
        // Four more captions with a 300 px chart each spread the content over several pages of
        // 700, so one pass has many places where a caption can be cut off. It also means that one
        // inserted break moves the candidates after it.
        for (int map = 0; map < 4; ++map) {
            html += QStringLiteral("<div>点1</div>\n<div><img src=\"chart\" width=\"600\" height=\"300\"/></div>\n");
        }
        html += QStringLiteral("<h2>6. 结论</h2>\n<div>结论</div>");
        document.setHtml(html);
        document.setPageSize(QSizeF(794, 700));
        // Counted before the correction, since afterwards there should be nothing left to count.
        strandedBefore += static_cast<int>(stranded().size());
        keepHeadingsWithTheirContent(document);
        EXPECT_EQ(stranded(), std::vector<std::string>{}) << filler << " filler lines";
        // What follows a break is laid out after it, one block below the other, to the last.
        double bottom = 0.0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            // Blocks inside a table are left out, because cells may lie side by side and need not
            // follow one below the other.
            if (QTextCursor(block).currentTable() != nullptr) continue;
            const QRectF rect = document.documentLayout()->blockBoundingRect(block);
            // Half a pixel is allowed for rounding. A block that starts higher than the previous
            // one ended would overlap it, which is what a layout not redone after a break would
            // show.
            EXPECT_GE(rect.top() + 0.5, bottom) << filler << " filler lines: " << block.text().toStdString();
            bottom = rect.bottom();
        }
        // The last block has to end within the pages the document reports, or it would not be
        // printed.
        EXPECT_LE(bottom, document.pageCount() * document.pageSize().height()) << filler << " filler lines";
    }
    EXPECT_GT(strandedBefore, 0);  // the layout does strand them when left alone
}

}  // namespace
