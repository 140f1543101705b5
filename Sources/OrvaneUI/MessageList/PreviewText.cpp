/*
 * Picks a row's preview in stages: the decoded snippet under the stricter rule, then any text at
 * all if the body is stored, then a placeholder.
 */
#include "OrvaneUI/MessageList/PreviewText.h"

#include "OrvaneCore/Text/HtmlText.h"
#include "OrvaneCore/Text/Snippet.h"
#include "OrvaneUI/MessageList/HtmlEntities.h"

namespace orvane {

using namespace Qt::StringLiterals;

QString previewLoadingText()
{
    return u"Loading\u2026"_s;
}

QString previewUnavailableText()
{
    return u"(Preview unavailable)"_s;
}

QString cleanedPreview(const QString &input, bool anyLength)
{
    QString text = input;
    if (text.contains(u'<'))
        text = HtmlText::toPlainText(text, HtmlText::previewLine);
    return Snippet::clean(text, anyLength ? SnippetRule::readableAnyLength : SnippetRule::readable)
        .value_or(QString());
}

PreviewText previewText(const QString &snippet, const QDateTime &date, const QDateTime &now, bool accountSyncFailed,
                        bool hasBody)
{
    // Decoding comes first so that a '<' it produces still reaches the markup test in
    // cleanedPreview.
    const QString decoded = decodeHTMLEntities(snippet);
    const QString cleaned = cleanedPreview(decoded);
    if (!cleaned.isEmpty())
        return {cleaned, false};
    // Cleans the decoded text again, since the first result is empty here; an empty result now is
    // final, not a placeholder.
    if (hasBody)
        return {cleanedPreview(decoded, true), false};
    // An invalid or future date counts as not old, so it shows the loading text.
    const bool old = date.isValid() && date.msecsTo(now) >= 30000;
    return {old && accountSyncFailed ? previewUnavailableText() : previewLoadingText(), true};
}

} // namespace orvane
