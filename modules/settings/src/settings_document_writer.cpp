#include <string_view>

#include "tyx/foundation/numbers.h"
#include "tyx/settings/settings_document.h"
#include "tyx/settings/settings_normalizer.h"

namespace tyx::settings {

namespace {

// Numbers go through the locale-independent formatter: "%g" under a German locale would
// write "0,5" and lose the value on the next load.
std::string real6(double value) { return foundation::format_general(value, 6); }
std::string format_double_exact(double value) { return foundation::format_general(value, 17); }

class Writer {
public:
    void line(int indent, std::string_view text) {
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += text;
        out_ += '\n';
    }
    void text(int indent, std::string_view name, std::string_view value) {
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += '<';
        out_ += name;
        out_ += '>';
        out_ += escape_xml_text(value);
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }
    void boolean(int indent, std::string_view name, bool value) { text(indent, name, value ? "true" : "false"); }
    void i32(int indent, std::string_view name, std::int32_t value) { text(indent, name, foundation::format_integer(value)); }
    void u32(int indent, std::string_view name, std::uint32_t value) { text(indent, name, foundation::format_integer(value)); }
    void u64(int indent, std::string_view name, std::uint64_t value) { text(indent, name, foundation::format_integer(value)); }
    void real(int indent, std::string_view name, double value) { text(indent, name, real6(value)); }
    void exact(int indent, std::string_view name, double value) { text(indent, name, format_double_exact(value)); }

