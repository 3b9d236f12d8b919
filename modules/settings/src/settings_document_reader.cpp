#include <array>
#include <string_view>

#include "tyx/foundation/numbers.h"
#include "tyx/settings/settings_document.h"
#include "tyx/settings/settings_normalizer.h"
#include "xml_reader.h"

namespace tyx::settings {

namespace {

using xml::FieldMap;

// Typed reads with the caller's fallback for an absent or unreadable field.
struct Fields {
    const FieldMap& map;

    std::string text(const char* name, std::string fallback = {}) const {
        return xml::read_text(map, name).value_or(std::move(fallback));
    }
    std::uint32_t u32(const char* name, std::uint32_t fallback = 0) const {
        const auto value = xml::read_int(map, name);
        return value ? static_cast<std::uint32_t>(*value) : fallback;
    }
    std::int32_t i32(const char* name, std::int32_t fallback = 0) const {
        return xml::read_int(map, name).value_or(fallback);
    }
    std::uint64_t u64(const char* name, std::uint64_t fallback = 0) const {
        if (const auto value = xml::read_i64(map, name)) {
            return static_cast<std::uint64_t>(*value);
        }
        // The writer prints the whole unsigned range; values above the signed one read back as written.
        if (const auto text = xml::read_text(map, name)) {
            if (const auto value = foundation::parse_uint64(*text)) {
                return *value;
            }
        }
        return fallback;
    }
    double real(const char* name, double fallback = 0.0) const { return xml::read_double(map, name).value_or(fallback); }
    bool flag(const char* name, bool fallback = false) const { return xml::read_bool(map, name).value_or(fallback); }
    bool has(const char* name) const { return map.find(name) != map.end(); }
};

constexpr std::uint32_t kUnknownWord = 0xFFFFFFFFU;

bool any_field_present(const FieldMap& map, const std::array<const char*, 9>& names) {
    for (const char* name : names) {
        if (map.find(name) != map.end()) {
            return true;
        }
    }
    return false;
}

constexpr std::array<const char*, 9> kCurrentSampleFields{
    "sampleParamVersion", "sampleGainIndex", "sampleU27Edge",       "samplePolarity",      "sampleBiasConnection",
    "sampleC206Mode",     "sampleMax531",    "sampleFastThreshold", "sampleSlowThreshold"};
constexpr std::array<const char*, 9> kRawSampleFields{"xrayCoarseGainIndex", "setAD7376", "setMAX4649",
                                                      "setADG1212",          "setADG1436", "setADG417",
                                                      "setMAX531",           "fastThreshold", "slowThreshold"};

std::uint32_t word_code(const std::optional<std::string>& word, std::uint32_t absent,
                        std::initializer_list<std::pair<std::string_view, std::uint32_t>> words) {
    if (!word) {
        return absent;
    }
    for (const auto& [text, code] : words) {
        if (*word == text) {
            return code;
        }
    }
    return kUnknownWord;  // left for validate_sample_param to refuse
}

void read_current_sample_param(const FieldMap& map, DetectorTuning& tuning) {
    const auto version = xml::read_text(map, "sampleParamVersion");
    const auto u27 = xml::read_text(map, "sampleU27Edge");
    const auto polarity = xml::read_text(map, "samplePolarity");
    const auto bias = xml::read_text(map, "sampleBiasConnection");
    const auto c206 = xml::read_text(map, "sampleC206Mode");
    const auto gain = xml::read_int(map, "sampleGainIndex");
    const auto max531 = xml::read_int(map, "sampleMax531");
    const auto fast = xml::read_int(map, "sampleFastThreshold");
    const auto slow = xml::read_int(map, "sampleSlowThreshold");
    const bool complete = version && *version == models::kSampleParamVersion && u27 && polarity && bias && c206 &&
                          gain && max531 && fast && slow;

    models::SampleParam& param = tuning.sampleParam;
    param.coarseGainIndex = gain ? static_cast<std::uint32_t>(*gain) : 0U;
    param.u27Edge = word_code(u27, 0, {{"nc", 0}, {"no", 1}});
    param.polarity = word_code(polarity, 0, {{"non-inverting", 0}, {"inverting", 1}});
    param.biasConnection = word_code(bias, 2, {{"out3", 0}, {"out12", 1}, {"all-grounded", 2}});
    param.c206Mode = word_code(c206, 1, {{"parallel", 0}, {"not-parallel", 1}});
    param.max531 = max531 ? static_cast<std::uint32_t>(*max531) : 2048U;
    param.fastThreshold = fast ? static_cast<std::uint32_t>(*fast) : 140000U;
    param.slowThreshold = slow ? static_cast<std::uint32_t>(*slow) : 2700000U;
    if (!complete) {
        tuning.sampleParamPersistenceInvalid = true;
        tuning.sampleParamPersistenceError = kSampleParamPersistenceError;
    }
}

// Register values of older documents turned back into the business fields.
void read_raw_sample_param(const FieldMap& map, DetectorTuning& tuning) {
    const auto ad7376 = xml::read_int(map, "setAD7376");
    const auto max4649 = xml::read_int(map, "setMAX4649");
    const auto adg1212 = xml::read_int(map, "setADG1212");
    const auto adg1436 = xml::read_int(map, "setADG1436");
    const auto adg417 = xml::read_int(map, "setADG417");
    const auto max531 = xml::read_int(map, "setMAX531");
    const auto fast = xml::read_int(map, "fastThreshold");
    const auto slow = xml::read_int(map, "slowThreshold");

    models::SampleParam param;
    param.coarseGainIndex = 0;
    param.u27Edge = 0;
    param.polarity = 0;
    param.biasConnection = 2;
    param.c206Mode = 1;
    bool representable = ad7376 && max4649 && adg1212 && adg1436 && adg417 && max531 && fast && slow;

    bool gainFound = false;
    if (max4649 && adg1212) {
        const auto max4649Word = static_cast<std::uint32_t>(*max4649);
        const auto adg1212Word = static_cast<std::uint32_t>(*adg1212);
        for (std::uint32_t index = 0; index < models::kCoarseGainTable.size(); ++index) {
            const auto& row = models::kCoarseGainTable[index];
            if (row.max4649 == (max4649Word & ~1U) && row.adg1212 == adg1212Word) {
                param.coarseGainIndex = index;
                param.u27Edge = max4649Word & 1U;
                gainFound = true;
                break;
            }
        }
    }
    representable = representable && gainFound;
    if (max531 && static_cast<std::uint32_t>(*max531) > 4095U) {
        representable = false;
    }
    if (adg1436) {
        switch (*adg1436) {
        case 0: param.polarity = 0; param.biasConnection = 0; break;
        case 2: param.polarity = 0; param.biasConnection = 2; break;
        case 3: param.polarity = 0; param.biasConnection = 1; break;
        case 12: param.polarity = 1; param.biasConnection = 0; break;
        case 14: param.polarity = 1; param.biasConnection = 2; break;
        case 15: param.polarity = 1; param.biasConnection = 1; break;
        default:
            param.polarity = 0;
            param.biasConnection = 2;
            representable = false;
            break;
        }
    }
    if (adg417 && *adg417 == 0) {
        param.c206Mode = 0;
    } else if (!adg417 || *adg417 != 1) {
        representable = false;
    }
    param.max531 = max531 ? static_cast<std::uint32_t>(*max531) : 2048U;
    param.fastThreshold = fast ? static_cast<std::uint32_t>(*fast) : 140000U;
    param.slowThreshold = slow ? static_cast<std::uint32_t>(*slow) : 2700000U;

    tuning.sampleParam = param;
    if (!representable) {
        tuning.legacySampleParamInvalid = true;
        tuning.legacySampleParamError = kLegacySampleParamError;
    }
}

DetectorTuning read_detector_tuning(const FieldMap& map) {
    const Fields f{map};
    DetectorTuning t = default_detector_tuning();
    t.slowPeakWidth = f.u32("slowPeakWidth", t.slowPeakWidth);
    t.slowFlatWidth = f.u32("slowFlatWidth", t.slowFlatWidth);
    t.fastPeakWidth = f.u32("fastPeakWidth", t.fastPeakWidth);
    t.fastFlatWidth = f.u32("fastFlatWidth", t.fastFlatWidth);
    t.threshold = f.u32("threshold", t.threshold);
    t.initialChannelNum = f.u32("initialChannelNum", t.initialChannelNum);
    t.digitalOffset = f.u32("digitalOffset", t.digitalOffset);
    t.digitalGain = f.u32("digitalGain", t.digitalGain);
    t.analogGain = f.u32("analogGain", t.analogGain);
    t.analogOffset = f.u32("analogOffset", t.analogOffset);
    t.capSwitch = f.u32("capSwitch", t.capSwitch);

    if (any_field_present(map, kCurrentSampleFields)) {
        read_current_sample_param(map, t);
    } else if (any_field_present(map, kRawSampleFields)) {
        read_raw_sample_param(map, t);
    }

    t.trapeziumParameter2 = f.u64("trapeziumParameter2", t.trapeziumParameter2);
    t.trapeziumParameter3 = f.u64("trapeziumParameter3", t.trapeziumParameter3);
    t.trapeziumParameter4 = f.u64("trapeziumParameter4", t.trapeziumParameter4);
    t.timeConst1 = f.u32("timeConst1", t.timeConst1);
    t.timeConst2 = f.u32("timeConst2", t.timeConst2);
    t.fs = f.u32("fs", t.fs);
    t.biasVoltage = f.i32("biasVoltage", t.biasVoltage);
    t.pgReverseX = f.u32("pgReverseX", t.pgReverseX);
    t.pgReverseY = f.u32("pgReverseY", t.pgReverseY);
    t.pgFieldRotX = f.i32("pgFieldRotX", t.pgFieldRotX);
    t.pgFieldShiftX = f.i32("pgFieldShiftX", t.pgFieldShiftX);
    t.pgFieldGainX = f.i32("pgFieldGainX", t.pgFieldGainX);
    t.pgFieldRotY = f.i32("pgFieldRotY", t.pgFieldRotY);
    t.pgFieldShiftY = f.i32("pgFieldShiftY", t.pgFieldShiftY);
    t.pgFieldGainY = f.i32("pgFieldGainY", t.pgFieldGainY);
    t.pgBrightnessAdc1 = f.u32("pgBrightnessAdc1", t.pgBrightnessAdc1);
    t.pgContrastAdc1 = f.u32("pgContrastAdc1", t.pgContrastAdc1);
    t.pgBrightnessAdc2 = f.u32("pgBrightnessAdc2", t.pgBrightnessAdc2);
    t.pgContrastAdc2 = f.u32("pgContrastAdc2", t.pgContrastAdc2);
    t.applyPolicy = f.text("applyPolicy");
    return normalize_detector_tuning(t);
}

driver::ProtocolVariant parse_protocol_word(const std::string& word) {
    if (word == "protocol16" || word == "16") {
        return driver::ProtocolVariant::Protocol16;
    }
    if (word == "protocol32" || word == "32") {
        return driver::ProtocolVariant::Protocol32;
    }
    return driver::ProtocolVariant::Unknown;
}

std::vector<std::string> split_capability_tags(std::string_view text) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        const std::string_view piece = xml::trim_blanks(text.substr(start, comma - start));
        if (!piece.empty()) {
            tags.emplace_back(piece);
        }
        start = comma + 1;
    }
    return tags;
}

