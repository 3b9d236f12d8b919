#pragma once

// How an element's counts in a peak window part among its lines, as the line tables weigh them at
// the beam and, once a first pass found the specimen, as the specimen lets them out.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/element_catalogue.h"
#include "tyx/algorithm/emitted_continuum.h"
#include "tyx/algorithm/resource_provider.h"

namespace tyx::algorithm {

struct LegacyPeakLabel;

// How much of an element's counts in a peak window is one of its lines: a window holds the
// neighbours of its line as far as the detector lets them in (Zr L-beta 82 eV beside L-alpha,
// W L-alpha2 63 eV, Zr K-alpha2 84 eV), and a line's weight counts that line alone. The lines of
// the family share the element's counts by their weights at the beam times the part of each
// line's response inside the window, as the fit's references do. A line just above one of the
// element's own edges (Fe L-beta over L3, W M-beta over M5) shares too: the pure element's
// weights absorb it the most, so they give it the least it holds in another matrix, where
// leaving it out gave its counts to the alpha line (Fe L-alpha at 5 kV 14 % high, W M-alpha at
// 5-10 kV 24 %).
class LineParts {
public:
    // Reads the element lines and their weights at the geometry's beam and take-off angle (the
    // table's own weights where the beam is not known); without the tables every line keeps its
    // element's whole share.
    LineParts(const SpectrumGeometry& geometry, const AlgorithmResourceProvider& provider,
              const std::string& atomic_data, const std::string& edge_energies, const std::string& element_lines);

    // The line's part, 0...1, of the element's counts in the window of channels left...right;
    // 1 where the tables do not know the line or its weight.
    double of(const std::string& element, const std::string& line, double left, double right) const;

    // The element's alpha line (K-alpha, L-alpha, M-alpha) that lies in the window of channels
    // left...right and that the beam excites (it has a weight), else nullptr.
    const XrayLine* alpha_within(const std::string& element, double left, double right) const;

    // Whether the line weighs at the beam at least kPrincipalWeightFraction of its family's
    // strongest line; true where the tables do not know it.
    bool principal(const std::string& element, const std::string& line) const;

    // Parts the counts by the lines' absorption in the specimen of the composition that a first
    // pass found rather than in each pure element: a line just above one of its element's own
    // edges leaves a pure target far less than a specimen where that element is diluted (Ba
    // M3-N1 at 0.809 keV, over Ba's M5 and M4 edges, 1.5 times less in pure Ba than in this
    // light matrix; Ti L-beta3 over Ti's L3 edge), so the pure weights gave the alpha line
    // their counts. False, and the pure weights stand, where the tables or the model fail.
    bool part_by_specimen(const Composition& composition, const AlgorithmResourceProvider& provider,
                          const std::string& atomic_data, const std::string& edge_energies);

    // A line as the specimen found lets it out: its weight at the beam, its emitted fraction in
    // the specimen over the pure element's, and that of its family's strongest line.
    struct SpecimenLine {
        char family = 0;
        double energy_kev = 0.0;
        double sigma_kev = 0.0;
        double weight = 0.0;
        double absorption = 1.0;
        double anchor = 1.0;
    };

    // The element's weighted lines; empty where the tables do not know it.
    std::vector<SpecimenLine> specimen_lines(const std::string& element) const;

private:
    const ElementRecord* record_of(const std::string& element) const;
    std::pair<double, double> window_kev(double left, double right) const;
    double absorption_of(const std::string& element, const XrayLine& line) const;
    double in_window(const std::string& element, const XrayLine& line, double lo, double hi) const;
    double takeoff_deg() const;

    SpectrumGeometry geometry_;
    std::shared_ptr<const ElementCatalogue> catalogue_;
    std::shared_ptr<const ElementLineWeights> weights_;
    std::map<std::string, double> specimen_;  // "<element>|<line>": emitted fraction, specimen over pure
};

// Per label, the part of the peak's counts that its line holds: its element's fitted curve in
// the peak's window left...right (`fitted`, fitted_in_window) over every fitted curve there (an
// element the fit holds without a label on this peak, Pb M beside Mo L when Pb is named from its
// L lines, keeps its counts too), times the line's part of its element's counts there. Where
// only other elements' curves stand in the window, the fit gives them the peak and the labels
// none of it (Ag L-gamma2 at 3.745 keV, whose peak Te L-alpha names, gave Te 9 wt% of pure Ag at
// 5 kV); without any curve there the peak is its first label's element's.
std::vector<double> line_shares(const std::vector<const LegacyPeakLabel*>& labels,
                                const std::map<std::string, double>& fitted, double left, double right,
                                const LineParts& parts);

}  // namespace tyx::algorithm
