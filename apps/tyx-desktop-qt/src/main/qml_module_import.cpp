// Links the static QML module TyxDesktop into the executable. Kept out of run_app so that the
// start-up probe, which shares main(), runs without the user interface.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TyxDesktopPlugin)
