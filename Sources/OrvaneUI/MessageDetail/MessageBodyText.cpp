#include "OrvaneUI/MessageDetail/MessageBodyText.h"

#include "OrvaneCore/Text/Snippet.h"
#include "OrvaneData/Records/Message.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane::MessageBodyText {

namespace {

const QRegularExpression &webAddressPattern()
{
    static const QRegularExpression pattern(uR"re((https?://[^\s<>\"\)]+))re"_s);
    return pattern;
}

QString linkEmailAddresses(const QString &text)
{
    static const QRegularExpression pattern(uR"re(([\w.+-]+@[\w.-]+\.[a-zA-Z]{2,}))re"_s,
                                            QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.replace(pattern, uR"(<a href="mailto:\1">\1</a>)"_s);
    return out;
}

} // namespace

QString escapeHTML(const QString &text)
{
    QString out = text;
    out.replace(u'&', "&amp;"_L1).replace(u'<', "&lt;"_L1).replace(u'>', "&gt;"_L1);
    return out;
}

QString plainTextToHTML(const QString &text)
{
    const QString escaped = escapeHTML(text);
    // Web addresses become links first; e-mail addresses are linked only in
    // the text between them, so an address inside a link never gets a
    // second anchor nested into the first one's target.
    QString linked;
    qsizetype position = 0;
    auto matches = webAddressPattern().globalMatch(escaped);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        linked += linkEmailAddresses(escaped.mid(position, match.capturedStart() - position));
        const QString address = match.captured(1);
        linked += uR"(<a href=")"_s + address + uR"(">)"_s + address + u"</a>"_s;
        position = match.capturedEnd();
    }
    linked += linkEmailAddresses(escaped.mid(position));
    linked.replace("\n\n"_L1, "</p><p>"_L1).replace(u'\n', "<br>"_L1);
    return u"<p>"_s + linked + u"</p>"_s;
}

std::optional<QString> storedBodyHTML(const Message &message)
{
    if (message.bodyHTML && !message.bodyHTML->isEmpty())
        return *message.bodyHTML;
    if (message.bodyText && !message.bodyText->isEmpty())
        return plainTextToHTML(*message.bodyText);
    return std::nullopt;
}

std::optional<QString> cleanSnippet(const std::optional<QString> &snippet)
{
    if (!snippet || snippet->isEmpty())
        return std::nullopt;
    return Snippet::clean(*snippet, SnippetRule::readable);
}

QString syntheticRawSource(const Message &message)
{
    QString out;
    out += u"Message-ID: "_s + message.messageIDRfc5322.value_or(u"unknown"_s) + u'\n';
    out += u"From: "_s + message.fromName.value_or(QString()) + u" <"_s + message.fromAddress + u">\n"_s;
    out += u"To: "_s + message.toAddresses.join(", "_L1) + u'\n';
    if (!message.ccAddresses.isEmpty())
        out += u"CC: "_s + message.ccAddresses.join(", "_L1) + u'\n';
    out += u"Subject: "_s + message.subject.value_or(QString()) + u'\n';
    const QDateTime utc = message.date.toTimeZone(QTimeZone::utc());
    out += u"Date: "_s + utc.toString(u"yyyy-MM-dd HH:mm:ss"_s) + u" +0000\n"_s;
    out += u"Labels: "_s + message.labels.join(", "_L1) + u'\n';
    out += u"\n---\n\n"_s;
    if (message.bodyText)
        out += *message.bodyText;
    else if (message.bodyHTML)
        out += *message.bodyHTML;
    else if (message.snippet)
        out += *message.snippet;
    return out;
}

namespace {

// Whether `text` holds `marker` (lower-case ASCII) in any mix of ASCII case.
// Searched in place: a long body is neither copied nor lowered. Case folding
// would also take the long s and the Kelvin sign for "s" and "k"; lowering
// never did, so a hit on either is passed over.
bool containsAsciiMarker(QStringView text, QLatin1StringView marker)
{
    for (qsizetype from = 0;;) {
        const qsizetype at = text.indexOf(marker, from, Qt::CaseInsensitive);
        if (at < 0)
            return false;
        const QStringView found = text.sliced(at, marker.size());
        if (std::all_of(found.begin(), found.end(), [](QChar c) { return c.unicode() < 0x80; }))
            return true;
        from = at + 1;
    }
}

} // namespace

bool hasReadReceiptRequest(const QString &bodyHTML, const QString &bodyText)
{
    // Neither marker holds a line feed, so none spans the two texts.
    for (const QString *text : {&bodyHTML, &bodyText}) {
        if (containsAsciiMarker(*text, "disposition-notification-to:"_L1)
            || containsAsciiMarker(*text, "return-receipt-to:"_L1))
            return true;
    }
    return false;
}

QString loadFailureHTML(const QString &description)
{
    return u"<p>Failed to load message: "_s + escapeHTML(description) + u"</p>"_s;
}

} // namespace orvane::MessageBodyText
