#include "osc_waveform_quick_item.h"

#include <QtQml/qqml.h>
#include <mutex>

namespace tyx::desktop {

OscWaveformQuickItem::OscWaveformQuickItem(QQuickItem* parent) : QQuickItem(parent) {}

void registerOscWaveformQuickItem() {
    static std::once_flag once;
    std::call_once(once, [] { qmlRegisterType<OscWaveformQuickItem>("TyxDesktop", 1, 0, "OscWaveformQuickItem"); });
}

}  // namespace tyx::desktop
