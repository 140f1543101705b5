#include "OrvaneUI/Support/IconCatalog.h"

#include <QHash>

namespace orvane::ui {

namespace {

// Design symbol name -> file under icons/ (without ".svg").
const QHash<QString, QString> &catalogue()
{
    static const QHash<QString, QString> files{
        {QStringLiteral("xmark"), QStringLiteral("xmark")},
    };
    return files;
}

} // namespace

QUrl IconCatalog::source(const QString &symbolName)
{
    const auto found = catalogue().constFind(symbolName);
    if (found == catalogue().constEnd())
        return {};
    return QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Support/icons/%1.svg").arg(*found));
}

QStringList IconCatalog::symbolNames()
{
    return catalogue().keys();
}

} // namespace orvane::ui
