#pragma once

#include <QObject>

namespace tyx::desktop {

// The QML face of the oscilloscopy page, reached through the shell bridge. A stand-in so far: it has no
// properties or operations yet.
class OscilloscopyActionHandler : public QObject {
    Q_OBJECT

public:
    explicit OscilloscopyActionHandler(QObject* parent = nullptr) : QObject(parent) {}
};

}  // namespace tyx::desktop
