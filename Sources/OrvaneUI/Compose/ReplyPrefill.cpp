#include "OrvaneUI/Compose/ReplyPrefill.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Text/HtmlEntities.h"
#include "OrvaneUI/ComposeWidgets/InlineImages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrlQuery>

namespace orvane::ui::ReplyPrefill {

QString prefixedSubject(const std::optional<QString> &subject, ReplyKind kind)
{
    const QString base = subject.value_or(QString());
    const QString prefix = kind == ReplyKind::forward ? QStringLiteral("Fwd:") : QStringLiteral("Re:");
    if (base.startsWith(prefix))
        return base;
    return prefix + QLatin1Char(' ') + base;
}

RecipientToken addressToken(const QString &address)
{
    return {address, QString(), address};
}

RecipientToken senderToken(const Message &message)
{
    return {message.fromAddress, message.fromName.value_or(QString()), message.fromAddress};
}

QList<RecipientToken> replyAllCC(const Message &message, const QString &ownAddress)
{
    // Servers and people write the same mailbox in any letter case (the
    // domain is case-blind by RFC 5321, and providers treat the local part
    // so too): a case-exact comparison copied the user to their own reply
    // and gave the sender or a twice-listed recipient a second copy.
    QSet<QString> taken;
    for (const QString &address : {ownAddress, message.fromAddress}) {
        if (!address.isEmpty())
            taken.insert(address.toCaseFolded());
    }
    QList<RecipientToken> tokens;
    for (const QStringList *list : {&message.toAddresses, &message.ccAddresses}) {
        for (const QString &address : *list) {
            const QString key = address.toCaseFolded();
            if (taken.contains(key))
                continue;
            taken.insert(key);
            tokens.append(addressToken(address));
        }
    }
    return tokens;
}

// --- The sanitiser.

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(':');
}

// Elements dropped together with everything inside them.
const QSet<QString> droppedElements = {
    QStringLiteral("script"), QStringLiteral("style"),  QStringLiteral("iframe"), QStringLiteral("object"),
    QStringLiteral("embed"),  QStringLiteral("applet"), QStringLiteral("frame"),  QStringLiteral("frameset"),
    QStringLiteral("noscript"), QStringLiteral("template"), QStringLiteral("svg"), QStringLiteral("math"),
};
// Elements whose tags go but whose text stays.
const QSet<QString> unwrappedElements = {
    QStringLiteral("form"), QStringLiteral("input"), QStringLiteral("button"), QStringLiteral("select"),
    QStringLiteral("textarea"), QStringLiteral("link"), QStringLiteral("meta"), QStringLiteral("base"),
};
const QSet<QString> urlAttributes = {
    QStringLiteral("href"), QStringLiteral("src"), QStringLiteral("action"), QStringLiteral("background"),
    QStringLiteral("formaction"), QStringLiteral("lowsrc"), QStringLiteral("dynsrc"), QStringLiteral("poster"),
    QStringLiteral("srcset"), QStringLiteral("xlink:href"), QStringLiteral("data"), QStringLiteral("cite"),
};

// The scheme of a URL as a browser reads it: control characters and white
// space inside it do not count.
QString schemeOf(const QString &url)
{
    QString compact;
    for (QChar c : url) {
        if (c == QLatin1Char(':'))
            return compact.toLower();
        if (c.unicode() <= 0x20 || c.category() == QChar::Other_Control)
            continue;
        if (!c.isLetterOrNumber() && c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('.'))
            return {};
        compact.append(c);
    }
    return {};
}

struct Attribute {
    QString name;
    QString value;
    bool hasValue = false;
};

struct Tag {
    QString name; // lower case
    bool closing = false;
    bool selfClosing = false;
    QList<Attribute> attributes;
    qsizetype end = 0; // index after '>'
};

// What earlier reads of the same text found, so that text after a run of
// openings with no ">" is read once, not once an opening: an opening read
// to the end fails from every place it passed between two attributes, and
// a scan for the end of a name, a value or a quoted value from inside the
// last such scan ends where that one did (nothing that stops it lies in
// between).
struct TagReadMemo {
    std::vector<bool> failsFrom; // by place between attributes; sized on the first failure
    qsizetype nameFrom = -1, nameEnd = -1;
    qsizetype valueFrom = -1, valueEnd = -1;
    qsizetype quoteFrom[2] = {-1, -1};
    qsizetype quoteAt[2] = {-1, -1};
};