DeviceProfile read_device_profile(const FieldMap& map) {
    const Fields f{map};
    DeviceProfile p;
    p.profileId = f.text("id");
    p.name = f.text("name");
    p.type = f.text("type");
    p.model = f.text("model");
    p.microscopeModel = f.text("microscopeModel");
    p.detectorModel = f.text("detectorModel");
    p.detectorType = models::detector_type_from_name(f.text("detectorType"));
    p.acceleratingVoltageKv = f.real("acceleratingVoltageKv", 20.0);
    p.beamCurrentMode = f.text("beamCurrentMode");
    p.beamCurrentNa = xml::read_double(map, "beamCurrentNa");
    p.takeoffAngleDeg = f.real("takeoffAngleDeg", 35.0);
    p.protocol = parse_protocol_word(f.text("protocol"));
    p.transport = f.text("transport");
    p.transportConfig.host = f.text("host");
    p.transportConfig.port = xml::read_u16(map, "port").value_or(0);
    p.transportConfig.connectTimeoutMs = f.u32("connectTimeoutMs");
    p.transportConfig.sendTimeoutMs = f.u32("sendTimeoutMs");
    p.transportConfig.receiveTimeoutMs = f.u32("receiveTimeoutMs");
    p.transportConfig.reconnectIntervalMs = f.u32("reconnectIntervalMs");
    p.transportConfig.maxSendBytes = f.u64("maxSendBytes");
    p.capabilityTags = split_capability_tags(f.text("capabilityTags"));
    p.tuning = read_detector_tuning(map);
    return p;
}

