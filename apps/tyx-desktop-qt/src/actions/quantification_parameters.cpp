/*
 * Holds the settings of a quantitative analysis, checks what the user enters and starts a new
 * analysis when needed. Most setters bring the value into range or check it against a list, store
 * it, emit its signal, report the change for saving and then re-analyse the selection. The
 * analysis method differs, because its hook must accept it first and does the re-analysis itself.
 * Restoring saved settings only updates the fields and emits signals, so it neither saves again
 * nor starts an analysis.
 */
#include "actions/quantification_parameters.h"

#include <QMetaType>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "tyx/foundation/logging/logger.h"

#define TYX_ANALYSIS_WARN(text) TYX_LOG_WARN("analysis", QString(text).toStdString())

namespace tyx::desktop {

namespace {

// These keys must be spelled as in kTuningRules, since tuningRule compares the text exactly,
// including case.
const QString kSmoothingWindow = QStringLiteral("smoothingWindow");
const QString kSnipWindow = QStringLiteral("snipWindow");
const QString kLocalMinRadius = QStringLiteral("localMinRadius");
const QString kPeakThreshold = QStringLiteral("peakThreshold");

// One row for each adjustable tuning entry; integer marks those that are rounded and stored as int
// rather than double.
struct TuningRule {
    const char* key;
    double low;
    double high;
    bool integer;
};

// The accepted range of each tuning entry, bounds included.
constexpr TuningRule kTuningRules[] = {
    {"detectorFwhm", 20.0, 400.0, false},        {"fitWidthScale", 0.05, 3.0, false},
    {"smoothingWindow", 1.0, 31.0, true},        {"peakThreshold", 0.0, 1000000.0, false},
    {"snipWindow", 0.0, 128.0, true},            {"localMinRadius", 1.0, 64.0, true},
    {"identifyTolerance", 0.1, 3.0, false},      {"componentSignificance", 0.0, 0.5, false},
};

// Null means the key is unknown, which setAdvancedTuningParam uses to keep foreign keys out of the
// map. The pointer refers to a static table, so it stays valid.
const TuningRule* tuningRule(const QString& key) {
    for (const TuningRule& rule : kTuningRules) {
        if (key == QLatin1String(rule.key)) {
            return &rule;
        }
    }
    return nullptr;
}

bool isBackgroundMethod(const QString& method) {
    return method == QLatin1String("local_min") || method == QLatin1String("snip") ||
           method == QLatin1String("kramers") || method == QLatin1String("peak_stripping");
}

// A tuning value given to restoreAnalysisSettings that is a number but not a finite one.
bool isNonFiniteNumber(const QVariant& value) {
    // Only floating-point variants can hold NaN or infinity; integers, strings and other types are
    // let through without conversion.
    const QMetaType::Type type = QMetaType::Type(value.typeId());
    if (type != QMetaType::Double && type != QMetaType::Float) {
        return false;
    }
    return !std::isfinite(value.toDouble());
}

}  // namespace

// The peak threshold of -1.0 lies outside its table range of 0 to 1000000 on purpose: it is the
// automatic setting, which setAdvancedTuningParam also stores for any negative value.
QVariantMap QuantificationParameters::defaultAdvancedTuning() {
    return {
        {QStringLiteral("detectorFwhm"), models::kDefaultDetectorFwhmEv},
        {QStringLiteral("fitWidthScale"), 1.0},
        {kSmoothingWindow, 5},
        {kPeakThreshold, -1.0},
        {kSnipWindow, 0},
        {kLocalMinRadius, 4},
        {QStringLiteral("identifyTolerance"), 0.6},
        {QStringLiteral("componentSignificance"), 0.02},
    };
}

QuantificationParameters::QuantificationParameters(QObject* parent)
    : QObject(parent), advancedTuning_(defaultAdvancedTuning()) {}

QuantificationParameters::~QuantificationParameters() = default;

void QuantificationParameters::notifySettingsChanged() {
    if (settingsChangedHook_) {
        settingsChangedHook_();
    }
}

void QuantificationParameters::restoreAnalysisSettings(double threshold, QString method, double beamEnergyKev,
                                                       double takeoffAngleDeg, QString backgroundMethod,
                                                       QVariantMap tuning) {
    // Each argument is judged on its own: a non-finite number or an empty string leaves that
    // setting as it is, and the others are still restored. The ranges of the setters are not
    // applied here.
    if (std::isfinite(threshold) && threshold != identificationThreshold_) {
        identificationThreshold_ = threshold;
        emit identificationThresholdChanged();
    }
    if (!method.isEmpty() && method != analysisMethod_) {
        analysisMethod_ = std::move(method);
        emit analysisMethodChanged();
    }
    if (std::isfinite(beamEnergyKev) && beamEnergyKev != beamEnergyKev_) {
        beamEnergyKev_ = beamEnergyKev;
        emit beamEnergyKevChanged();
    }
    if (std::isfinite(takeoffAngleDeg) && takeoffAngleDeg > 0.0 && takeoffAngleDeg != takeoffAngleDeg_) {
        takeoffAngleDeg_ = takeoffAngleDeg;
        emit takeoffAngleDegChanged();
    }
    if (!backgroundMethod.isEmpty() && backgroundMethod != backgroundMethod_) {
        backgroundMethod_ = std::move(backgroundMethod);
        emit backgroundMethodChanged();
    }
    bool tuningChanged = false;
    // The given entries are merged into the present map, so keys absent from the argument keep
    // their values. The signal comes once after the loop, however many entries changed.
    for (auto it = tuning.cbegin(); it != tuning.cend(); ++it) {
        if (isNonFiniteNumber(it.value())) {
            continue;
        }
        // An absent key reads as an invalid value, so it differs from any real one.
        if (advancedTuning_.value(it.key()) != it.value()) {
            advancedTuning_.insert(it.key(), it.value());
            tuningChanged = true;
        }
    }
    if (tuningChanged) {
        emit advancedTuningChanged();
    }
}

bool QuantificationParameters::setAnalysisMethod(QString method) {
    if (method.isEmpty()) {
        return false;
    }
    if (!analysisMethodHook_) {
        TYX_ANALYSIS_WARN(QStringLiteral("setAnalysisMethod has no handler, method=") + method);
        return false;
    }
    // The hook re-analyses by itself; the method is kept only when it was accepted.
    if (!analysisMethodHook_(method)) {
        return false;
    }
    // Choosing the current method again still runs the hook, and so a new analysis, but there is
    // nothing to announce or save.
    if (method != analysisMethod_) {
        analysisMethod_ = std::move(method);
        emit analysisMethodChanged();
        notifySettingsChanged();
    }
    return true;
}

bool QuantificationParameters::storeParameter(double value, double low, double high, double& field,
                                              void (QuantificationParameters::*changed)()) {
    // NaN would pass any clamp and, never equal to itself, be stored and saved on every call.
    if (!std::isfinite(value)) {
        return false;
    }
    // Comparing after clamping avoids false changes: setBeamEnergy(60) stores 50, and a second
    // call with 60 finds 50 already there and saves nothing.
    const double clamped = std::clamp(value, low, high);
    if (clamped != field) {
        // The field is written before the signal and the hook, so that whoever reads the property
        // from either sees the new value.
        field = clamped;
        emit(this->*changed)();
        notifySettingsChanged();
    }
    // Runs even when the value did not change, and its answer is the result; false therefore does
    // not mean that the value was rejected.
    return reanalyzeSelection();
}

bool QuantificationParameters::setIdentificationThreshold(double sigma) {
    return storeParameter(sigma, 0.5, 10.0, identificationThreshold_,
                          &QuantificationParameters::identificationThresholdChanged);
}

bool QuantificationParameters::setBeamEnergy(double kev) {
    return storeParameter(kev, 1.0, 50.0, beamEnergyKev_, &QuantificationParameters::beamEnergyKevChanged);
}

bool QuantificationParameters::setTakeoffAngle(double deg) {
    return storeParameter(deg, 5.0, 89.0, takeoffAngleDeg_, &QuantificationParameters::takeoffAngleDegChanged);
}

bool QuantificationParameters::setBackgroundMethod(QString method) {
    // An unknown name is refused before anything is touched, so it neither changes the setting nor
    // starts an analysis.
    if (!isBackgroundMethod(method)) {
        return false;
    }
    if (method != backgroundMethod_) {
        backgroundMethod_ = std::move(method);
        emit backgroundMethodChanged();
        notifySettingsChanged();
    }
    return reanalyzeSelection();
}

bool QuantificationParameters::setAddStoichiometricOxygen(bool enabled) {
    // Not a saved setting: no settings-changed hook.
    if (enabled != addStoichiometricOxygen_) {
        addStoichiometricOxygen_ = enabled;
        emit addStoichiometricOxygenChanged();
    }
    return reanalyzeSelection();
}

bool QuantificationParameters::setAdvancedTuningParam(QString key, double value) {
    const TuningRule* rule = tuningRule(key);
    // Only NaN is refused here. An infinity passes and ends at a bound, so positive infinity for
    // snipWindow becomes 128.
    if (rule == nullptr || std::isnan(value)) {
        return false;
    }
    QVariant stored;
    // Must come before the range branches, which would clamp a negative threshold to 0 and lose
    // the automatic setting.
    if (key == kPeakThreshold && value < 0.0) {
        stored = -1.0;  // automatic
    } else if (rule->integer) {
        // std::round takes halves away from zero; clamping first keeps the conversion defined.
        stored = int(std::clamp(std::round(value), rule->low, rule->high));
    } else {
        stored = std::clamp(value, rule->low, rule->high);
    }
    // The comparison uses the stored form: a smoothingWindow of 4.6 becomes 5, which equals the
    // default and so causes no signal or save.
    if (advancedTuning_.value(key) != stored) {
        advancedTuning_.insert(key, stored);
        emit advancedTuningChanged();
        notifySettingsChanged();
    }
    return reanalyzeSelection();
}

bool QuantificationParameters::resetAdvancedTuning() {
    QVariantMap defaults = defaultAdvancedTuning();
    // Replaces the whole map, so entries that a restore added under other keys disappear as well.
    if (defaults != advancedTuning_) {
        advancedTuning_ = std::move(defaults);
        emit advancedTuningChanged();
        notifySettingsChanged();
    }
    return reanalyzeSelection();
}

}  // namespace tyx::desktop