// Reads the tag that starts at `html[from] == '<'`; none when it is not one.
std::optional<Tag> readTag(const QString &html, qsizetype from, TagReadMemo &memo)
{
    qsizetype i = from + 1;
    Tag tag;
    if (i < html.size() && html[i] == QLatin1Char('/')) {
        tag.closing = true;
        ++i;
    }
    const qsizetype nameStart = i;
    while (i < html.size() && isNameChar(html[i]))
        ++i;
    if (i == nameStart || !html[nameStart].isLetter())
        return std::nullopt;
    tag.name = html.mid(nameStart, i - nameStart).toLower();
    // Where each attribute's name and value lie; made text only once the tag
    // is whole, so an opening read to the end copies nothing.
    struct Span {
        qsizetype nameFrom, nameLength, valueFrom = 0, valueLength = 0;
        bool hasValue = false;
    };
    QList<Span> spans;
    QList<qsizetype> passed;
    const auto fail = [&]() -> std::optional<Tag> {
        if (memo.failsFrom.empty())
            memo.failsFrom.resize(size_t(html.size()) + 1, false);
        for (qsizetype at : std::as_const(passed))
            memo.failsFrom[size_t(at)] = true;
        return std::nullopt;
    };
    for (;;) {
        if (!memo.failsFrom.empty() && memo.failsFrom[size_t(i)])
            return fail();
        passed.append(i);
        while (i < html.size() && (html[i].isSpace() || html[i] == QLatin1Char('/'))) {
            if (html[i] == QLatin1Char('/'))
                tag.selfClosing = true;
            ++i;
        }
        if (i >= html.size())
            return fail();
        if (html[i] == QLatin1Char('>')) {
            tag.end = i + 1;
            for (const Span &span : std::as_const(spans)) {
                Attribute attribute;
                attribute.name = html.mid(span.nameFrom, span.nameLength).toLower();
                attribute.value = html.mid(span.valueFrom, span.valueLength);
                attribute.hasValue = span.hasValue;
                tag.attributes.append(attribute);
            }
            return tag;
        }
        tag.selfClosing = false;
        const qsizetype attrStart = i;
        if (attrStart > memo.nameFrom && attrStart < memo.nameEnd) {
            i = memo.nameEnd;
        } else {
            while (i < html.size() && !html[i].isSpace() && html[i] != QLatin1Char('>')
                   && html[i] != QLatin1Char('=') && !(html[i] == QLatin1Char('/') && i > attrStart))
                ++i;
            memo.nameFrom = attrStart;
            memo.nameEnd = i;
        }
        Span span{attrStart, i - attrStart};
        while (i < html.size() && html[i].isSpace())
            ++i;
        if (i < html.size() && html[i] == QLatin1Char('=')) {
            ++i;
            while (i < html.size() && html[i].isSpace())
                ++i;
            span.hasValue = true;
            if (i < html.size() && (html[i] == QLatin1Char('"') || html[i] == QLatin1Char('\''))) {
                const QChar quote = html[i];
                const int kind = quote == QLatin1Char('"') ? 0 : 1;
                qsizetype close;
                if (memo.quoteFrom[kind] >= 0 && i + 1 >= memo.quoteFrom[kind]
                    && (memo.quoteAt[kind] < 0 || i + 1 <= memo.quoteAt[kind])) {
                    close = memo.quoteAt[kind];
                } else {
                    close = html.indexOf(quote, i + 1);
                    memo.quoteFrom[kind] = i + 1;
                    memo.quoteAt[kind] = close;
                }
                if (close < 0)
                    return fail();
                span.valueFrom = i + 1;
                span.valueLength = close - i - 1;
                i = close + 1;
            } else {
                const qsizetype valueStart = i;
                if (valueStart > memo.valueFrom && valueStart < memo.valueEnd) {
                    i = memo.valueEnd;
                } else {
                    while (i < html.size() && !html[i].isSpace() && html[i] != QLatin1Char('>'))
                        ++i;
                    memo.valueFrom = valueStart;
                    memo.valueEnd = i;
                }
                span.valueFrom = valueStart;
                span.valueLength = i - valueStart;
            }
        }
        if (span.nameLength > 0)
            spans.append(span);
    }
}

bool keepAttribute(const QString &element, const Attribute &attribute)
{
    if (attribute.name.startsWith(QLatin1String("on")) || attribute.name == QLatin1String("formaction")
        || attribute.name == QLatin1String("srcset"))
        return false;
    const QString value = HtmlEntities::decode(attribute.value);
    if (attribute.name == QLatin1String("style"))
        return !value.contains(QLatin1String("url("), Qt::CaseInsensitive)
               && !value.contains(QLatin1String("expression("), Qt::CaseInsensitive)
               && !value.contains(QLatin1String("@import"), Qt::CaseInsensitive);
    if (!urlAttributes.contains(attribute.name))
        return true;
    const QString scheme = schemeOf(value);
    if (element == QLatin1String("a") && attribute.name == QLatin1String("href"))
        return scheme.isEmpty() || scheme == QLatin1String("http") || scheme == QLatin1String("https")
               || scheme == QLatin1String("mailto");
    // Anything else that names a resource would be fetched on reading.
    return false;
}

