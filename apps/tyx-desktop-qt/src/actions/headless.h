#pragma once

#include <QGuiApplication>
#include <QLatin1String>

namespace tyx::desktop {

// Native dialogs cannot be answered on the "offscreen" platform (exactly that name): the
// handlers skip them there and the caller has to pass the path.
inline bool isHeadlessPlatform() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

}  // namespace tyx::desktop
