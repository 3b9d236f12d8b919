#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <sstream>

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
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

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
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program << " failed (poppler-utils installed?): " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

class ReportExport : public ::testing::Test {
protected:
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
            for (std::size_t c = 0; c < result.counts.size(); ++c) result.counts[c] = 100.0 + (c % 97) * (i + 1);
            result.analysisMethod = "zaf";
            result.quantStatus = "ready";
            result.elementRows = {{"Fe", "Kalpha1", 70.0, 0.3, 69.0, 6.398}, {"Ni", "Kalpha1", 30.0, 0.2, 31.0, 7.47}};
            const std::string relative = tyx::persistence::spectrum_result_path(kinds[i], result);
            ASSERT_TRUE(tyx::persistence::write_spectrum_result(root / relative, result, {}));
            tyx::models::PayloadReference payload;
            payload.id = "payload-" + result.geometryId;
            payload.relativePath = relative;
            payload.sourceGeometryId = result.geometryId;
            project.payloadReferences.push_back(payload);
        }
        ASSERT_FALSE(tyx::persistence::ProjectDocumentStore().save_project(root, project));
        ASSERT_TRUE(controller_.open_project(root).success);
        ASSERT_EQ(controller_.load_active_results().size(), 3u);
        // a wide acquisition image: 720 px after scaling, 360 px in the PDF
        image_ = dir_ / "sem.png";
        QImage(1600, 1200, QImage::Format_RGB32).save(q(image_), "PNG");
    }

    QVariantMap request(const char* format, const fs::path& output) const {
        QVariantMap map;
        if (format != nullptr) map[q("format")] = q(format);
        map[q("outputPath")] = q(output);
        map[q("acquisitionImageSource")] = q(image_);
        return map;
    }

    tyx::testing::TempDir dir_{"report-export"};
    fs::path image_;
    tyx::workstation::ProjectEntryController controller_{dir_ / "history" / "recent-projects.json"};
    ReportExportAdapter adapter_{&controller_};
};

