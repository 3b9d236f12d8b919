#include "roi_records.h"

#include "actions/roi_overlay.h"

namespace tyx::desktop {

QVariantMap RoiRecords::pageRecord(const QVariantMap& source, const QVariantMap& page) const {
    return roiPageRecord(source, page);
}

}  // namespace tyx::desktop
