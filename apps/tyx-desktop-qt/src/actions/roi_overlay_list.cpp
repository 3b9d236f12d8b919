#include "actions/roi_overlay_list.h"

#include "actions/roi_overlay.h"

namespace tyx::desktop {

RoiOverlayList::RoiOverlayList(QObject* parent) : QObject(parent) {}

RoiOverlayList::~RoiOverlayList() = default;

void RoiOverlayList::setOverlays(QVariantList overlays) {
    if (overlays == overlays_) {
        return;
    }
    overlays_ = std::move(overlays);
    emit overlaysChanged();
}

qsizetype RoiOverlayList::indexOf(const QString& id) const {
    for (qsizetype i = 0; i < overlays_.size(); ++i) {
        if (overlayIdOf(overlays_.at(i).toMap()) == id) {
            return i;
        }
    }
    return -1;
}

QVariantMap RoiOverlayList::upsert(const QVariantMap& overlay) {
    QVariantMap candidate = upsertHook_ ? upsertHook_(overlay) : overlay;
    if (candidate.isEmpty()) {
        candidate = overlay;
    }
    const QVariantMap normalized = normalizeRoiOverlay(std::move(candidate));
    QVariantList overlays = overlays_;
    const qsizetype index = indexOf(overlayIdOf(normalized));
    if (index >= 0) {
        overlays[index] = normalized;
    } else {
        overlays.append(normalized);
    }
    setOverlays(std::move(overlays));
    return normalized;
}

bool RoiOverlayList::remove(const QString& roiId, bool force) {
    if (roiId.isEmpty()) {
        return false;
    }
    const qsizetype index = indexOf(roiId);
    if (index < 0) {
        return false;
    }
    if (!force && overlays_.at(index).toMap().value(QStringLiteral("lockedResult")).toBool()) {
        return false;
    }
    if (deleteHook_ && !deleteHook_(roiId)) {
        return false;
    }
    if (const qsizetype current = indexOf(roiId); current >= 0) {
        QVariantList overlays = overlays_;
        overlays.removeAt(current);
        setOverlays(std::move(overlays));
    }
    return true;
}

bool RoiOverlayList::rename(const QString& roiId, const QString& name) {
    const QString trimmed = name.trimmed();
    if (roiId.isEmpty() || trimmed.isEmpty() || indexOf(roiId) < 0) {
        return false;
    }
    if (renameHook_ && !renameHook_(roiId, trimmed)) {
        return false;
    }
    if (const qsizetype current = indexOf(roiId); current >= 0) {
        QVariantList overlays = overlays_;
        QVariantMap overlay = overlays.at(current).toMap();
        overlay.insert(QStringLiteral("name"), trimmed);
        overlay.insert(QStringLiteral("label"), trimmed);
        overlays[current] = overlay;
        setOverlays(std::move(overlays));
    }
    return true;
}

}  // namespace tyx::desktop
