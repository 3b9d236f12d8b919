#pragma once

// Turns one export request of the report centre into a report file: builds the report request
// from the open project, paints the spectrum charts and the acquisition image as PNG data URIs,
// then prints the PDF itself (in memory, written atomically) or hands HTML and word-processor
// output to the report file writer.
// Runs on the GUI thread; keeps no state between calls.

#include <QString>
#include <QVariantMap>

class QTextDocument;

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tyx/models/project_snapshot.h"
#include "tyx/reporting/report_image.h"
#include "tyx/reporting/report_model.h"

namespace tyx::workstation {
class ProjectEntryController;
}

namespace tyx::desktop {

// One element line drawn on a spectrum chart.
struct ReportLineMarker {
    std::string elementSymbol;
    std::string lineLabel;
    double lineEnergyKev = 0.0;
};

class ReportExportAdapter {
public:
    // The controller is not owned and outlives the adapter.
    explicit ReportExportAdapter(workstation::ProjectEntryController* entryController);

    // Result keys: "format", "success", "outputPath" (when given), "error" (on failure: a code,
    // and for a file that could not be written its path and the system's reason after it,
    // "cannot-write-output: /r/report.pdf: No space left on device"). A failed export leaves
    // no file, no temporary file and any earlier file whole.
    QVariantMap exportReport(const QVariantMap& request) const;
    // The pages the PDF of this export request would have, laid out but not painted or written:
    // "pageCount" and "parts", the page (from 1) each part starts on by its name ("sample",
    // "spectrum:<object id>", "table:<id>", "map:<id>", "custom:<n>", ...). Empty without a project.
    QVariantMap previewLayout(const QVariantMap& request) const;

private:
    workstation::ProjectEntryController* entryController_;
};

// The report request of one export map (model, options, charts and image) for the project and
// its results; everything exportReport renders, without the output path.
reporting::ReportRequest buildReportRequest(const QVariantMap& request, const models::ProjectSnapshot& project,
                                            const reporting::SpectrumResultMap& results);

struct ReportPageLayout {
    int pageCount = 0;
    std::vector<std::pair<std::string, int>> parts;  // part name, page from 1, in document order
};
// Lays the request's PDF out exactly as exporting prints it.
ReportPageLayout layoutReportPages(const reporting::ReportRequest& request);

// For a document with a page size: a section heading (h2), or a one-line caption right before a
// picture or a table, whose content would start on the next page starts that page itself.
void keepHeadingsWithTheirContent(QTextDocument& document);

// 0 HTML, 1 PDF ("pdf"), 2 word-processor HTML ("word", "doc", "docx"); case-insensitive, untrimmed.
int reportFormatCode(const QString& format);
// Kalpha1 -> K-α1, Lβ -> L-β; anything else unchanged.
QString normalizeXrayLineLabel(const std::string& line);
// "Fe K-α1"; either part alone when the other is empty.
QString formatLineMarkerLabel(const std::string& symbol, const std::string& line);
// A path or "file:" URL to a PNG data URI, at most 720 px wide; empty when it cannot be loaded.
std::string imageFileToPngDataUri(const QString& source);
// The image as imageFileToPngDataUri gives it, with the marks drawn in their names and colours
// and a scale bar in the image's pixels.
std::string markedImageFileToPngDataUri(const QString& source, const reporting::ReportImageMarks& marks);
// The row (0 at the top) of each label by its horizontal span, in the order given: the first row
// where it meets no label placed before it; the last of `rows` when every row is taken there.
std::vector<int> labelRows(const std::vector<std::pair<double, double>>& spans, int rows);
// A 1280 x 360 chart of the counts as a PNG data URI; empty without counts.
std::string renderSpectrumChartPng(const std::vector<double>& counts, double offsetKev, double slopeKevPerChannel,
                                   const std::vector<ReportLineMarker>& markers);

}  // namespace tyx::desktop