TEST_F(ReportExport, HtmlAndWordFiles) {
    tyx::testing::LogCapture log;
    const fs::path html = dir_ / "out" / "report.html";
    const QVariantMap done = adapter_.exportReport(request("html", html));
    EXPECT_EQ(done.value(q("success")).toBool(), true) << done.value(q("error")).toString().toStdString();
    EXPECT_EQ(done.value(q("format")).toString(), q("html"));
    EXPECT_EQ(done.value(q("outputPath")).toString(), q(html));
    EXPECT_FALSE(done.contains(q("error")));
    const std::string text = read(html);
    const auto expected =
        buildReportRequest(request("html", html), *controller_.active_project(), controller_.load_active_results());
    EXPECT_EQ(text, tyx::reporting::render_report_html(expected));
    EXPECT_EQ(text.find("<img src=\"data:image/png;base64,", 0) != std::string::npos, true);
    EXPECT_EQ(log.messages_containing("exportReport html -> " + html.string()).size(), 1u);

    const fs::path doc = dir_ / "report.doc";
    EXPECT_TRUE(adapter_.exportReport(request("DOCX", doc)).value(q("success")).toBool());
    EXPECT_EQ(read(doc).rfind("<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"", 0), 0u);
    EXPECT_NE(read(doc).find("@page{size:A4;margin:2.54cm;}"), std::string::npos);

    const fs::path xls = dir_ / "report.xls";
    EXPECT_TRUE(adapter_.exportReport(request("xls", xls)).value(q("success")).toBool());
    EXPECT_EQ(read(xls).rfind("<!doctype html>", 0), 0u);
}

TEST_F(ReportExport, RefusalsAndWriteFailures) {
    tyx::testing::LogCapture log;
    tyx::workstation::ProjectEntryController closed(dir_ / "history" / "other.json");
    ReportExportAdapter without_project(&closed);
    QVariantMap missing = without_project.exportReport({});
    EXPECT_EQ(missing.value(q("format")).toString(), q("pdf"));
    EXPECT_EQ(missing.value(q("error")).toString(), q("missing-output-path"));
    EXPECT_FALSE(missing.contains(q("outputPath")));
    EXPECT_TRUE(log.messages_containing("exportReport").empty());

    const QVariantMap rejected = without_project.exportReport(request("html", dir_ / "x.html"));
    EXPECT_FALSE(rejected.value(q("success")).toBool());
    EXPECT_EQ(rejected.value(q("error")).toString(), q("no-active-project"));
    EXPECT_EQ(rejected.value(q("outputPath")).toString(), q(dir_ / "x.html"));
    EXPECT_EQ(log.messages_containing("[WARN] [report] exportReport rejected: no active project").size(), 1u);

    // a folder where the file should be: the folder stays, the code says the file cannot be opened
    const fs::path folder = dir_ / "taken.html";
    fs::create_directories(folder / "inside");
    const QVariantMap failed = adapter_.exportReport(request("html", folder));
    EXPECT_EQ(failed.value(q("error")).toString(), q("cannot-open-output"));
    EXPECT_EQ(log.messages_containing("[WARN] [report] exportReport failed: cannot-open-output").size(), 1u);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
}

struct PdfPage {
    const char* option;
    const char* pdfinfo;  // the page size line's text
    double widthPt;
};

TEST_F(ReportExport, PdfPagesHeadingsAndImagesFitThePage) {
    tyx::testing::LogCapture log;
    const PdfPage pages[] = {{"A4", "595 x 842 pts (A4)", 595.0},
                             {"a3-landscape", "842 x 1191 pts (A3)", 842.0},
                             {"Letter", "612 x 792 pts (letter)", 612.0},
                             {"Legal", "595 x 842 pts (A4)", 595.0}};
    const fs::path pdf = dir_ / "report.pdf";
    std::ofstream(pdf) << "an earlier report";
    for (const PdfPage& page : pages) {
        QVariantMap map = request(nullptr, pdf);  // no format: PDF
        map[q("pageSize")] = q(page.option);
        const QVariantMap done = adapter_.exportReport(map);
        ASSERT_TRUE(done.value(q("success")).toBool()) << page.option;
        EXPECT_EQ(done.value(q("format")).toString(), q("pdf"));

        const std::string info = run_tool("pdfinfo", {q(pdf)});
        EXPECT_NE(info.find(std::string(":       ") + page.pdfinfo + "\n"), std::string::npos) << page.option << info;
        if (page.option == pages[0].option) {
            const std::string text = run_tool("pdftotext", {q(pdf), q("-")});
            for (const char* heading : {"样品信息", "采集位置图像", "谱图与结果", "元素含量表", "结论", "导出测试项目"}) {
                EXPECT_NE(text.find(heading), std::string::npos) << heading;
            }
        }
        // every embedded image is printed within the page's printable width (2 cm margins)
        std::istringstream list(run_tool("pdfimages", {q("-list"), q(pdf)}));
        std::string line;
        std::getline(list, line);
        std::getline(list, line);
        int images = 0;
        while (std::getline(list, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string field; fields >> field;) f.push_back(field);
            if (f.size() < 14 || f[2] != "image") continue;  // soft masks and the like follow their image
            ++images;
            const double printed = std::stod(f[3]) / std::stod(f[12]) * 72.0;
            EXPECT_LE(printed, page.widthPt - 2 * 2.0 / 2.54 * 72.0 + 1.0) << page.option << ": " << line;
        }
        EXPECT_EQ(images, 4) << page.option;  // the acquisition image and three charts
    }
    EXPECT_EQ(log.messages_containing("[INFO] [report] exportReport pdf -> " + pdf.string()).size(), 4u);
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    }
}

TEST_F(ReportExport, FailedPdfLeavesNoFileAndKeepsTheTarget) {
    tyx::testing::LogCapture log;
    const QVariantMap missing_folder = adapter_.exportReport(request("pdf", dir_ / "nowhere" / "r.pdf"));
    EXPECT_FALSE(missing_folder.value(q("success")).toBool());
    EXPECT_EQ(missing_folder.value(q("error")).toString(), q("pdf-render-failed"));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_EQ(log.messages_containing("[WARN] [report] exportReport pdf render produced no file").size(), 1u);

    const fs::path folder = dir_ / "taken.pdf";
    fs::create_directories(folder / "inside");
    const QVariantMap onto_folder = adapter_.exportReport(request("pdf", folder));
    EXPECT_EQ(onto_folder.value(q("error")).toString(), q("pdf-render-failed"));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    }
}

}  // namespace
