#include "adapter/report_export_adapter.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "adapter/png_encoder.h"
#include "adapter/spectrum_trace.h"
#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"
#include "tyx/reporting/element_sections.h"
#include "tyx/reporting/report_image.h"
#include "tyx/reporting/report_html.h"
#include "tyx/reporting/report_writer.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "report";
// Rows of line names at the top of a report's spectrum chart.
constexpr int kMarkerLabelRows = 4;
constexpr int kChartWidthPx = 640;             // as the document's chart style says
constexpr int kAcquisitionImageWidthPx = 360;  // as the document's image style says
constexpr double kPrintMarginCm = 2.0;         // the rich-text printing's own page margin
// The report centre's object colours, in the order it lists the objects.
constexpr std::array<const char*, 6> kMarkColours{"#2563EB", "#F97316", "#7C3AED", "#14B8A6", "#DC2626", "#0891B2"};

QString key(const char* name) { return QString::fromLatin1(name); }

// A string option replaces its default only with a non-empty text; it is not trimmed.
void read_string(const QVariantMap& request, const char* name, std::string& field) {
    const auto it = request.constFind(key(name));
    if (it == request.cend() || !it->isValid()) return;
    const QString text = it->toString();
    if (!text.isEmpty()) field = text.toStdString();
}

void read_int(const QVariantMap& request, const char* name, std::int32_t& field) {
    const auto it = request.constFind(key(name));
    if (it != request.cend()) field = it->toInt();
}

void read_bool(const QVariantMap& request, const char* name, bool& field) {
    const auto it = request.constFind(key(name));
    if (it != request.cend()) field = it->toBool();
}

std::vector<ReportLineMarker> markers_of(const reporting::ReportObject& object) {
    std::vector<ReportLineMarker> markers;
    for (const auto& row : object.elementRows) {
        if (row.lineEnergyKev > 0.0 && !row.elementSymbol.empty()) {
            markers.push_back({row.elementSymbol, row.line, row.lineEnergyKev});
        }
    }
    return markers;
}

std::string data_uri(const QByteArray& png) {
    if (png.isEmpty()) return {};
    return "data:image/png;base64," + png.toBase64().toStdString();
}

std::string png_data_uri(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return data_uri(png);
}

// Each element map painted as its raster, a cell a block of its pixel size: printed rich text
// splits a table of cells across pages and gives each row a text line's height.
void paint_element_map_pictures(reporting::ReportModel& model) {
    for (reporting::ReportObject& object : model.objects) {
        object.elementMapPictureUris.clear();
        for (const models::ElementMap& map : object.elementMaps) {
            const std::optional<reporting::ElementMapRaster> raster = reporting::element_map_raster(map);
            if (!raster) {
                object.elementMapPictureUris.emplace_back();
                continue;
            }
            const int cell = static_cast<int>(raster->cellPx);
            QImage picture(static_cast<int>(raster->columns) * cell, static_cast<int>(raster->rows) * cell,
                           QImage::Format_RGB32);
            QPainter painter(&picture);
            for (std::uint64_t r = 0; r < raster->rows; ++r) {
                for (std::uint64_t c = 0; c < raster->columns; ++c) {
                    painter.fillRect(static_cast<int>(c) * cell, static_cast<int>(r) * cell, cell, cell,
                                     QColor(QString::fromStdString(raster->colours[r * raster->columns + c])));
                }
            }
            painter.end();
            object.elementMapPictureUris.push_back(data_uri(encodeOpaquePng(picture)));
        }
    }
}