    std::string& raw() { return out_; }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

const char* u27_edge_word(std::uint32_t value) { return value == 1 ? "no" : "nc"; }
const char* polarity_word(std::uint32_t value) { return value == 1 ? "inverting" : "non-inverting"; }
const char* bias_connection_word(std::uint32_t value) {
    switch (value) {
    case 0: return "out3";
    case 1: return "out12";
    case 2: return "all-grounded";
    default: return "invalid";
    }
}
const char* c206_mode_word(std::uint32_t value) { return value == 0 ? "parallel" : "not-parallel"; }

std::string join_tags(const std::vector<std::string>& tags) {
    std::string joined;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) {
            joined += ',';
        }
        joined += tags[i];
    }
    return joined;
}

void write_detector_tuning(Writer& w, const DetectorTuning& t) {
    w.u32(4, "slowPeakWidth", t.slowPeakWidth);
    w.u32(4, "slowFlatWidth", t.slowFlatWidth);
    w.u32(4, "fastPeakWidth", t.fastPeakWidth);
    w.u32(4, "fastFlatWidth", t.fastFlatWidth);
    w.u32(4, "threshold", t.threshold);
    w.u32(4, "initialChannelNum", t.initialChannelNum);
    w.u32(4, "digitalOffset", t.digitalOffset);
    w.u32(4, "digitalGain", t.digitalGain);
    w.u32(4, "analogGain", t.analogGain);
    w.u32(4, "analogOffset", t.analogOffset);
    w.u32(4, "capSwitch", t.capSwitch);
    const models::SampleParam& p = t.sampleParam;
    w.text(4, "sampleParamVersion", models::kSampleParamVersion);
    w.u32(4, "sampleGainIndex", p.coarseGainIndex);
    w.text(4, "sampleU27Edge", u27_edge_word(p.u27Edge));
    w.text(4, "samplePolarity", polarity_word(p.polarity));
    w.text(4, "sampleBiasConnection", bias_connection_word(p.biasConnection));
    w.text(4, "sampleC206Mode", c206_mode_word(p.c206Mode));
    w.u32(4, "sampleMax531", p.max531);
    w.u32(4, "sampleFastThreshold", p.fastThreshold);
    w.u32(4, "sampleSlowThreshold", p.slowThreshold);
    w.u64(4, "trapeziumParameter2", t.trapeziumParameter2);
    w.u64(4, "trapeziumParameter3", t.trapeziumParameter3);
    w.u64(4, "trapeziumParameter4", t.trapeziumParameter4);
    w.u32(4, "timeConst1", t.timeConst1);
    w.u32(4, "timeConst2", t.timeConst2);
    w.u32(4, "fs", t.fs);
    w.i32(4, "biasVoltage", t.biasVoltage);
    w.u32(4, "pgReverseX", t.pgReverseX);
    w.u32(4, "pgReverseY", t.pgReverseY);
    w.i32(4, "pgFieldRotX", t.pgFieldRotX);
    w.i32(4, "pgFieldShiftX", t.pgFieldShiftX);
    w.i32(4, "pgFieldGainX", t.pgFieldGainX);
    w.i32(4, "pgFieldRotY", t.pgFieldRotY);
    w.i32(4, "pgFieldShiftY", t.pgFieldShiftY);
    w.i32(4, "pgFieldGainY", t.pgFieldGainY);
    w.u32(4, "pgBrightnessAdc1", t.pgBrightnessAdc1);
    w.u32(4, "pgContrastAdc1", t.pgContrastAdc1);
    w.u32(4, "pgBrightnessAdc2", t.pgBrightnessAdc2);
    w.u32(4, "pgContrastAdc2", t.pgContrastAdc2);
    w.text(4, "applyPolicy", t.applyPolicy);
}

void write_device_profile(Writer& w, const DeviceProfile& p) {
    std::string& out = w.raw();
    out += "  <deviceProfile detectorType=\"";
    out += detector_type_word(p.detectorType);
    out += "\" beamCurrentMode=\"";
    out += escape_xml_text(p.beamCurrentMode);
    out += '"';
    if (p.beamCurrentNa) {
        out += " beamCurrentNa=\"";
        out += real6(*p.beamCurrentNa);
        out += '"';
    }
    out += ">\n";
    w.text(4, "id", p.profileId);
    w.text(4, "name", p.name);
    w.text(4, "type", p.type);
    w.text(4, "model", p.model);
    w.text(4, "microscopeModel", p.microscopeModel);
    w.text(4, "detectorModel", p.detectorModel);
    w.real(4, "acceleratingVoltageKv", p.acceleratingVoltageKv);
    w.real(4, "takeoffAngleDeg", p.takeoffAngleDeg);
    w.text(4, "protocol", models::protocol_variant_name(p.protocol));
    w.text(4, "transport", p.transport);
    w.text(4, "host", p.transportConfig.host);
    w.u32(4, "port", p.transportConfig.port);
    w.u32(4, "connectTimeoutMs", p.transportConfig.connectTimeoutMs);
    w.u32(4, "sendTimeoutMs", p.transportConfig.sendTimeoutMs);
    w.u32(4, "receiveTimeoutMs", p.transportConfig.receiveTimeoutMs);
    w.u32(4, "reconnectIntervalMs", p.transportConfig.reconnectIntervalMs);
    w.u64(4, "maxSendBytes", p.transportConfig.maxSendBytes);
    w.text(4, "capabilityTags", join_tags(p.capabilityTags));
    write_detector_tuning(w, p.tuning);
    w.line(2, "</deviceProfile>");
}

void write_acquisition(Writer& w, const AcquisitionSettings& a) {
    w.line(2, "<acquisition>");
    w.u32(4, "maxLiveTimeS", a.maxLiveTimeS);
    w.u32(4, "maxPulseCount", a.maxPulseCount);
    w.u32(4, "maxScanTimeS", a.maxScanTimeS);
    w.u32(4, "pointUpdateCycleMs", a.pointUpdateCycleMs);
    w.u32(4, "scanTimeoutMs", a.scanTimeoutMs);
    w.real(4, "energyMinKev", a.energyMinKev);
    w.real(4, "energyMaxKev", a.energyMaxKev);
    w.u32(4, "processTime", a.processTime);
    w.text(4, "scanMode", a.scanMode);
    w.boolean(4, "pulsePileupCorrection", a.pulsePileupCorrection);
    w.u32(4, "pointDwellTimeUs", a.pointDwellTimeUs);
    w.u32(4, "linePixelDwellTimeUs", a.linePixelDwellTimeUs);
    w.u32(4, "mapPixelDwellTimeUs", a.mapPixelDwellTimeUs);
    w.u32(4, "mapFrameCount", a.mapFrameCount);
    w.text(4, "heatmapDataMethod", a.heatmapDataMethod);
    w.u32(4, "imageResolution", a.image.resolution);
    w.u32(4, "imageDwellTimeUs", a.image.dwellTimeUs);
    w.u32(4, "imageSampleCount", a.image.sampleCount);
    w.u32(4, "imageLineDelayUs", a.image.lineDelayUs);
    w.text(4, "pointScanMode", a.point.scanMode);
    w.u32(4, "pointMaxLiveTimeS", a.point.maxLiveTimeS);
    w.u32(4, "pointMaxPulseCount", a.point.maxPulseCount);
    w.real(4, "pointEnergyMinKev", a.point.energyMinKev);
    w.real(4, "pointEnergyMaxKev", a.point.energyMaxKev);
    w.u32(4, "pointProcessTime", a.point.processTime);
    w.boolean(4, "pointPulsePileupCorrection", a.point.pulsePileupCorrection);
    w.text(4, "lineScanMode", a.line.scanMode);
    w.u32(4, "lineFixedTimeS", a.line.fixedTimeS);
    w.u32(4, "lineDefaultPixelDwellTimeUs", a.line.pixelDwellTimeUs);
    w.boolean(4, "linePulsePileupCorrection", a.line.pulsePileupCorrection);
    w.real(4, "lineEnergyMinKev", a.line.energyMinKev);
    w.real(4, "lineEnergyMaxKev", a.line.energyMaxKev);
    w.u32(4, "lineProcessTime", a.line.processTime);
    w.text(4, "lineOrientation", a.line.orientation);
    w.text(4, "lineMultiLineDefine", a.line.multiLineDefine);
    w.u32(4, "lineCount", a.line.lineCount);
    w.real(4, "lineSpacingUm", a.line.lineSpacingUm);
    w.text(4, "lineSamplingSpeed", a.line.samplingSpeed);
    w.text(4, "mapScanMode", a.map.scanMode);
    w.u32(4, "mapFixedTimeS", a.map.fixedTimeS);
    w.u32(4, "mapDefaultPixelDwellTimeUs", a.map.pixelDwellTimeUs);
    w.boolean(4, "mapPulsePileupCorrection", a.map.pulsePileupCorrection);
    w.u32(4, "mapDefaultFrameCount", a.map.frameCount);
    w.real(4, "mapEnergyMinKev", a.map.energyMinKev);
    w.real(4, "mapEnergyMaxKev", a.map.energyMaxKev);
    w.u32(4, "mapProcessTime", a.map.processTime);
    w.text(4, "mapHeatmapDataMethod", a.map.heatmapDataMethod);
    w.text(4, "mapPointSpectrumRetentionPolicy", a.map.pointSpectrumRetentionPolicy);
    w.text(4, "mapSamplingSpeed", a.map.samplingSpeed);
    w.text(4, "applyPolicy", a.applyPolicy);
    w.line(2, "</acquisition>");
}

void write_display(Writer& w, const DisplaySettings& d) {
    w.line(2, "<display>");
    w.boolean(4, "showCommandHistory", d.showCommandHistory);
    w.u32(4, "refreshIntervalMs", d.refreshIntervalMs);
    w.u32(4, "preferredResolution", d.preferredResolution);
    w.text(4, "spectrumAxisMode", spectrum_axis_mode_word(d.spectrumAxisMode));
    w.text(4, "spectrumValueMode", spectrum_value_mode_word(d.spectrumValueMode));
    w.boolean(4, "smoothSpectrum", d.smoothSpectrum);
    w.boolean(4, "verticalScaleLog", d.verticalScaleLog);
    w.boolean(4, "showSpectrumAnnotation", d.showSpectrumAnnotation);
    w.boolean(4, "showSpectrumLabel", d.showSpectrumLabel);
    w.text(4, "imageViewportMode", d.imageViewportMode);
    w.boolean(4, "imageShowRoiLayer", d.imageShowRoiLayer);
    w.boolean(4, "imageShowTextLayer", d.imageShowTextLayer);
    w.boolean(4, "imageShowScaleLayer", d.imageShowScaleLayer);
    w.boolean(4, "imageShowInfoLayer", d.imageShowInfoLayer);
    w.boolean(4, "imageShowGridLayer", d.imageShowGridLayer);
    w.text(4, "applyPolicy", d.applyPolicy);
    w.line(2, "</display>");
}

void write_analysis(Writer& w, const AnalysisSettings& a) {
    w.line(2, "<analysis>");
    w.text(4, "includedElements", a.includedElements);
    w.text(4, "excludedElements", a.excludedElements);
    w.text(4, "lineFamily", a.lineFamily);
    w.text(4, "markerStyle", a.markerStyle);
    w.real(4, "autoIdConfidence", a.autoIdConfidence);
    w.boolean(4, "autoIdDuringAcquisition", a.autoIdDuringAcquisition);
    w.real(4, "filterThreshold", a.filterThreshold);
    w.boolean(4, "quantPulsePileupCorrection", a.quantPulsePileupCorrection);
    w.boolean(4, "normalizeResults", a.normalizeResults);
    w.text(4, "defaultDistributionMapType", a.defaultDistributionMapType);
    w.text(4, "trumapThreshold", a.trumapThreshold);
    w.text(4, "applyPolicy", a.applyPolicy);
    w.text(4, "analysisMethod", a.analysisMethod);
    w.real(4, "beamEnergyKev", a.beamEnergyKev);
    w.real(4, "takeoffAngleDeg", a.takeoffAngleDeg);
    w.text(4, "backgroundMethod", a.backgroundMethod);
    w.real(4, "fitWidthScale", a.fitWidthScale);
    w.real(4, "detectorFwhmEv", a.detectorFwhmEv);
    w.i32(4, "smoothingWindow", a.smoothingWindow);
    w.real(4, "peakThreshold", a.peakThreshold);
    w.i32(4, "snipWindow", a.snipWindow);
    w.i32(4, "localMinRadius", a.localMinRadius);
    w.real(4, "identifyTolerance", a.identifyTolerance);
    w.real(4, "componentSignificance", a.componentSignificance);
    w.line(2, "</analysis>");
}

void write_report_format(Writer& w, const ReportFormatSettings& r) {
    w.line(2, "<reportFormat>");
    w.text(4, "format", r.format);
    w.text(4, "templateId", r.templateId);
    w.text(4, "pageSize", r.pageSize);
    w.text(4, "marginPreset", r.marginPreset);
    w.text(4, "fontFamily", r.fontFamily);
    w.i32(4, "imageDpi", r.imageDpi);
    w.text(4, "tableStyle", r.tableStyle);
    w.text(4, "titleColorHex", r.titleColorHex);
    w.boolean(4, "showWatermark", r.showWatermark);
    w.text(4, "watermarkText", r.watermarkText);
    w.boolean(4, "showHeaderFooter", r.showHeaderFooter);
    w.text(4, "headerText", r.headerText);
    w.text(4, "footerText", r.footerText);
    w.line(2, "</reportFormat>");
}

template <typename Sample, typename First, typename Second>
void write_samples(Writer& w, const std::vector<Sample>& samples, const char* firstName, First first,
                   const char* secondName, Second second) {
    w.line(4, "<samples>");
    for (const auto& sample : samples) {
        w.line(6, "<sample>");
        w.exact(8, firstName, sample.*first);
        w.exact(8, secondName, sample.*second);
        w.line(6, "</sample>");
    }
    w.line(4, "</samples>");
}

void write_calibrations(Writer& w, const SettingsSnapshot& s) {
    w.line(2, "<calibration>");
    w.i32(4, "degree", s.calibration.degree);
    w.i32(4, "minRows", s.calibration.minRows);
    w.line(4, "<coefficients>");
    for (const auto& coefficient : s.calibration.coefficients) {
        w.line(6, "<coefficient>");
        w.exact(8, "cToE", coefficient.cToE);
        w.exact(8, "eToC", coefficient.eToC);
        w.line(6, "</coefficient>");
    }
    w.line(4, "</coefficients>");
    write_samples(w, s.calibration.samples, "channel", &CalibrationSample::channel, "energy",
                  &CalibrationSample::energy);
    w.line(2, "</calibration>");

    const auto& r = s.resolutionCalibration;
    w.line(2, "<resolutionCalibration>");
    w.exact(4, "epsilonEv", r.epsilonEv);
    w.exact(4, "fanoFactor", r.fanoFactor);
    w.exact(4, "refEnergyEv", r.refEnergyEv);
    w.exact(4, "refFwhmEv", r.refFwhmEv);
    w.exact(4, "noiseFwhmEv", r.noiseFwhmEv);
    write_samples(w, r.samples, "energyKev", &ResolutionSample::energyKev, "fwhmEv", &ResolutionSample::fwhmEv);
    w.line(2, "</resolutionCalibration>");

    const auto& d = s.deadTimeCalibration;
    w.line(2, "<deadTimeCalibration>");
    w.text(4, "model", d.model);
    w.exact(4, "deadTimeUs", d.deadTimeUs);
    write_samples(w, d.samples, "icrCps", &DeadTimeSample::icrCps, "ocrCps", &DeadTimeSample::ocrCps);
    w.line(2, "</deadTimeCalibration>");
}

}  // namespace

std::string render_settings_xml(const SettingsSnapshot& snapshot) {
    const SettingsSnapshot s = normalize_settings(snapshot);
    Writer w;
    w.line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    w.line(0, "<settings schemaVersion=\"2.1\">");
    w.line(2, "<activeDeviceProfile>");
    w.text(4, "id", s.activeDeviceProfileId);
    w.line(2, "</activeDeviceProfile>");
    for (const auto& profile : s.deviceProfiles) {
        write_device_profile(w, profile);
    }
    write_acquisition(w, s.acquisition);
    write_display(w, s.display);
    w.line(2, "<report>");
    w.text(4, "templateName", s.report.templateName);
    w.boolean(4, "includeDiagnostics", s.report.includeDiagnostics);
    w.text(4, "outputDirectory", s.report.outputDirectory);
    w.line(2, "</report>");
    write_analysis(w, s.analysis);
    write_report_format(w, s.reportFormat);
    write_calibrations(w, s);
    w.line(2, "<storage>");
    w.text(4, "exportDirectory", s.storage.exportDirectory);
    w.line(2, "</storage>");
    w.line(0, "</settings>");
    return w.take();
}

}  // namespace tyx::settings
