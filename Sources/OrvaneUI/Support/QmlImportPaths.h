#pragma once

class QQmlEngine;

namespace orvane::ui {

// Lets an engine find the Orvane.* QML modules: the folder beside the
// program ("qml/") and, in a build tree, the folder the build writes them to.
void addQmlImportPaths(QQmlEngine &engine);

} // namespace orvane::ui