void read_options(const QVariantMap& request, reporting::ReportExportOptions& o) {
    read_string(request, "templateId", o.templateId);
    read_string(request, "pageSize", o.pageSize);
    read_string(request, "marginPreset", o.marginPreset);
    read_string(request, "fontFamily", o.fontFamily);
    read_int(request, "imageDpi", o.imageDpi);
    read_string(request, "tableStyle", o.tableStyle);
    read_string(request, "titleColorHex", o.titleColorHex);
    read_bool(request, "showWatermark", o.showWatermark);
    read_string(request, "watermarkText", o.watermarkText);
    read_bool(request, "showHeaderFooter", o.showHeaderFooter);
    read_string(request, "headerText", o.headerText);
    read_string(request, "footerText", o.footerText);
    const QVariantMap sections = request.value(key("sections")).toMap();
    read_bool(sections, "cover", o.cover);
    read_bool(sections, "sampleInfo", o.sampleInfo);
    read_bool(sections, "analysisConditions", o.analysisConditions);
    read_bool(sections, "acquisitionImages", o.acquisitionImages);
    read_bool(sections, "spectrum", o.spectrum);
    read_bool(sections, "elementTable", o.elementTable);
    read_bool(sections, "elementMap", o.elementMap);
    read_bool(sections, "conclusion", o.conclusion);
    read_bool(sections, "notes", o.notes);
    read_string(request, "objectId", o.selectedObjectId);

    const QVariantList objectSections = request.value(key("objectSections")).toList();
    o.objectSections.reserve(static_cast<std::size_t>(objectSections.size()));
    for (const QVariant& entry : objectSections) {
        const QVariantMap map = entry.toMap();
        reporting::ObjectSectionSelection selection;
        selection.objectId = map.value(key("objectId")).toString().toStdString();
        if (selection.objectId.empty()) continue;
        read_bool(map, "spectrum", selection.spectrum);
        read_bool(map, "elementTable", selection.elementTable);
        read_bool(map, "elementMap", selection.elementMap);
        o.objectSections.push_back(std::move(selection));
    }
}

void read_custom_sections(const QVariantMap& request, reporting::ReportExportOptions& o) {
    for (const QVariant& entry : request.value(key("customSections")).toList()) {
        const QVariantMap map = entry.toMap();
        reporting::CustomReportSection section{map.value(key("title")).toString().toStdString(),
                                               map.value(key("body")).toString().toStdString()};
        if (!section.title.empty() || !section.body.empty()) o.customSections.push_back(std::move(section));
    }
}

QPageSize pdf_page_size(const std::string& pageSize) {
    const QString upper = QString::fromStdString(pageSize).toUpper();
    if (upper.startsWith(QLatin1String("A3"))) return QPageSize(QPageSize::A3);
    if (upper.startsWith(QLatin1String("LETTER"))) return QPageSize(QPageSize::Letter);
    return QPageSize(QPageSize::A4);
}

// Qt 6.4's rich text ignores CSS widths on images and prints them at their own pixel size, so
// a 1280 px chart would be cut at the right edge. Give every image the width its style names,
// never wider than the printable width.
void fit_images_to_page(QTextDocument& document, const std::string& acquisitionImageUri, double printableWidthPx) {
    struct Fix {
        int position;
        int length;
        QTextImageFormat format;
    };
    std::vector<Fix> fixes;
    const QString acquisitionName = QString::fromStdString(acquisitionImageUri);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            if (format.hasProperty(QTextFormat::ImageWidth) && format.hasProperty(QTextFormat::ImageHeight)) {
                // A picture that names its own size (an element map) keeps its aspect ratio.
                if (format.width() > printableWidthPx) {
                    format.setHeight(format.height() * printableWidthPx / format.width());
                    format.setWidth(printableWidthPx);
                    fixes.push_back({fragment.position(), fragment.length(), format});
                }
                continue;
            }
            const bool acquisition = !acquisitionName.isEmpty() && format.name() == acquisitionName;
            const double wanted = acquisition ? kAcquisitionImageWidthPx : kChartWidthPx;
            format.setWidth(std::min(wanted, printableWidthPx));
            fixes.push_back({fragment.position(), fragment.length(), format});
        }
    }
    for (const Fix& fix : fixes) {
        QTextCursor cursor(&document);
        cursor.setPosition(fix.position);
        cursor.setPosition(fix.position + fix.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(fix.format);
    }
}

double line_top(const QAbstractTextDocumentLayout& layout, const QTextBlock& block, int line) {
    const QRectF rect = layout.blockBoundingRect(block);
    const QTextLayout* lines = block.layout();
    return lines != nullptr && lines->lineCount() > line ? rect.top() + lines->lineAt(line).y() : rect.top();
}

// Where the content after a block starts: its second line when the rich text set a picture into
// the block itself, else the next block's first line.
double content_top(const QAbstractTextDocumentLayout& layout, const QTextBlock& block) {
    if (block.layout() != nullptr && block.layout()->lineCount() > 1) return line_top(layout, block, 1);
    const QTextBlock next = block.next();
    return next.isValid() ? line_top(layout, next, 0) : line_top(layout, block, 0);
}

