/*
 * Flattens a project snapshot and its stored spectrum results into the model a report is rendered
 * from, and writes the Chinese conclusion paragraph. build_report_model makes one object per scan
 * region, fills it from the payload reference and then from the stored result, and composes the
 * conclusion last because that text is read off the finished objects. The small functions at the
 * end supply labels, defaults and failure results to the rest of the module.
 */
#include "tyx/reporting/report_model.h"

#include <algorithm>

#include "tyx/foundation/numbers.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/workspace/geometry_names.h"

namespace tyx::reporting {

namespace {

// Keeps first-seen order, so elements and methods are named in the conclusion in the order the
// objects bring them up.
void append_unique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

void copy_result(const persistence::PersistedSpectrumResult& result, ReportObject& object) {
    object.spectrumCounts = result.counts;
    // A stored channel count below 1 falls back to the number of counts: 2048 counts stored with a
    // channel count of 0 give 2048 channels.
    object.channelCount = result.channelCount < 1 ? static_cast<std::int32_t>(result.counts.size()) : result.channelCount;
    object.maxEnergyKev = result.maxEnergyKev;
    object.calibrationOffsetKev = result.calibrationOffsetKev;
    object.calibrationSlopeKevPerChannel = result.calibrationSlopeKevPerChannel;
    object.calibrationQuadraticKevPerChannel2 = result.calibrationQuadraticKevPerChannel2;
    object.liveTimeSeconds = result.liveTimeSeconds;
    object.realTimeSeconds = result.realTimeSeconds;
    object.hasRecordedRealTime = result.hasRecordedRealTime;
    object.incomplete = result.incomplete;
    object.pointsDone = result.pointsDone;
    object.pointsPlanned = result.pointsPlanned;
    object.analysisMethod = result.analysisMethod;
    object.quantStatus = result.quantStatus;
    object.fitUnreliable = result.fitUnreliable;
    object.reducedChiSquare = result.reducedChiSquare;
    object.unexplainedCountFraction = result.unexplainedCountFraction;
    for (const auto& line : result.lineDistributions) object.lineDistributions.push_back(to_line_distribution(line));
    for (const auto& map : result.elementMaps) object.elementMaps.push_back(to_element_map(map));
    for (const auto& row : result.elementRows) {
        // Rows without a symbol are dropped, so an object whose rows all lack one is treated as
        // not analysed by the conclusion.
        if (row.elementSymbol.empty()) continue;
        object.elementRows.push_back(models::ResultElementEntry{row.elementSymbol, row.line, row.weightPercent,
                                                                row.sigma, row.atomicPercent, row.lineEnergyKev,
                                                                row.traceByCorrection, row.chamberStray});
    }
    // The payload's time was set before this call and wins; the result's own time only fills a
    // gap.
    if (object.acquiredAt.empty()) object.acquiredAt = result.acquiredAt;
}

}  // namespace

ReportModel build_report_model(const models::ProjectSnapshot& project, const SpectrumResultMap& results) {
    ReportModel model;
    model.hasProject = !project.metadata.projectId.empty();
    model.project = project.metadata;
    model.instrument = project.instrumentDefaults;
    if (!project.samples.empty()) model.sample = project.samples.front();
    model.assetReferences = project.assetReferences;

    for (const auto& geometry : project.geometryReferences) {
        if (geometry.purpose != "scan-roi") continue;
        ReportObject object;
        object.geometryId = geometry.geometryId;
        object.kind = geometry.kind;
        object.displayName = workspace::geometryDisplayName(geometry);
        // The first payload that names this region wins. The region's own link is used only when
        // no payload does, and it brings an id but no acquisition time.
        const auto payload = std::find_if(project.payloadReferences.begin(), project.payloadReferences.end(),
                                          [&](const models::PayloadReference& p) {
                                              return p.sourceGeometryId == geometry.geometryId;
                                          });
        if (payload != project.payloadReferences.end()) {
            object.payloadId = payload->id;
            object.acquiredAt = payload->generatedAt;
        } else if (!geometry.linkedPayloadId.empty()) {
            object.payloadId = geometry.linkedPayloadId;
        }
        // A region without a stored result stays in the model, but with no element rows it is
        // passed over by the conclusion.
        if (const auto found = results.find(geometry.geometryId); found != results.end()) {
            copy_result(found->second, object);
        }
        model.objects.push_back(std::move(object));
    }
    // The model's table rows come from a single object, the first in region order that has any;
    // rows are not merged across objects.
    for (const auto& object : model.objects) {
        if (!object.elementRows.empty()) {
            model.elementTableRows = object.elementRows;
            break;
        }
    }
    model.conclusionText = build_conclusion_text(model);
    return model;
}

// Makes one pass over the objects that have element rows, gathering names, distinct elements, one
// sentence per object and distinct method labels, and then joins them. With no such object it
// returns a fixed sentence saying that nothing has been analysed yet.
std::string build_conclusion_text(const ReportModel& model) {
    std::vector<std::string> names;
    std::vector<std::string> elements;
    std::vector<std::string> sentences;
    std::vector<std::string> methods;
    bool standardless = false;
    for (const auto& object : model.objects) {
        if (object.elementRows.empty()) continue;
        names.push_back(object.displayName);
        // The object is still named and counted, but moving on here keeps its elements and its
        // method out of the summary.
        if (object.fitUnreliable) {
            // Neither its elements nor its numbers are findings.
            sentences.push_back(object.displayName + " 拟合不可靠（模型无法解释计数），未作结论");
            continue;
        }
        // This list is per object while "elements" spans the whole report. Both drop repeats,
        // because one symbol may appear in more than one row.
        std::vector<std::string> own;
        for (const auto& row : object.elementRows) {
            append_unique(elements, row.elementSymbol);
            append_unique(own, row.elementSymbol);
        }
        if (object.quantStatus == "ready") {
            // A trace or an artefact of the correction is never the major, whatever it reads.
            const models::ResultElementEntry* major = nullptr;
            for (const auto& row : object.elementRows) {
                // The strict comparison keeps the earlier row on a tie. With Si at 70 marked as a
                // trace and Fe at 30 unmarked, Fe is the major. If every row is marked, the
                // pointer stays null and the detected elements are listed instead.
                if (!row.traceByCorrection && (major == nullptr || row.weightPercent > major->weightPercent)) {
                    major = &row;
                }
            }
            if (major != nullptr && major->weightPercent > 0.0) {
                sentences.push_back(object.displayName + " 主量元素为 " + major->elementSymbol + "（" +
                                    format_weight_percent(major->weightPercent) + "）");
            } else {
                sentences.push_back(object.displayName + " 检出 " + join(own, "、"));
            }
        } else {
            sentences.push_back(object.displayName + " 检出 " + join(own, "、") + "（未定量）");
        }
        const std::string label = quant_method_label(object.analysisMethod);
        if (!label.empty()) append_unique(methods, label);
        if (object.analysisMethod == "fp" || object.analysisMethod == "zaf") standardless = true;
    }
    if (names.empty()) return "本项目尚无已分析对象，完成谱图采集与定性/定量分析后将自动生成结论。";

    std::string text = "本次分析共完成 " + foundation::format_integer(names.size()) + " 个分析对象（" +
                       join(names, "、") + "）。";
    if (!elements.empty()) text += "综合检出元素：" + join(elements, "、") + "。";
    text += join(sentences, "；") + "。";
    text += methods.empty() ? std::string("当前对象尚未运行定量（仅完成定性识别）。")
                            : "定量方法：" + join(methods, "、") + "。";
    if (standardless) text += "注：无标样定量不确定度大于有标样，结果供半定量参考。";
    return text;
}

// Codes match exactly, case included. An empty label tells the conclusion to name no method for
// that object.
std::string quant_method_label(std::string_view methodCode) {
    if (methodCode == "fp") return "无标样 φ(ρz)";
    if (methodCode == "zaf") return "无标样 ZAF";
    if (methodCode == "standard") return "标准曲线（有标样）";
    return {};
}

std::string format_weight_percent(double value) { return foundation::format_fixed(value, 1) + "%"; }

models::LineDistribution to_line_distribution(const models::LineDistribution& stored) { return stored; }

models::ElementMap to_element_map(const models::ElementMap& stored) { return stored; }

// The message is the same for every code; callers tell failures apart by the entry in errors.
ReportExportResult make_failure_result(std::string code) {
    ReportExportResult result;
    result.message = "report export failed";
    result.errors.push_back(std::move(code));
    return result;
}

ReportExportResult make_file_failure_result(std::string code, const std::string& path, const std::error_code& reason) {
    ReportExportResult result = make_failure_result(std::move(code));
    // An error code of value zero converts to false, so without a system reason the detail is the
    // bare path.
    result.detail = path + (reason ? ": " + reason.message() : std::string());
    return result;
}

std::string page_size_or_default(std::string_view pageSize) {
    return pageSize.empty() ? std::string("A4") : std::string(pageSize);
}

}  // namespace tyx::reporting
