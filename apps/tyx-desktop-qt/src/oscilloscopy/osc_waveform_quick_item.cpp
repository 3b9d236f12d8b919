#include "osc_waveform_quick_item.h"

#include <QHash>
#include <QMetaObject>
#include <QtQml/qqml.h>
#include <cmath>
#include <exception>

#include "osc_waveform_render.h"
#include "tyx/oscilloscopy/waveform_repository.h"

namespace tyx::desktop {

namespace {

constexpr int kChannelBits = 16;

bool fuzzyEqual(double a, double b) { return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b)); }

double normalisedFraction(double value, double fallback) {
    if (!std::isfinite(value)) {
        return fallback;
    }
    return std::clamp(value, 0.0, 1.0);
}

// QVariant::toInt reports ok while it wraps 2^32 + 3 to 3 and turns NaN or 1e300 into 0, so
// the range is checked on a wider value first.
bool channelBitFromVariant(const QVariant& value, int& bit) {
    const int type = value.metaType().id();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::abs(number) > static_cast<double>(kChannelBits) + 1.0) {
            return false;
        }
    } else {
        bool wideOk = false;
        const qlonglong wide = value.toLongLong(&wideOk);
        if (!wideOk || wide < 0 || wide >= kChannelBits) {
            return false;
        }
    }
    bool ok = false;
    bit = value.toInt(&ok);
    return ok && bit >= 0 && bit < kChannelBits;
}

QVariantList normalisedBitList(const QVariantList& values) {
    QVariantList result;
    bool taken[kChannelBits] = {};
    for (const QVariant& value : values) {
        int bit = -1;
        if (!channelBitFromVariant(value, bit) || taken[bit]) {
            continue;
        }
        taken[bit] = true;
        result.append(bit);
    }
    return result;
}

QVariantMap invalidSample() { return {{QStringLiteral("valid"), false}}; }

}  // namespace

QVariantList OscWaveformQuickItem::defaultChannelColors() {
    QVariantList colours;
    for (std::size_t i = 0; i < kChannelBits; ++i) {
        colours.append(defaultChannelColour(i));
    }
    return colours;
}

OscWaveformQuickItem::OscWaveformQuickItem(QQuickItem* parent)
    : QQuickItem(parent), channelColors_(defaultChannelColors()) {
    setFlag(QQuickItem::ItemHasContents);
}

OscWaveformQuickItem::~OscWaveformQuickItem() = default;

template <typename T>
bool OscWaveformQuickItem::storeIfChanged(T& field, const T& value) {
    std::lock_guard lock(mutex_);
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

bool OscWaveformQuickItem::storeDoubleIfChanged(double& field, double value) {
    std::lock_guard lock(mutex_);
    if (fuzzyEqual(field, value)) {
        return false;
    }
    field = value;
    return true;
}

qulonglong OscWaveformQuickItem::repositoryVersion() const {
    std::lock_guard lock(mutex_);
    return repositoryVersion_;
}
double OscWaveformQuickItem::viewMinFrac() const {
    std::lock_guard lock(mutex_);
    return viewMinFrac_;
}
double OscWaveformQuickItem::viewMaxFrac() const {
    std::lock_guard lock(mutex_);
    return viewMaxFrac_;
}
double OscWaveformQuickItem::yZoomFactor() const {
    std::lock_guard lock(mutex_);
    return yZoomFactor_;
}
QVariantMap OscWaveformQuickItem::channelYRanges() const {
    std::lock_guard lock(mutex_);
    return channelYRanges_;
}
double OscWaveformQuickItem::visibleValueMin() const {
    std::lock_guard lock(mutex_);
    return visibleValueMin_;
}
double OscWaveformQuickItem::visibleValueMax() const {
    std::lock_guard lock(mutex_);
    return visibleValueMax_;
}
QVariantList OscWaveformQuickItem::channelValueRanges() const {
    std::lock_guard lock(mutex_);
    return channelValueRanges_;
}
QVariantList OscWaveformQuickItem::hiddenBits() const {
    std::lock_guard lock(mutex_);
    return hiddenBits_;
}
QVariantList OscWaveformQuickItem::channelColors() const {
    std::lock_guard lock(mutex_);
    return channelColors_;
}
QVariantList OscWaveformQuickItem::channelOrder() const {
    std::lock_guard lock(mutex_);
    return channelOrder_;
}

void OscWaveformQuickItem::setRepositoryVersion(qulonglong version) {
    // The registry is asked before the item is locked: the two locks are never held together.
    WaveformRepositoryPtr found = findWaveformRepository(version);
    {
        std::lock_guard lock(mutex_);
        if (repositoryVersion_ == version && repository_ == found) {
            return;
        }
        repositoryVersion_ = version;
        repository_ = std::move(found);
    }
    emit repositoryVersionChanged();
    update();
}

void OscWaveformQuickItem::setViewMinFrac(double value) {
    if (storeDoubleIfChanged(viewMinFrac_, normalisedFraction(value, 0.0))) {
        emit viewMinFracChanged();
        update();
    }
}

void OscWaveformQuickItem::setViewMaxFrac(double value) {
    if (storeDoubleIfChanged(viewMaxFrac_, normalisedFraction(value, 1.0))) {
        emit viewMaxFracChanged();
        update();
    }
}

void OscWaveformQuickItem::setYZoomFactor(double value) {
    const double zoom = std::isfinite(value) ? std::clamp(value, 0.01, 100.0) : 1.0;
    if (storeDoubleIfChanged(yZoomFactor_, zoom)) {
        emit yZoomFactorChanged();
        update();
    }
}

void OscWaveformQuickItem::setChannelYRanges(const QVariantMap& ranges) {
    QVariantMap normalised;
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
        bool keyOk = false;
        const int bit = it.key().toInt(&keyOk);
        const QVariantMap range = it.value().toMap();
        bool minOk = false;
        bool maxOk = false;
        const double minimum = range.value(QStringLiteral("minimum")).toDouble(&minOk);
        const double maximum = range.value(QStringLiteral("maximum")).toDouble(&maxOk);
        if (!keyOk || bit < 0 || bit >= kChannelBits || !minOk || !maxOk || !std::isfinite(minimum) ||
            !std::isfinite(maximum) || !(minimum < maximum)) {
            continue;
        }
        normalised.insert(QString::number(bit),
                          QVariantMap{{QStringLiteral("minimum"), minimum}, {QStringLiteral("maximum"), maximum}});
    }
    if (storeIfChanged(channelYRanges_, normalised)) {
        emit channelYRangesChanged();
        update();
    }
}