bool is_picture_block(const QTextBlock& block) {
    return block.length() == 2 && block.text() == QString(QChar::ObjectReplacementCharacter);
}

// A section heading, or a one-line caption (a chart's or a map's title) right before its
// picture or table.
bool keeps_with_next(const QTextBlock& block) {
    if (block.blockFormat().headingLevel() == 2) return true;
    const QTextBlock next = block.next();
    if (!next.isValid() || block.layout() == nullptr || block.layout()->lineCount() != 1) return false;
    if (QTextCursor(block).currentTable() != nullptr) return false;
    return is_picture_block(next) || QTextCursor(next).currentTable() != nullptr;
}

}  // namespace

// Rich text knows no "keep with next": the document is laid out and every heading or caption
// left at the foot of a page gets a page break before it; when headings and captions lead into
// each other on that page, the break goes before the first of them. A break moves the layout
// after it, so the blocks are checked in order.
void keepHeadingsWithTheirContent(QTextDocument& document) {
    const double pageHeight = document.pageSize().height();
    if (!(pageHeight > 0.0)) return;
    const auto page_of = [pageHeight](double y) { return static_cast<long long>(std::floor(y / pageHeight)); };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!keeps_with_next(block)) continue;
        const QAbstractTextDocumentLayout& layout = *document.documentLayout();
        const long long page = page_of(line_top(layout, block, 0));
        if (page == page_of(content_top(layout, block))) continue;
        QTextBlock first = block;
        while (first.previous().isValid() && keeps_with_next(first.previous()) &&
               page_of(line_top(layout, first.previous(), 0)) == page) {
            first = first.previous();
        }
        QTextBlockFormat format = first.blockFormat();
        format.setPageBreakPolicy(format.pageBreakPolicy() | QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(first).setBlockFormat(format);
        // The whole layout redone: Qt redoes only the changed block, and the pictures and text after
        // it stayed where they were, laid over each other and lost in print.
        document.setPageSize(document.pageSize());
        document.pageCount();  // and finished before the next block is looked at
    }
}

