#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/models/analysis_request.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace tyx::analysis::testing {

// A request for the whole of a generated spectrum, with its calibration (the quadratic term
// too) and the beam and take-off angle it was generated with.
inline models::AnalysisRequest synthetic_request(const ::tyx::testing::SyntheticSpectrum& spectrum,
                                                 const ::tyx::testing::SyntheticSpectrumOptions& options,
                                                 int quant_method) {
    models::AnalysisRequest request;
    request.task_id = "synthetic";
    request.target_slot_node_id = "node";
    request.live_time_seconds = spectrum.live_time_s;
    request.calibration_offset_kev = spectrum.offset_kev;
    request.calibration_slope_kev_per_channel = spectrum.gain_kev_per_channel;
    request.calibration_quadratic_kev_per_channel2 = spectrum.quadratic_kev_per_channel2;
    request.beam_energy_kev = options.beam_kv;
    request.takeoff_angle_deg = options.takeoff_deg;
    request.quant_method = quant_method;
    request.spectra.push_back(models::PointSpectrum{-1, -1, spectrum.counts, spectrum.live_time_s});
    return request;
}

// The request with the analysis page's defaults, as the application sends it: the SNIP
// background and the advanced tuning's default values. The request's own defaults (empty
// background text: the local minimum over the detector's resolution; no component cut) are what
// the other tests analyse with.
inline models::AnalysisRequest with_page_defaults(models::AnalysisRequest request) {
    request.background_method = "snip";
    request.detector_fwhm_ev = 129.0;
    request.fit_width_scale = 1.0;
    request.smoothing_window = 5;
    request.peak_threshold = -1.0;
    request.snip_window = 0;
    request.local_min_radius = 4;
    request.identify_tolerance = 0.6;
    request.component_significance = 0.02;
    return request;
}

// A specimen's spectrum as the beam-energy tests generate it: 4096 channels of 10 eV, 35 degrees,
// the algorithm resources' tables.
inline ::tyx::testing::SyntheticSpectrumOptions specimen_options(
    std::vector<::tyx::testing::SyntheticComponent> composition, double beam_kv, std::uint64_t seed,
    double total_counts, bool counting_noise) {
    ::tyx::testing::SyntheticSpectrumOptions options;
    options.composition = std::move(composition);
    options.beam_kv = beam_kv;
    options.takeoff_deg = 35.0;
    options.channel_width_ev = 10.0;
    options.channels = 4096;
    options.total_counts = total_counts;
    options.seed = seed;
    options.poisson_noise = counting_noise;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    return options;
}

// The rows as failure messages show them: "Fe Kalpha 69.62; " each.
inline std::string rows_text(const models::AnalysisResultBundle& bundle) {
    std::string text;
    char row_text[96];
    for (const models::QuantResultRow& row : bundle.quant_rows) {
        std::snprintf(row_text, sizeof row_text, "%s %s %.2f; ", row.element.c_str(), row.line.c_str(),
                      row.weight_percent);
        text += row_text;
    }
    return text;
}

// A result's rows by element, with the rows as failure messages show them.
struct SpecimenRows {
    std::map<std::string, models::QuantResultRow> rows;
    std::string text;
};

inline SpecimenRows specimen_rows(const models::AnalysisResultBundle& bundle) {
    SpecimenRows out;
    out.text = rows_text(bundle);
    for (const models::QuantResultRow& row : bundle.quant_rows) {
        out.rows[row.element] = row;
    }
    return out;
}

// The specimen as the beam-energy tests analyse it: its spectrum on the line table's detector,
// 1e6 counts, with counting noise from seed > 0 (seed 0: without noise), through the analysis
// service with XPP, the element list narrowed to the specimen when `listed`; with the request's
// defaults or the analysis page's.
inline models::AnalysisResultBundle analyse_specimen(const std::vector<::tyx::testing::SyntheticComponent>& composition,
                                                     double beam_kv, std::uint64_t seed, bool listed,
                                                     bool page_defaults = false) {
    const ::tyx::testing::SyntheticSpectrumOptions options = ::tyx::testing::with_line_weights_detector(
        specimen_options(composition, beam_kv, seed > 0 ? seed : 1, 1e6, seed > 0));
    models::AnalysisRequest request =
        synthetic_request(::tyx::testing::make_synthetic_spectrum(options), options, models::kQuantFp);
    if (listed) {
        for (const auto& component : composition) {
            request.included_elements.push_back(component.symbol);
        }
    }
    if (page_defaults) {
        request = with_page_defaults(std::move(request));
    }
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    return service.run_analysis_task(request);
}

}  // namespace tyx::analysis::testing
