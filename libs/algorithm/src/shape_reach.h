#pragma once

// How far a modelled line's shape error reaches: each channel takes the largest line value among
// the channels whose reach (a standard deviation of the detector's resolution either side) covers
// it. A peak a few eV off or a few per cent wider than modelled misfits its flanks in proportion
// to its height most within a standard deviation of its centre, and beyond in proportion to its
// own value there, which the reach follows down the flank. A width at half maximum either side
// excused a line two standard deviations from a taller one as if it stood on its top: Mo L-beta1
// beside S K-alpha, Ti L beside O K-alpha. A judgement asks for it with
// one element's lines left out, which changes it only near that element's lines: it is formed
// once for the present fit and redone over those stretches alone.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "filtered_parts.h"
#include "tyx/algorithm/spectrum_model.h"

namespace tyx::algorithm {

class ShapeReach {
public:
    // Over the axis' channels (index 0 its first).
    explicit ShapeReach(const ModelAxis& axis);

    // Each channel's largest value of lines within reach (itself included).
    std::vector<double> operator()(std::vector<double> lines) const;

    // Where the lines change over these stretches [begin, end) of channels: the channels of the
    // lines the result reads (lines) and of the result that can change (out), each [begin, end).
    struct Window {
        std::size_t lines_begin = 0;
        std::size_t lines_end = 0;
        std::size_t out_begin = 0;
        std::size_t out_end = 0;
    };
    std::vector<Window> windows(std::vector<std::pair<std::size_t, std::size_t>> changed) const;
    // reach over the window's out channels from lines over its lines channels (the rest of lines
    // is not read). reach may be lines itself where the window is the whole axis.
    void redo(std::vector<double>& reach, const std::vector<double>& lines, const Window& window) const;

    // reach (of the parts' lines at amplitudes x, the axis from first) without the element's
    // lines, redone in place only where they stand (lines: scratch of reach's size). Gives the
    // windows redone.
    std::vector<Window> leave_out(std::vector<double>& reach, std::vector<double>& lines, const std::vector<Part>& parts,
                                  const std::vector<double>& x, const std::string& element, std::size_t first) const;

private:
    // Channel k reaches [lo_[k], hi_[k]]; both never move down.
    std::vector<std::size_t> lo_;
    std::vector<std::size_t> hi_;
};

// One fit's reach without one element's lines at a time: the last element's windows are given
// back from the full reach before the next is left out, so no copy of the whole axis is made per
// element.
class ReachWithout {
public:
    explicit ReachWithout(const ShapeReach& reach) : reach_(reach) {}

    // full (the reach of all the parts' lines) without the element's; valid until the next call.
    const std::vector<double>& operator()(const std::vector<double>& full, const std::vector<Part>& parts,
                                          const std::vector<double>& x, const std::string& element, std::size_t first);
    // The fit has changed.
    void forget() { formed_ = false; }

private:
    const ShapeReach& reach_;
    bool formed_ = false;
    std::vector<double> out_;
    std::vector<double> lines_;
    std::vector<ShapeReach::Window> windows_;  // where out_ departs from the full reach
};

// The line-shape error the counts show where the modelled lines (counts per channel) of channels
// [begin, end) stand tallest (at least half the tallest's height): their misfit beyond counting
// (residual, the fit's filtered residual; weights, one over its variance), per unit of line
// height. Between least and kLineShapeError: a line that another element's counts widen reads as
// a worse shape, which can only make a judgement more cautious.
double measured_shape_error(const std::vector<double>& lines, const std::vector<double>& residual,
                            const std::vector<double>& weights, std::size_t begin, std::size_t end, double least);

}  // namespace tyx::algorithm
