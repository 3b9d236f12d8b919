#pragma once

#include <QQuickItem>

namespace tyx::desktop {

// Scene-graph view of a captured waveform repository.
class OscWaveformQuickItem : public QQuickItem {
    Q_OBJECT

public:
    explicit OscWaveformQuickItem(QQuickItem* parent = nullptr);
};

// Registers OscWaveformQuickItem in the QML module "TyxDesktop" 1.0, once per process.
void registerOscWaveformQuickItem();

}  // namespace tyx::desktop
