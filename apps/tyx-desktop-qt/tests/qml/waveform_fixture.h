#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace tyx::oscilloscopy {
class WaveformRepository;
}

namespace tyx::desktop::test {

// Small waveform repositories for the chart tests, written with the capture writer and published
// by version, as a finished capture is. Channel values are known in closed form (valueOf).
class WaveformFixture : public QObject {
    Q_OBJECT

public:
    explicit WaveformFixture(QObject* parent = nullptr);
    ~WaveformFixture() override;

    // Writes `samples` samples of the lane layout selected by `waveMask` and publishes them
    // under `version`; false (with a warning) when the writer refuses.
    Q_INVOKABLE bool publish(qulonglong version, int waveMask, int samples, double fs = 1000.0,
                             bool fsCalibrated = true);
    // Withdraws the published repository.
    Q_INVOKABLE void unpublish();
    // The value written for channel `bit` at sample `sample`.
    Q_INVOKABLE static int valueOf(int bit, int sample);

private:
    QTemporaryDir dir_;
    int captures_ = 0;
    std::vector<std::shared_ptr<const oscilloscopy::WaveformRepository>> repositories_;
};

}  // namespace tyx::desktop::test
