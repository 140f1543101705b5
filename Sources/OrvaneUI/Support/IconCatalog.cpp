#include "OrvaneUI/Support/IconCatalog.h"

namespace orvane::ui {

namespace {

// Each drawing under icons/ is named after the design symbol it stands for.
const QStringList &drawnSymbols()
{
    static const QStringList names{
        QStringLiteral("arrow.uturn.backward"),
        QStringLiteral("arrow.uturn.forward"),
        QStringLiteral("bold"),
        QStringLiteral("checkmark.message"),
        QStringLiteral("chevron.left.forwardslash.chevron.right"),
        QStringLiteral("decrease.indent"),
        QStringLiteral("doc.text"),
        QStringLiteral("eraser"),
        QStringLiteral("increase.indent"),
        QStringLiteral("italic"),
        QStringLiteral("link"),
        QStringLiteral("list.bullet"),
        QStringLiteral("list.number"),
        QStringLiteral("minus"),
        QStringLiteral("paperclip"),
        QStringLiteral("photo"),
        QStringLiteral("sparkles"),
        QStringLiteral("strikethrough"),
        QStringLiteral("text.aligncenter"),
        QStringLiteral("text.alignleft"),
        QStringLiteral("text.alignright"),
        QStringLiteral("text.justify"),
        QStringLiteral("text.quote"),
        QStringLiteral("timer"),
        QStringLiteral("timer.circle.fill"),
        QStringLiteral("underline"),
        QStringLiteral("xmark"),
    };
    return names;
}

} // namespace

QUrl IconCatalog::source(const QString &symbolName)
{
    if (!drawnSymbols().contains(symbolName))
        return {};
    return QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Support/icons/%1.svg").arg(symbolName));
}

QStringList IconCatalog::symbolNames()
{
    return drawnSymbols();
}

} // namespace orvane::ui
