#pragma once

#include <QObject>

namespace tyx::desktop {

// The QML face of the images page, reached through the shell bridge. A stand-in so far: it has no
// properties or operations yet.
class ImageActionHandler : public QObject {
    Q_OBJECT

public:
    explicit ImageActionHandler(QObject* parent = nullptr) : QObject(parent) {}
};

}  // namespace tyx::desktop
