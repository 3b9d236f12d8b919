#pragma once

#include <QObject>

namespace tyx::desktop {

// The QML face of the acquisition page, reached through the shell bridge. A stand-in so far: it has no
// properties or operations yet.
class AcquisitionActionHandler : public QObject {
    Q_OBJECT

public:
    explicit AcquisitionActionHandler(QObject* parent = nullptr) : QObject(parent) {}
};

}  // namespace tyx::desktop
