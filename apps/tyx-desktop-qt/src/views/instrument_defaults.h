#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "tyx/models/instrument_defaults.h"

namespace tyx::desktop {

// The instrument's physical defaults for the pages, from the one definition the settings and the
// algorithms use: what a page shows where no handler gives the current value.
class InstrumentDefaults : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double detectorFwhmEv READ detectorFwhmEv CONSTANT)
    Q_PROPERTY(double mnKalphaEnergyEv READ mnKalphaEnergyEv CONSTANT)
    Q_PROPERTY(double pairEnergyEv READ pairEnergyEv CONSTANT)
    Q_PROPERTY(double fanoFactor READ fanoFactor CONSTANT)
    Q_PROPERTY(double takeoffAngleDeg READ takeoffAngleDeg CONSTANT)
    Q_PROPERTY(double beamEnergyKev READ beamEnergyKev CONSTANT)
    Q_PROPERTY(double maxEnergyKev READ maxEnergyKev CONSTANT)

public:
    using QObject::QObject;

    static double detectorFwhmEv() { return models::kDefaultDetectorFwhmEv; }
    static double mnKalphaEnergyEv() { return models::kMnKalphaEnergyEv; }
    static double pairEnergyEv() { return models::kSiliconPairEnergyEv; }
    static double fanoFactor() { return models::kSiliconFanoFactor; }
    static double takeoffAngleDeg() { return models::kDefaultTakeoffAngleDeg; }
    static double beamEnergyKev() { return models::kDefaultBeamEnergyKev; }
    static double maxEnergyKev() { return models::kDefaultMaxEnergyKev; }
};

}  // namespace tyx::desktop
