#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The symbol names the designs use, mapped to the SVGs bundled with this
// module. Views ask for a symbol by its design name; a name without a
// drawing gives an empty URL (and so an empty image), never a broken path.
class IconCatalog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QUrl source(const QString &symbolName);
    // Every symbol name the catalogue knows.
    static QStringList symbolNames();
};

} // namespace orvane::ui
