#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <utility>

namespace tyx::desktop {

// The region-of-interest overlays drawn on the images page, in the order they were added. An edit
// goes through its persistence hook when one is set and acts on the list without it. A hook may
// replace the whole list while it runs, so an edit looks its overlay up again afterwards.
class RoiOverlayList : public QObject {
    Q_OBJECT

public:
    using UpsertHandler = std::function<QVariantMap(const QVariantMap& overlay)>;
    using DeleteHandler = std::function<bool(const QString& roiId)>;
    using RenameHandler = std::function<bool(const QString& roiId, const QString& name)>;

    explicit RoiOverlayList(QObject* parent = nullptr);
    ~RoiOverlayList() override;

    QVariantList overlays() const { return overlays_; }
    // Taken as it is, not normalised.
    void setOverlays(QVariantList overlays);

    void setUpsertHandler(UpsertHandler hook) { upsertHook_ = std::move(hook); }
    void setDeleteHandler(DeleteHandler hook) { deleteHook_ = std::move(hook); }
    void setRenameHandler(RenameHandler hook) { renameHook_ = std::move(hook); }

    // The hook's answer, else the overlay given, normalised; it replaces the entry of its id where
    // that stands, else it is appended.
    QVariantMap upsert(const QVariantMap& overlay);
    // A locked result goes only when forced.
    bool remove(const QString& roiId, bool force);
    // Writes the trimmed name as "name" and "label".
    bool rename(const QString& roiId, const QString& name);

signals:
    void overlaysChanged();

private:
    qsizetype indexOf(const QString& id) const;

    QVariantList overlays_;
    UpsertHandler upsertHook_;
    DeleteHandler deleteHook_;
    RenameHandler renameHook_;
};

}  // namespace tyx::desktop
