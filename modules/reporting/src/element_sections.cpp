#include "tyx/reporting/element_sections.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tyx/foundation/numbers.h"
#include "tyx/reporting/html_fragments.h"

namespace tyx::reporting {

namespace {

constexpr std::string_view kHeaderCell =
    "<th bgcolor=\"#F8FAFC\" style=\"padding:5px 8px;border:1px solid #E2E8F0;background:#F8FAFC;color:#475569;\">";
constexpr std::string_view kLabelCell =
    "<td bgcolor=\"#F8FAFC\" style=\"padding:5px 8px;border:1px solid #E2E8F0;background:#F8FAFC;color:#475569;"
    "font-weight:600;\">";
constexpr std::string_view kValueCell = "<td style=\"padding:5px 8px;border:1px solid #E2E8F0;\">";
constexpr std::string_view kNoDistribution = "暂无元素分布数据";
constexpr std::string_view kTraceMark = "痕量/校正放大";
constexpr std::string_view kStrayMark = "样品室杂散峰";
constexpr std::string_view kTraceNote =
    "标注「痕量/校正放大」的元素：谱线不足定量计数的 5%，而质量分数超过其计数占比的 4 倍，"
    "多为痕量或基体校正放大所致，不应视为主量元素。";
constexpr std::string_view kStrayNote =
    "标注「样品室杂散峰」的元素：按其含量样品应有的连续谱远高于谱图所示，谱线多来自样品台或极靴，"
    "不应视为样品元素。";

// Zero marks a missing value in the element table; a NaN is not zero.
bool present(double v) { return v != 0.0; }

std::string table_value(double v) { return present(v) ? format_fixed2(v) : std::string("数据待补"); }

// The note says what was done: the blocked sentence only for a result that is blocked, never for
// a finished φ(ρz) result whose numbers stand beside it.
const char* method_note(const ReportObject& object) {
    const bool quantified = object.analysisMethod == "fp" || object.analysisMethod == "zaf" ||
                            object.analysisMethod == "standard";
    // Acquired but never quantified is not a blocked quantification.
    if (!quantified && object.quantStatus != "ready" && !object.spectrumCounts.empty()) {
        return "尚未定量：仅完成谱图采集与定性识别。";
    }
    if (object.quantStatus == "blocked") return "定量阻塞（FP 基本参数法链未就绪）：含量 / 原子% 数据待补，未伪造数值。";
    if (object.analysisMethod == "fp") {
        return object.quantStatus == "ready" ? "定量方法：无标样定量 + φ(ρz) 矩阵校正；结果归一化至 100%。" : nullptr;
    }
    if (object.analysisMethod == "zaf") return "定量方法：无标样定量 + ZAF 矩阵校正；结果归一化至 100%。";
    if (object.analysisMethod == "standard") return "定量方法：无标样定量（灵敏度归一化）；结果归一化至 100%。";
    if (object.quantStatus == "ready") return "定量方法：无标样定量；结果归一化至 100%。";
    return nullptr;
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// lo/hi: the stored bound, or the extreme of the values when the bound is exactly 0.
void value_range(const std::vector<double>& values, double min, double max, double& lo, double& hi) {
    lo = min;
    hi = max;
    if (min == 0.0 || max == 0.0) {
        double smallest = values.front();
        double largest = values.front();
        for (const double v : values) {
            if (v < smallest) smallest = v;
            if (v > largest) largest = v;
        }
        if (min == 0.0) lo = smallest;
        if (max == 0.0) hi = largest;
    }
}

std::string cell_colour(double value, double lo, double hi) {
    double level = 0.0;
    if (lo < hi) level = std::clamp((value - lo) / (hi - lo), 0.0, 1.0);
    return heat_colour(level);
}

void write_strip_title(std::ostream& out, std::string_view title) {
    out << "<div style=\"font-size:12px;font-weight:600;color:#0F172A;margin-top:6px;\">" << escape_html(title)
        << "</div>\n";
}

void write_strip_table(std::ostream& out) {
    out << "<table cellpadding=\"0\" cellspacing=\"0\" style=\"border-collapse:collapse;margin-top:6px;line-height:0;\">";
}

void write_strip_caption(std::ostream& out, std::string_view unit, double lo, double hi) {
    out << "<div style=\"font-size:10px;color:#64748B;margin-top:4px;\">"
        << escape_html(unit.empty() ? std::string_view("counts") : unit) << " / min " << format_number(lo)
        << " / max " << format_number(hi) << "</div>\n";
}

}  // namespace

std::string unreliable_fit_note(double reducedChiSquare, double unexplainedCountFraction) {
    std::string text = "拟合不可靠：模型无法解释计数";
    std::string measures;
    if (std::isfinite(reducedChiSquare) && reducedChiSquare > 0.0) {
        measures = "χ²ᵥ = " + foundation::format_general(reducedChiSquare, 3);
    }
    if (std::isfinite(unexplainedCountFraction) && unexplainedCountFraction > 0.0) {
        measures += (measures.empty() ? "" : "，") + std::string("失配计数占 ") +
                    foundation::format_fixed(unexplainedCountFraction * 100.0, 0) + "%";
    }
    return measures.empty() ? text : text + "（" + measures + "）";
}

std::string measurement_caption(const ReportObject& object) {
    if (object.spectrumCounts.empty() && object.liveTimeSeconds <= 0.0) {
        return {};
    }
    // To the hundredth of a second: the counted live time carries digits no one reads.
    const auto seconds = [](double value) { return foundation::format_general(std::round(value * 100.0) / 100.0, 10); };
    std::string text = "Live Time " + seconds(object.liveTimeSeconds) + " s";
    if (object.hasRecordedRealTime) {
        text += " · 实际时间 " + seconds(object.realTimeSeconds) + " s";
    }
    if (object.incomplete) {
        text += object.pointsPlanned > 0 ? " · 采集未完成（" + foundation::format_integer(object.pointsDone) + " / " +
                                               foundation::format_integer(object.pointsPlanned) + " 点）"
                                         : std::string(" · 采集未完成");
    }
    return text;
}

void render_element_table(std::ostream& out, const ReportObject* object,
                          const std::vector<models::ResultElementEntry>& rows, int& sectionNumber,
                          std::string_view headingColour) {
    const bool named = object != nullptr && !object->displayName.empty();
    write_section_heading(out, ++sectionNumber, named ? "元素含量表（" + object->displayName + "）" : "元素含量表",
                          headingColour, object != nullptr ? "table:" + object->geometryId : std::string("table"));
    if (object != nullptr) {
        if (const std::string caption = measurement_caption(*object); !caption.empty()) {
            out << "<div style=\"font-size:11px;color:#64748B;margin-top:4px;\">" << escape_html(caption) << "</div>\n";
        }
    }
    if (object != nullptr && object->fitUnreliable) {
        // Before the numbers: they are not a result.
        out << "<div style=\"font-size:12px;color:#B91C1C;font-weight:600;margin-top:4px;\">"
            << escape_html(unreliable_fit_note(object->reducedChiSquare, object->unexplainedCountFraction) +
                           "；以下含量不作为分析结果。")
            << "</div>\n";
    }
    if (rows.empty()) {
        write_empty_state(out, "暂无识别元素");
        return;
    }
    double weight_total = 0.0;
    double atomic_total = 0.0;
    bool has_weight = false;
    bool has_atomic = false;
    for (const auto& row : rows) {
        if (present(row.weightPercent)) {
            weight_total += row.weightPercent;
            has_weight = true;
        }
        if (present(row.atomicPercent)) {
            atomic_total += row.atomicPercent;
            has_atomic = true;
        }
    }
    out << "<table width=\"100%\" cellpadding=\"5\" cellspacing=\"0\" "
           "style=\"width:100%;border-collapse:collapse;font-size:12px;margin-top:6px;\"><thead><tr>";
    out << kHeaderCell << "</th>";
    bool any_trace = false;
    bool any_stray = false;
    for (const auto& row : rows) {
        out << kHeaderCell << escape_html(row.elementSymbol);
        if (!row.line.empty()) out << ' ' << escape_html(format_line_label(row.line));
        if (row.traceByCorrection) {
            out << "<br><span style=\"font-weight:400;color:#B45309;\">" << (row.chamberStray ? kStrayMark : kTraceMark)
                << "</span>";
            any_trace = any_trace || !row.chamberStray;
            any_stray = any_stray || row.chamberStray;
        }
        out << "</th>";
    }
    out << kHeaderCell << "总计</th></tr></thead><tbody>\n";

    const auto write_row = [&](std::string_view label, double models::ResultElementEntry::*field,
                               const std::string& total) {
        out << "<tr>" << kLabelCell << escape_html(label) << "</td>";
        for (const auto& row : rows) out << kValueCell << table_value(row.*field) << "</td>";
        out << kValueCell << total << "</td></tr>\n";
    };
    write_row("含量 (wt%)", &models::ResultElementEntry::weightPercent,
              has_weight ? format_fixed2(weight_total) : std::string("-"));
    write_row("σ (wt%)", &models::ResultElementEntry::sigma, "-");
    write_row("原子 (at%)", &models::ResultElementEntry::atomicPercent,
              has_atomic ? format_fixed2(atomic_total) : std::string("-"));
    out << "</tbody></table>\n";
    if (any_trace) {
        out << "<div style=\"font-size:11px;color:#B45309;margin-top:4px;\">" << kTraceNote << "</div>\n";
    }
    if (any_stray) {
        out << "<div style=\"font-size:11px;color:#B45309;margin-top:4px;\">" << kStrayNote << "</div>\n";
    }

    if (object == nullptr) return;
    if (const char* note = method_note(*object)) {
        out << "<div style=\"font-size:11px;color:#64748B;margin-top:4px;font-style:italic;\">" << escape_html(note)
            << "</div>\n";
    }
}

void render_distribution_section(std::ostream& out, const ReportObject* object, bool allPoints, int& sectionNumber,
                                 std::string_view headingColour) {
    const bool has_data =
        object != nullptr && (!object->elementMaps.empty() || !object->lineDistributions.empty());
    if (object != nullptr && object->kind == "point" && !has_data && !allPoints) {
        return;  // a point has no spatial distribution: nothing to say
    }
    const bool named = object != nullptr && !object->displayName.empty();
    write_section_heading(out, ++sectionNumber, named ? "元素分布图（" + object->displayName + "）" : "元素分布图",
                          headingColour, object != nullptr ? "map:" + object->geometryId : std::string("map"));
    if (has_data) {
        // One per element as the application shows them; the composite of all is not one.
        for (std::size_t i = 0; i < object->elementMaps.size(); ++i) {
            render_element_map_strip(out, object->elementMaps[i],
                                     i < object->elementMapPictureUris.size() ? object->elementMapPictureUris[i]
                                                                              : std::string_view());
        }
        if (object->elementMaps.empty()) {
            for (const models::LineDistribution& line : object->lineDistributions) {
                render_line_distribution_strip(out, line);
            }
        }
        return;
    }
    write_empty_state(out, allPoints ? "点分析无空间分布，线/面采集分析后可生成元素分布图" : kNoDistribution);
}

std::optional<ElementMapRaster> element_map_raster(const models::ElementMap& map) {
    const std::uint64_t n = map.values.size();
    if (n == 0) return std::nullopt;
    std::uint64_t W = map.width;
    if (W == 0) W = map.x_coordinates.size();
    if (W == 0) {
        W = 1;
        while (W * W < n) ++W;
    }
    std::uint64_t H = map.height;
    if (H == 0) H = map.y_coordinates.size();
    if (H == 0) H = ceil_div(n, W);
    const std::uint64_t Hr = std::max<std::uint64_t>(H, 1);

    ElementMapRaster raster;
    value_range(map.values, map.min, map.max, raster.lo, raster.hi);
    // One block size on both axes keeps the map's aspect ratio; the cell size keeps it within
    // 640 x 640 px, which a page holds whole.
    const std::uint64_t block = std::max<std::uint64_t>({ceil_div(W, 96), ceil_div(Hr, 64), 1});
    raster.columns = ceil_div(W, block);
    raster.rows = H < 2 ? 1 : ceil_div(H, block);
    raster.cellPx =
        std::clamp<std::uint64_t>(640 / std::max<std::uint64_t>(std::max(raster.columns, raster.rows), 1), 4, 14);
    raster.colours.reserve(raster.columns * raster.rows);
    for (std::uint64_t r = 0; r < raster.rows; ++r) {
        for (std::uint64_t c = 0; c < raster.columns; ++c) {
            double value = 0.0;
            const std::uint64_t y_end = std::min(Hr, (r + 1) * block);
            const std::uint64_t x_end = std::min(W, (c + 1) * block);
            // Indexes grow with y and x, so the first one past the values ends the block.
            for (std::uint64_t y = r * block; y < y_end && y * W < n; ++y) {
                for (std::uint64_t x = c * block; x < x_end; ++x) {
                    const std::uint64_t index = y * W + x;
                    if (index >= n) break;
                    if (map.values[index] > value) value = map.values[index];
                }
            }
            raster.colours.push_back(cell_colour(value, raster.lo, raster.hi));
        }
    }
    return raster;
}

void render_element_map_strip(std::ostream& out, const models::ElementMap& map, std::string_view pictureUri) {
    const std::optional<ElementMapRaster> raster = element_map_raster(map);
    if (!raster) {
        write_empty_state(out, kNoDistribution);
        return;
    }
    out << "<div style=\"page-break-inside:avoid;break-inside:avoid;\">\n";
    write_strip_title(out, distribution_title(map.display_name, map.selector_id, map.element));
    if (!pictureUri.empty()) {
        // The picture's own size in attributes: the printed document keeps it as it stands.
        out << "<div><img src=\"" << pictureUri << "\" width=\""
            << foundation::format_integer(raster->columns * raster->cellPx) << "\" height=\""
            << foundation::format_integer(raster->rows * raster->cellPx) << "\" style=\"margin-top:6px;\"/></div>\n";
    } else {
        const std::string size = foundation::format_integer(raster->cellPx);
        write_strip_table(out);
        out << "\n";
        for (std::uint64_t r = 0; r < raster->rows; ++r) {
            out << "<tr>";
            for (std::uint64_t c = 0; c < raster->columns; ++c) {
                const std::string& colour = raster->colours[r * raster->columns + c];
                out << "<td width=\"" << size << "\" bgcolor=\"" << colour << "\" style=\"width:" << size
                    << "px;height:" << size << "px;padding:0;background:" << colour << ";\"></td>";
            }
            out << "</tr>\n";
        }
        out << "</table>\n";
    }
    write_strip_caption(out, map.unit, raster->lo, raster->hi);
    out << "</div>\n";
}

void render_line_distribution_strip(std::ostream& out, const models::LineDistribution& line) {
    const std::uint64_t n = line.values.size();
    if (n == 0) {
        write_empty_state(out, kNoDistribution);
        return;
    }
    double lo = 0.0;
    double hi = 0.0;
    value_range(line.values, line.min, line.max, lo, hi);
    const std::uint64_t s = std::max<std::uint64_t>(ceil_div(n, 96), 1);
    const std::uint64_t C = ceil_div(n, s);
    const std::uint64_t p = std::clamp<std::uint64_t>(640 / std::max<std::uint64_t>(C, 1), 5, 14);
    const std::string width = foundation::format_integer(p);

    write_strip_title(out, distribution_title(line.display_name, line.selector_id, line.element));
    write_strip_table(out);
    out << "<tr>\n";
    for (std::uint64_t i = 0; i < C; ++i) {
        double value = 0.0;
        for (std::uint64_t k = i * s; k < std::min(n, (i + 1) * s); ++k) {
            if (line.values[k] > value) value = line.values[k];
        }
        const std::string colour = cell_colour(value, lo, hi);
        out << "<td width=\"" << width << "\" bgcolor=\"" << colour << "\" style=\"width:" << width
            << "px;height:14px;padding:0;background:" << colour << ";\"></td>\n";
    }
    out << "</tr></table>\n";
    write_strip_caption(out, line.unit, lo, hi);
}

std::string distribution_title(std::string_view displayName, std::string_view selectorId, std::string_view element) {
    if (!displayName.empty()) return std::string(displayName);
    if (!selectorId.empty()) return std::string(selectorId);
    if (!element.empty()) return std::string(element);
    return "元素分布";
}

}  // namespace tyx::reporting
