#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <QMetaType>

#include "tyx/models/point_spectrum.h"

namespace tyx::desktop {

// The per-point spectra of a finished line or map scan, shared read-only so that a snapshot map
// can carry them to the GUI thread without copying. Once handed out the spectra never change.
struct SpatialPointSpectraHandle {
    using Points = std::vector<tyx::models::PointSpectrum>;

    std::shared_ptr<const Points> points;

    bool isEmpty() const noexcept { return !points || points->empty(); }
    std::size_t size() const noexcept { return points ? points->size() : 0; }

    friend bool operator==(const SpatialPointSpectraHandle& a, const SpatialPointSpectraHandle& b) noexcept {
        return a.points == b.points;
    }
};

// Registers the handle with the meta-type system under its full name; safe to call repeatedly
// and from any thread.
void registerSpatialPointSpectraHandleMetaType();

}  // namespace tyx::desktop

Q_DECLARE_METATYPE(tyx::desktop::SpatialPointSpectraHandle)