DeviceProfile read_legacy_device(const FieldMap& map) {
    const Fields f{map};
    DeviceProfile p;
    p.profileId = kLegacyDefaultProfileId;
    p.name = kDefaultProfileName;
    p.type = "QRA";
    p.protocol = driver::ProtocolVariant::Protocol32;
    p.transport = "tcp";
    p.transportConfig.kind = "tcp";
    p.transportConfig.reconnectIntervalMs = 0;
    p.transportConfig.maxSendBytes = 0;
    p.transportConfig.host = f.text("host");
    p.transportConfig.port = xml::read_u16(map, "port").value_or(0);
    p.transportConfig.connectTimeoutMs = f.u32("connectTimeoutMs");
    p.transportConfig.sendTimeoutMs = f.u32("sendTimeoutMs");
    p.transportConfig.receiveTimeoutMs = f.u32("receiveTimeoutMs");
    p.tuning = read_detector_tuning(map);
    return p;
}

std::string read_sampling_speed(const Fields& f, const char* speedName, const char* stepName) {
    const std::string speed = f.text(speedName);
    if (!speed.empty()) {
        return speed;
    }
    if (const auto step = xml::read_int(f.map, stepName)) {
        return sampling_step_to_speed(static_cast<std::uint32_t>(*step));
    }
    return "fine";
}