namespace {

QString filled_footer(const std::string& footerText, int page, int total) {
    QString text = QString::fromStdString(footerText);
    text.replace(QLatin1String("{page}"), QString::number(page));
    text.replace(QLatin1String("{total}"), QString::number(total));
    return text;
}

// The report's pages: the document laid out on the paper with the print margin, each page
// painted with its footer line, whose page placeholders are filled here.
// Lays the document out on the writer's paper with the print margin, as it will be printed.
void lay_out_pages(QTextDocument& document, QPdfWriter& writer, const std::string& acquisitionImageUri) {
    const QSizeF paper = writer.pageLayout().fullRectPixels(96).size();
    const double margin = kPrintMarginCm / 2.54 * 96.0;
    fit_images_to_page(document, acquisitionImageUri, paper.width() - 2.0 * margin);
    document.documentLayout()->setPaintDevice(&writer);
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setMargin(margin);
    document.rootFrame()->setFrameFormat(frame);
    document.setPageSize(paper);
    keepHeadingsWithTheirContent(document);
}

bool paint_pages(QTextDocument& document, QPdfWriter& writer, const reporting::ReportExportOptions& options) {
    const QSizeF paper = writer.pageLayout().fullRectPixels(96).size();
    const double margin = kPrintMarginCm / 2.54 * 96.0;
    const int total = std::max(document.pageCount(), 1);
    const bool footer = options.showHeaderFooter && !options.footerText.empty();
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    QFont footerFont = document.defaultFont();
    footerFont.setPixelSize(11);
    for (int page = 0; page < total; ++page) {
        if (page > 0 && !writer.newPage()) return false;
        const QRectF view(0.0, page * paper.height(), paper.width(), paper.height());
        painter.save();
        painter.translate(0.0, -view.top());
        painter.setClipRect(view);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        context.palette.setColor(QPalette::Text, Qt::black);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        // The first page opens with the title row; the later ones repeat the header above the margin.
        if (page > 0 && options.showHeaderFooter && !options.headerText.empty()) {
            const QRectF band(margin, margin - 36.0, paper.width() - 2.0 * margin, 24.0);
            painter.setPen(QPen(QColor(0xE2, 0xE8, 0xF0), 1.0));
            painter.drawLine(band.bottomLeft(), band.bottomRight());
            painter.setPen(QColor(0x94, 0xA3, 0xB8));
            painter.setFont(footerFont);
            painter.drawText(band.adjusted(0.0, 0.0, 0.0, -6.0), Qt::AlignHCenter | Qt::AlignBottom,
                             QString::fromStdString(options.headerText));
        }
        if (footer) {
            const QRectF band(margin, paper.height() - margin + 12.0, paper.width() - 2.0 * margin, 24.0);
            painter.setPen(QPen(QColor(0xE2, 0xE8, 0xF0), 1.0));
            painter.drawLine(band.topLeft(), band.topRight());
            painter.setPen(QColor(0x94, 0xA3, 0xB8));
            painter.setFont(footerFont);
            painter.drawText(band.adjusted(0.0, 6.0, 0.0, 0.0), Qt::AlignHCenter | Qt::AlignTop,
                             filled_footer(options.footerText, page + 1, total));
        }
    }
    return painter.end();
}

QString report_title(const reporting::ReportExportOptions& options) {
    return QString::fromStdString(options.headerText.empty() ? std::string("TYX 能谱分析报告") : options.headerText);
}

// The request's document as the PDF lays it out; the writer sets the paper.
void load_document(QTextDocument& document, const reporting::ReportRequest& request) {
    reporting::ReportRequest printed = request;
    paint_element_map_pictures(printed.model);
    document.setHtml(QString::fromStdString(reporting::render_report_html(printed)));
    document.setMetaInformation(QTextDocument::DocumentTitle, report_title(request.options));
}

void set_up_writer(QPdfWriter& writer, const reporting::ReportExportOptions& options) {
    writer.setTitle(report_title(options));
    writer.setCreator(QStringLiteral("TYX"));
    writer.setPageSize(pdf_page_size(options.pageSize));
    writer.setPageMargins(QMarginsF(0.0, 0.0, 0.0, 0.0));  // the document keeps its own margin
    writer.setResolution(96);
}

// Prints into memory and writes the file atomically: an earlier report is never replaced by a
// broken one, and a failed write leaves nothing behind but the earlier file.
reporting::ReportExportResult print_pdf(const reporting::ReportRequest& request, const std::string& outputPath) {
    const std::filesystem::path target = foundation::path_from_utf8(outputPath);
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) {
        return reporting::make_file_failure_result("cannot-open-output", outputPath,
                                                   std::make_error_code(std::errc::is_a_directory));
    }
    QTextDocument document;
    load_document(document, request);

    // A PDF writer, not a printer: a QPrinter loads the platform's print support (CUPS) to ask
    // for a default printer even when it only writes a file.
    QByteArray pdf;
    bool painted = false;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        set_up_writer(writer, request.options);

        lay_out_pages(document, writer, request.options.acquisitionImageDataUri);
        painted = paint_pages(document, writer, request.options);
    }  // the writer finishes the document here
    if (!painted || pdf.isEmpty()) {
        return reporting::make_failure_result("pdf-render-failed");
    }
    const foundation::FileWriteResult written =
        foundation::write_file_atomically(target, std::string_view(pdf.constData(), std::size_t(pdf.size())));
    if (!written) {
        return reporting::make_file_failure_result(
            written.failed_step == foundation::FileWriteStep::create ? "cannot-open-output" : "cannot-write-output",
            outputPath, written.system_error);
    }
    reporting::ReportExportResult result;
    result.success = true;
    result.outputPath = outputPath;
    return result;
}

// The project's image asset stored at the source path (a path or a "file:" URL), or null.
const models::AssetReference* asset_at(const models::ProjectSnapshot& project, const QString& source) {
    const QString path = source.startsWith(QLatin1String("file:")) ? QUrl(source).toLocalFile() : source;
    const QString wanted = QFileInfo(path).canonicalFilePath();
    if (wanted.isEmpty()) return nullptr;
    const QDir root(QString::fromStdString(project.metadata.projectRoot));
    for (const models::AssetReference& asset : project.assetReferences) {
        if (asset.relativePath.empty()) continue;
        if (QFileInfo(root.filePath(QString::fromStdString(asset.relativePath))).canonicalFilePath() == wanted) {
            return &asset;
        }
    }
    return nullptr;
}

