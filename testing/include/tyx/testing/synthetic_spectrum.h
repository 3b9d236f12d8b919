#pragma once

// The project's one synthetic EDS spectrum: what a silicon-drift detector records from a flat,
// bulk specimen of known composition. Tests, benchmarks and the device simulator draw their
// spectra from here rather than inventing their own.
//
// Model (simple on purpose; line intensities and the continuum hold to about 10-20 % against
// measured standards):
// - Continuum: Kramers' law with Fiori's exponent, dN/dE = k Zbar ((E0 - E) / E)^x,
//   x = 1.109 - 0.00435 Zbar + 0.00175 E0 (E0 in keV), Zbar the mass-weighted mean atomic number.
// - Characteristic lines: the lines of the shipped line table (databases/element_lines_nist.csv:
//   energies, labels), each with the photons the atomic data (databases/ElamDB_Brief.ndb: subshell
//   edges, fluorescence yields, transitions by initial subshell with their emission weights) give
//   it. Every subshell is ionised at its own edge (Bethe's cross-section with b = 0.35 per
//   electron for K and M shells and 1.45 times it for L subshells, as the line table's weights
//   have it, the XPP depth distribution of Pouchou and Pichoir with backscatter
//   loss); a subshell whose edge is not below the beam energy is not ionised. Its vacancies pass
//   to the higher subshells of its family by the total Coster-Kronig transfers of the public xraydb
//   tables (src/coster_kronig_totals.h; none in the M shells of Cs, Ba and La, whose M families
//   the line table takes from xraylib) and leave as photons by each subshell's yield and
//   radiative shares, which the file's emission weights hold (vacancies x yield x share). Edges,
//   yields and atomic weights come from the shipped atomic data (databases/ElamDB_Brief.ndb,
//   databases/edge_energies.csv). Where the options name the measured line shares, a family the
//   standards cover at the beam parts its lines' counts in their main peaks as the standards
//   showed, the family's sum kept, as the analysis' model draws it.
// - Absorption in the specimen: the XPP depth distribution with Heinrich's mass absorption
//   coefficients; continuum photons of energy E leave the specimen like a line whose edge is at E.
// - Detector efficiency: transmission of a polymer window, its aluminium coat, an optional silicon
//   support grid and a silicon dead layer, times the photoabsorption in the silicon crystal. The
//   default polymer thickness is an effective one (window, support and the usual carbon coat of a
//   specimen) fitted, with k, to measured Si, C and SiO2 standards. The line weights' detector is
//   a 0.50 um window with a 380 um grid 77 % open; a test of the analysis against its own model
//   asks for that one.
// - Resolution: Gaussian lines, FWHM(E)^2 = FWHM_MnKa^2 + 2.3548^2 F 3.8 eV (E - 5895 eV)
//   (floored at 1 eV), integrated over each channel; the continuum goes through the same
//   response, so absorption edges show as steps a line wide.
// - Characteristic fluorescence: the photons of each line that the other elements' lines excite
//   in its subshells (their share of the photoabsorption by the jump ratios), from every depth of
//   the exciting line's distribution, integrated over a half-space specimen.
// - Stray lines of the chamber's materials (optional): the lines of a pure element as the
//   specimen's backscattered electrons excite them on the stage or the pole piece, recorded with the
//   detector's efficiency and response but through none of the specimen and with no continuum, the
//   lines parted as the pure element generates them at the beam energy.
// - Not modelled: fluorescence by the continuum, sum peaks, incomplete charge collection, the
//   noise peak at zero.
// - Counts: the noise-free spectrum is scaled to total_counts; with poisson_noise each channel is
//   then drawn from a Poisson distribution by DeterministicRandom(seed), so a seed gives the same
//   spectrum everywhere.
//
// Channel i has the energy E(i) = offset + width i + quadratic i^2, the convention of the
// analysis' calibration, and covers [E(i - 1/2), E(i + 1/2)].

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tyx::testing {

struct SyntheticComponent {
    std::string symbol;  // "Fe"; Li to Am
    double mass_fraction = 0.0;
};

// Lines of a chamber material that the spectrum holds besides the specimen's: either expected
// counts or a share of total_counts (one of the two above 0).
struct SyntheticStrayElement {
    std::string symbol;
    double counts = 0.0;
    double share = 0.0;
};

struct SyntheticSpectrumOptions {
    std::vector<SyntheticComponent> composition;  // normalised to the sum of the fractions
    double beam_kv = 15.0;
    double takeoff_deg = 35.0;
    std::size_t channels = 4096;
    double channel_width_ev = 10.0;
    double offset_ev = 0.0;  // energy of channel 0
    double quadratic_ev = 0.0;  // energy of channel i: offset + width i + quadratic i^2
    double fwhm_mn_ka_ev = 130.0;
    double fano = 0.12;
    double total_counts = 1e6;  // expected sum over all channels
    bool poisson_noise = true;
    std::uint64_t seed = 1;
    std::filesystem::path resource_dir;  // resources/algorithm; empty = the checkout's
    // The line shares measured on standards, relative to resource_dir, that the analysis'
    // configuration names (ProcessingStageConfig::measured_line_shares_path); empty: the table's.
    std::string measured_line_shares = "databases/measured_line_shares.csv";
    double count_rate_cps = 10000.0;     // output count rate: live_time_s = total_counts / rate
    // Detector entrance: polyimide window, its aluminium coat, silicon dead layer, crystal.
    double window_polymer_um = 0.75;
    double window_aluminium_um = 0.03;
    double dead_layer_um = 0.03;
    double crystal_mm = 0.45;
    // Silicon support grid of the window: its open fraction (1: no grid) and its thickness.
    double grid_open_fraction = 1.0;
    double grid_um = 380.0;
    // Stray lines from the chamber, part of total_counts; the specimen's spectrum takes the rest.
    std::vector<SyntheticStrayElement> stray;
};

struct SyntheticSpectrum {
    std::vector<double> counts;
    std::vector<double> expected;  // the counts without noise
    // Per element symbol, what its lines add to expected (the continuum is in none).
    std::map<std::string, std::vector<double>> element_lines;
    // Per stray element, what its lines add to expected.
    std::map<std::string, std::vector<double>> stray_lines;
    double gain_kev_per_channel = 0.0;
    double offset_kev = 0.0;
    double quadratic_kev_per_channel2 = 0.0;
    double live_time_s = 0.0;
};

// Throws std::invalid_argument for an empty or unknown composition or an option out of range (a
// stray element unknown, with neither or both of counts and share, or the strays' counts not below
// total_counts), std::runtime_error when the resource files cannot be read.
SyntheticSpectrum make_synthetic_spectrum(const SyntheticSpectrumOptions& options);

// The options with the detector the line table's weights are computed for
// (algorithm::kLineTableDetector: polymer window 0.50 um with its 0.02 um aluminium coat, a 380 um
// silicon grid 77 % open, 0.03 um dead layer, 0.45 mm crystal): its efficiencies agree with the
// weights' own to 1.5 % from C K-alpha (0.42) to 15 keV (0.56). Tests that hold the analysis to
// the generator ask for it; the default window is an effective one fitted to measured standards,
// which passes C K-alpha at 0.50 of Si K-alpha where this detector passes 0.58.
SyntheticSpectrumOptions with_line_weights_detector(SyntheticSpectrumOptions options);

// FWHM in eV of a line at energy_ev under the options' resolution model.
double synthetic_fwhm_ev(const SyntheticSpectrumOptions& options, double energy_ev);

}  // namespace tyx::testing
