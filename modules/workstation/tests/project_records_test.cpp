#include "tyx/workstation/project_records.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace tyx::workstation {
namespace {

using models::ProjectSnapshot;

TEST(ProjectRecords, FormatNumberWritesWhatADefaultStreamWrites) {
    // Expected texts: std::ostringstream with default settings in the classic locale.
    const std::pair<double, const char*> cases[] = {
        {20.0, "20"},         {0.5, "0.5"},       {12.3456789, "12.3457"}, {1234567.0, "1.23457e+06"},
        {100000.0, "100000"}, {1e-5, "1e-05"},    {0.0001, "0.0001"},      {-2.5, "-2.5"},
        {0.0, "0"},           {1e21, "1e+21"},    {999999.5, "1e+06"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_number(value), text) << value;
    }
}

TEST(ProjectRecords, FormatNumberIgnoresTheUserLocale) {
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (german == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    }
    EXPECT_EQ(format_number(0.5), "0.5");
    std::setlocale(LC_NUMERIC, "C");
}

TEST(ProjectRecords, QuantitiesAndDimensions) {
    EXPECT_EQ(format_quantity(20.0, "kV"), "20 kV");
    EXPECT_EQ(format_quantity(20.0, ""), "20");
    EXPECT_EQ(format_quantity(std::nullopt, "kV"), "");
    EXPECT_EQ(format_quantity(0.25, "s"), "0.25 s");

    struct Case {
        models::SampleDimensions dimensions;
        const char* text;
    };
    const Case cases[] = {
        {{10.0, "mm", 5.0, "cm", 0.1, "um"}, "10 x 5 x 0.1 mm"},
        {{10.0, "", 5.0, "mm", 0.1, "cm"}, "10 x 5 x 0.1 mm"},
        {{10.0, "", 5.0, "", 0.1, "cm"}, "10 x 5 x 0.1 cm"},
        {{10.0, "", 5.0, "", 0.1, ""}, "10 x 5 x 0.1"},
        {{10.0, "mm", std::nullopt, "mm", 0.1, "cm"}, ""},
        {{std::nullopt, "mm", 5.0, "mm", 0.1, "mm"}, ""},
        {{1.0, "mm", 2.0, "mm", std::nullopt, "mm"}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_dimensions(c.dimensions), c.text);
    }
}

TEST(ProjectRecords, DeviceProfileSummaryAndCompletion) {
    const auto summary = [](const char* microscope, const char* detector) {
        models::InstrumentDefaults d;
        d.microscopeModel = microscope;
        d.detectorModel = detector;
        return device_profile_summary(d);
    };
    EXPECT_EQ(summary("SEM 3000", "SDD-30"), "SEM 3000 / SDD-30");
    EXPECT_EQ(summary("SEM 3000", ""), "SEM 3000");
    EXPECT_EQ(summary("", "SDD-30"), "SDD-30");
    EXPECT_EQ(summary("", ""), "");

    models::SampleRecord sample;
    sample.sampleCode = "S1";
    sample.materialCategory = "steel";
    sample.sampleType = "block";
    sample.status = "ready";
    sample.preparationMethod = "polished";
    EXPECT_EQ(sample_completion_status(sample), "complete");
    for (std::string models::SampleRecord::*field :
         {&models::SampleRecord::sampleCode, &models::SampleRecord::materialCategory, &models::SampleRecord::sampleType,
          &models::SampleRecord::status, &models::SampleRecord::preparationMethod}) {
        models::SampleRecord missing = sample;
        missing.*field = "";
        EXPECT_EQ(sample_completion_status(missing), "needs-completion");
    }
}

TEST(ProjectRecords, AreaRecordFromATreeNode) {
    models::ProjectTreeNode area;
    area.id = "p:area-1";
    area.name = "Area 1";
    area.areaId = "area-1";
    area.sampleId = "sample-1";
    models::ProjectTreeNode slot;
    slot.id = "p:p:area-1:image-context";
    area.children.push_back(slot);

    const models::AreaRecord record = make_area_record(area, "fallback");
    EXPECT_EQ(record.areaId, "area-1");
    EXPECT_EQ(record.sampleId, "sample-1");
    EXPECT_EQ(record.displayName, "Area 1");
    EXPECT_EQ(record.imageContextNodeId, "p:p:area-1:image-context");
    EXPECT_TRUE(record.description.empty());
    EXPECT_TRUE(record.semImagePayloadId.empty());
    EXPECT_TRUE(record.geometryIds.empty());

    area.areaId.reset();
    area.sampleId.reset();
    area.children.clear();
    const models::AreaRecord bare = make_area_record(area, "fallback");
    EXPECT_EQ(bare.areaId, "p:area-1");
    EXPECT_EQ(bare.sampleId, "fallback");
    EXPECT_TRUE(bare.imageContextNodeId.empty());
}

TEST(ProjectRecords, HistoryEntryOfAFullProject) {
    ProjectSnapshot s;
    s.metadata.projectId = "p1";
    s.metadata.displayName = "钢样";
    s.metadata.projectRoot = "/data/p1";
    s.metadata.description = "desc";
    s.metadata.createdAt = "2024-01-01T00:00:00Z";
    s.metadata.createdBy = "王工";
    s.metadata.lastSavedAt = "2024-02-01T10:00:00Z";
    s.workflow.currentStepId = "collect-spectrum";
    s.instrumentDefaults.microscopeModel = "SEM";
    s.instrumentDefaults.detectorModel = "SDD";
    s.instrumentDefaults.acceleratingVoltageValue = 20.0;
    s.instrumentDefaults.liveTimeValue = 60.0;
    s.instrumentDefaults.liveTimeUnit = "";
    s.instrumentDefaults.beamCurrentMode = "high";
    s.instrumentDefaults.spectrumResolutionMode = "fine";

    models::SampleRecord first;
    first.sampleId = "sample-1";
    first.displayName = "样品1";
    first.sampleCode = "C";
    first.materialCategory = "M";
    first.sampleType = "T";
    first.status = "S";
    first.preparationMethod = "P";
    first.supplier = "Sup";
    first.batchNo = "B";
    first.notes = "N";
    first.dimensions = {10.0, "mm", 5.0, "", 1.0, ""};
    first.imageAssetId = "asset-2";
    first.defaultAreaId = "area-2";
    s.samples = {first, models::SampleRecord{}};
    s.areas.resize(2);
    s.areas[0].areaId = "area-1";
    s.areas[0].sampleId = "sample-1";
    s.areas[0].displayName = "First";
    s.areas[1].areaId = "area-2";
    s.areas[1].displayName = "Default";
    s.assetReferences.resize(2);
    s.assetReferences[0].assetId = "asset-1";
    s.assetReferences[1].assetId = "asset-2";
    s.assetReferences[1].relativePath = "payloads/samples/sample-1/images/a.png";
    s.geometryReferences.resize(3);
    for (auto kind : {models::ResultSlotKind::Point, models::ResultSlotKind::Point, models::ResultSlotKind::Line,
                      models::ResultSlotKind::Surface, models::ResultSlotKind::None}) {
        models::PayloadReference p;
        p.slotKind = kind;
        s.payloadReferences.push_back(p);
    }

    persistence::ProjectHistoryEntry expected;
    expected.projectId = "p1";
    expected.displayName = "钢样";
    expected.projectRoot = "/data/p1";
    expected.projectFile = "/data/p1/project.xml";
    expected.lastOpenedAt = "opened";
    expected.lastModifiedAt = "2024-02-01T10:00:00Z";
    expected.available = true;
    expected.primarySampleName = "样品1";
    expected.projectDescription = "desc";
    expected.thumbnailCachePath = "payloads/samples/sample-1/images/a.png";
    expected.lastWorkflowStep = "collect-spectrum";
    expected.deviceProfileSummary = "SEM / SDD";
    expected.createdAt = "2024-01-01T00:00:00Z";
    expected.createdBy = "王工";
    expected.primaryAreaName = "Default";
    expected.sampleCode = "C";
    expected.materialCategory = "M";
    expected.sampleType = "T";
    expected.sampleStatus = "S";
    expected.samplePreparationMethod = "P";
    expected.sampleSupplier = "Sup";
    expected.sampleBatchNo = "B";
    expected.sampleNotes = "N";
    expected.sampleDimensions = "10 x 5 x 1 mm";
    expected.sampleImagePath = "payloads/samples/sample-1/images/a.png";
    expected.microscopeModel = "SEM";
    expected.detectorModel = "SDD";
    expected.acceleratingVoltage = "20 kV";
    expected.liveTime = "60";
    expected.beamCurrentMode = "high";
    expected.spectrumResolutionMode = "fine";
    expected.sampleCount = 2;
    expected.areaCount = 2;
    expected.assetCount = 2;
    expected.geometryCount = 3;
    expected.payloadCount = 5;
    expected.pointResultCount = 2;
    expected.lineResultCount = 1;
    expected.surfaceResultCount = 1;
    EXPECT_EQ(make_history_entry(s, "opened"), expected);

    // A thumbnail of its own wins; without a default area the sample's first area names it.
    s.assetReferences[1].thumbnailRelativePath = "thumbs/a.png";
    s.samples[0].defaultAreaId.clear();
    const auto entry = make_history_entry(s, "opened");
    EXPECT_EQ(entry.thumbnailCachePath, "thumbs/a.png");
    EXPECT_EQ(entry.sampleImagePath, "payloads/samples/sample-1/images/a.png");
    EXPECT_EQ(entry.primaryAreaName, "First");
    s.samples[0].imageAssetId = "missing";
    EXPECT_EQ(make_history_entry(s, "").sampleImagePath, "");
}

TEST(ProjectRecords, HistoryEntryOfAnEmptyProject) {
    ProjectSnapshot s;
    s.metadata.projectRoot = "/data/p2";
    const auto entry = make_history_entry(s, "t");
    persistence::ProjectHistoryEntry expected;
    expected.projectRoot = "/data/p2";
    expected.projectFile = "/data/p2/project.xml";
    expected.lastOpenedAt = "t";
    EXPECT_EQ(entry, expected);  // instrument texts, sample fields and counts stay empty
}

}  // namespace
}  // namespace tyx::workstation