// A mark's name on a pale box beside it, kept inside the picture.
void draw_mark_label(QPainter& painter, const QString& text, QPointF at, const QColor& colour) {
    const QFontMetricsF metrics(painter.font());
    QRectF box(at, QSizeF(metrics.horizontalAdvance(text) + 8.0, metrics.height() + 2.0));
    const QRectF bounds(QPointF(0, 0), QSizeF(painter.device()->width(), painter.device()->height()));
    box.moveLeft(std::clamp(box.left(), 0.0, std::max(0.0, bounds.width() - box.width())));
    box.moveTop(std::clamp(box.top(), 0.0, std::max(0.0, bounds.height() - box.height())));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 215));
    painter.drawRoundedRect(box, 3.0, 3.0);
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

ReportExportAdapter::ReportExportAdapter(workstation::ProjectEntryController* entryController)
    : entryController_(entryController) {}

QVariantMap ReportExportAdapter::exportReport(const QVariantMap& request) const {
    QVariantMap result;
    std::string format = "pdf";
    read_string(request, "format", format);
    const QString formatText = QString::fromStdString(format);
    result.insert(key("format"), formatText);

    const QString outputPath = request.value(key("outputPath")).toString();
    if (outputPath.isEmpty()) {
        result.insert(key("success"), false);
        result.insert(key("error"), key("missing-output-path"));
        return result;
    }
    result.insert(key("outputPath"), outputPath);

    const auto project = entryController_ != nullptr ? entryController_->active_project() : std::nullopt;
    if (!project) {
        TYX_LOG_WARN(kCategory, "exportReport rejected: no active project");
        result.insert(key("success"), false);
        result.insert(key("error"), key("no-active-project"));
        return result;
    }

    const reporting::ReportRequest report =
        buildReportRequest(request, *project, entryController_->load_active_results());
    const auto& options = report.options;

    const std::string path = outputPath.toStdString();
    const reporting::ReportExportResult written =
        options.formatCode == 1 ? print_pdf(report, path) : reporting::write_report_file(report, path);
    if (written.success) {
        result.insert(key("success"), true);
        TYX_LOG_INFO(kCategory, "exportReport " + format + " -> " + path);
    } else {
        // The code, then the path and the system's reason: "cannot-write-output: /r.pdf: No space left on device".
        std::string error = written.errors.empty() ? std::string("write-failed") : written.errors.front();
        if (!written.detail.empty()) error += ": " + written.detail;
        result.insert(key("success"), false);
        result.insert(key("error"), QString::fromStdString(error));
        TYX_LOG_WARN(kCategory, "exportReport failed: " + error);
    }
    return result;
}

QVariantMap ReportExportAdapter::previewLayout(const QVariantMap& request) const {
    const auto project = entryController_ != nullptr ? entryController_->active_project() : std::nullopt;
    if (!project) return {};
    const ReportPageLayout layout =
        layoutReportPages(buildReportRequest(request, *project, entryController_->load_active_results()));
    QVariantMap parts;
    for (const auto& [name, page] : layout.parts) parts.insert(QString::fromStdString(name), page);
    return QVariantMap{{key("pageCount"), layout.pageCount}, {key("parts"), parts}};
}