QString rebuildTag(const Tag &tag)
{
    QString out = QLatin1Char('<') + tag.name;
    for (const Attribute &attribute : tag.attributes) {
        if (tag.name == QLatin1String("img") && attribute.name == QLatin1String("src")) {
            out += QStringLiteral(" src=\"") + attribute.value.toHtmlEscaped() + QLatin1Char('"');
            continue;
        }
        if (!keepAttribute(tag.name, attribute))
            continue;
        out += QLatin1Char(' ') + attribute.name;
        if (attribute.hasValue)
            out += QStringLiteral("=\"") + QString(attribute.value).replace(QLatin1Char('"'), QStringLiteral("&quot;"))
                   + QLatin1Char('"');
    }
    out += tag.selfClosing ? QStringLiteral(" />") : QStringLiteral(">");
    return out;
}

bool isCidImage(const Tag &tag)
{
    for (const Attribute &attribute : tag.attributes) {
        if (attribute.name == QLatin1String("src"))
            return schemeOf(HtmlEntities::decode(attribute.value)) == QLatin1String("cid");
    }
    return false;
}

} // namespace

QString sanitizeQuotedHTML(const QString &html)
{
    QString out;
    out.reserve(html.size());
    TagReadMemo memo;
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype open = html.indexOf(QLatin1Char('<'), i);
        if (open < 0) {
            out += QStringView(html).mid(i);
            break;
        }
        out += QStringView(html).mid(i, open - i);
        if (html.mid(open, 4) == QLatin1String("<!--")) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), open + 4);
            i = close < 0 ? html.size() : close + 3;
            continue;
        }
        if (open + 1 < html.size() && (html[open + 1] == QLatin1Char('!') || html[open + 1] == QLatin1Char('?'))) {
            const qsizetype close = html.indexOf(QLatin1Char('>'), open);
            i = close < 0 ? html.size() : close + 1;
            continue;
        }
        const auto tag = readTag(html, open, memo);
        if (!tag) {
            // Not markup: the reader would show it as text.
            out += QStringLiteral("&lt;");
            i = open + 1;
            continue;
        }
        i = tag->end;
        if (droppedElements.contains(tag->name)) {
            if (tag->closing || tag->selfClosing)
                continue;
            // Skip to the matching end tag, or to the end when there is none.
            const QString endTag = QStringLiteral("</") + tag->name;
            qsizetype close = html.indexOf(endTag, i, Qt::CaseInsensitive);
            while (close >= 0 && close + endTag.size() < html.size() && isNameChar(html[close + endTag.size()]))
                close = html.indexOf(endTag, close + 1, Qt::CaseInsensitive);
            if (close < 0) {
                i = html.size();
            } else {
                const qsizetype gt = html.indexOf(QLatin1Char('>'), close);
                i = gt < 0 ? html.size() : gt + 1;
            }
            continue;
        }
        if (unwrappedElements.contains(tag->name))
            continue;
        if (tag->name == QLatin1String("img") && !isCidImage(*tag))
            continue;
        if (tag->closing)
            out += QStringLiteral("</") + tag->name + QLatin1Char('>');
        else
            out += rebuildTag(*tag);
    }
    return out;
}

// --- The quote.

namespace {

QString escapeText(QString text)
{
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return text;
}

} // namespace

QString attributionLine(const Message &message, const QLocale &locale)
{
    const QDateTime local = message.date.toLocalTime();
    // The shortened time names hours and minutes only, whatever the
    // locale's short format adds.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    const QString dateText = locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                             + locale.toString(local.time(), timeFormat);
    const QString sender = message.fromName && !message.fromName->isEmpty()
                               ? *message.fromName + QStringLiteral(" <") + message.fromAddress + QLatin1Char('>')
                               : message.fromAddress;
    return QStringLiteral("On ") + dateText + QStringLiteral(", ") + sender + QStringLiteral(" wrote:");
}

QString quotedHTML(const Message &message, const QLocale &locale)
{
    const QString attribution = escapeText(attributionLine(message, locale));
    QString content;
    if (message.bodyHTML && !message.bodyHTML->isEmpty())
        content = sanitizeQuotedHTML(*message.bodyHTML);
    else if (message.bodyText && !message.bodyText->isEmpty())
        content = escapeText(*message.bodyText).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    else
        content = message.snippet.value_or(QString()).toHtmlEscaped();
    return QStringLiteral("<div></div><br><br><div style=\"border-left: 2px solid currentColor; color: inherit; "
                          "padding-left: 12px; margin-left: 0;\"><p>")
           + attribution + QStringLiteral("</p>") + content + QStringLiteral("</div>");
}

