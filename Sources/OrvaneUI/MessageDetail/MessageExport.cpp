#include "OrvaneUI/MessageDetail/MessageExport.h"

#include "OrvaneDomain/Export/AttachmentSaver.h"

#include <QFile>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace orvane {

namespace MessageExport {

namespace {

const QString crlf = u"\r\n"_s;

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

// The first `count` user-perceived characters: a cut never splits a
// surrogate pair or a letter from its accent.
QString firstCharacters(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    while (taken < count && finder.toNextBoundary() != -1)
        ++taken;
    return taken < count ? text : text.left(finder.position());
}

} // namespace

QString headerValue(const QString &value)
{
    QString out = value;
    for (QChar &c : out) {
        if (isControl(c))
            c = u' ';
    }
    return out;
}

QString displayNamePhrase(const QString &name)
{
    static const QString specials = u"()<>[]:;@\\,.\""_s;
    const QString clean = headerValue(name);
    if (!std::any_of(clean.cbegin(), clean.cend(), [](QChar c) { return specials.contains(c); }))
        return clean;
    QString quoted = u"\""_s;
    for (QChar c : clean) {
        if (c == u'\\' || c == u'"')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

QString rfc5322Date(const QDateTime &date, const QTimeZone &zone)
{
    const QDateTime local = date.toTimeZone(zone);
    const int offsetMinutes = local.offsetFromUtc() / 60;
    const int magnitude = std::abs(offsetMinutes);
    return QLocale::c().toString(local, u"ddd, dd MMM yyyy HH:mm:ss "_s) + (offsetMinutes < 0 ? u'-' : u'+')
        + u"%1%2"_s.arg(magnitude / 60, 2, 10, QChar(u'0')).arg(magnitude % 60, 2, 10, QChar(u'0'));
}

QString emlText(const Message &message, const QTimeZone &zone, const std::optional<QString> &boundary)
{
    auto joined = [](const QStringList &addresses) {
        QStringList clean;
        for (const QString &address : addresses)
            clean.append(headerValue(address));
        return clean.join(u", "_s);
    };
    QString text = u"From: "_s + displayNamePhrase(message.fromName.value_or(QString())) + u" <"_s
        + headerValue(message.fromAddress) + u'>' + crlf;
    text += u"To: "_s + joined(message.toAddresses) + crlf;
    if (!message.ccAddresses.isEmpty())
        text += u"Cc: "_s + joined(message.ccAddresses) + crlf;
    text += u"Subject: "_s + headerValue(message.subject.value_or(QString())) + crlf;
    text += u"Date: "_s + rfc5322Date(message.date, zone) + crlf;
    if (message.messageIDRfc5322)
        text += u"Message-ID: "_s + headerValue(*message.messageIDRfc5322) + crlf;
    text += u"MIME-Version: 1.0"_s + crlf;

    if (message.bodyHTML && !message.bodyHTML->isEmpty()) {
        const QString b = boundary.value_or(u"boundary-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        text += u"Content-Type: multipart/alternative; boundary=\""_s + b + u'"' + crlf + crlf;
        if (message.bodyText)
            text += u"--"_s + b + crlf + u"Content-Type: text/plain; charset=UTF-8"_s + crlf + crlf
                + *message.bodyText + crlf;
        text += u"--"_s + b + crlf + u"Content-Type: text/html; charset=UTF-8"_s + crlf + crlf + *message.bodyHTML
            + crlf;
        text += u"--"_s + b + u"--"_s + crlf;
    } else {
        text += u"Content-Type: text/plain; charset=UTF-8"_s + crlf + crlf
            + message.bodyText.value_or(message.snippet.value_or(QString()));
    }
    return text;
}

QString proposedFileName(const std::optional<QString> &subject, const QString &extension)
{
    QString name = subject.value_or(u"email"_s);
    name.replace(u'/', u'-').replace(u':', u'-');
    name.removeIf(isControl);
    // Sixty characters of a script that writes one with several code points
    // are more bytes than a file name may hold: cut further to fit.
    const qsizetype room = AttachmentSaver::maximumNameBytes - QFile::encodeName(extension).size();
    return AttachmentSaver::shortened(firstCharacters(name, 60), room, false) + extension;
}

} // namespace MessageExport

int PendingSaves::add(Kind kind, QByteArray data)
{
    const int request = ++m_next;
    m_saves.insert(request, Save{kind, std::move(data)});
    return request;
}

std::optional<PendingSaves::Save> PendingSaves::take(int request)
{
    const auto found = m_saves.constFind(request);
    if (found == m_saves.cend())
        return std::nullopt;
    Save save = *found;
    m_saves.erase(found);
    return save;
}

} // namespace orvane
