#pragma once

// The per-point fit of a line or map scan: each point's counts explained, as the sum
// spectrum's are, by the named elements' line shapes and the continuum, in a small non-negative
// least squares. The columns are made once per scan from the analysis of the sum spectrum: each
// element's fitted curve (its lines at the detector's resolution, in the family proportions the
// sum spectrum showed), and the fitted continuum. Only the channels where an element's lines carry
// weight are fitted, each weighted by the counts' variance there as the sum spectrum shows it.
// The columns' Gram matrix is formed once; a point costs its entries in those channels and a solve
// of a handful of columns, not its channels.
//
// The continuum is one column: in pieces along the energy axis (for a point of another matrix with
// a continuum of its own slope), it fitted the simulator's alumina in steel and silica in tungsten
// no better, at a third more columns.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tyx/models/analysis_request.h"
#include "tyx/models/analysis_result.h"
#include "tyx/models/point_spectra.h"

namespace tyx::analysis {

// The elements the analysis names, each once in the order first named: the peak rows' (those of
// a line that lies in another element's peak included), then the fitted components'; only those
// element_allowed lets through.
std::vector<std::string> named_elements(const models::AnalysisRequest& request,
                                        const models::AnalysisResultBundle& bundle);

class PointFitTable {
public:
    // A column's curve is cut where it falls below this share of its own top.
    static constexpr double kColumnReach = 1e-3;

    // Scratch of one caller's solves: a table is shared by the threads that fit with it.
    struct Workspace {
        std::vector<double> b;
        std::vector<double> a;
        std::vector<double> s;
        std::vector<double> gradient;
        std::vector<double> factor;
        std::vector<std::size_t> passive;
        std::vector<char> in_passive;
        std::vector<char> refused;
        std::vector<std::size_t> last_passive;  // the last point's, where the next search starts
        // The inverse of the Gram matrix's block of each passive set met (by its columns' bits;
        // empty for dependent columns).
        std::unordered_map<std::uint64_t, std::vector<double>> inverses;
        std::vector<double> unkept_inverse;
    };

    PointFitTable() = default;  // no elements: every fit gives nothing

    // The columns of the elements over spectra of channel_count channels. An element's column is
    // its own fitted component, else its synthesised one, else Gaussians at its peak rows' channels
    // with their widths and net counts; an element with none of these has no column and fits 0.
    // The continuum is the bundle's background counts (flat where there are none). Each channel
    // is weighted by the inverse of the sum spectrum's counts there (the counts' variance; the
    // fitted model where that is larger, at least one count).
    PointFitTable(const models::AnalysisRequest& request, const models::AnalysisResultBundle& bundle,
                  std::vector<std::string> elements, std::size_t channel_count);

    const std::vector<std::string>& elements() const { return elements_; }
    // Whether the element has a column.
    bool fitted(std::size_t element) const { return column_of_element_[element] != kNone; }
    // Channels the fit reads.
    std::size_t fitted_channels() const { return fitted_channels_; }
    std::size_t columns() const { return m_; }

    // Per element (in elements() order), the counts of its lines in the point: the non-negative
    // least-squares coefficients of the point's counts on the columns, each column holding one
    // count of its element (or of continuum). Entries beyond the table's channels are not read.
    // A point with no counts in the fitted channels gives zeros.
    void fit(std::span<const models::ChannelCount> entries, Workspace& workspace,
             std::vector<double>& element_counts) const;

    // The same for a dense spectrum.
    void fit(const std::vector<double>& counts, Workspace& workspace, std::vector<double>& element_counts) const;

private:
    static constexpr std::uint32_t kNone = 0xffffffffu;
    struct Entry {
        std::uint32_t column;
        double value;  // the column's value times the channel's weight and the column's scale
    };
    void accumulate(std::size_t channel, double count, std::vector<double>& b) const;
    void solve(Workspace& workspace, std::vector<double>& element_counts) const;
    // s = the passive columns' unconstrained solution (the passive set sorted); false when they
    // are dependent.
    bool passive_solution(Workspace& workspace) const;
    const std::vector<double>& passive_inverse(Workspace& workspace) const;
    void update_gradient(Workspace& workspace) const;
    static constexpr std::size_t kMostKeptInverses = 4096;

    std::vector<std::string> elements_;
    std::vector<std::uint32_t> column_of_element_;
    std::size_t m_ = 0;  // element columns first, then the continuum's
    std::size_t fitted_channels_ = 0;
    // Channel c's entries: entries_[start_[c]] .. entries_[start_[c + 1]].
    std::vector<std::uint32_t> start_;
    std::vector<Entry> entries_;
    std::vector<double> gram_;  // m x m, row-major
    std::vector<double> diagonal_scale_;  // per column, 1 / sqrt of its Gram diagonal
};

}  // namespace tyx::analysis