void read_acquisition(const FieldMap& map, AcquisitionSettings& a) {
    const Fields f{map};
    a.maxLiveTimeS = f.u32("maxLiveTimeS");
    a.maxPulseCount = f.u32("maxPulseCount");
    a.maxScanTimeS = f.u32("maxScanTimeS");
    a.pointUpdateCycleMs = f.u32("pointUpdateCycleMs");
    a.scanTimeoutMs = f.u32("scanTimeoutMs");
    a.energyMinKev = f.real("energyMinKev");
    a.energyMaxKev = f.real("energyMaxKev");
    a.processTime = f.u32("processTime");
    a.scanMode = f.text("scanMode");
    a.pulsePileupCorrection = f.flag("pulsePileupCorrection");
    a.pointDwellTimeUs = f.u32("pointDwellTimeUs");
    a.linePixelDwellTimeUs = f.u32("linePixelDwellTimeUs");
    a.mapPixelDwellTimeUs = f.u32("mapPixelDwellTimeUs");
    a.mapFrameCount = f.u32("mapFrameCount");
    a.heatmapDataMethod = f.text("heatmapDataMethod");

    a.image.resolution = f.u32("imageResolution");
    a.image.dwellTimeUs = f.u32("imageDwellTimeUs");
    a.image.sampleCount = f.u32("imageSampleCount");
    a.image.lineDelayUs = f.u32("imageLineDelayUs");

    a.point.scanMode = f.text("pointScanMode");
    a.point.maxLiveTimeS = f.u32("pointMaxLiveTimeS");
    a.point.maxPulseCount = f.u32("pointMaxPulseCount");
    a.point.updateCycleMs = f.u32("pointUpdateCycleMs");
    a.point.energyMinKev = f.real("pointEnergyMinKev");
    a.point.energyMaxKev = f.real("pointEnergyMaxKev");
    a.point.processTime = f.u32("pointProcessTime");
    a.point.pulsePileupCorrection = f.flag("pointPulsePileupCorrection");
    a.point.dwellTimeUs = f.u32("pointDwellTimeUs");

    a.line.scanMode = f.text("lineScanMode");
    a.line.fixedTimeS = f.u32("lineFixedTimeS");
    a.line.pixelDwellTimeUs = f.u32("lineDefaultPixelDwellTimeUs");
    a.line.pulsePileupCorrection = f.flag("linePulsePileupCorrection");
    a.line.energyMinKev = f.real("lineEnergyMinKev");
    a.line.energyMaxKev = f.real("lineEnergyMaxKev");
    a.line.processTime = f.u32("lineProcessTime");
    a.line.orientation = f.text("lineOrientation");
    a.line.multiLineDefine = f.text("lineMultiLineDefine");
    a.line.lineCount = f.u32("lineCount");
    a.line.lineSpacingUm = f.real("lineSpacingUm");
    a.line.samplingSpeed = read_sampling_speed(f, "lineSamplingSpeed", "lineSamplingStep");

    a.map.scanMode = f.text("mapScanMode");
    a.map.fixedTimeS = f.u32("mapFixedTimeS");
    a.map.pixelDwellTimeUs = f.u32("mapDefaultPixelDwellTimeUs");
    a.map.pulsePileupCorrection = f.flag("mapPulsePileupCorrection");
    a.map.frameCount = f.u32("mapDefaultFrameCount");
    a.map.energyMinKev = f.real("mapEnergyMinKev");
    a.map.energyMaxKev = f.real("mapEnergyMaxKev");
    a.map.processTime = f.u32("mapProcessTime");
    a.map.heatmapDataMethod = f.text("mapHeatmapDataMethod");
    a.map.pointSpectrumRetentionPolicy = f.text("mapPointSpectrumRetentionPolicy");
    a.map.samplingSpeed = read_sampling_speed(f, "mapSamplingSpeed", "mapSamplingStep");

    a.applyPolicy = f.text("applyPolicy");
}

