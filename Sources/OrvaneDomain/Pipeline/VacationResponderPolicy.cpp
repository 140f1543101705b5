#include "OrvaneDomain/Pipeline/VacationResponderPolicy.h"

#include <QRegularExpression>

namespace orvane {

namespace {

// RFC 5322 atext, and any non-ASCII character that is not a control or a
// space (internationalised addresses).
bool isAtomCharacter(QChar c)
{
    if (c.unicode() >= 0x80)
        return !c.isSpace() && c.category() != QChar::Other_Control && c.category() != QChar::Other_Format;
    if (c.isLetterOrNumber())
        return true;
    return QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(c);
}

bool isDotAtom(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QStringView atom : text.split(u'.')) {
        if (atom.isEmpty())
            return false;
        for (QChar c : atom)
            if (!isAtomCharacter(c))
                return false;
    }
    return true;
}

} // namespace

const QStringList &VacationResponderPolicy::automatedPrefixes()
{
    static const QStringList prefixes{QStringLiteral("noreply@"), QStringLiteral("no-reply@"),
                                      QStringLiteral("mailer-daemon@"), QStringLiteral("postmaster@")};
    return prefixes;
}

bool VacationResponderPolicy::isAutomatedSender(const QString &senderEmail,
                                                const std::optional<QString> &listUnsubscribeHeader)
{
    const QString lowered = senderEmail.toLower();
    for (const QString &prefix : automatedPrefixes())
        if (lowered.startsWith(prefix))
            return true;
    return listUnsubscribeHeader.has_value();
}

bool VacationResponderPolicy::isAutomaticMessage(const QMap<QString, QString> &headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QString name = it.key().trimmed().toLower();
        // The value's first word; a comment or parameters may follow it.
        const QString value = it.value().trimmed().toLower();
        const QString word = value.section(QRegularExpression(QStringLiteral("[\\s;(]")), 0, 0);
        if (name == u"auto-submitted" && !value.isEmpty() && word != u"no")
            return true;
        if (name == u"precedence" && (word == u"bulk" || word == u"list" || word == u"junk"))
            return true;
        if (name.startsWith(u"list-"))
            return true;
        if (name == u"return-path" && QString(value).remove(u' ').remove(u'\t') == u"<>")
            return true;
    }
    return false;
}

bool VacationResponderPolicy::shouldAutoReply(const QString &senderEmail, const std::optional<QString> &ownEmail,
                                              bool isSenderInContacts,
                                              const std::optional<QString> &listUnsubscribeHeader,
                                              const std::optional<QDateTime> &lastReplyAt, const QDateTime &now)
{
    Q_UNUSED(isSenderInContacts)
    const QString sender = senderEmail.toLower();
    if (ownEmail && ownEmail->toLower() == sender)
        return false;
    if (isAutomatedSender(sender, listUnsubscribeHeader))
        return false;
    if (!lastReplyAt)
        return true;
    // Milliseconds, so 604,799.9 s is still too soon.
    const qint64 elapsedMs = lastReplyAt->msecsTo(now);
    return elapsedMs >= minimumReplyIntervalSeconds * 1000;
}

bool VacationResponderPolicy::isSingleAddress(const QString &address)
{
    // The longest address a path may carry (RFC 5321).
    constexpr qsizetype longest = 254;
    if (address.size() > longest)
        return false;
    const qsizetype at = address.indexOf(u'@');
    if (at < 0 || address.indexOf(u'@', at + 1) >= 0)
        return false;
    return isDotAtom(QStringView(address).left(at)) && isDotAtom(QStringView(address).mid(at + 1));
}

QString VacationResponderPolicy::replySubject(const std::optional<QString> &subject)
{
    if (!subject)
        return QStringLiteral("Re: (no subject)");
    QString cleaned = *subject;
    cleaned.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return QStringLiteral("Re: ") + cleaned;
}

} // namespace orvane
