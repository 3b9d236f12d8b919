#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tyx::desktop {

// The images page's region rows built in C++ (roiPageRecord), so that the page and the image
// handler read an overlay record by the same rules. A singleton rather than a handler method: the
// page builds rows with no image handler attached too.
class RoiRecords : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QVariantMap pageRecord(const QVariantMap& source, const QVariantMap& page) const;
};

}  // namespace tyx::desktop