void OscWaveformQuickItem::setHiddenBits(const QVariantList& bits) {
    if (storeIfChanged(hiddenBits_, normalisedBitList(bits))) {
        emit hiddenBitsChanged();
        update();
    }
}

void OscWaveformQuickItem::setChannelOrder(const QVariantList& bits) {
    if (storeIfChanged(channelOrder_, normalisedBitList(bits))) {
        emit channelOrderChanged();
        update();
    }
}

void OscWaveformQuickItem::setChannelColors(const QVariantList& colours) {
    QVariantList normalised;
    for (const QVariant& value : colours) {
        const QColor colour = colourFromVariant(value);
        if (colour.isValid()) {
            normalised.append(colour);
        }
    }
    if (normalised.isEmpty()) {
        normalised = defaultChannelColors();
    }
    if (storeIfChanged(channelColors_, normalised)) {
        emit channelColorsChanged();
        update();
    }
}

QVariantMap OscWaveformQuickItem::sampleAt(int channel_bit, qlonglong sample_index) const {
    if (channel_bit < 0 || channel_bit >= kChannelBits || sample_index < 0) {
        return invalidSample();
    }
    const std::uint64_t version = repositoryVersion();
    const WaveformRepositoryPtr repository = findWaveformRepository(version);
    if (!repository) {
        return invalidSample();
    }
    try {
        const std::int64_t value =
            repository->read_sample(static_cast<std::uint32_t>(channel_bit), static_cast<std::uint64_t>(sample_index));
        return {{QStringLiteral("valid"), true},
                {QStringLiteral("bit"), channel_bit},
                {QStringLiteral("sampleIndex"), sample_index},
                {QStringLiteral("value"), static_cast<qlonglong>(value)}};
    } catch (const std::exception&) {
        return invalidSample();
    }
}

void OscWaveformQuickItem::setVisibleValueRange(double minimum, double maximum) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (!fuzzyEqual(visibleValueMin_, minimum) || !fuzzyEqual(visibleValueMax_, maximum)) {
            visibleValueMin_ = minimum;
            visibleValueMax_ = maximum;
            changed = true;
        }
    }
    if (changed) {
        emit visibleValueRangeChanged();
    }
}

void OscWaveformQuickItem::setChannelValueRanges(const QVariantList& ranges) {
    if (storeIfChanged(channelValueRanges_, ranges)) {
        emit channelValueRangesChanged();
    }
}

void OscWaveformQuickItem::clearVisibleValueRanges() {
    setVisibleValueRange(0.0, 0.0);
    setChannelValueRanges({});
}

void OscWaveformQuickItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    const auto same = [](double a, double b) {
        return (a != 0.0 && b != 0.0 && fuzzyEqual(a, b)) || std::abs(a - b) <= 1e-12;
    };
    if (!same(newGeometry.width(), oldGeometry.width()) || !same(newGeometry.height(), oldGeometry.height())) {
        update();
    }
}

void registerOscWaveformQuickItem() {
    static const int once = qmlRegisterType<OscWaveformQuickItem>("TyxDesktop", 1, 0, "OscWaveformQuickItem");
    (void)once;
}

}  // namespace tyx::desktop
