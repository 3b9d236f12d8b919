#include "tyx/reporting/report_html.h"

#include <algorithm>
#include <sstream>

#include "tyx/foundation/numbers.h"
#include "tyx/reporting/element_sections.h"
#include "tyx/reporting/html_fragments.h"

namespace tyx::reporting {

namespace {

constexpr std::string_view kDefaultTitle = "TYX 能谱分析报告";
constexpr std::string_view kTextBlock = "<div style=\"font-size:12px;color:#0F172A;margin-top:6px;\">";
constexpr std::string_view kNoSpectrum = "暂无谱图数据";

std::string document_title(const ReportExportOptions& options) {
    return options.headerText.empty() ? std::string(kDefaultTitle) : options.headerText;
}

// Each picture in a block of its own: rich text would otherwise set it inline into the heading
// above it, where it takes the heading's style and cannot be kept on the heading's page.
void write_image(std::ostream& out, const std::string& uri, std::string_view style) {
    out << "<div><img src=\"" << uri << "\" style=\"" << style << "\"/></div>\n";
}

constexpr std::string_view kChartStyle = "width:640px;max-width:100%;border:1px solid #E2E8F0;margin-top:4px;";

void write_cover(std::ostream& out, const ReportRequest& request) {
    const auto& options = request.options;
    out << "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" style=\"width:100%;border-collapse:collapse;\">"
           "<tr><td width=\"62%\" style=\"font-size:22px;font-weight:700;color:#0B4ACF;\">"
        << escape_html(document_title(options))
        << "</td><td width=\"38%\" align=\"right\" style=\"text-align:right;\">"
           "<div style=\"font-size:24px;font-weight:700;color:#0B5BEA;\">PELMAR</div></td></tr></table>\n";
    out << "<table width=\"100%\" bgcolor=\"#123EAE\" cellpadding=\"0\" cellspacing=\"0\" "
           "style=\"width:100%;border-collapse:collapse;margin:4px 0 10px;\">"
           "<tr><td style=\"font-size:1px;line-height:1px;\">&nbsp;</td></tr></table>\n";
    if (options.cover) {
        const std::string& name = request.model.project.displayName;
        out << "<div style=\"font-size:12px;color:#64748B;margin:6px 0 4px;\">"
            << (name.empty() ? std::string("—") : escape_html(name)) << "</div>\n";
    }
}

std::string device_summary(const models::InstrumentDefaults& instrument) {
    if (!instrument.microscopeModel.empty() && !instrument.detectorModel.empty()) {
        return instrument.microscopeModel + " / " + instrument.detectorModel;
    }
    return instrument.microscopeModel.empty() ? instrument.detectorModel : instrument.microscopeModel;
}

// The measured object's own live and real time under its chart.
void write_chart_caption(std::ostream& out, const ReportRequest& request, std::string_view objectId) {
    for (const ReportObject& object : request.model.objects) {
        if (object.geometryId != objectId) continue;
        if (const std::string caption = measurement_caption(object); !caption.empty()) {
            out << "<div style=\"font-size:11px;color:#64748B;margin-top:2px;\">" << escape_html(caption) << "</div>\n";
        }
        return;
    }
}

void write_spectrum_section(std::ostream& out, const ReportRequest& request, int& section, std::string_view colour) {
    const auto& options = request.options;
    if (options.objectSections.empty()) {
        write_section_heading(out, ++section, "谱图与结果", colour, "spectrum");
        if (!options.spectrumCharts.empty()) {
            for (const auto& chart : options.spectrumCharts) {
                out << "<div style=\"font-size:12px;font-weight:600;color:#0F172A;margin-top:8px;\">"
                    << (chart.title.empty() ? std::string("分析对象") : escape_html(chart.title)) << "</div>\n";
                write_chart_caption(out, request, chart.objectId);
                if (!chart.imageDataUri.empty()) {
                    write_image(out, chart.imageDataUri, kChartStyle);
                } else {
                    write_empty_state(out, kNoSpectrum);
                }
            }
        } else if (!options.spectrumChartDataUri.empty()) {
            write_image(out, options.spectrumChartDataUri, "width:640px;max-width:100%;border:1px solid #E2E8F0;");
        } else {
            render_spectrum_svg(out, request);
        }
        return;
    }
    bool written = false;
    for (const auto& chart : options.spectrumCharts) {
        if (!request.object_section_enabled(chart.objectId, ObjectSection::spectrum)) continue;
        written = true;
        write_section_heading(out, ++section, chart.title.empty() ? "谱图与结果" : "谱图与结果（" + chart.title + "）",
                              colour, "spectrum:" + chart.objectId);
        write_chart_caption(out, request, chart.objectId);
        if (!chart.imageDataUri.empty()) {
            write_image(out, chart.imageDataUri, kChartStyle);
        } else {
            write_empty_state(out, kNoSpectrum);
        }
    }
    const bool any_on = std::any_of(options.objectSections.begin(), options.objectSections.end(),
                                    [](const ObjectSectionSelection& s) { return s.spectrum; });
    if (!written && any_on) {
        write_section_heading(out, ++section, "谱图与结果", colour, "spectrum");
        write_empty_state(out, kNoSpectrum);
    }
}

void write_distribution_sections(std::ostream& out, const ReportRequest& request, int& section,
                                 std::string_view colour) {
    const auto& objects = request.model.objects;
    const bool all_points = !objects.empty() && std::all_of(objects.begin(), objects.end(), [](const ReportObject& o) {
        return o.kind == "point";
    });
    const auto has_data = [](const ReportObject* o) {
        return o != nullptr && (!o->elementMaps.empty() || !o->lineDistributions.empty());
    };
    if (request.options.objectSections.empty()) {
        const ReportObject* chosen = request.find_object_or_first(request.options.selectedObjectId);
        if (!has_data(chosen)) {
            for (const auto& object : objects) {
                if (has_data(&object)) {
                    chosen = &object;
                    break;
                }
            }
        }
        render_distribution_section(out, chosen, all_points, section, colour);
        return;
    }
    for (const auto& object : objects) {
        if (request.object_section_enabled(object.geometryId, ObjectSection::elementMap)) {
            render_distribution_section(out, &object, all_points, section, colour);
        }
    }
}

}  // namespace

const ReportObject* ReportRequest::find_object_or_first(std::string_view objectId) const {
    if (model.objects.empty()) return nullptr;
    if (!objectId.empty()) {
        for (const auto& object : model.objects) {
            if (object.geometryId == objectId) return &object;
        }
    }
    return &model.objects.front();
}

bool ReportRequest::object_section_enabled(std::string_view objectId, ObjectSection section) const {
    if (options.objectSections.empty()) return true;
    for (const auto& entry : options.objectSections) {
        if (entry.objectId != objectId) continue;
        switch (section) {
            case ObjectSection::spectrum: return entry.spectrum;
            case ObjectSection::elementTable: return entry.elementTable;
            case ObjectSection::elementMap: return entry.elementMap;
        }
    }
    return false;
}

std::string render_report_html(const ReportRequest& request) {
    const auto reportTemplate = find_report_template(request.options.templateId);
    std::ostringstream out;
    out << "<!doctype html>\n<html lang=\"zh-CN\">\n<head><meta charset=\"utf-8\">\n<title>"
        << escape_html(document_title(request.options)) << "</title>\n<style>" << report_style_css(request.options)
        << "</style>\n</head>\n<body>\n";
    render_report_body(out, request, reportTemplate);
    out << "</body>\n</html>\n";
    return std::move(out).str();
}

namespace {

// The header text is the title row's (write_cover): a line of its own above it would print the
// title twice. The PDF repeats it at the top of every later page.
void write_page_header(std::ostream& out, const ReportExportOptions& options) {
    if (options.showWatermark && !options.watermarkText.empty()) {
        out << "<div style=\"text-align:center;font-size:22px;color:#EEF2F7;letter-spacing:8px;margin:4px 0;\">"
            << escape_html(options.watermarkText) << "</div>\n";
    }
}

void write_sample_section(std::ostream& out, const ReportModel& model, int& section, const std::string& colour) {
    write_section_heading(out, ++section, "样品信息", colour, "sample");
    const auto& s = model.sample;
    write_key_value_table(out,
                          drop_empty_values({{"样品名称", s.displayName},
                                             {"样品编号", s.sampleCode},
                                             {"样品类型", s.sampleType},
                                             {"材料类别", s.materialCategory},
                                             {"制备方式", s.preparationMethod},
                                             {"供应商", s.supplier},
                                             {"批次号", s.batchNo},
                                             {"备注", s.notes.empty() ? std::string("-") : s.notes}}),
                          true);
}

bool any_measured(const ReportModel& model) {
    return std::any_of(model.objects.begin(), model.objects.end(),
                       [](const ReportObject& o) { return !o.spectrumCounts.empty(); });
}

void write_conditions_section(std::ostream& out, const ReportModel& model, int& section, const std::string& colour) {
    write_section_heading(out, ++section, "分析条件", colour, "conditions");
    const auto& in = model.instrument;
    write_key_value_table(
        out,
        drop_empty_values({{"加速电压", format_quantity(in.acceleratingVoltageValue, in.acceleratingVoltageUnit)},
                           {"探测器", in.detectorModel},
                           {"显微镜", in.microscopeModel},
                           // Measured objects carry their own live time (under their spectra and
                           // tables); the project's preset would read as theirs.
                           {"Live Time", any_measured(model) ? std::string()
                                                             : format_quantity(in.liveTimeValue, in.liveTimeUnit)},
                           {"束流模式", in.beamCurrentMode},
                           {"能量分辨率", in.spectrumResolutionMode},
                           {"设备摘要", device_summary(in)}}),
        false);
}

void write_acquisition_image_section(std::ostream& out, const ReportExportOptions& options, int& section,
                                     const std::string& colour) {
    write_section_heading(out, ++section, "采集位置图像", colour, "image");
    if (!options.acquisitionImageDataUri.empty()) {
        write_image(out, options.acquisitionImageDataUri,
                    "width:360px;max-width:100%;border:1px solid #E2E8F0;margin-top:6px;");
        // The image carries no field of view: its scale bar counts pixels, as the images page does.
        out << "<div style=\"font-size:11px;color:#64748B;margin-top:2px;\">"
               "图中标出各采集位置；比例尺以图像像素计，物理尺寸未标定</div>\n";
    } else {
        write_empty_state(out, "暂无嵌入采集图像");
    }
}

// One table for the selected object, or one per object its sections choose.
void write_element_tables(std::ostream& out, const ReportRequest& request, int& section, const std::string& colour) {
    const auto& options = request.options;
    const auto& model = request.model;
    if (options.objectSections.empty()) {
        render_element_table(out, request.find_object_or_first(options.selectedObjectId), model.elementTableRows,
                             section, colour);
        return;
    }
    for (const auto& object : model.objects) {
        if (request.object_section_enabled(object.geometryId, ObjectSection::elementTable)) {
            render_element_table(out, &object, object.elementRows, section, colour);
        }
    }
}

// A titled block of text, with "—" for none.
void write_text_section(std::ostream& out, int& section, const std::string& title, const std::string& text,
                        const std::string& colour, std::string_view part) {
    write_section_heading(out, ++section, title, colour, part);
    out << kTextBlock << (text.empty() ? std::string("—") : escape_html(text)) << "</div>\n";
}

void write_custom_sections(std::ostream& out, const ReportExportOptions& options, int& section,
                           const std::string& colour) {
    for (std::size_t i = 0; i < options.customSections.size(); ++i) {
        const auto& custom = options.customSections[i];
        if (custom.title.empty() && custom.body.empty()) continue;
        write_section_heading(out, ++section, custom.title.empty() ? std::string("自定义章节") : custom.title, colour,
                              "custom:" + foundation::format_integer(i));
        out << "<div style=\"font-size:12px;color:#0F172A;margin-top:6px;white-space:pre-wrap;\">"
            << escape_html(custom.body) << "</div>\n";
    }
}

}  // namespace

void render_report_body(std::ostream& out, const ReportRequest& request,
                        const std::optional<ReportTemplateDescriptor>& /*reportTemplate*/) {
    const auto& options = request.options;
    const auto& model = request.model;
    const std::string colour = options.titleColorHex.empty() ? std::string("#123EAE") : options.titleColorHex;
    int section = 0;

    write_page_header(out, options);
    write_cover(out, request);
    if (options.sampleInfo) write_sample_section(out, model, section, colour);
    if (options.analysisConditions) write_conditions_section(out, model, section, colour);
    if (options.acquisitionImages) write_acquisition_image_section(out, options, section, colour);
    if (options.spectrum) write_spectrum_section(out, request, section, colour);
    if (options.elementTable) write_element_tables(out, request, section, colour);
    if (options.elementMap) write_distribution_sections(out, request, section, colour);
    // An empty text gets no section (and so takes no number).
    if (options.conclusion && !model.conclusionText.empty()) {
        write_text_section(out, section, "结论", model.conclusionText, colour, "conclusion");
    }
    if (options.notes) write_text_section(out, section, "备注", model.sample.notes, colour, "notes");
    write_custom_sections(out, options, section, colour);
    // The footer is a page footer: only a paged output can fill its page numbers, so the PDF
    // printer draws it on every page and the flowing document carries none; the Word writer
    // gives Word a footer with its own page fields.
}

void render_spectrum_svg(std::ostream& out, const ReportRequest& request) {
    const auto& options = request.options;
    const auto& counts = options.spectrumCounts;
    if (counts.empty()) {
        write_empty_state(out, kNoSpectrum);
        return;
    }
    const double n = static_cast<double>(counts.size());
    double scale = 1.0;
    for (const double c : counts) scale = std::max(scale, c);
    out << "<svg width=\"640\" height=\"200\" viewBox=\"0 0 640 200\" preserveAspectRatio=\"none\" "
           "style=\"border:1px solid #E2E8F0;background:#FFFFFF;\">\n"
           "<polyline fill=\"none\" stroke=\"#2563EB\" stroke-width=\"1\" points=\"";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        out << format_number(static_cast<double>(i) * 640.0 / n) << ',' << format_number(200.0 - counts[i] / scale * 192.0)
            << ' ';
    }
    out << "\"/>\n</svg>\n";
    if (options.calibrationSlopeKevPerChannel > 0.0) {
        const double end = options.calibrationOffsetKev + options.calibrationSlopeKevPerChannel * n +
                           options.calibrationQuadraticKevPerChannel2 * n * n;
        out << "<table style=\"width:640px;font-size:11px;color:#64748B;margin-top:2px;\"><tr>"
               "<td style=\"text-align:left;\">"
            << format_number(options.calibrationOffsetKev) << " keV</td><td style=\"text-align:right;\">"
            << format_number(end) << " keV</td></tr></table>\n";
    }
}

}  // namespace tyx::reporting
