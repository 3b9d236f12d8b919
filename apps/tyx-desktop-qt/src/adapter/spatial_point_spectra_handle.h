#pragma once

#include <cstddef>
#include <memory>

#include <QMetaType>

#include "tyx/models/point_spectra.h"

namespace tyx::desktop {

// The per-point spectra of a finished line or map scan, held by their counts and shared
// read-only from the adapter to the controller and the analysis without copying. Once handed
// out the spectra never change.
struct SpatialPointSpectraHandle {
    using Points = tyx::models::PointSpectra;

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