std::int32_t parse_mode_word(const Fields& f, const char* name, const char* oneWord, const char* zeroWord,
                             std::int32_t fallback) {
    const auto word = xml::read_text(f.map, name);
    if (word && *word == oneWord) {
        return 1;
    }
    if (word && *word == zeroWord) {
        return 0;
    }
    return fallback;
}

void read_display(const FieldMap& map, DisplaySettings& d) {
    const Fields f{map};
    d.showCommandHistory = f.flag("showCommandHistory");
    d.refreshIntervalMs = f.u32("refreshIntervalMs");
    d.preferredResolution = f.u32("preferredResolution");
    d.spectrumAxisMode = static_cast<SpectrumAxisMode>(parse_mode_word(f, "spectrumAxisMode", "energy", "channel", 0));
    d.spectrumValueMode =
        static_cast<SpectrumValueMode>(parse_mode_word(f, "spectrumValueMode", "countRate", "counts", 0));
    d.smoothSpectrum = f.flag("smoothSpectrum", true);
    d.verticalScaleLog = f.flag("verticalScaleLog");
    d.showSpectrumAnnotation = f.flag("showSpectrumAnnotation");
    d.showSpectrumLabel = f.flag("showSpectrumLabel");
    d.imageViewportMode = f.text("imageViewportMode", "fit");
    d.imageShowRoiLayer = f.flag("imageShowRoiLayer", true);
    d.imageShowTextLayer = f.flag("imageShowTextLayer", true);
    d.imageShowScaleLayer = f.flag("imageShowScaleLayer", true);
    d.imageShowInfoLayer = f.flag("imageShowInfoLayer", true);
    d.imageShowGridLayer = f.flag("imageShowGridLayer");
    d.applyPolicy = f.text("applyPolicy");
}

