#pragma once

// A model of the whole spectrum, linear in its amplitudes: the continuum, the elements' lines
// through the detector's response (Gaussian, with each line's Si escape peak), and the
// detector's own peaks (sum peaks of strong lines, the Si internal-fluorescence peak, the
// incomplete-charge tail of strong lines). Fitted to the counts by weighted least squares with
// bounds, the weights the counting statistics of the model itself (iterated) plus a relative
// error of the modelled lines' shape (kLineShapeError).

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/processing_stage_config.h"

namespace tyx::algorithm {

// The modelled lines are trusted, channel by channel, to this share of the largest line within a
// detector width: a measured peak's shape departs from the detector's Gaussian by a few per cent
// of its height (its position a few eV off, its width a few per cent, satellites, tails), on its
// flanks as much as on its top, so a misfit that small is no evidence of another element.
inline constexpr double kLineShapeError = 0.05;

// At most this share of the counts above the Si K edge comes back as the detector's Si K-alpha
// internal-fluorescence peak (photons absorbed in the dead layer; measured detectors show a few
// tenths of a per cent).
inline constexpr double kMostSiInternalFluorescence = 0.004;

// At most this share of a line's counts piles up with another line's photons into a sum peak, per
// unit share of that other line in the spectrum: the count rate times the pulse-pair resolution
// (10^5 counts/s and 200 ns at most).
inline constexpr double kMostPileUp = 0.02;

// At most this share of a strong line's counts falls short into its low-energy tail (incomplete
// charge collection; a few per cent on silicon-drift detectors).
inline constexpr double kMostIncompleteCharge = 0.05;

// Below this energy the tables know a line's share of its family least: the window, the
// specimen's absorption edges and its surface cut the soft lines by tens of per cent.
inline constexpr double kSoftLineKev = 1.0;

inline constexpr double kSiKalphaKev = 1.740;
inline constexpr double kSiKEdgeKev = 1.839;

// The channels a model spans and the detector's response over them.
class ModelAxis {
public:
    ModelAxis(const ProcessingStageConfig& config, std::size_t channel_count, double lowest_kev, double highest_kev);

