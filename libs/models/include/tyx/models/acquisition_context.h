#pragma once

#include <optional>
#include <string>

#include "tyx/models/detector_type.h"
#include "tyx/models/sample_surface.h"

namespace tyx::models {

// The acquisition conditions stored with a spectrum result and carried by an exported spectrum.
// A value outside its valid range is kept as given; the readers and writers of each file decide
// what to do with it.
struct AcquisitionContext {
    std::string microscopeModel;
    double acceleratingVoltageKv = 0.0;  // valid when finite and > 0
    std::string beamCurrentMode;
    std::optional<double> beamCurrentNa;  // valid when finite and >= 0
    DetectorType detectorType = DetectorType::Unknown;
    std::string detectorModel;
    double detectorFwhmEv = 0.0;   // valid when finite and within [20, 400]
    double takeoffAngleDeg = 0.0;  // valid when finite and within [5, 89]
    CoatingState coatingState = CoatingState::Unknown;
    SurfaceFlatness surfaceFlatness = SurfaceFlatness::Unknown;
    std::optional<double> sampleTiltDeg;  // valid when finite and within [-90, 90]

    bool operator==(const AcquisitionContext&) const = default;
};

}  // namespace tyx::models