namespace {

// A document that fetches nothing: resources come only from the quoted
// message's own "cid:" parts.
class OfflineDocument : public QTextDocument {
public:
    explicit OfflineDocument(const QHash<QString, QByteArray> &cidParts) : m_cidParts(cidParts) {}

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        if (type == QTextDocument::ImageResource && name.scheme().compare(QLatin1String("cid"), Qt::CaseInsensitive) == 0) {
            const auto it = m_cidParts.constFind(name.path());
            if (it != m_cidParts.constEnd())
                return *it;
        }
        return {};
    }

private:
    QHash<QString, QByteArray> m_cidParts;
};

} // namespace

bool importHTML(QTextDocument &target, const QString &html, const QHash<QString, QByteArray> &cidParts)
{
    // Drafts synchronised from a server are outside HTML too, so everything
    // read here is cleaned; the reader adds that nothing is loaded while it
    // reads, and the target is left with no image it would have to fetch.
    OfflineDocument reader(cidParts);
    reader.setHtml(sanitizeQuotedHTML(html));
    if (!html.isEmpty() && reader.isEmpty())
        return false;
    target.clear();
    for (auto it = cidParts.constBegin(); it != cidParts.constEnd(); ++it)
        InlineImages::add(target, it.key(), it.value());
    QTextCursor cursor(&target);
    cursor.insertFragment(QTextDocumentFragment(&reader));
    return true;
}

// --- mailto.

std::optional<MailtoFields> parseMailto(const QUrl &url)
{
    if (!url.isValid())
        return std::nullopt;
    MailtoFields fields;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.isEmpty())
        fields.to = path;
    // Each cc or bcc item adds its addresses: a link may name them in
    // several items, and a later one must not drop the earlier ones.
    const auto add = [](std::optional<QString> &field, const QString &addresses) {
        field = field ? *field + QLatin1Char(',') + addresses : addresses;
    };
    const QUrlQuery query(url);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        const QString name = item.first.toLower();
        const QString &value = item.second;
        if (name == QLatin1String("subject"))
            fields.subject = value;
        else if (name == QLatin1String("cc") && !value.isEmpty())
            add(fields.cc, value);
        else if (name == QLatin1String("bcc") && !value.isEmpty())
            add(fields.bcc, value);
        else if (name == QLatin1String("body"))
            fields.body = value;
    }
    return fields;
}

QList<RecipientToken> mailtoTokens(const QString &addresses)
{
    QList<RecipientToken> tokens;
    for (const EmailAddress &address : EmailAddress::parseList(addresses))
        tokens.append({address.address, address.displayName.value_or(QString()), address.address});
    return tokens;
}

// --- Forwarded copies.

QString safeFileName(const QString &name)
{
    QString last = name;
    last.replace(QLatin1Char('\\'), QLatin1Char('/'));
    last = last.section(QLatin1Char('/'), -1);
    QString out;
    for (QChar c : std::as_const(last)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control
            || c.category() == QChar::Other_Format)
            continue;
        out.append(c);
    }
    out = out.trimmed();
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    out.replace(QStringLiteral(".."), QStringLiteral("."));
    if (out.size() > 120) {
        // Keep the extension: it names the type to whoever opens the copy.
        const QString suffix = QFileInfo(out).suffix().left(16);
        out = suffix.isEmpty() ? out.left(120) : out.left(120 - suffix.size() - 1) + QLatin1Char('.') + suffix;
    }
    return out.isEmpty() ? QStringLiteral("attachment") : out;
}

QString forwardedCopyName(const QString &uuid, const QString &fileName)
{
    return QStringLiteral("orvane-forward-") + uuid + QLatin1Char('-') + safeFileName(fileName);
}

std::optional<QString> writeForwardedCopy(const QString &folder, const QString &fileName, const QByteArray &bytes,
                                          QString *error)
{
    const auto fail = [&](const QString &message) -> std::optional<QString> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    QDir dir(folder);
    if (folder.isEmpty() || !dir.mkpath(QStringLiteral("."))
        || !QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return fail(QStringLiteral("The folder for forwarded attachments could not be created."));
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString path = dir.filePath(fileName);
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    if (root.isEmpty() || parent != root)
        return fail(QStringLiteral("The attachment's name leads outside its folder."));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit())
        return fail(file.errorString());
    return path;
}

} // namespace orvane::ui::ReplyPrefill
