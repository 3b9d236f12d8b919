#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <utility>

#include "tyx/models/instrument_defaults.h"

namespace tyx::desktop {

// The quantification parameters the user edits on the analysis page: identification threshold,
// beam energy, take-off angle, background method, stoichiometric oxygen, the advanced tuning map
// and the analysis method. QML reaches them on the analysis handler, which derives from this
// class. The parameter invokables clamp and store the value themselves, tell the settings-changed
// hook about a change and re-analyse the selected object, changed or not; the analysis method's
// hook re-analyses by itself. Refusals are logged in category "analysis".
class QuantificationParameters : public QObject {
    Q_OBJECT
    Q_PROPERTY(double identificationThreshold READ identificationThreshold NOTIFY identificationThresholdChanged)
    Q_PROPERTY(double beamEnergyKev READ beamEnergyKev NOTIFY beamEnergyKevChanged)
    Q_PROPERTY(double takeoffAngleDeg READ takeoffAngleDeg NOTIFY takeoffAngleDegChanged)
    Q_PROPERTY(QString backgroundMethod READ backgroundMethod NOTIFY backgroundMethodChanged)
    Q_PROPERTY(bool addStoichiometricOxygen READ addStoichiometricOxygen NOTIFY addStoichiometricOxygenChanged)
    Q_PROPERTY(QVariantMap advancedTuning READ advancedTuning NOTIFY advancedTuningChanged)
    Q_PROPERTY(QString analysisMethod READ analysisMethod NOTIFY analysisMethodChanged)

public:
    using AnalysisMethodHandler = std::function<bool(const QString& method)>;
    using SettingsChangedHandler = std::function<void()>;

    // The eight tuning entries a fresh handler starts with.
    static QVariantMap defaultAdvancedTuning();

    ~QuantificationParameters() override;

    double identificationThreshold() const { return identificationThreshold_; }
    double beamEnergyKev() const { return beamEnergyKev_; }
    double takeoffAngleDeg() const { return takeoffAngleDeg_; }
    QString backgroundMethod() const { return backgroundMethod_; }
    bool addStoichiometricOxygen() const { return addStoichiometricOxygen_; }
    QVariantMap advancedTuning() const { return advancedTuning_; }
    QString analysisMethod() const { return analysisMethod_; }

    void setAnalysisMethodHandler(AnalysisMethodHandler hook) { analysisMethodHook_ = std::move(hook); }
    void setSettingsChangedHandler(SettingsChangedHandler hook) { settingsChangedHook_ = std::move(hook); }

    // Saved values as they are: no clamp, no hook, no re-analysis. Empty words, an angle not
    // above 0 and values that are not finite numbers are skipped; the tuning map is merged key
    // by key with one advancedTuningChanged.
    void restoreAnalysisSettings(double threshold, QString method, double beamEnergyKev, double takeoffAngleDeg,
                                 QString backgroundMethod, QVariantMap tuning);

    Q_INVOKABLE bool setAnalysisMethod(QString method);
    // The three numeric setters refuse NaN and infinities: nothing stored, no hook, false.
    Q_INVOKABLE bool setIdentificationThreshold(double sigma);
    Q_INVOKABLE bool setBeamEnergy(double kev);
    Q_INVOKABLE bool setTakeoffAngle(double deg);
    Q_INVOKABLE bool setBackgroundMethod(QString method);
    Q_INVOKABLE bool setAddStoichiometricOxygen(bool enabled);
    Q_INVOKABLE bool setAdvancedTuningParam(QString key, double value);
    Q_INVOKABLE bool resetAdvancedTuning();

signals:
    void identificationThresholdChanged();
    void beamEnergyKevChanged();
    void takeoffAngleDegChanged();
    void backgroundMethodChanged();
    void addStoichiometricOxygenChanged();
    void advancedTuningChanged();
    void analysisMethodChanged();

protected:
    explicit QuantificationParameters(QObject* parent);

    // What every parameter setter answers once its value is in: the re-analysis of the selected
    // object, or true without a selection.
    virtual bool reanalyzeSelection() = 0;

private:
    void notifySettingsChanged();
    // Stores a clamped number and re-analyses; refuses what is not finite.
    bool storeParameter(double value, double low, double high, double& field,
                        void (QuantificationParameters::*changed)());

    double identificationThreshold_ = 3.0;
    double beamEnergyKev_ = models::kDefaultBeamEnergyKev;
    double takeoffAngleDeg_ = models::kDefaultTakeoffAngleDeg;
    QString backgroundMethod_ = QStringLiteral("snip");
    bool addStoichiometricOxygen_ = false;
    QVariantMap advancedTuning_;
    QString analysisMethod_ = QStringLiteral("zaf");
    AnalysisMethodHandler analysisMethodHook_;
    SettingsChangedHandler settingsChangedHook_;
};

}  // namespace tyx::desktop
