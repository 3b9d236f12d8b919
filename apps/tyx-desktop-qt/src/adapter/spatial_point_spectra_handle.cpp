#include "adapter/spatial_point_spectra_handle.h"

namespace tyx::desktop {

void registerSpatialPointSpectraHandleMetaType() {
    // Registration by type is idempotent; the name lets queued connections find the type.
    qRegisterMetaType<SpatialPointSpectraHandle>("tyx::desktop::SpatialPointSpectraHandle");
}

}  // namespace tyx::desktop
