#pragma once

#include <QString>
#include <QStringList>

namespace tyx::desktop {

// The family the interface asks for (the design tokens' fontFamily, the application's default
// font). It need not be installed: the fallbacks below stand in for whatever it lacks.
QString interfaceFontFamily();

// The fonts named behind the interface family, in order: the Chinese text, then the symbols the
// pages draw (▣, ⌂, arrows, circled digits, the tree's triangles). Both are installed by
// scripts/deps.sh; without them those characters render as empty boxes.
QStringList interfaceFontFallbacks();

// Makes the interface family the application's default font and names the fallbacks behind it,
// for every font that asks for the family by name (QML Text items set it explicitly). Needs the
// Qt GUI application.
void installInterfaceFonts();

}  // namespace tyx::desktop