reporting::ReportRequest buildReportRequest(const QVariantMap& request, const models::ProjectSnapshot& project,
                                            const reporting::SpectrumResultMap& results) {
    reporting::ReportRequest report;
    report.model = reporting::build_report_model(project, results);
    auto& options = report.options;
    std::string format = "pdf";
    read_string(request, "format", format);
    options.formatCode = reportFormatCode(QString::fromStdString(format));
    read_options(request, options);

    const auto& objects = report.model.objects;
    if (!options.selectedObjectId.empty()) {
        const auto named = std::find_if(objects.begin(), objects.end(), [&](const reporting::ReportObject& o) {
            return o.geometryId == options.selectedObjectId && !o.elementRows.empty();
        });
        if (named != objects.end()) report.model.elementTableRows = named->elementRows;
    }
    read_custom_sections(request, options);

    const reporting::ReportObject* main = nullptr;
    for (const auto& object : objects) {
        if (object.spectrumCounts.empty()) continue;
        if (!options.selectedObjectId.empty() && object.geometryId == options.selectedObjectId) {
            main = &object;
            break;
        }
        if (main == nullptr) main = &object;
    }
    if (main != nullptr) {
        options.spectrumCounts = main->spectrumCounts;
        options.calibrationOffsetKev = main->calibrationOffsetKev;
        options.calibrationSlopeKevPerChannel = main->calibrationSlopeKevPerChannel;
        options.calibrationQuadraticKevPerChannel2 = main->calibrationQuadraticKevPerChannel2;
    }
    // The image with the regions acquired on it and a scale bar; one from outside the project has
    // no regions but still its scale.
    const QString imageSource = request.value(key("acquisitionImageSource")).toString();
    const models::AssetReference* asset = asset_at(project, imageSource);
    options.acquisitionImageDataUri = markedImageFileToPngDataUri(
        imageSource, asset != nullptr ? reporting::acquisition_image_marks(project, asset->assetId)
                                      : reporting::ReportImageMarks{});
    for (const auto& object : objects) {
        if (object.spectrumCounts.empty()) continue;
        options.spectrumCharts.push_back(reporting::SpectrumChartImage{
            object.geometryId, object.displayName,
            renderSpectrumChartPng(object.spectrumCounts, object.calibrationOffsetKev,
                                   object.calibrationSlopeKevPerChannel, markers_of(object)),
            object.channelCount < 1 ? static_cast<std::int32_t>(object.spectrumCounts.size()) : object.channelCount});
        // The main spectrum's picture is the same chart: painted once, it costs the GUI thread
        // one chart less.
        if (&object == main) options.spectrumChartDataUri = options.spectrumCharts.back().imageDataUri;
    }

    return report;
}

int reportFormatCode(const QString& format) {
    const QString lower = format.toLower();
    if (lower == QLatin1String("pdf")) return 1;
    if (lower == QLatin1String("word") || lower == QLatin1String("doc") || lower == QLatin1String("docx")) return 2;
    return 0;
}

