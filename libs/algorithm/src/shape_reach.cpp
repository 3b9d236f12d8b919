/*
 * Spreads each modelled line value over the channels within its reach, keeping the largest at each
 * channel, and turns the misfit at the tallest lines into a relative shape error. The reach bounds
 * are formed once from the axis and never move down, so one forward pass with a queue suffices and
 * windows can be found by binary search. To leave an element out, its curve segments become
 * windows, the lines in each are rebuilt, and the pass is redone there alone. ReachWithout keeps
 * the windows of its last call, which it must restore from the full reach before the next.
 */
#include "shape_reach.h"

#include <algorithm>
#include <cmath>

#include "monotone_queue.h"

namespace tyx::algorithm {

ShapeReach::ShapeReach(const ModelAxis& axis) {
    const std::size_t n = axis.end() > axis.first() ? axis.end() - axis.first() : 0;
    lo_.resize(n);
    hi_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double e = axis.energy(static_cast<double>(axis.first() + k));
        const double channel = axis.energy(static_cast<double>(axis.first() + k) + 1.0) - e;
        // Truncated to whole channels, at least one: 0.035 keV over channels of 0.01 keV gives 3.
        // The floor under the channel width keeps the division finite where the calibration stalls
        // or turns back.
        const auto w = static_cast<std::size_t>(std::max(axis.sigma_kev(e) / std::max(channel, 1e-9), 1.0));
        // The running maximum keeps the bounds in order where the width jumps: channel 10 with w =
        // 3 starts at 7, and channel 11 with w = 5 would start at 6 but is held at 7. Channel k
        // still lies within its own bounds.
        lo_[k] = std::max(k > w ? k - w : 0, k > 0 ? lo_[k - 1] : 0);
        hi_[k] = std::max(std::min(k + w, n - 1), k > 0 ? hi_[k - 1] : 0);
    }
}

// Formed in place over the lines: a channel's reach is written once every line that reaches it has
// been read, and the queue holds the values it has read.
std::vector<double> ShapeReach::operator()(std::vector<double> lines) const {
    // Values past the axis' channels come back unchanged.
    const std::size_t n = std::min(lines.size(), lo_.size());
    if (n > 0) {
        redo(lines, lines, {0, n, 0, n});
    }
    return lines;
}

std::vector<ShapeReach::Window> ShapeReach::windows(std::vector<std::pair<std::size_t, std::size_t>> changed) const {
    std::vector<Window> out;
    const std::size_t n = lo_.size();
    std::sort(changed.begin(), changed.end());
    for (const auto& [begin, end] : changed) {
        // Drops empty stretches and those starting past the axis, which also keeps the lookups
        // below in range.
        if (std::min(end, n) <= begin) {
            continue;
        }
        // The channels that a changed channel's reach covers, and the channels whose reach covers
        // one of those.
        Window w;
        w.out_begin = lo_[begin];
        w.out_end = hi_[std::min(end, n) - 1] + 1;
        // With a reach of 2 channels throughout, a change in [10, 12) alters the result over [8,
        // 14), which reads the lines of [6, 16): channel 6 still reaches 8, and channel 15 reaches
        // down to 13.
        w.lines_begin = static_cast<std::size_t>(std::lower_bound(hi_.begin(), hi_.end(), w.out_begin) - hi_.begin());
        w.lines_end = static_cast<std::size_t>(std::upper_bound(lo_.begin(), lo_.end(), w.out_end - 1) - lo_.begin());
        // Sorted stretches give starts that never move down, so a merge extends the ends alone.
        // The maximum matters where an earlier stretch ends beyond a later one.
        if (!out.empty() && w.out_begin <= out.back().out_end) {
            Window& last = out.back();
            last.out_end = std::max(last.out_end, w.out_end);
            last.lines_end = std::max(last.lines_end, w.lines_end);
        } else {
            out.push_back(w);
        }
    }
    return out;
}

void ShapeReach::redo(std::vector<double>& reach, const std::vector<double>& lines, const Window& window) const {
    // Lines in reach, their values decreasing: the thread's queue, kept with its storage, as a
    // selection redoes thousands of windows.
    thread_local MonotoneQueue largest;
    largest.clear();
    std::size_t next = window.lines_begin;
    for (std::size_t j = window.out_begin; j < window.out_end; ++j) {
        if (largest.empty()) {
            // Nothing in reach until the next channel that holds a line enters: most of the axis
            // lies between lines.
            while (next < window.lines_end && !(lines[next] > 0.0)) {
                ++next;
            }
            // Up to the next line's lower bound each channel keeps its own value: at j = 20, with
            // the next line reaching down to 47, channels 20 to 46 are settled at once.
            const std::size_t until = next < window.lines_end ? std::clamp(lo_[next], j, window.out_end) : window.out_end;
            if (&reach != &lines) {  // in place, the stretch holds its lines already
                std::copy(lines.begin() + static_cast<std::ptrdiff_t>(j),
                          lines.begin() + static_cast<std::ptrdiff_t>(until), reach.begin() + static_cast<std::ptrdiff_t>(j));
            }
            j = until;
            if (j == window.out_end) {
                break;
            }
        }
        // As lo_[j] <= j, this reads line j before reach[j] is written, which is what lets reach
        // and lines be one vector.
        for (; next < window.lines_end && lo_[next] <= j; ++next) {
            if (!(lines[next] > 0.0)) {
                continue;
            }
            largest.push(next, lines[next]);
        }
        // Upper bounds never move down either, so the earliest line in the queue is the first to
        // go out of reach.
        while (!largest.empty() && hi_[largest.front()] < j) {
            largest.pop_front();
        }
        reach[j] = largest.empty() ? lines[j] : std::max(lines[j], largest.front_value());
    }
}

