#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The symbol names the designs use. Some are drawn as SVGs bundled with this
// module; many also have a counterpart in the freedesktop icon naming
// (mail-send, user-trash, folder), which the desktop's icon theme draws in
// its own style. Views ask for a symbol by its design name and take the
// theme's icon first, the bundled drawing next; a name with neither gives an
// empty URL and an empty theme name, never a broken path, and the view draws
// its own fallback.
class IconCatalog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QUrl source(const QString &symbolName);
    // Every symbol name the catalogue has a drawing for.
    static QStringList symbolNames();

    // The freedesktop icon names that stand for the symbol, best first: the
    // one-colour "-symbolic" forms, then the plain names.
    static QStringList themeNameCandidates(const QString &symbolName);
    // The first candidate the current icon theme has; empty when it has none.
    Q_INVOKABLE static QString themeName(const QString &symbolName);
};

} // namespace orvane::ui