QString normalizeXrayLineLabel(const std::string& line) {
    if (line.empty()) return {};
    static const QRegularExpression latin(QStringLiteral("^([KLM])(alpha|beta|gamma)([0-9]*)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression greek(QStringLiteral("^([KLM])([αβγ])([0-9]*)$"));
    const QString text = QString::fromStdString(line);
    if (const auto m = latin.match(text); m.hasMatch()) {
        const QString name = m.captured(2).toLower();
        const QChar letter = name == QLatin1String("alpha") ? QChar(0x03B1)
                             : name == QLatin1String("beta") ? QChar(0x03B2)
                                                             : QChar(0x03B3);
        return m.captured(1).toUpper() + QLatin1Char('-') + letter + m.captured(3);
    }
    if (const auto m = greek.match(text); m.hasMatch()) {
        return m.captured(1) + QLatin1Char('-') + m.captured(2) + m.captured(3);
    }
    return text;
}

QString formatLineMarkerLabel(const std::string& symbol, const std::string& line) {
    const QString label = normalizeXrayLineLabel(line);
    if (label.isEmpty()) return QString::fromStdString(symbol);
    if (symbol.empty()) return label;
    return QString::fromStdString(symbol) + QLatin1Char(' ') + label;
}

std::string imageFileToPngDataUri(const QString& source) {
    if (source.isEmpty()) return {};
    const QString path = source.startsWith(QLatin1String("file:")) ? QUrl(source).toLocalFile() : source;
    QImageReader reader(path);  // the format is detected from the file
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (image.width() > 720) image = image.scaledToWidth(720, Qt::SmoothTransformation);
    return png_data_uri(image);
}

std::string markedImageFileToPngDataUri(const QString& source, const reporting::ReportImageMarks& marks) {
    if (source.isEmpty()) return {};
    const QString path = source.startsWith(QLatin1String("file:")) ? QUrl(source).toLocalFile() : source;
    QImage image = QImageReader(path).read();
    if (image.isNull()) return {};
    // Positions are in the pixels the regions were drawn on, which may differ from the file's.
    const double sourceWidth = marks.widthPx > 0.0 ? marks.widthPx : image.width();
    const double sourceHeight = marks.heightPx > 0.0 ? marks.heightPx : image.height();
    if (image.width() > 720) image = image.scaledToWidth(720, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGB32);
    const double sx = image.width() / sourceWidth;
    const double sy = image.height() / sourceHeight;
    const auto at = [&](const models::GeometryPoint& p) { return QPointF(p.x * sx, p.y * sy); };

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(std::clamp(image.width() / 40, 11, 16));
    painter.setFont(font);
    for (std::size_t i = 0; i < marks.marks.size(); ++i) {
        const reporting::ReportImageMark& mark = marks.marks[i];
        const QColor colour(QString::fromLatin1(kMarkColours[i % kMarkColours.size()]));
        // A white halo under each stroke keeps it visible on dark and bright grains alike.
        for (const auto& [pen, width] : {std::pair{QColor(Qt::white), 4.5}, std::pair{colour, 2.0}}) {
            painter.setPen(QPen(pen, width));
            painter.setBrush(Qt::NoBrush);
            if (mark.kind == "point") {
                const QPointF c = at(mark.points.front());
                painter.drawEllipse(c, 6.0, 6.0);
                painter.drawLine(c - QPointF(10.0, 0.0), c + QPointF(10.0, 0.0));
                painter.drawLine(c - QPointF(0.0, 10.0), c + QPointF(0.0, 10.0));
            } else if (mark.kind == "line") {
                QPolygonF line;
                for (const auto& p : mark.points) line << at(p);
                painter.drawPolyline(line);
            } else if (mark.points.size() >= 2) {
                painter.drawRect(QRectF(at(mark.points[0]), at(mark.points[1])));
            }
        }
        const QPointF anchor = at(mark.points.front());
        draw_mark_label(painter, QString::fromStdString(mark.name),
                        mark.kind == "box" ? anchor + QPointF(0.0, -painter.fontMetrics().height() - 4.0)
                                           : anchor + QPointF(10.0, 6.0),
                        colour);
    }

    // The scale bar at the lower left, in the image's own pixels.
    const reporting::ReportScaleBar bar = reporting::image_scale_bar(sourceWidth);
    if (bar.lengthPx > 0.0) {
        const QString text = QString::fromStdString(bar.label + " · " + bar.note);
        const QFontMetricsF metrics(painter.font());
        const double length = bar.lengthPx * sx;
        const QRectF box(8.0, image.height() - metrics.height() - 26.0,
                         std::max(length, metrics.horizontalAdvance(text)) + 16.0, metrics.height() + 18.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawRoundedRect(box, 4.0, 4.0);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(box.left() + 8.0, box.bottom() - 10.0, length, 3.0));
        painter.setPen(Qt::white);
        painter.drawText(QRectF(box.left() + 8.0, box.top() + 3.0, box.width() - 16.0, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    painter.end();
    return png_data_uri(image);
}

ReportPageLayout layoutReportPages(const reporting::ReportRequest& request) {
    QTextDocument document;
    load_document(document, request);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QPdfWriter writer(&sink);
    set_up_writer(writer, request.options);
    lay_out_pages(document, writer, request.options.acquisitionImageDataUri);
    ReportPageLayout layout;
    layout.pageCount = std::max(document.pageCount(), 1);
    const double pageHeight = document.pageSize().height();
    const QAbstractTextDocumentLayout& laid = *document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            for (const QString& name : it.fragment().charFormat().anchorNames()) {
                const int page = static_cast<int>(std::floor(line_top(laid, block, 0) / pageHeight)) + 1;
                layout.parts.emplace_back(name.toStdString(), std::clamp(page, 1, layout.pageCount));
            }
        }
    }
    return layout;
}

std::vector<int> labelRows(const std::vector<std::pair<double, double>>& spans, int rows) {
    std::vector<std::vector<std::pair<double, double>>> taken(static_cast<std::size_t>(std::max(rows, 1)));
    std::vector<int> out;
    out.reserve(spans.size());
    for (const auto& [x0, x1] : spans) {
        std::size_t row = 0;
        while (row + 1 < taken.size() && std::any_of(taken[row].begin(), taken[row].end(), [&](const auto& t) {
                   return x0 < t.second && x1 > t.first;
               })) {
            ++row;
        }
        taken[row].emplace_back(x0, x1);
        out.push_back(static_cast<int>(row));
    }
    return out;
}

std::string renderSpectrumChartPng(const std::vector<double>& counts, double offsetKev, double slopeKevPerChannel,
                                   const std::vector<ReportLineMarker>& markers) {
    if (counts.empty()) return {};
    constexpr double left = 48.0;
    constexpr double right = 1264.0;
    constexpr double top = 16.0;
    constexpr double base = 326.0;
    constexpr double plotWidth = right - left;
    constexpr double plotHeight = base - top;
    const double n = static_cast<double>(counts.size());
    // The largest count, at least 1. A NaN is passed over wherever it stands (std::max_element
    // would return a leading one, and the chart would be drawn flat at the top).
    double max = 1.0;
    for (const double c : counts) max = std::max(max, c);
    const bool energyAxis = slopeKevPerChannel > 0.0;
    const QColor labelColour(0x94, 0xA3, 0xB8);

    // Opaque: painting and PNG encoding are faster than with an alpha channel, the pixels the same.
    QImage image(1280, 360, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(16);
    painter.setFont(font);

    for (int k = 0; k <= 4; ++k) {
        const double y = top + k * 77.5;
        painter.setPen(QPen(QColor(0xE2, 0xE8, 0xF0), 1.0, Qt::SolidLine));
        painter.drawLine(QPointF(left, y), QPointF(right, y));
        const long long v = std::llround((4 - k) * max / 4.0);  // halves away from zero
        const QString text = v < 1000 ? QString::number(v) : QString::number(v / 1000.0, 'f', 1) + QLatin1Char('k');
        painter.setPen(labelColour);
        painter.drawText(QRectF(0, y - 10, 42, 20), Qt::AlignRight | Qt::AlignVCenter, text);
    }
    painter.setPen(labelColour);
    for (int i = 0; i <= 5; ++i) {
        const double x = left + i * plotWidth / 5.0;
        QString text = energyAxis ? QString::number(n * i / 5.0 * slopeKevPerChannel + offsetKev, 'f', 1)
                                  : QString::number(std::llround(n * i / 5.0));
        if (i < 5) {
            painter.drawText(QRectF(x - 30, 330, 60, 20), Qt::AlignHCenter | Qt::AlignTop, text);
        } else {
            // The unit follows the last value, which ends at the image's edge (the unit drawn apart
            // lay over it).
            text += energyAxis ? QStringLiteral(" keV") : QStringLiteral(" ch");
            painter.drawText(QRectF(x - 150, 330, 1278 - (x - 150), 20), Qt::AlignRight | Qt::AlignTop, text);
        }
    }

    std::vector<QPointF> trace;
    trace.reserve(counts.size());
    for (std::size_t j = 0; j < counts.size(); ++j) {
        trace.emplace_back(left + static_cast<double>(j) * plotWidth / n,
                           base - std::min(counts[j] / max, 1.0) * plotHeight);
    }
    paintSpectrumTrace(painter, trace, left, right, base, QColor(37, 99, 235, 40),
                       QPen(QColor(0x25, 0x63, 0xEB), 1.8, Qt::SolidLine));

    if (energyAxis) {
        // Lines a few tens of eV apart (Al and Si K-alpha, Ti K-alpha and Ba L-alpha) would print
        // their names over each other: each name takes the first row where it meets no other.
        struct Placed {
            double x;
            QString text;
        };
        std::vector<Placed> placed;
        std::vector<std::pair<double, double>> spans;
        const QFontMetricsF metrics(painter.font());
        for (const ReportLineMarker& marker : markers) {
            if (!(marker.lineEnergyKev > 0.0)) continue;
            const double c = (marker.lineEnergyKev - offsetKev) / slopeKevPerChannel;
            if (c < 0.0 || c > n) continue;
            const double x = left + c * plotWidth / n;
            painter.setPen(QPen(labelColour, 1.0, Qt::DashLine));
            painter.drawLine(QPointF(x, top), QPointF(x, base));
            placed.push_back({x, formatLineMarkerLabel(marker.elementSymbol, marker.lineLabel)});
            const double half = metrics.horizontalAdvance(placed.back().text) / 2.0 + 4.0;
            spans.emplace_back(x - half, x + half);
        }
        const std::vector<int> rows = labelRows(spans, kMarkerLabelRows);
        painter.setPen(QColor(0x33, 0x41, 0x55));
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const QRectF box(spans[i].first, top + rows[i] * 18.0, spans[i].second - spans[i].first, 18);
            painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, placed[i].text);
        }
    }
    painter.end();
    return data_uri(encodeOpaquePng(image));
}

}  // namespace tyx::desktop