std::vector<ShapeReach::Window> ShapeReach::leave_out(std::vector<double>& reach, std::vector<double>& lines,
                                                      const std::vector<Part>& parts, const std::vector<double>& x,
                                                      const std::string& element, std::size_t first) const {
    std::vector<std::pair<std::size_t, std::size_t>> changed;
    for (std::size_t j = 0; j < parts.size(); ++j) {
        // A part at zero amplitude put nothing into the reach, so removing it changes no channel.
        if (x[j] != 0.0 && parts[j].component().element == element) {
            for (const CurveSegment& s : parts[j].component().curve.segments()) {
                changed.emplace_back(s.start - first, s.start - first + s.values.size());
            }
        }
    }
    std::vector<Window> out = windows(std::move(changed));
    for (const Window& w : out) {
        // Cleared for each window, since the scratch holds an earlier call's lines and the line
        // ranges of two windows can overlap even where their out ranges are apart.
        std::fill(lines.begin() + static_cast<std::ptrdiff_t>(w.lines_begin),
                  lines.begin() + static_cast<std::ptrdiff_t>(w.lines_end), 0.0);
        add_lines(parts, x, element, first, lines, w.lines_begin, w.lines_end);
        redo(reach, lines, w);
    }
    return out;
}

const std::vector<double>& ReachWithout::operator()(const std::vector<double>& full, const std::vector<Part>& parts,
                                                    const std::vector<double>& x, const std::string& element,
                                                    std::size_t first) {
    // A full copy is made only at first use, after forget() or on a change of size. New values in
    // a full of the same size need forget(), or channels outside the last windows would stay
    // stale.
    if (!formed_ || out_.size() != full.size()) {
        out_ = full;
        // Scratch: each window's lines are written before they are read, so they stay uncleared.
        lines_.resize(full.size());
        formed_ = true;
    } else {
        for (const ShapeReach::Window& w : windows_) {
            std::copy(full.begin() + static_cast<std::ptrdiff_t>(w.out_begin),
                      full.begin() + static_cast<std::ptrdiff_t>(w.out_end),
                      out_.begin() + static_cast<std::ptrdiff_t>(w.out_begin));
        }
    }
    // Kept for the next call, which puts back the full reach over exactly these channels.
    windows_ = reach_.leave_out(out_, lines_, parts, x, element, first);
    return out_;
}

double measured_shape_error(const std::vector<double>& lines, const std::vector<double>& residual,
                            const std::vector<double>& weights, std::size_t begin, std::size_t end, double least) {
    begin = std::min(begin, lines.size());
    end = std::min(end, lines.size());
    const auto first = lines.begin() + static_cast<std::ptrdiff_t>(begin);
    const double tallest = end <= begin ? 0.0 : *std::max_element(first, lines.begin() + static_cast<std::ptrdiff_t>(end));
    // Also taken for an empty range: with no line to measure against, the general shape error
    // stands.
    if (!(tallest > 0.0)) {
        return kLineShapeError;
    }
    double excess = 0.0;
    double height = 0.0;
    for (std::size_t k = begin; k < std::min(end, residual.size()); ++k) {
        if (lines[k] >= 0.5 * tallest && weights[k] > 0.0) {  // the tallest lines first: few channels hold them
            // The squared residual less the variance expected of it. One channel with a line of
            // 100, a residual of 5 and a weight of 1/16 leaves 25 - 16 = 9, so the error is sqrt(9
            // / 10000) = 0.03.
            excess += residual[k] * residual[k] - 1.0 / weights[k];
            height += lines[k] * lines[k];
        }
    }
    if (!(height > 0.0)) {
        return kLineShapeError;
    }
    // Channels that misfit less than their variance offset the others, and a negative total counts
    // as zero, which the clamp then raises to least.
    const double measured = std::sqrt(std::max(excess, 0.0) / height);
    return std::clamp(measured, least, kLineShapeError);
}

}  // namespace tyx::algorithm
