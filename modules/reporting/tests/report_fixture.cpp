/*
 * Builds one small, fixed project with its spectrum results and turns them into the report request
 * that the HTML tests start from. The project and the results are joined only by geometry id, so
 * an id changed in one function must be changed in the other and in the chart list. Each call
 * returns fresh objects, which lets a test alter its copy freely. The last function compares
 * rendered text with stored files, so nearly any edit to the data here also means rewriting those
 * files.
 */
#include "report_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tyx::reporting::testing {

models::ProjectSnapshot fixture_project() {
    models::ProjectSnapshot p;
    p.metadata.projectId = "prj-001";
    // The markup characters here, and the quotes in the supplier below, make missing escaping
    // visible in the rendered text.
    p.metadata.displayName = "合金 <A&B> 样品项目";
    p.instrumentDefaults.microscopeModel = "SEM-3000";
    p.instrumentDefaults.detectorModel = "SDD-30";
    p.instrumentDefaults.acceleratingVoltageValue = 20.0;
    p.instrumentDefaults.liveTimeValue = 60.5;
    p.instrumentDefaults.beamCurrentMode = "high";

    models::SampleRecord sample;
    sample.sampleId = "s-1";
    sample.displayName = "不锈钢 304";
    sample.sampleCode = "SS-304";
    sample.supplier = "O'Brien \"Metals\"";
    sample.notes = "抛光后测量";
    p.samples.push_back(sample);
    models::SampleRecord second;
    second.displayName = "ignored";
    p.samples.push_back(second);

    const auto geometry = [](std::string id, std::string kind, std::string purpose, std::string label) {
        models::GeometryReference g;
        g.geometryId = std::move(id);
        g.kind = std::move(kind);
        g.purpose = std::move(purpose);
        g.label = std::move(label);
        return g;
    };
    // The HTML tests expect the unlabelled roi-1 and roi-3 to be titled 点1 and 区域3, although roi-3
    // is the fourth entry in this list. Check those titles after adding or moving a region.
    p.geometryReferences.push_back(geometry("roi-1", "point", "scan-roi", ""));
    p.geometryReferences.push_back(geometry("overlay-9", "rectangle", "annotation", ""));
    p.geometryReferences.push_back(geometry("roi-2", "line", "scan-roi", "焊缝线"));
    auto map = geometry("roi-3", "rectangle", "scan-roi", "");
    map.linkedPayloadId = "payload-linked-3";
    p.geometryReferences.push_back(map);

    models::PayloadReference first;
    first.id = "payload-1";
    first.sourceGeometryId = "roi-1";
    first.generatedAt = "2026-12-01T10:00:00";
    // The copy keeps sourceGeometryId, so roi-1 has two payloads that differ only in id and in a
    // time one day apart.
    models::PayloadReference later = first;
    later.id = "payload-1b";
    later.generatedAt = "2026-12-02T10:00:00";
    p.payloadReferences = {first, later};
    return p;
}

SpectrumResultMap fixture_results() {
    SpectrumResultMap results;
    persistence::PersistedSpectrumResult point;
    point.geometryId = "roi-1";
    point.acquiredAt = "2026-12-01T09:59:00";
    // The field says 0 while counts holds eight channels, so code that relies on it alone would
    // see an empty spectrum.
    point.channelCount = 0;
    point.counts = {0, 10, 5, 0, 40, 3, 1, 0};
    point.calibrationOffsetKev = 0.0;
    // With a zero offset, the peak of 40 counts in channel 4 lies at 4 × 2.5 = 10 keV.
    point.calibrationSlopeKevPerChannel = 2.5;
    point.analysisMethod = "zaf";
    point.quantStatus = "ready";
    // The first numbers of the two named rows add up to 100 (70.126 + 29.874); counting the row
    // without an element would make it 101.
    point.elementRows = {{"Fe", "Kalpha1", 70.126, 0.42, 69.0, 6.398},
                         {"", "La", 1.0, 0.0, 1.0, 0.5},
                         {"O", "", 29.874, 0.0, 0.0, 0.525}};
    results["roi-1"] = point;

    persistence::PersistedSpectrumResult line;
    line.geometryId = "roi-2";
    line.acquiredAt = "2026-12-03T08:00:00";
    line.channelCount = 4;
    line.counts = {1, 2, 3, 4};
    line.analysisMethod = "standard";
    line.quantStatus = "pending";
    line.elementRows = {{"Ni", "", 0.0, 0.0, 0.0, 7.47}, {"Cr", "Ka", 0.0, 0.0, 0.0, 5.41}};
    models::LineDistribution profile;
    profile.selector_id = "sel-ni";
    profile.element = "Ni";
    profile.values = {0, 2, 4, 6, 8, 10};
    profile.unit = "cps";
    line.lineDistributions.push_back(profile);
    results["roi-2"] = line;

    // This result has no counts and no element rows, so roi-3 covers the cases where only a map
    // exists.
    persistence::PersistedSpectrumResult area;
    area.geometryId = "roi-3";
    area.analysisMethod = "fp";
    area.quantStatus = "blocked";
    models::ElementMap map;
    map.element = "Cr";
    map.display_name = "Cr Kα";
    map.width = 3;
    map.height = 2;
    map.values = {0, 1, 2, 3, 4, 5};
    // The stated maximum is twice the largest value, 5, so scaling by this field and scaling by
    // the data give different colours.
    map.max = 10.0;
    area.elementMaps.push_back(map);
    results["roi-3"] = area;

    persistence::PersistedSpectrumResult stray;  // belongs to the overlay, which is no object
    stray.geometryId = "overlay-9";
    stray.counts = {5, 5};
    results["overlay-9"] = stray;
    return results;
}

ReportRequest fixture_request() {
    ReportRequest request;
    request.model = build_report_model(fixture_project(), fixture_results());
    request.options.formatCode = 0;
    request.options.acquisitionImageDataUri = "data:image/png;base64,QUNR";
    // roi-3 is left out on purpose of the charts: the tests use it as the object without one.
    request.options.spectrumCharts = {{"roi-1", "点1", "data:image/png;base64,Q0gx", 8},
                                      {"roi-2", "焊缝线", "data:image/png;base64,Q0gy", 4}};
    // The second section is blank in both fields, and the first holds a line break and a tag,
    // covering the edge cases of free text.
    request.options.customSections = {{"附加说明", "第一行\n第二行 <b>"}, {"", ""}};
    request.options.showWatermark = true;
    request.options.watermarkText = "内部";
    return request;
}

// In update mode the file is written and nothing is compared, so such a run says nothing about
// correctness. Binary mode on both sides keeps newlines from being converted. The ASSERT leaves
// only this function, so a caller with several golden files still goes on to the next one.
void expect_matches_golden(const std::string& text, const std::string& name) {
    const std::string path = std::string(TYX_TEST_DATA_DIR) + "/" + name;
    if (const char* update = std::getenv("TYX_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str()) << "differs from " << name << " (TYX_UPDATE_GOLDEN=1 rewrites it)";
}

}  // namespace tyx::reporting::testing
