/*
 * Adds each of two QML import folders to the engine, if it exists.
 */
#include "OrvaneUI/Support/QmlImportPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlEngine>

namespace orvane::ui {

void addQmlImportPaths(QQmlEngine &engine)
{
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/qml");
    if (QDir(besideProgram).exists())
        engine.addImportPath(besideProgram);
    const QString buildTree = QStringLiteral(ORVANE_QML_BUILD_DIR);
    // addImportPath() puts a new path first, so this folder is searched before the one beside the
    // program.
    if (QDir(buildTree).exists())
        engine.addImportPath(buildTree);
}

} // namespace orvane::ui
