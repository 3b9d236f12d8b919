#pragma once

#include <QColor>
#include <QQuickItem>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <mutex>

#include "oscilloscopy/waveform_repository_registry.h"

namespace tyx::desktop {

// Scene-graph view of a captured waveform: QML hands it a repository version and view
// settings; the waveform is read from disk per repaint on the render thread.
class OscWaveformQuickItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(qulonglong repositoryVersion READ repositoryVersion WRITE setRepositoryVersion NOTIFY repositoryVersionChanged)
    Q_PROPERTY(double viewMinFrac READ viewMinFrac WRITE setViewMinFrac NOTIFY viewMinFracChanged)
    Q_PROPERTY(double viewMaxFrac READ viewMaxFrac WRITE setViewMaxFrac NOTIFY viewMaxFracChanged)
    Q_PROPERTY(double yZoomFactor READ yZoomFactor WRITE setYZoomFactor NOTIFY yZoomFactorChanged)
    Q_PROPERTY(QVariantMap channelYRanges READ channelYRanges WRITE setChannelYRanges NOTIFY channelYRangesChanged)
    Q_PROPERTY(double visibleValueMin READ visibleValueMin NOTIFY visibleValueRangeChanged)
    Q_PROPERTY(double visibleValueMax READ visibleValueMax NOTIFY visibleValueRangeChanged)
    Q_PROPERTY(QVariantList channelValueRanges READ channelValueRanges NOTIFY channelValueRangesChanged)
    Q_PROPERTY(QVariantList hiddenBits READ hiddenBits WRITE setHiddenBits NOTIFY hiddenBitsChanged)
    Q_PROPERTY(QVariantList channelColors READ channelColors WRITE setChannelColors NOTIFY channelColorsChanged)
    Q_PROPERTY(QVariantList channelOrder READ channelOrder WRITE setChannelOrder NOTIFY channelOrderChanged)

public:
    explicit OscWaveformQuickItem(QQuickItem* parent = nullptr);
    ~OscWaveformQuickItem() override;

    qulonglong repositoryVersion() const;
    double viewMinFrac() const;
    double viewMaxFrac() const;
    double yZoomFactor() const;
    QVariantMap channelYRanges() const;
    double visibleValueMin() const;
    double visibleValueMax() const;
    QVariantList channelValueRanges() const;
    QVariantList hiddenBits() const;
    QVariantList channelColors() const;
    QVariantList channelOrder() const;

    void setRepositoryVersion(qulonglong version);
    void setViewMinFrac(double value);
    void setViewMaxFrac(double value);
    void setYZoomFactor(double value);
    void setChannelYRanges(const QVariantMap& ranges);
    void setHiddenBits(const QVariantList& bits);
    void setChannelColors(const QVariantList& colours);
    void setChannelOrder(const QVariantList& bits);

    Q_INVOKABLE QVariantMap sampleAt(int channel_bit, qlonglong sample_index) const;

    static QVariantList defaultChannelColors();

signals:
    void repositoryVersionChanged();
    void viewMinFracChanged();
    void viewMaxFracChanged();
    void yZoomFactorChanged();
    void channelYRangesChanged();
    void visibleValueRangeChanged();
    void channelValueRangesChanged();
    void hiddenBitsChanged();
    void channelColorsChanged();
    void channelOrderChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    // Results of a frame, delivered on the item's thread; they never schedule a repaint.
    void setVisibleValueRange(double minimum, double maximum);
    void setChannelValueRanges(const QVariantList& ranges);
    void clearVisibleValueRanges();

    template <typename T>
    bool storeIfChanged(T& field, const T& value);
    bool storeDoubleIfChanged(double& field, double value);

    mutable std::mutex mutex_;
    std::uint64_t repositoryVersion_ = 0;
    WaveformRepositoryPtr repository_;
    double viewMinFrac_ = 0.0;
    double viewMaxFrac_ = 1.0;
    double yZoomFactor_ = 1.0;
    QVariantMap channelYRanges_;
    double visibleValueMin_ = 0.0;
    double visibleValueMax_ = 0.0;
    QVariantList channelValueRanges_;
    QVariantList hiddenBits_;
    QVariantList channelColors_;
    QVariantList channelOrder_;
};

// Registers OscWaveformQuickItem in the QML module "TyxDesktop" 1.0, once per process.
void registerOscWaveformQuickItem();

}  // namespace tyx::desktop
