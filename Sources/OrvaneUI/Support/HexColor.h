#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane {

// The one reading of the colour texts the interface stores, keeps in records
// and hard-codes: white space trimmed from both ends, one leading "#" dropped,
// then exactly six user-perceived characters read as an unsigned base-16
// number (an optional sign, then digits only; no "0x", no three-digit form,
// no alpha). None for anything else; each caller brings its own fallback.
std::optional<QColor> colorFromHex(QStringView text);

// "#" and six upper-case digits: each sRGB component times 255, truncated,
// so 0.5 writes 7F. The opacity plays no part. None for an invalid colour.
std::optional<QString> hexString(const QColor &color);

// The sidebar's background, shared with the main split view.
const QColor &sidebarBackground();

// The parser and writer for QML.
class HexColor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor sidebarBackground READ sidebarBackgroundColor CONSTANT)

public:
    explicit HexColor(QObject *parent = nullptr) : QObject(parent) {}

    // The colour `text` names, or `fallback`.
    Q_INVOKABLE QColor parse(const QString &text, const QColor &fallback) const;
    Q_INVOKABLE bool isValid(const QString &text) const { return colorFromHex(text).has_value(); }
    // The stored colour under `key` when one is stored and parses, else
    // `fallback`: a registered default does not count, so a view keeps its
    // own colour until the user picks one.
    Q_INVOKABLE QColor stored(const QString &key, const QColor &fallback) const;
    QColor sidebarBackgroundColor() const { return sidebarBackground(); }
};

} // namespace orvane