void read_analysis(const FieldMap& map, AnalysisSettings& a) {
    const Fields f{map};
    a.includedElements = f.text("includedElements", a.includedElements);
    a.excludedElements = f.text("excludedElements", a.excludedElements);
    a.lineFamily = f.text("lineFamily");
    a.markerStyle = f.text("markerStyle");
    a.autoIdConfidence = f.real("autoIdConfidence", a.autoIdConfidence);
    a.autoIdDuringAcquisition = f.flag("autoIdDuringAcquisition", a.autoIdDuringAcquisition);
    a.filterThreshold = f.real("filterThreshold");
    a.quantPulsePileupCorrection = f.flag("quantPulsePileupCorrection", a.quantPulsePileupCorrection);
    a.normalizeResults = f.flag("normalizeResults", a.normalizeResults);
    a.defaultDistributionMapType = f.text("defaultDistributionMapType");
    a.trumapThreshold = f.text("trumapThreshold");
    a.applyPolicy = f.text("applyPolicy");
    a.analysisMethod = f.text("analysisMethod", a.analysisMethod);
    a.beamEnergyKev = f.real("beamEnergyKev", a.beamEnergyKev);
    a.takeoffAngleDeg = f.real("takeoffAngleDeg", a.takeoffAngleDeg);
    a.backgroundMethod = f.text("backgroundMethod", a.backgroundMethod);
    a.fitWidthScale = f.real("fitWidthScale", a.fitWidthScale);
    a.detectorFwhmEv = f.real("detectorFwhmEv", a.detectorFwhmEv);
    a.smoothingWindow = f.i32("smoothingWindow", a.smoothingWindow);
    a.peakThreshold = f.real("peakThreshold", a.peakThreshold);
    a.snipWindow = f.i32("snipWindow", a.snipWindow);
    a.localMinRadius = f.i32("localMinRadius", a.localMinRadius);
    a.identifyTolerance = f.real("identifyTolerance", a.identifyTolerance);
    a.componentSignificance = f.real("componentSignificance", a.componentSignificance);
}

void read_report_format(const FieldMap& map, ReportFormatSettings& r) {
    const Fields f{map};
    r.format = f.text("format", r.format);
    r.templateId = f.text("templateId", r.templateId);
    r.pageSize = f.text("pageSize", r.pageSize);
    r.marginPreset = f.text("marginPreset", r.marginPreset);
    r.fontFamily = f.text("fontFamily", r.fontFamily);
    r.imageDpi = f.i32("imageDpi", r.imageDpi);
    r.tableStyle = f.text("tableStyle", r.tableStyle);
    r.titleColorHex = f.text("titleColorHex", r.titleColorHex);
    r.showWatermark = f.flag("showWatermark", r.showWatermark);
    r.watermarkText = f.text("watermarkText", r.watermarkText);
    r.showHeaderFooter = f.flag("showHeaderFooter", r.showHeaderFooter);
    r.headerText = f.text("headerText", r.headerText);
    r.footerText = f.text("footerText", r.footerText);
}

// `sample` children of the first element `section` that carry both fields.
template <typename Sample>
void append_section_samples(const std::string& text, const char* section, const char* first, const char* second,
                            std::vector<Sample>& out) {
    const auto content = xml::find_first_element_content(text, section);
    if (!content) {
        return;
    }
    for (const auto sampleContent : xml::find_element_contents(*content, "sample")) {
        const FieldMap map = xml::parse_leaf_children(sampleContent);
        if (map.count(first) == 0 || map.count(second) == 0) {
            continue;
        }
        const Fields f{map};
        out.push_back(Sample{f.real(first), f.real(second)});
    }
}

// Older documents kept flat elements anywhere in the document; missing values are 0.
template <typename Sample>
void append_flat_samples(const std::string& text, const char* element, const char* first, const char* second,
                         std::vector<Sample>& out) {
    for (const auto& map : xml::read_all_element_fields(text, element)) {
        const Fields f{map};
        out.push_back(Sample{f.real(first), f.real(second)});
    }
}

