#pragma once

#include <QObject>

namespace tyx::desktop {

// The QML face of the analysis page, reached through the shell bridge. A stand-in so far: it has no
// properties or operations yet.
class AnalysisActionHandler : public QObject {
    Q_OBJECT

public:
    explicit AnalysisActionHandler(QObject* parent = nullptr) : QObject(parent) {}
};

}  // namespace tyx::desktop
