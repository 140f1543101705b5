#pragma once

#include <QPalette>

#include <optional>

namespace orvane::ui {

// The program's two palettes. The appearance setting applies one of them at
// launch (or the desktop's own for "system"); the reading pane's light/dark
// switch swaps between them for the running program only.
namespace AppPalettes {
QPalette light();
QPalette dark();
// A window darker than its text reads as dark.
bool isDark(const QPalette &palette);
// Sets the light palette on the application when the current one is dark,
// the dark one otherwise. Reads no setting and stores nothing.
void toggleAppearance();
// Whether the switch's last palette is dark, while the application still
// shows it; nothing once another palette has been set (or before any press).
std::optional<bool> switchedDarkness();
} // namespace AppPalettes

} // namespace orvane::ui
