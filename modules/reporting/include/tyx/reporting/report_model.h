#pragma once

// The report's content taken out of the open project, the export request built around it and
// the writer's result. Plain records, no toolkit types: the desktop exporter fills them, the
// document builder and the file writer read them.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "tyx/models/analysis_result.h"
#include "tyx/models/instrument_defaults.h"
#include "tyx/models/project_snapshot.h"
#include "tyx/models/result_element_entry.h"
#include "tyx/persistence/spectrum_result.h"

namespace tyx::reporting {

// One region of interest of purpose "scan-roi" with its stored result.
struct ReportObject {
    std::string geometryId;
    std::string displayName;
    std::string kind;
    std::string payloadId;
    std::string acquiredAt;
    std::string analysisMethod;  // "fp", "zaf", "standard" or other; empty without a result
    std::string quantStatus;     // "ready", "blocked", ...; empty without a result
    // The fit did not describe the counts: its numbers are shown as unreliable, not as a result.
    bool fitUnreliable = false;
    double reducedChiSquare = 0.0;
    double unexplainedCountFraction = 0.0;
    std::vector<double> spectrumCounts;
    std::int32_t channelCount = 0;
    double maxEnergyKev = models::kDefaultMaxEnergyKev;
    double calibrationOffsetKev = 0.0;
    double calibrationSlopeKevPerChannel = 0.0;
    double calibrationQuadraticKevPerChannel2 = 0.0;
    // The object's own measurement: its live time, its real time when recorded, and whether its
    // run ended before its target (with the points it reached).
    double liveTimeSeconds = 0.0;
    double realTimeSeconds = 0.0;
    bool hasRecordedRealTime = false;
    bool incomplete = false;
    std::uint64_t pointsDone = 0;
    std::uint64_t pointsPlanned = 0;
    std::vector<models::ResultElementEntry> elementRows;  // only rows with a symbol
    std::vector<models::LineDistribution> lineDistributions;
    std::vector<models::ElementMap> elementMaps;
    // Beside each element map, its painting for a printed report; none: the map is a table of cells.
    std::vector<std::string> elementMapPictureUris;
};

struct ReportModel {
    bool hasProject = false;
    models::ProjectMetadata project;
    models::SampleRecord sample;  // the first sample, or a default one
    models::InstrumentDefaults instrument;
    std::vector<ReportObject> objects;
    std::vector<models::ResultElementEntry> elementTableRows;
    std::vector<models::AssetReference> assetReferences;
    std::string conclusionText;
};

struct ObjectSectionSelection {
    std::string objectId;
    bool spectrum = true;
    bool elementTable = true;
    bool elementMap = true;
};

struct CustomReportSection {
    std::string title;
    std::string body;
};

struct SpectrumChartImage {
    std::string objectId;
    std::string title;         // the object's display name
    std::string imageDataUri;  // may be empty
    std::int32_t channelCount = 0;
};

// formatCode: 0 HTML, 1 PDF, 2 Word-compatible HTML.
struct ReportExportOptions {
    std::int32_t formatCode = 1;
    std::string templateId = "point-analysis-html";
    std::string pageSize = "A4";
    std::string marginPreset = "standard";
    std::string fontFamily = "Microsoft YaHei";
    std::int32_t imageDpi = 300;
    std::string tableStyle = "light-grid";
    std::string titleColorHex = "#123EAE";
    bool showWatermark = false;
    std::string watermarkText;
    bool showHeaderFooter = true;
    std::string headerText = "TYX 能谱分析报告";
    std::string footerText = "第 {page} 页 / 共 {total} 页";
    bool cover = true;
    bool sampleInfo = true;
    bool analysisConditions = true;
    bool acquisitionImages = true;
    bool spectrum = true;
    bool elementTable = true;
    bool elementMap = true;
    bool conclusion = true;
    bool notes = true;
    std::string selectedObjectId;
    std::vector<ObjectSectionSelection> objectSections;
    std::vector<CustomReportSection> customSections;
    std::string acquisitionImageDataUri;
    std::vector<SpectrumChartImage> spectrumCharts;
    std::vector<double> spectrumCounts;
    double calibrationOffsetKev = 0.0;
    double calibrationSlopeKevPerChannel = 0.0;
    double calibrationQuadraticKevPerChannel2 = 0.0;
    std::string spectrumChartDataUri;
};

enum class ObjectSection { spectrum, elementTable, elementMap };

struct ReportRequest {
    ReportModel model;
    ReportExportOptions options;

    // The object with this id; the first object when the id is empty or unknown; null when the
    // model has none.
    const ReportObject* find_object_or_first(std::string_view objectId) const;
    // True when objectSections is empty; false for an object without an entry; else its switch.
    bool object_section_enabled(std::string_view objectId, ObjectSection section) const;
};

struct ReportExportResult {
    bool success = false;
    std::string outputPath;
    std::string message;
    std::vector<std::string> errors;  // kebab-case codes
    // For a file that could not be written: the path and the system's reason, in English
    // ("/r/report.html: No space left on device"); empty otherwise.
    std::string detail;
};

// Stored spectrum results keyed by geometry id.
using SpectrumResultMap = std::unordered_map<std::string, persistence::PersistedSpectrumResult>;

ReportModel build_report_model(const models::ProjectSnapshot& project, const SpectrumResultMap& results);
std::string build_conclusion_text(const ReportModel& model);

// "fp", "zaf" and "standard" have labels; every other code (case variants too) gives "".
std::string quant_method_label(std::string_view methodCode);
// One decimal and "%": 65.26 -> "65.3%".
std::string format_weight_percent(double value);

models::LineDistribution to_line_distribution(const models::LineDistribution& stored);
models::ElementMap to_element_map(const models::ElementMap& stored);

ReportExportResult make_failure_result(std::string code);
// A file that could not be written: the code, and the path with the system's reason as detail.
ReportExportResult make_file_failure_result(std::string code, const std::string& path, const std::error_code& reason);
std::string page_size_or_default(std::string_view pageSize);

}  // namespace tyx::reporting