    double energy(double channel) const;
    double channel(double energy_kev) const;  // the inverse of the calibration (increasing)
    double sigma_kev(double energy_kev) const;
    double fwhm_kev(double energy_kev) const;
    // Whether channels stand evenly apart, kev_per_channel() each.
    bool linear() const { return config_.c2 == 0.0; }
    double kev_per_channel() const { return config_.c1; }
    std::size_t first() const { return first_; }
    std::size_t end() const { return end_; }  // one past the last channel
    double lowest_kev() const { return lowest_kev_; }
    double highest_kev() const { return highest_kev_; }
    // The same channels with the same calibration and resolution.
    bool operator==(const ModelAxis& other) const;
    // The same channels with the same calibration, whatever the resolution.
    bool same_channels(const ModelAxis& other) const;

private:
    ProcessingStageConfig config_;
    std::size_t first_ = 0;
    std::size_t end_ = 0;
    double lowest_kev_ = 0.0;
    double highest_kev_ = 0.0;
};

// A curve over channels in separate stretches (a line's Gaussian, a spline's support).
struct CurveSegment {
    std::size_t start = 0;
    std::vector<double> values;
};

class ModelCurve {
public:
    const std::vector<CurveSegment>& segments() const { return segments_; }
    bool empty() const { return segments_.empty(); }
    // Adds values from channel start, merging with the stretches it meets.
    void add(std::size_t start, std::vector<double> values);
    // A Gaussian of this area at the energy, integrated over each channel, within the axis.
    void add_gaussian(const ModelAxis& axis, double energy_kev, double sigma_kev, double area);
    // The sum over the curve's channels of weights x values.
    double sum() const;
    double at(std::size_t channel) const;
    void scale(double factor);

private:
    std::vector<CurveSegment> segments_;
};

// The share of the photons of this energy that the detector records (kLineTableDetector: the
// window, its coat and grid, the dead layer, the crystal's absorption): the efficiency every line
// weight of the table holds.
double detector_efficiency(double energy_kev, const ElementDatabase& database);

// The share of the photons of this energy absorbed in the crystal that leave a Si K-alpha photon
// out of it (the escape peak at energy - 1.740 keV): 0 below the Si K edge.
double si_escape_fraction(double energy_kev, const ElementDatabase& database);

// How the detector records the photons of one line: the share left in the line's own peak and the
// share whose Si K-alpha escapes the crystal, in the escape peak kSiKalphaKev below (0 below the
// Si K edge).
struct DetectorShares {
    double line = 1.0;
    double escape = 0.0;
    double escape_kev = 0.0;
};
DetectorShares detector_shares(double energy_kev, const ElementDatabase& database);

// The Si escape peak alone of counts photons at energy_kev (kSiKalphaKev below it).
void add_detector_escape(ModelCurve& curve, const ModelAxis& axis, double energy_kev, double counts,
                         const ElementDatabase& database);

// One line of the detector's response: the Gaussian of its counts and its escape peak.
void add_detector_line(ModelCurve& curve, const ModelAxis& axis, double energy_kev, double counts,
                       const ElementDatabase& database);

// SumPeakTail: the pairs of a sum peak recorded short of their sum, rising towards it.
enum class ComponentKind {
    Continuum,
    AbsorptionEdge,
    Element,
    SumPeak,
    SumPeakTail,
    SiInternalFluorescence,
    IncompleteCharge
};

struct ModelComponent {
    ComponentKind kind = ComponentKind::Continuum;
    std::string element;  // the element, or the parent of an artefact
    std::string label;    // the family ("K", "L", "M", "" for all), or what the artefact is
    double energy_kev = 0.0;  // the principal line's energy, or where the artefact stands
    ModelCurve curve;
    double lower = 0.0;
    double upper = std::numeric_limits<double>::infinity();
    double amplitude = 0.0;  // after the fit
};

// The continuum's basis: Kramers' shape through the detector's efficiency, spread by its
// resolution, times cubic B-splines whose knots stand several detector widths apart (wider than
// any line, close enough for the specimen's absorption).
// Kramers' shape through the detector, spread by its resolution, per channel of the axis (the
// window's edges show as steps a line wide): the two steps below in one.
std::vector<double> continuum_shape(const ModelAxis& axis, double beam_kev, const ElementDatabase& database);
// Kramers' shape through the detector's efficiency per channel of the axis: it depends on the
// channels' energies only, not on the detector's width.
std::vector<double> detected_kramers(const ModelAxis& axis, double beam_kev, const ElementDatabase& database);
// A shape per channel of the axis spread by the detector's resolution.
std::vector<double> spread_by_resolution(const ModelAxis& axis, const std::vector<double>& raw);
std::vector<ModelComponent> continuum_components(const ModelAxis& axis, double beam_kev,
                                                 const std::vector<double>& shape);

// The continuum's step at an absorption edge of an element of the specimen: the shape above the
// edge (spread by the resolution), of either sign, normalised to one count. The splines cannot
// follow a step a line wide, and the misfit it leaves would name the elements whose lines stand
// there (W M and Yb M at the Si K edge, La L at the Ti K edge).
ModelComponent absorption_edge(const ModelAxis& axis, const std::vector<double>& shape, double edge_kev);

// The model fitted to the counts.
struct ModelFit {
    bool ok = false;
    std::vector<double> amplitudes;  // per component
    std::vector<double> model;       // per channel of the axis (from first)
    std::vector<double> variance;    // per channel of the axis: counting plus line-shape error
    double misfit = 0.0;             // sum of squared residuals over the variance
};

// The continuum in counts given per channel of the axis (from its first): its modelled shape times
// its level, the level averaged over a few detector widths either side of each channel in passes
// that leave out the channels of the peaks.
std::vector<double> continuum_in_counts(const std::vector<double>& counts, const std::vector<double>& shape,
                                        const ModelAxis& axis);

// into[k - first] += factor * curve(k) over the curve's channels.
void add_scaled(std::vector<double>& into, const ModelCurve& curve, double factor, std::size_t first);

// Each channel's value replaced by the largest within a detector width of it (lines given per
// channel of the axis from its first): how far a line's shape error reaches.
void reach_of_lines(const ModelAxis& axis, std::vector<double>& lines);

// Weighted least squares with each amplitude within its component's bounds, the weights
// iterated from the model (Poisson counting statistics) plus kLineShapeError of the modelled
// lines. start, when it has one amplitude per component, is where the search begins. near, when
// it holds one variance per channel of the axis (of a fit of this model less a component), gives
// the first weights: they stand where the iterations from the counts' own would end but about the
// added component, and one reweighting takes that in. held, when it holds a value per channel of
// the axis, is a part of the model fitted before (a continuum), which the components are fitted
// above: the fit's model is it plus theirs.
ModelFit fit_spectrum_model(const std::vector<double>& counts, const ModelAxis& axis,
                            const std::vector<ModelComponent>& components, const std::vector<double>& start = {},
                            const std::vector<double>& near = {}, const std::vector<double>& held = {});

// The misfit of a fitted model with one more component at its best non-negative amplitude, the
// others held: how far the component alone lowers the misfit (0 when it cannot).
double misfit_drop(const std::vector<double>& counts, const ModelAxis& axis, const ModelFit& fit,
                   const ModelCurve& curve);

}  // namespace tyx::algorithm
