#include "OrvaneDomain/Outbox/UserPerceivedText.h"

#include <QTextBoundaryFinder>

namespace orvane::perceived {

QList<qsizetype> boundaries(const QString &text)
{
    QList<qsizetype> offsets{0};
    if (text.isEmpty())
        return offsets;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary())
        offsets.append(next);
    return offsets;
}

QString prefix(const QString &text, qsizetype count)
{
    const QList<qsizetype> offsets = boundaries(text);
    if (count + 1 >= offsets.size())
        return text;
    return text.left(offsets[count]);
}

} // namespace orvane::perceived
