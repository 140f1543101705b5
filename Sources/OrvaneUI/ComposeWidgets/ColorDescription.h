#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

namespace orvane::ui {

// The spoken value of a colour well: a name for the few colours people name
// ("red", "gray"), "no fill" for a colour that is nearly transparent, and
// "RGB r, g, b" for anything else.
class ColorDescription : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QString describe(const QColor &color);
};

} // namespace orvane::ui