void read_calibrations(const std::string& text, SettingsSnapshot& s) {
    if (const auto map = xml::read_element_fields(text, "calibration")) {
        const Fields f{*map};
        s.calibration.degree = f.i32("degree");
        s.calibration.minRows = f.i32("minRows");
    }
    append_flat_samples(text, "calibrationCoefficient", "cToE", "eToC", s.calibration.coefficients);
    append_flat_samples(text, "coefficient", "cToE", "eToC", s.calibration.coefficients);
    append_flat_samples(text, "calibrationSample", "channel", "energy", s.calibration.samples);
    append_section_samples(text, "calibration", "channel", "energy", s.calibration.samples);

    auto& resolution = s.resolutionCalibration;
    if (const auto map = xml::read_element_fields(text, "resolutionCalibration")) {
        const Fields f{*map};
        resolution.epsilonEv = f.real("epsilonEv", resolution.epsilonEv);
        resolution.fanoFactor = f.real("fanoFactor", resolution.fanoFactor);
        resolution.refEnergyEv = f.real("refEnergyEv", resolution.refEnergyEv);
        resolution.refFwhmEv = f.real("refFwhmEv", resolution.refFwhmEv);
        resolution.noiseFwhmEv = f.real("noiseFwhmEv", resolution.noiseFwhmEv);
    }
    append_flat_samples(text, "resolutionSample", "energyKev", "fwhmEv", resolution.samples);
    append_section_samples(text, "resolutionCalibration", "energyKev", "fwhmEv", resolution.samples);

    auto& deadTime = s.deadTimeCalibration;
    if (const auto map = xml::read_element_fields(text, "deadTimeCalibration")) {
        const Fields f{*map};
        deadTime.model = f.text("model", deadTime.model);
        deadTime.deadTimeUs = f.real("deadTimeUs", deadTime.deadTimeUs);
    }
    append_flat_samples(text, "deadTimeSample", "icrCps", "ocrCps", deadTime.samples);
    append_section_samples(text, "deadTimeCalibration", "icrCps", "ocrCps", deadTime.samples);
}

}  // namespace

std::string sampling_step_to_speed(std::uint32_t step) {
    if (step <= 1) {
        return "fine";
    }
    if (step <= 3) {
        return "standard";
    }
    if (step <= 7) {
        return "fast";
    }
    return "turbo";
}

std::optional<SettingsSnapshot> parse_settings_xml(const std::string& text) {
    SettingsSnapshot s;
    const auto acquisition = xml::read_element_fields(text, "acquisition");
    const auto display = xml::read_element_fields(text, "display");
    const auto report = xml::read_element_fields(text, "report");
    const auto analysis = xml::read_element_fields(text, "analysis");
    if (!acquisition || !display || !report) {
        return std::nullopt;
    }

    if (const auto active = xml::read_element_fields(text, "activeDeviceProfile")) {
        s.activeDeviceProfileId = xml::read_text(*active, "id").value_or(std::string());
    }
    for (const auto& map : xml::read_all_element_fields(text, "deviceProfile")) {
        s.deviceProfiles.push_back(read_device_profile(map));
    }
    if (s.deviceProfiles.empty()) {
        const auto device = xml::read_element_fields(text, "device");
        if (!device) {
            return std::nullopt;
        }
        s.deviceProfiles.push_back(read_legacy_device(*device));
        s.activeDeviceProfileId = kLegacyDefaultProfileId;
    }

    read_acquisition(*acquisition, s.acquisition);
    read_display(*display, s.display);
    {
        const Fields f{*report};
        s.report.templateName = f.text("templateName");
        s.report.includeDiagnostics = f.flag("includeDiagnostics");
        s.report.outputDirectory = f.text("outputDirectory");
    }
    if (analysis) {
        read_analysis(*analysis, s.analysis);
    }
    if (const auto map = xml::read_element_fields(text, "reportFormat")) {
        read_report_format(*map, s.reportFormat);
    }
    read_calibrations(text, s);
    if (const auto map = xml::read_element_fields(text, "storage")) {
        s.storage.exportDirectory = Fields{*map}.text("exportDirectory", s.storage.exportDirectory);
    }
    return normalize_settings(s);
}

}  // namespace tyx::settings
