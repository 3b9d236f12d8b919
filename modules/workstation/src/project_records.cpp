/*
 * Turns a project snapshot into the flat records and display texts that the workstation stores or
 * shows. make_history_entry fills a whole recent-projects entry and relies on the formatting
 * helpers further down, which can also be used alone. make_area_record builds an area from a tree
 * node, and imported_spectrum_name turns a file name into a usable, unique result name. The
 * functions keep no state and read or write no files themselves. Values that are not set come out
 * as empty text, not as errors.
 */
#include "tyx/workstation/project_records.h"

#include <algorithm>
#include <cctype>

#include "tyx/foundation/numbers.h"
#include "tyx/foundation/platform.h"

namespace tyx::workstation {

namespace {

using models::ProjectSnapshot;
using models::ResultSlotKind;

// std::count_if gives a signed count that is never negative, so the cast to the entry's unsigned
// type loses nothing.
std::uint64_t count_payloads(const ProjectSnapshot& snapshot, ResultSlotKind kind) {
    return static_cast<std::uint64_t>(std::count_if(snapshot.payloadReferences.begin(), snapshot.payloadReferences.end(),
                                                    [kind](const auto& payload) { return payload.slotKind == kind; }));
}

}  // namespace

// The opening time comes in as an argument and is copied as text; the snapshot's own metadata is
// not consulted for it. Everything else is derived from the snapshot.
persistence::ProjectHistoryEntry make_history_entry(const ProjectSnapshot& snapshot, std::string_view lastOpenedAt) {
    const models::ProjectMetadata& m = snapshot.metadata;
    const models::InstrumentDefaults& instrument = snapshot.instrumentDefaults;

    persistence::ProjectHistoryEntry entry;
    entry.projectId = m.projectId;
    entry.displayName = m.displayName;
    entry.projectRoot = m.projectRoot;
    // Joined as a path and only then turned back to UTF-8, so non-ASCII folder names survive and
    // the separator is the platform's.
    entry.projectFile = foundation::path_to_utf8(foundation::path_from_utf8(m.projectRoot) / "project.xml");
    entry.lastOpenedAt = std::string(lastOpenedAt);
    entry.lastModifiedAt = m.lastSavedAt;
    // Set without looking at the disk: the caller must know that the project is there.
    entry.available = true;
    entry.projectDescription = m.description;
    entry.createdAt = m.createdAt;
    entry.createdBy = m.createdBy;
    entry.lastWorkflowStep = snapshot.workflow.currentStepId;
    entry.sampleCount = snapshot.samples.size();
    entry.areaCount = snapshot.areas.size();
    entry.assetCount = snapshot.assetReferences.size();
    entry.geometryCount = snapshot.geometryReferences.size();
    entry.payloadCount = snapshot.payloadReferences.size();
    // These three split payloadCount by slot kind. A payload of a further kind would show up in
    // the total alone.
    entry.pointResultCount = count_payloads(snapshot, ResultSlotKind::Point);
    entry.lineResultCount = count_payloads(snapshot, ResultSlotKind::Line);
    entry.surfaceResultCount = count_payloads(snapshot, ResultSlotKind::Surface);
    entry.microscopeModel = instrument.microscopeModel;
    entry.detectorModel = instrument.detectorModel;
    entry.acceleratingVoltage =
        format_quantity(instrument.acceleratingVoltageValue, instrument.acceleratingVoltageUnit);
    entry.liveTime = format_quantity(instrument.liveTimeValue, instrument.liveTimeUnit);
    entry.beamCurrentMode = instrument.beamCurrentMode;
    entry.spectrumResolutionMode = instrument.spectrumResolutionMode;
    entry.deviceProfileSummary = device_profile_summary(instrument);

    // The first sample stands for the whole project. Without samples, the fields set in this block
    // keep their defaults.
    if (!snapshot.samples.empty()) {
        const models::SampleRecord& sample = snapshot.samples.front();
        entry.primarySampleName = sample.displayName;
        entry.primaryAreaName = primary_area_name(snapshot, sample);
        entry.sampleCode = sample.sampleCode;
        entry.materialCategory = sample.materialCategory;
        entry.sampleType = sample.sampleType;
        entry.sampleStatus = sample.status;
        entry.samplePreparationMethod = sample.preparationMethod;
        entry.sampleSupplier = sample.supplier;
        entry.sampleBatchNo = sample.batchNo;
        entry.sampleNotes = sample.notes;
        entry.sampleDimensions = format_dimensions(sample.dimensions);
        const auto asset = std::find_if(snapshot.assetReferences.begin(), snapshot.assetReferences.end(),
                                        [&sample](const auto& a) { return a.assetId == sample.imageAssetId; });
        // An image id that matches no asset leaves both paths unset. An asset without a thumbnail
        // uses the full image for both.
        if (asset != snapshot.assetReferences.end()) {
            entry.sampleImagePath = asset->relativePath;
            entry.thumbnailCachePath =
                asset->thumbnailRelativePath.empty() ? asset->relativePath : asset->thumbnailRelativePath;
        }
    }
    return entry;
}

// A default area id decides alone: if no area carries it, the result is empty, even when the
// sample has other areas. Only a sample without a default id gets its first area in list order.
std::string primary_area_name(const ProjectSnapshot& snapshot, const models::SampleRecord& sample) {
    const auto& areas = snapshot.areas;
    auto area = areas.end();
    if (!sample.defaultAreaId.empty()) {
        area = std::find_if(areas.begin(), areas.end(), [&](const auto& a) { return a.areaId == sample.defaultAreaId; });
    } else {
        area = std::find_if(areas.begin(), areas.end(), [&](const auto& a) { return a.sampleId == sample.sampleId; });
    }
    return area == areas.end() ? std::string() : area->displayName;
}

// The separator appears only when both models are known, so a lone model is shown without a
// dangling slash.
std::string device_profile_summary(const models::InstrumentDefaults& defaults) {
    if (defaults.microscopeModel.empty()) {
        return defaults.detectorModel;
    }
    if (!defaults.detectorModel.empty()) {
        return defaults.microscopeModel + " / " + defaults.detectorModel;
    }
    return defaults.microscopeModel;
}

// Shared by quantities and dimensions, so that both are written with the same precision.
std::string format_number(double value) { return foundation::format_general(value, 6); }

// No value gives empty text even if a unit is set, while a stored 0 is a value and is printed. A
// value without a unit has no trailing space.
std::string format_quantity(const std::optional<double>& value, std::string_view unit) {
    if (!value) {
        return {};
    }
    std::string text = format_number(*value);
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

// All three sides or nothing: one missing side makes the whole text empty.
std::string format_dimensions(const models::SampleDimensions& d) {
    if (!d.lengthValue || !d.widthValue || !d.thicknessValue) {
        return {};
    }
    std::string text =
        format_number(*d.lengthValue) + " x " + format_number(*d.widthValue) + " x " + format_number(*d.thicknessValue);
    // The unit is printed once, after the last number. It is the first one filled in, in the order
    // length, width, thickness: with no length unit and "mm" for the width, sides 10, 5 and 2 end
    // in "x 2 mm".
    const std::string& unit =
        !d.lengthUnit.empty() ? d.lengthUnit : (!d.widthUnit.empty() ? d.widthUnit : d.thicknessUnit);
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

// Only these five fields decide. Supplier, batch number, notes and dimensions may stay empty in a
// complete sample.
std::string sample_completion_status(const models::SampleRecord& sample) {
    const bool complete = !sample.sampleCode.empty() && !sample.materialCategory.empty() && !sample.sampleType.empty() &&
                          !sample.status.empty() && !sample.preparationMethod.empty();
    return complete ? "complete" : "needs-completion";
}

// An area id on the node wins over the node's own id. The fallback sample id is used only when the
// node carries none; one that is present but empty still wins.
models::AreaRecord make_area_record(const models::ProjectTreeNode& areaNode, std::string_view fallbackSampleId) {
    models::AreaRecord record;
    record.areaId = areaNode.areaId.value_or(areaNode.id);
    record.sampleId = areaNode.sampleId ? *areaNode.sampleId : std::string(fallbackSampleId);
    record.displayName = areaNode.name;
    // The first child is taken by position, without checking its kind, so the order of an area's
    // children matters here.
    if (!areaNode.children.empty()) {
        record.imageContextNodeId = areaNode.children.front().id;
    }
    return record;
}

namespace {

constexpr std::size_t kImportedNameMaxBytes = 64;

// The parameter is unsigned on purpose: as a signed char, the bytes of a multi-byte UTF-8
// character would be negative, fall below 0x20 and be replaced.
bool refused_in_names(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || std::string_view("/\\:*?\"<>|;").find(char(byte)) != std::string_view::npos;
}

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts keep negative char values away from std::tolower, where they are undefined.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Cleans the name, trims it, shortens it and then numbers it until it is free. For example
// "a/b.txt" becomes "a_b.txt", and if "A_B.TXT" is taken the result is "a_b.txt-2".
std::string imported_spectrum_name(std::string_view fileName, const std::vector<std::string>& taken) {
    std::string name;
    for (const char c : fileName) {
        name += refused_in_names(static_cast<unsigned char>(c)) ? '_' : c;
    }
    const auto trimmed = [](char c) { return c == ' ' || c == '.'; };
    while (!name.empty() && trimmed(name.back())) name.pop_back();
    const auto first = std::find_if_not(name.begin(), name.end(), trimmed);
    name.erase(name.begin(), first);
    // The limit counts bytes, not characters. With 22 three-byte characters (66 bytes), byte 64 is
    // inside the last one, so the cut moves back to 63 and 21 whole characters remain.
    if (name.size() > kImportedNameMaxBytes) {
        std::size_t cut = kImportedNameMaxBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // a UTF-8 continuation
        // The cut can leave a space or dot at the end that the first trim did not see, so the end
        // is trimmed again.
        name.resize(cut);
        while (!name.empty() && trimmed(name.back())) name.pop_back();
    }
    // Reached for an empty file name and for one made of spaces and dots only.
    if (name.empty()) name = "imported-spectrum";

    const auto is_taken = [&taken](const std::string& candidate) {
        return std::any_of(taken.begin(), taken.end(),
                           [&candidate](const std::string& t) { return same_ignoring_ascii_case(t, candidate); });
    };
    std::string candidate = name;
    // Counting starts at 2 because the bare name is the first. The suffix is added after
    // shortening, so a numbered name may be longer than the byte limit. The loop ends because the
    // taken list is finite.
    for (std::uint64_t n = 2; is_taken(candidate); ++n) {
        candidate = name + "-" + std::to_string(n);
    }
    return candidate;
}

}  // namespace tyx::workstation
