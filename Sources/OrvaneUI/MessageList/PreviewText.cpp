#include "OrvaneUI/MessageList/PreviewText.h"

#include "OrvaneCore/Text/HtmlText.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneUI/MessageList/HtmlEntities.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Spaces and tabs only: line breaks are what the lines are split at.
QStringView trimBlanks(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

bool isNoise(QStringView line)
{
    static const QLatin1StringView markers[] = {"boundary="_L1, "charset="_L1, "Content-Type:"_L1,
                                                "Content-Transfer-Encoding:"_L1, "MIME-Version:"_L1};
    for (const auto marker : markers) {
        if (line.contains(marker))
            return true;
    }
    return false;
}

} // namespace

QString previewLoadingText()
{
    return u"Loading\u2026"_s;
}

QString previewUnavailableText()
{
    return u"(Preview unavailable)"_s;
}

QString cleanedPreview(const QString &input)
{
    QString text = input;
    if (text.contains(u'<'))
        text = HtmlText::toPlainText(text, HtmlText::previewLine);
    QStringList kept;
    for (const QString &line : text.split(u'\n')) {
        const QStringView trimmed = trimBlanks(line);
        if (trimmed.startsWith(u"--") || isNoise(trimmed))
            continue;
        kept.append(line);
    }
    const QString joined = trimBlanks(kept.join(u' ')).toString();
    return perceived::count(joined) > 9 ? joined : QString();
}

PreviewText previewText(const QString &snippet, const QDateTime &date, const QDateTime &now, bool accountSyncFailed)
{
    const QString cleaned = cleanedPreview(decodeHTMLEntities(snippet));
    if (!cleaned.isEmpty())
        return {cleaned, false};
    const bool old = date.isValid() && date.msecsTo(now) >= 30000;
    return {old && accountSyncFailed ? previewUnavailableText() : previewLoadingText(), true};
}

} // namespace orvane
